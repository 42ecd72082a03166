// The backend through a real sound server: a private PulseAudio daemon with
// a null sink, recorded from the sink's monitor (see tests/support), with
// SDL's own device buffer at its default, as a player's game runs.
// TONEWELL_BENCH_SERVER=pipewire runs PipeWire's PulseAudio service instead;
// TONEWELL_BENCH_DRIVER=pipewire then plays through SDL's own pipewire
// driver. The recorders ask for 50 ms (TONEWELL_BENCH_RECORDER_MS sets
// another figure): PipeWire runs its graph at the smallest latency any
// client asks for, so a recorder at 5 ms would set a 128-frame quantum that
// no game stream asks for.
//
// BM_StartToSink/mixahead_ms:N/lowlatency:L/at_frame:F
//   The time from S_StartSound to the sound's first sample in the
//   recording, frames running every 10 ms as the engine's do, the start
//   just before a frame's update (F 1, as a game's logic starts sounds
//   before its sound update) or at a random point between two frames
//   (F 0); "s_lowlatency" L. Counters: mean, median and worst. Manual time: each iteration is one
//   sound. The recorder hands its capture over in fragments of its latency;
//   a fragment's last frame is taken as arriving when the fragment does, so
//   the frames behind the click's first sample in it are taken off. The
//   1 ms poll is part of the figure.
// BM_UnderrunsUnderLoad/seconds:N
//   The test tone for N seconds, the engine's thread and SDL's audio
//   thread pinned to one processor (the last one this process may use, as
//   taskset -c would) and a busy loop of its own on that same processor.
//   Counts the gaps in two recordings of the same monitor: every place
//   where the tone does not go on as a sine goes on (silence inside it, a
//   jump of phase), found from the sine's own recurrence, so a capture the
//   server resampled counts as well as an exact one. `gaps` are those both
//   recorders saw (what reached the sink), `gaps_rec1`/`gaps_rec2` each
//   one's own count (a recorder's own losses show in one only); and the
//   backend's own "overflow" notes (the device passed what was mixed).
//   loaded:0 runs the same unpinned and without the busy loop. Select it alone with
//   --benchmark_filter=Underruns; "s_mixahead" and SDL's buffer
//   (SDL_AUDIO_DEVICE_SAMPLE_FRAMES) come from TONEWELL_BENCH_MIXAHEAD and
//   the environment when given.
// BM_StallsWithLateStarts/mixahead_ms:N/lowlatency:L/stall_ms:S
//   60 s of a tone played as a sound with an engine stall of S ms every
//   second, each followed by a silent sound started with no delay (with
//   L 1, a late start right after the stall); the same gap count.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
    // Once a frame that is not silent has arrived since the last call: how
    // many frames arrived from it on (it included), else 0.
    int SoundArrived() {
        int16_t block[4096];
        size_t got;
        int since_sound = 0;
        bool sound = false;
        while ((got = Read(block, 4096)) > 0) {
            for (size_t i = 0; i + 1 < got; i += 2) {
                sound = sound || block[i] != 0 || block[i + 1] != 0;
                since_sound += sound ? 1 : 0;
            }
        }
        return since_sound;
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

int RecorderLatencyMsec() {
    const char *ms = std::getenv("TONEWELL_BENCH_RECORDER_MS");
    return ms != nullptr && std::atoi(ms) > 0 ? std::atoi(ms)
                                              : pulse::MonitorRecorder::kLatencyMsec;
}

// A server, its two recorders and the backend on it, started for one benchmark.
struct ServerRun {
    pulse::PrivateServer server{BenchServerKind()};
    std::unique_ptr<pulse::MonitorRecorder> recorder, second_recorder;
    loaded::LoadedBackend backend;

    // before_init runs once the server and the recorder are up, just
    // before S_Init opens the device (and SDL starts its audio thread).
    bool Start(benchmark::State &state, const std::function<void()> &before_init = nullptr) {
        if (!server.Start()) {
            state.SkipWithError(("no private server: " + server.why()).c_str());
            return false;
        }
        recorder = std::make_unique<pulse::MonitorRecorder>(server);
        second_recorder = std::make_unique<pulse::MonitorRecorder>(server, "second");
        if (!recorder->Start(RecorderLatencyMsec()) ||
            !second_recorder->Start(RecorderLatencyMsec())) {
            state.SkipWithError("the recorders did not start");
            return false;
        }
        server.UseForSdl(nullptr);
        if (const char *driver = std::getenv("TONEWELL_BENCH_DRIVER"))
            loaded::SetSdlEnvironment("SDL_AUDIO_DRIVER", driver);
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
    engine.SetCvar("s_lowlatency", state.range(1) != 0 ? "1" : "0");
    const bool at_frame = state.range(2) != 0;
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
    std::vector<double> took_ms;
    for (auto _ : state) {
        tail.SkipToEnd();
        // Frames every 10 ms; the click at a frame, just before its update
        // (as a game's logic starts sounds before the sound update at the end
        // of its frame), or at a uniformly random point between two frames.
        run.backend.Frame();
        auto next_frame = Clock::now() + kFrame;
        if (!at_frame)
            std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
        else
            std::this_thread::sleep_until(next_frame);
        const auto start = Clock::now();
        run.backend.api.S_StartSound(nullptr, 1, 0, click, 1.0f, 1, 0.0f);
        if (at_frame) {
            run.backend.Frame();
            next_frame += kFrame;
        }
        int behind = 0;
        while ((behind = tail.SoundArrived()) == 0) {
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
        const std::chrono::duration<double> arrived = Clock::now() - start;
        const double took = arrived.count() - static_cast<double>(behind - 1) / pulse::kRate;
        state.SetIterationTime(took > 0 ? took : 0);
        took_ms.push_back(took * 1000.0);
        // The click plays out before the next one starts.
        run.backend.RunFrames(std::chrono::milliseconds(300), kFrame);
    }
    std::sort(took_ms.begin(), took_ms.end());
    double total = 0;
    for (const double t : took_ms) total += t;
    state.counters["mean_ms"] = total / static_cast<double>(took_ms.size());
    state.counters["median_ms"] = took_ms[took_ms.size() / 2];
    state.counters["worst_ms"] = took_ms.back();
}
BENCHMARK(BM_StartToSink)
    ->ArgNames({"mixahead_ms", "lowlatency", "at_frame"})
    ->Args({140, 0, 1})  // the default
    ->Args({140, 0, 0})
    ->Args({140, 1, 1})
    ->Args({140, 1, 0})
    ->Args({20, 0, 1})
    ->Args({50, 0, 1})
    ->Args({250, 0, 1})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// Gaps in a recording of the tone, found without comparing it with the
// tone's values (a server that resamples changes them all): a sine obeys
// x[n] = 2 cos(w) x[n-1] - x[n-2], so every frame that breaks the recurrence
// by far more than rounding does (a jump of phase, the edge of a silence)
// and every frame of a silence (three frames in a row at zero; the tone
// passes zero in one) marks a gap; marks closer together than a few
// milliseconds are one gap. Only what lies between the tone's first and
// last sounding frames counts. Gap positions are in frames from the tone's
// first frame, so two recordings can be compared.
struct Gaps {
    std::vector<int> at;
    int tone_frames = 0;
    bool found = false;
};

Gaps CountToneGaps(const std::vector<int16_t> &samples) {
    const int frames = static_cast<int>(samples.size() / 2);
    const double c = 2.0 * std::cos(0.1);
    constexpr int kQuiet = 1, kBreak = 1000, kMergeFrames = 256;
    auto x = [&](int k) { return samples[2 * k]; };
    auto quiet = [&](int k) {
        return std::abs(x(k)) <= kQuiet && std::abs(samples[2 * k + 1]) <= kQuiet;
    };
    int first = 0;
    while (first < frames && quiet(first)) first++;
    int last = frames - 1;
    while (last > first && quiet(last)) last--;
    Gaps gaps;
    if (last - first < 1024) return gaps;
    gaps.found = true;
    gaps.tone_frames = last - first + 1;
    int last_mark = -kMergeFrames - 1;
    for (int k = first + 2; k <= last; k++) {
        const bool silence = k + 2 <= last && quiet(k) && quiet(k + 1) && quiet(k + 2);
        const double predicted = c * x(k - 1) - x(k - 2);
        const bool broken =
            std::abs(x(k) - predicted) > kBreak || samples[2 * k] != samples[2 * k + 1];
        if (!silence && !broken) continue;
        if (k - last_mark > kMergeFrames) gaps.at.push_back(k - first);
        last_mark = k;
    }
    return gaps;
}

// Gaps of one recording that the other shows too, near the same place from
// the tone's start (a recorder that lost frames of its own shifts what
// follows by as many, so the tolerance is generous).
int SharedGaps(const Gaps &a, const Gaps &b) {
    constexpr int kTolerance = 4410;
    int shared = 0;
    size_t j = 0;
    for (const int at : a.at) {
        while (j < b.at.size() && b.at[j] < at - kTolerance) j++;
        if (j < b.at.size() && b.at[j] <= at + kTolerance) {
            shared++;
            j++;
        }
    }
    return shared;
}

// Ends the run and counts the tone's gaps in both recordings, with the
// backend's overflow notes, as the benchmark's counters; false (the
// benchmark skipped) when a recording holds no tone.
bool CountRecordedGaps(benchmark::State &state, ServerRun &run) {
    run.backend.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.recorder->Stop();
    run.second_recorder->Stop();

    const Gaps gaps = CountToneGaps(run.recorder->Samples());
    const Gaps second = CountToneGaps(run.second_recorder->Samples());
    if (!gaps.found || !second.found) {
        state.SkipWithError("no tone in a recording");
        return false;
    }
    int overflows = 0;
    for (const std::string &line : run.backend.engine.DevPrinted())
        overflows += line == "SDL_Update: overflow\n" ? 1 : 0;
    state.counters["gaps"] = SharedGaps(gaps, second);
    state.counters["gaps_rec1"] = static_cast<double>(gaps.at.size());
    state.counters["gaps_rec2"] = static_cast<double>(second.at.size());
    state.counters["overflows"] = overflows;
    state.counters["tone_seconds"] = gaps.tone_frames / 44100.0;
    return true;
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
    if (CountRecordedGaps(state, run)) state.counters["processor"] = processor;
}
BENCHMARK(BM_UnderrunsUnderLoad)
    ->ArgNames({"seconds", "loaded"})
    ->Args({60, 1})
    ->Args({60, 0})  // the same unpinned and unloaded, to tell the load's share
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// BM_UnderrunsUnderLoad's gap count with the engine stalling: a tone played
// as a sound (not the test tone, which replaces the mix and so takes no late
// start), and every second a stall of stall_ms with no frame, then a silent
// sound started with no delay: with s_lowlatency 1 each is a late start that
// mixes the stretch ahead of the device again right after the stall, the
// worst moment for it, while the tone shows any sample the device missed.
void BM_StallsWithLateStarts(benchmark::State &state) {
    ServerRun run;
    if (!run.Start(state)) return;
    fake::Engine &engine = run.backend.engine;
    engine.SetCvar("s_mixahead", std::to_string(state.range(0) / 1000.0));
    engine.SetCvar("s_lowlatency", state.range(1) != 0 ? "1" : "0");
    const auto stall = std::chrono::milliseconds(state.range(2));
    constexpr int kSeconds = 60;
    std::vector<int16_t> tone(static_cast<size_t>(pulse::kRate) * (kSeconds + 2));
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = static_cast<int16_t>(std::sin(static_cast<double>(i) * 0.1) * 20000.0);
    engine.AddFile("sound/tone.wav", wav::CanonicalWav16(44100, 1, tone));
    engine.AddFile("sound/quiet.wav", wav::CanonicalWav16(44100, 1, std::vector<int16_t>(441, 0)));
    sfx_s *tone_sfx = run.backend.api.S_RegisterSound("tone.wav");
    sfx_s *quiet = run.backend.api.S_RegisterSound("quiet.wav");
    if (tone_sfx == nullptr || quiet == nullptr) {
        state.SkipWithError("the sounds did not load");
        return;
    }
    run.backend.RunFrames(std::chrono::milliseconds(500), kFrame);
    engine.ClearConsole();
    for (auto _ : state) {
        run.backend.api.S_StartSound(nullptr, 1, 1, tone_sfx, 1.0f, 1, 0.0f);
        for (int second = 0; second < kSeconds; second++) {
            run.backend.RunFrames(std::chrono::milliseconds(1000) - stall, kFrame);
            std::this_thread::sleep_for(stall);
            run.backend.api.S_StartSound(nullptr, 1, 2, quiet, 1.0f, 1, 0.0f);
        }
        run.backend.RunFrames(std::chrono::milliseconds(2500), kFrame);
    }
    CountRecordedGaps(state, run);
}
BENCHMARK(BM_StallsWithLateStarts)
    ->ArgNames({"mixahead_ms", "lowlatency", "stall_ms"})
    ->ArgsProduct({{140}, {0, 1}, {50, 100, 130}})
    ->Args({30, 0, 50})
    ->Args({30, 0, 100})
    ->Args({30, 0, 130})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
