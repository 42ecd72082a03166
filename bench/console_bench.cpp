// The console's line editor as a person pastes into it: the game runs on a
// pseudo-terminal and a long line is typed without Enter. The figure is the
// game's own CPU time for the typing (from /proc), not the wall time, which
// the pseudo-terminal's throughput and the frame loop's pace decide.
#include <benchmark/benchmark.h>

#include <string>

#include "support/pty_game.h"

namespace {

// Types `front` bytes at the start of a line that already holds `tail`
// bytes (typed first, then Ctrl-A), and reports the game's CPU seconds for
// all of it.
void TypeLine(benchmark::State &state, size_t tail, size_t front) {
    for (auto _ : state) {
        testproc::PtyGame game({DREVHOLD_PROGRAM, "+set", "snd_driver", "dummy"});
        if (!game.started() || !game.Next("] ")) {
            state.SkipWithError("the game did not start on the terminal");
            return;
        }
        const double before = game.CpuSeconds();
        std::string keys = std::string(tail, 't');
        if (front > 0) keys += "\001" + std::string(front, 'f');
        // The line emptied (Ctrl-U, Ctrl-K), then a short word: its redraw
        // shows that every key before it was handled.
        keys += "\025\013";
        game.Type(keys);
        game.Next("\r] \033[K");
        game.Type("done");
        if (!game.Next("\r] done\033[K")) {
            state.SkipWithError("the typed line was never drawn");
            return;
        }
        state.SetIterationTime(game.CpuSeconds() - before);
        game.Type("\025quit\r");
        game.Wait();
    }
    state.counters["bytes"] = static_cast<double>(tail + front);
}

void BM_TypeLine(benchmark::State &state) {
    TypeLine(state, static_cast<size_t>(state.range(0)) << 10, 0);
}
void BM_TypeInFrontOfTail(benchmark::State &state) {
    TypeLine(state, static_cast<size_t>(state.range(0)) << 10, static_cast<size_t>(256) << 10);
}

}  // namespace

BENCHMARK(BM_TypeLine)
    ->ArgName("KiB")
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeInFrontOfTail)
    ->ArgName("tail_KiB")
    ->Arg(512)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
