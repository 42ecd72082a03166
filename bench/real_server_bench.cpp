// The backend through a real sound server: a private PulseAudio daemon with
// a null sink, recorded from the sink's monitor (see tests/support), with
// SDL's own device buffer at its default, as a player's game runs.
// TONEWELL_BENCH_SERVER=pipewire runs PipeWire's PulseAudio service instead.
//
// BM_StartToSink/mixahead_ms:N
//   The time from S_StartSound to the sound's first sample in the
//   recording, frames running every 10 ms as the engine's do, the start at
//   a random point between two frames. Manual time: each iteration is one
//   sound. The recorder's own latency (its fragment of 5 ms) and the 1 ms
//   poll are part of the figure.
// BM_UnderrunsUnderLoad/seconds:N
//   The test tone for N seconds, the engine's thread and SDL's audio
//   thread pinned to one processor (the last one this process may use, as
//   taskset -c would) and a busy loop of its own on that same processor.
//   Counts the gaps in the recording (each stretch where the tone does not
//   continue sample for sample: server_silences where the server played
//   nothing until the tone went on, skips where it went on elsewhere) and
//   the backend's own "overflow" notes (the device passed what was mixed).
//   loaded:0 runs the same unpinned and without the busy loop. Select it alone with
//   --benchmark_filter=Underruns; "s_mixahead" and SDL's buffer
//   (SDL_AUDIO_DEVICE_SAMPLE_FRAMES) come from TONEWELL_BENCH_MIXAHEAD and
//   the environment when given.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_backend.h"
#include "support/pulse_server.h"
#include "support/test_tone.h"
#include "support/wav_writer.h"

extern "C" sound_export_t GetSoundAPI(sound_import_t import);

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::milliseconds(10);

// Reads what the recorder appends to its file, from where it stood.
class CaptureTail {
public:
    explicit CaptureTail(const std::string &path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~CaptureTail() {
        if (file_ != nullptr) std::fclose(file_);
    }
    // Skips everything recorded so far.
    void SkipToEnd() {
        int16_t block[4096];
        while (Read(block, 4096) > 0) {
        }
    }
    // True once a frame that is not silent has arrived since the last call.
    bool SoundArrived() {
        int16_t block[4096];
        size_t got;
        bool sound = false;
        while ((got = Read(block, 4096)) > 0)
            for (size_t i = 0; i < got; i++) sound = sound || block[i] != 0;
        return sound;
    }

private:
    size_t Read(int16_t *block, size_t count) {
        if (file_ == nullptr) return 0;
        const size_t got = std::fread(block, sizeof *block, count, file_);
        if (got < count) std::clearerr(file_);  // the recorder writes more later
        return got;
    }
    FILE *file_;
};

// PulseAudio's daemon, or PipeWire's service with TONEWELL_BENCH_SERVER=pipewire.
pulse::Kind BenchServerKind() {
    const char *server = std::getenv("TONEWELL_BENCH_SERVER");
    return server != nullptr && std::string(server) == "pipewire" ? pulse::Kind::PipeWire
                                                                  : pulse::Kind::PulseAudio;
}

// A server, its recorder and the backend on it, started for one benchmark.
struct ServerRun {
    pulse::PrivateServer server{BenchServerKind()};
    std::unique_ptr<pulse::MonitorRecorder> recorder;
    loaded::LoadedBackend backend;

    // before_init runs once the server and the recorder are up, just
    // before S_Init opens the device (and SDL starts its audio thread).
    bool Start(benchmark::State &state, const std::function<void()> &before_init = nullptr) {
        if (!server.Start()) {
            state.SkipWithError(("no private server: " + server.why()).c_str());
            return false;
        }
        recorder = std::make_unique<pulse::MonitorRecorder>(server);
        if (!recorder->Start(5)) {
            state.SkipWithError("the recorder did not start");
            return false;
        }
        server.UseForSdl(nullptr);
        backend.engine.conn.state = CONN_ACTIVE;
        backend.engine.client.player_index = 0;
        backend.Attach(GetSoundAPI);
        if (before_init) before_init();
        if (!backend.Init()) {
            state.SkipWithError(
                ("the backend did not start: " + backend.engine.PrintedText()).c_str());
            return false;
        }
        return true;
    }
};

void BM_StartToSink(benchmark::State &state) {
    ServerRun run;
    if (!run.Start(state)) return;
    fake::Engine &engine = run.backend.engine;
    engine.SetCvar("s_mixahead", std::to_string(state.range(0) / 1000.0));
    // A 10 ms click, loud enough that its first sample is never silent.
    engine.AddFile("sound/click.wav",
                   wav::CanonicalWav16(44100, 1, std::vector<int16_t>(441, 20000)));
    sfx_s *click = run.backend.api.S_RegisterSound("click.wav");
    if (click == nullptr) {
        state.SkipWithError("the click did not load");
        return;
    }
    run.backend.RunFrames(std::chrono::milliseconds(500), kFrame);

    CaptureTail tail(run.recorder->path());
    std::mt19937 random(1);
    std::uniform_int_distribution<int> phase_us(0, 9999);
    double total_ms = 0;
    for (auto _ : state) {
        tail.SkipToEnd();
        std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
        const auto start = Clock::now();
        run.backend.api.S_StartSound(nullptr, 1, 0, click, 1.0f, 1, 0.0f);
        auto next_frame = start + kFrame;
        while (!tail.SoundArrived()) {
            if (Clock::now() >= next_frame) {
                run.backend.Frame();
                next_frame += kFrame;
            }
            if (Clock::now() - start > std::chrono::seconds(5)) {
                state.SkipWithError("the click never reached the sink");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        total_ms += took.count() * 1000.0;
        // The click plays out before the next one starts.
        run.backend.RunFrames(std::chrono::milliseconds(300), kFrame);
    }
    state.counters["mean_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartToSink)
    ->ArgName("mixahead_ms")
    ->Arg(140)  // the default
    ->Arg(20)
    ->Arg(50)
    ->Arg(250)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Gaps in a recording of the tone, after its first sample: every stretch
// where the next frame is not the tone's next value counts once. A silence
// after which the tone goes on with that very value is the server playing
// nothing while its client was late; anything else (stale ring contents, a
// jump forward) is a skip.
struct Gaps {
    int silences = 0, skips = 0, tone_frames = 0;
    bool found = false;
};

Gaps CountToneGaps(const std::vector<int16_t> &samples) {
    const int frames = static_cast<int>(samples.size() / 2);
    auto silent = [&](int k) { return samples[2 * k] == 0 && samples[2 * k + 1] == 0; };
    auto is = [&](int k, int t) {
        return samples[2 * k] == tone::Sample(t) && samples[2 * k + 1] == tone::Sample(t);
    };
    // Where the tone at sample time t runs on for a stretch from frame k.
    auto runs = [&](int k, int t) {
        for (int j = 0; j < 256 && k + j < frames; j++)
            if (!is(k + j, t + j)) return false;
        return true;
    };
    auto find_time = [&](int k, int from, int to) {
        for (int t = from; t < to; t++)
            if (runs(k, t)) return t;
        return -1;
    };
    Gaps gaps;
    int k = 0;
    while (k < frames && silent(k)) k++;
    // Wide: in one process a later run's clock may start far on (the
    // backend linked in keeps its ring-wrap count across a restart).
    int t = find_time(k, 0, 1 << 24);
    if (t < 0) return gaps;
    gaps.found = true;
    int last = frames - 1;
    while (last > k && silent(last)) last--;
    while (k <= last) {
        if (is(k, t)) {
            k++;
            t++;
            gaps.tone_frames++;
            continue;
        }
        // Resynchronise: the tone goes on later, from where it stopped or
        // further on.
        bool only_silence = true;
        int found = -1;
        while (k <= last && found < 0) {
            if (!silent(k)) found = is(k, t) ? t : find_time(k, t, t + 441000);
            if (found < 0) {
                only_silence = only_silence && silent(k);
                k++;
            }
        }
        if (only_silence && found == t)
            gaps.silences++;
        else
            gaps.skips++;
        t = found;
    }
    return gaps;
}

// Pins the calling thread, and the threads and processes it starts from now
// on, to the last processor it may run on; returns that processor.
int PinToOneProcessor() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    int chosen = -1;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &cpus)) chosen = c;
    CPU_ZERO(&cpus);
    CPU_SET(chosen, &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
    return chosen;
}

void BM_UnderrunsUnderLoad(benchmark::State &state) {
    ServerRun run;
    // The engine's thread, and SDL's audio thread that S_Init starts, share
    // one processor (as taskset -c would pin them); the server and the
    // recorder, started before, stay where the system puts them.
    const bool loaded = state.range(1) != 0;
    int processor = -1;
    if (!run.Start(state, [&] {
            if (loaded) processor = PinToOneProcessor();
        }))
        return;
    // A busy loop on that processor.
    const pid_t parent = getpid();
    const pid_t busy = loaded ? fork() : -1;
    if (busy == 0) {
        // Never outlives the benchmark, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        for (;;) {
        }
    }
    fake::Engine &engine = run.backend.engine;
    if (const char *mixahead = std::getenv("TONEWELL_BENCH_MIXAHEAD"))
        engine.SetCvar("s_mixahead", mixahead);
    // The first frame that sees the device move always notes an overflow
    // (nothing is mixed before it); only later ones count.
    run.backend.RunFrames(std::chrono::milliseconds(500), kFrame);
    engine.ClearConsole();
    for (auto _ : state) {
        engine.SetCvar("s_testsound", "1");
        run.backend.RunFrames(std::chrono::seconds(state.range(0)), kFrame);
        engine.SetCvar("s_testsound", "0");
        run.backend.RunFrames(std::chrono::milliseconds(500), kFrame);
    }
    if (busy > 0) {
        kill(busy, SIGKILL);
        pulse::detail::WaitExit(busy, std::chrono::seconds(5));
    }
    run.backend.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.recorder->Stop();

    const Gaps gaps = CountToneGaps(run.recorder->Samples());
    if (!gaps.found) {
        state.SkipWithError("no tone in the recording");
        return;
    }
    int overflows = 0;
    for (const std::string &line : engine.DevPrinted())
        overflows += line == "SDL_Update: overflow\n" ? 1 : 0;
    state.counters["server_silences"] = gaps.silences;
    state.counters["skips"] = gaps.skips;
    state.counters["overflows"] = overflows;
    state.counters["tone_seconds"] = gaps.tone_frames / 44100.0;
    state.counters["processor"] = processor;
}
BENCHMARK(BM_UnderrunsUnderLoad)
    ->ArgNames({"seconds", "loaded"})
    ->Args({60, 1})
    ->Args({60, 0})  // the same unpinned and unloaded, to tell the load's share
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
