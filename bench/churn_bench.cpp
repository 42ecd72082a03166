// The game through a sound server that keeps changing under it, as players'
// machines do: the launcher (the shipped backend, the engine stand-in)
// plays the test tone while a private server is killed and started again,
// or while sinks come, go and become the default. Every sink's monitor is
// recorded; each recording's frames are placed on the run's clock from when
// its first bytes arrived, so the recordings together say, in 10 ms steps,
// whether the tone reached a sink.
//
// BM_RestartChurn/<server>_<driver>
//   TONEWELL_BENCH_RESTARTS (30) restarts of the server, killed with
//   SIGKILL as a crash ends it, each new one living a random 0.1 to 3 s.
//   `restart_med_ms`/`restart_max_ms`: from the new server answering to the
//   tone at its sink, over the restarts after which it came back;
//   `not_back`: restarts after which it had not come back when the server
//   was killed again; `late_1s`: of those that lived 1 s or more, the ones
//   not heard within 1 s of answering; `lost`: 1 when the tone was still
//   missing 10 s after the last restart.
// BM_SinkChurn/<server>_<driver>
//   TONEWELL_BENCH_SINK_OPS (100) operations 0.4 to 1.2 s apart: a null
//   sink added, the default set to another sink, a sink removed (the
//   default one half the time: an unplug; the server then picks another
//   default). `unplug_*_ms` and `switch_*_ms` are the silence in the window
//   from the operation to the next one (1.5 s at most), median and worst;
//   `idle_*_ms` the same for sinks added or removed while not in use, the
//   floor of the method.
//   Each sink has a recorder of its own that stays on it.
// Both: `freezes` counts the times the console did not answer `echo`
// within 1 s (the game is then killed with SIGKILL and the run ends), or
// did not end within 10 s of `quit` (`hung_at_quit`); `frozen_after` the
// restarts or operations done by then; with TONEWELL_BENCH_STACKS=DIR the
// frozen game's stacks (gdb) are kept in DIR first, and those of a restart run
// whose backend reopened fewer times than the server restarted; `reopens` the backend's own reopen
// lines; `rss_kb_per_reopen` the growth of the game's resident set from
// the tone's start to the end, per reopen (`rss_kb_growth` the whole).
// `seed` repeats a run's random intervals with TONEWELL_BENCH_SEED.
//
// Each repetition (--benchmark_repetitions=N) is one run with servers and
// a game of its own; scripts/churn_bench.sh runs them all.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pulse_server.h"
#include "support/run_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A frame of the tone (about +-20000) is above this level in 94% of its
// frames; silence and the null sink's own output are below it.
constexpr int kLoud = 2000;
constexpr auto kAnswerWithin = milliseconds(1000);

int EnvCount(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

class RunClock {
public:
    double Now() const { return std::chrono::duration<double>(Clock::now() - origin_).count(); }

private:
    Clock::time_point origin_ = Clock::now();
};

// One recorder of one sink's monitor, read as it writes.
struct Take {
    std::unique_ptr<pulse::MonitorRecorder> recorder;
    FILE *file = nullptr;
    ~Take() {
        if (file != nullptr) std::fclose(file);
    }
};

// What reached the recorded sinks, as the recorders handed it over: when
// each piece arrived, how many of its frames were the tone, and how many
// frames it held from its first frame of tone on. The tone cannot arrive
// faster than the game plays it, so the frames of tone that arrived in a
// window, against the window's length, give the silence in it; a
// recorder's pieces come a fragment (50 ms) apart, which bounds the
// figures' resolution.
class Heard {
public:
    struct Piece {
        double at;
        int tone, from_first_tone;
    };
    // Reads what the take's recorder wrote since the last call. The tone
    // passes through quiet values every half period, so it is counted in
    // steps of 64 frames (a period is 63): a step a quarter loud is tone.
    void Poll(Take &take, double now) {
        constexpr int kStep = 64;
        int16_t block[2 * kStep * 64];
        int tone = 0, from_first = 0;
        size_t got;
        while (take.file != nullptr &&
               (got = std::fread(block, sizeof *block, std::size(block), take.file)) > 0) {
            for (size_t step = 0; step < got; step += 2 * kStep) {
                int loud = 0, frames = 0;
                for (size_t k = step; k + 1 < std::min(got, step + 2 * kStep); k += 2) {
                    loud += std::abs(block[k]) >= kLoud ? 1 : 0;
                    frames++;
                    from_first += (from_first > 0 || loud > 0) ? 1 : 0;
                }
                tone += loud * 4 >= frames ? frames : 0;
            }
        }
        if (take.file != nullptr) std::clearerr(take.file);
        if (tone > 0) {
            std::lock_guard<std::mutex> hold(lock_);
            pieces_.push_back({now, tone, from_first});
        }
    }
    // When the tone was first heard in [from, to), or a negative value.
    double FirstTone(double from, double to) const {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Piece &p : pieces_) {
            if (p.at < from || p.at >= to || p.tone < kToneFrames) continue;
            return std::max(from, p.at - static_cast<double>(p.from_first_tone - 1) / pulse::kRate);
        }
        return -1;
    }
    // Seconds of [from, to) without the tone, from what arrived one
    // fragment later.
    double Silence(double from, double to) const {
        constexpr double kFragment = pulse::MonitorRecorder::kLatencyMsec / 1000.0;
        std::lock_guard<std::mutex> hold(lock_);
        long tone = 0;
        for (const Piece &p : pieces_)
            if (p.at >= from + kFragment && p.at < to + kFragment) tone += p.tone;
        return std::clamp((to - from) - static_cast<double>(tone) / pulse::kRate, 0.0, to - from);
    }

private:
    static constexpr int kToneFrames = 100;
    mutable std::mutex lock_;
    std::vector<Piece> pieces_;
};

// The launcher with the test tone on, its console a pipe.
class Game {
public:
    bool Start(const pulse::PrivateServer &server, const std::string &driver) {
        return session_.Start(DREVHOLD_PROGRAM,
                              {"+set", "basedir", dir_.path().string(), "+set", "developer", "1",
                               "+set", "snd_driver", driver, "+set", "s_testsound", "1"},
                              pulse::detail::EnvironmentWith(server.ClientEnvironment()),
                              dir_.path());
    }
    // Whether the console answers `echo` within the time a player waits.
    bool Answers() {
        const std::string token = "churn_pong" + std::to_string(++pings_);
        if (!session_.Send("echo " + token + "\n")) return false;
        const auto until = Clock::now() + kAnswerWithin;
        while (Clock::now() < until) {
            if (session_.Out().find(token + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }
    // Pings the console for the given time; false at the first freeze.
    bool AnswersFor(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (!Answers()) return false;
            std::this_thread::sleep_for(milliseconds(200));
        } while (Clock::now() < until);
        return true;
    }
    long RssKb() const {
        std::ifstream status("/proc/" + std::to_string(session_.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
    int Reopens() const {
        const std::string out = session_.Out();
        int count = 0;
        for (size_t at = 0; (at = out.find("reopened the default one", at)) != std::string::npos;
             at++)
            count++;
        return count;
    }
    // The game's threads' stacks (gdb) into stacks_file, when given.
    void TakeStacks(const std::string &stacks_file) {
        const pid_t pid = session_.pid();
        const std::string gdb = pulse::detail::Which("gdb");
        if (pid > 0 && !stacks_file.empty() && !gdb.empty()) {
            std::filesystem::create_directories(std::filesystem::path(stacks_file).parent_path());
            const pid_t p = pulse::detail::Spawn(
                {gdb, "-p", std::to_string(pid), "-batch", "-ex", "thread apply all bt"}, {},
                stacks_file, stacks_file + ".log");
            if (p > 0 && !pulse::detail::WaitExit(p, std::chrono::seconds(60))) {
                kill(p, SIGKILL);
                pulse::detail::WaitExit(p, std::chrono::seconds(5));
            }
        }
    }
    // A frozen game ends only this way. Its threads' stacks go first into
    // stacks_file, when given, for the deadlock's evidence.
    void Kill(const std::string &stacks_file) {
        TakeStacks(stacks_file);
        const pid_t pid = session_.pid();
        if (pid > 0) kill(pid, SIGKILL);
        session_.Wait(milliseconds(5000));
    }
    // quit, as a player ends it; false when it did not end in time.
    bool Quit(const std::string &stacks_file) {
        session_.Send("quit\n");
        if (session_.Wait(milliseconds(10000)) >= 0 || !session_.Running()) return true;
        Kill(stacks_file);
        return false;
    }
    bool Running() { return session_.Running(); }
    std::string Output() const { return session_.Out() + session_.Err(); }

private:
    testproc::TempDir dir_;
    testproc::Session session_;
    int pings_ = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Worst(const std::vector<double> &v) {
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

unsigned Seed() {
    const char *seed = std::getenv("TONEWELL_BENCH_SEED");
    return seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10))
                           : std::random_device{}();
}

// What both churns share: the server, the game, the recordings and the
// thread that reads them as they grow.
struct ChurnRun {
    explicit ChurnRun(pulse::Kind kind) : server(kind) {}
    ~ChurnRun() { StopReading(); }

    bool Start(benchmark::State &state, const char *driver) {
        if (!server.Start()) {
            state.SkipWithError(("no private server: " + server.why()).c_str());
            return false;
        }
        reader = std::thread([this] {
            while (!stop_reading) {
                {
                    std::lock_guard<std::mutex> hold(takes_lock);
                    const double now = clock.Now();
                    for (auto &take : takes) heard.Poll(*take, now);
                }
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
        if (!AddTake("start", pulse::kSink) || !game.Start(server, driver)) {
            state.SkipWithError("the recorder or the game did not start");
            return false;
        }
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (heard.FirstTone(0, clock.Now() + 1) < 0) {
            if (Clock::now() > until || !game.Running()) {
                state.SkipWithError(("the tone never reached the sink:\n" + game.Output()).c_str());
                return false;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        rss_start = game.RssKb();
        reopens_start = game.Reopens();
        return true;
    }
    // A recorder of sink's monitor, read from its first frame.
    bool AddTake(const std::string &name, const std::string &sink) {
        auto take = std::make_unique<Take>();
        take->recorder = std::make_unique<pulse::MonitorRecorder>(server, name, sink, true);
        if (!take->recorder->Start()) return false;
        take->file = std::fopen(take->recorder->path().c_str(), "rb");
        std::lock_guard<std::mutex> hold(takes_lock);
        takes.push_back(std::move(take));
        return true;
    }
    void StopRecorders() {
        for (auto &take : takes) take->recorder->Stop();
    }
    void StopReading() {
        stop_reading = true;
        if (reader.joinable()) reader.join();
    }
    // Ends the game (counting a freeze after `done` restarts or
    // operations), the recorders and the server.
    void Finish(benchmark::State &state, const std::string &what, bool frozen, size_t done) {
        const long rss_end = game.RssKb();
        const int reopens = game.Reopens() - reopens_start;
        std::string stacks;
        if (const char *dir = std::getenv("TONEWELL_BENCH_STACKS")) {
            stacks =
                std::string(dir) + "/" + what +
                (server.kind() == pulse::Kind::PipeWire ? "-on-pipewire-" : "-on-pulseaudio-") +
                std::to_string(seed) + ".txt";
        }
        bool hung_at_quit = false;
        // A restart run whose backend stopped reopening: its device thread
        // is stuck somewhere, and the stacks say where.
        if (!frozen && what.rfind("restarts-", 0) == 0 && reopens < static_cast<int>(done) &&
            !stacks.empty())
            game.TakeStacks(stacks.substr(0, stacks.size() - 4) + "-fewer-reopens.txt");
        if (frozen)
            game.Kill(stacks);
        else
            frozen = hung_at_quit = !game.Quit(stacks);
        std::this_thread::sleep_for(milliseconds(200));
        StopRecorders();
        StopReading();
        for (auto &take : takes) heard.Poll(*take, clock.Now());
        server.Stop();
        state.counters["freezes"] = frozen ? 1 : 0;
        if (frozen) {
            state.counters["frozen_after"] = static_cast<double>(done);
            state.counters["hung_at_quit"] = hung_at_quit ? 1 : 0;
        }
        state.counters["reopens"] = reopens;
        if (rss_start > 0 && rss_end > 0) {
            state.counters["rss_kb_growth"] = static_cast<double>(rss_end - rss_start);
            state.counters["rss_kb_per_reopen"] =
                reopens > 0 ? static_cast<double>(rss_end - rss_start) / reopens : NAN;
        }
        state.counters["seed"] = seed;
    }

    RunClock clock;
    pulse::PrivateServer server;
    Game game;
    std::mutex takes_lock;
    std::vector<std::unique_ptr<Take>> takes;
    Heard heard;
    std::atomic<bool> stop_reading{false};
    std::thread reader;
    long rss_start = -1;
    int reopens_start = 0;
    unsigned seed = Seed();
    std::mt19937 random{seed};
};

void BM_RestartChurn(benchmark::State &state, pulse::Kind kind, const char *driver) {
    for (auto _ : state) {
        ChurnRun run(kind);
        if (!run.Start(state, driver)) return;
        const int restarts = EnvCount("TONEWELL_BENCH_RESTARTS", 30);
        std::uniform_real_distribution<double> lifetime(0.1, 3.0);
        std::vector<double> answered, killed;  // per restart, on the run's clock
        bool frozen = false;
        double live = lifetime(run.random);
        for (int i = 0; i < restarts && !frozen; i++) {
            frozen = !run.game.AnswersFor(live);
            if (frozen) break;
            run.StopRecorders();  // reaped; what they wrote stays
            killed.push_back(run.clock.Now());
            run.server.Kill();
            // A private PipeWire now and then fails its own start (its sink
            // not set up in time): the harness's fault, not the game's.
            bool started = false;
            for (int attempt = 0; attempt < 3 && !started; attempt++) started = run.server.Start();
            if (!started) {
                state.SkipWithError(
                    ("the server did not start again: " + run.server.why()).c_str());
                return;
            }
            answered.push_back(run.clock.Now());
            if (!run.AddTake("restart" + std::to_string(i), pulse::kSink)) {
                state.SkipWithError("the recorder did not start after a restart");
                return;
            }
            frozen = !run.game.Answers();
            live = i + 1 < restarts ? lifetime(run.random) : 10.0;
        }
        if (!frozen) frozen = !run.game.AnswersFor(live);
        killed.push_back(run.clock.Now());
        run.Finish(state, std::string("restarts-") + driver, frozen, answered.size());

        std::vector<double> silences;
        int not_back = 0, late = 0, lost = 0;
        for (size_t i = 0; i < answered.size(); i++) {
            const double until = killed[i + 1];
            const double heard = run.heard.FirstTone(answered[i], until);
            if (heard >= 0) silences.push_back(heard - answered[i]);
            if (heard < 0) not_back++;
            if (until - answered[i] >= 1.0 && (heard < 0 || heard - answered[i] > 1.0)) late++;
            if (heard < 0 && i + 1 == answered.size() && !frozen) lost = 1;
        }
        state.counters["restarts"] = static_cast<double>(answered.size());
        state.counters["not_back"] = not_back;
        state.counters["late_1s"] = late;
        state.counters["lost"] = lost;
        state.counters["restart_med_ms"] = Median(silences) * 1000;
        state.counters["restart_max_ms"] = Worst(silences) * 1000;
    }
}

void BM_SinkChurn(benchmark::State &state, pulse::Kind kind, const char *driver) {
    for (auto _ : state) {
        ChurnRun run(kind);
        if (!run.Start(state, driver)) return;
        const int ops = EnvCount("TONEWELL_BENCH_SINK_OPS", 100);
        std::uniform_real_distribution<double> gap(0.4, 1.2), chance(0.0, 1.0);
        struct Extra {
            std::string name, module;
        };
        std::vector<Extra> extras;
        std::string current = pulse::kSink;
        enum Kind { kAdd, kSwitch, kUnplug, kRemove };
        std::vector<std::pair<Kind, double>> done;  // each operation and when it ran
        bool frozen = false;
        int made = 0;
        for (int i = 0; i < ops && !frozen; i++) {
            frozen = !run.game.AnswersFor(gap(run.random));
            if (frozen) break;
            const double roll = chance(run.random);
            const double at = run.clock.Now();
            if (extras.empty() || (roll < 0.3 && extras.size() < 4)) {
                const std::string name = "churn_sink" + std::to_string(made++);
                std::string module;
                if (!run.server.PactlOutput({"load-module", "module-null-sink", "sink_name=" + name,
                                             "rate=44100", "format=s16le", "channels=2"},
                                            &module) ||
                    !run.AddTake(name, name)) {
                    state.SkipWithError("a sink could not be added");
                    return;
                }
                extras.push_back({name, module.substr(0, module.find_first_of("\r\n"))});
                done.push_back({kAdd, at});
            } else if (roll < 0.65) {
                std::vector<std::string> others;
                if (current != pulse::kSink) others.push_back(pulse::kSink);
                for (const Extra &e : extras)
                    if (e.name != current) others.push_back(e.name);
                current =
                    others[std::uniform_int_distribution<size_t>(0, others.size() - 1)(run.random)];
                run.server.Pactl({"set-default-sink", current});
                done.push_back({kSwitch, at});
            } else {
                // The default one half the time, when it is one of ours.
                auto gone =
                    extras.begin() + static_cast<long>(std::uniform_int_distribution<size_t>(
                                         0, extras.size() - 1)(run.random));
                for (auto e = extras.begin(); e != extras.end(); ++e)
                    if (e->name == current && chance(run.random) < 0.5) gone = e;
                const bool unplug = gone->name == current;
                run.server.Pactl({"unload-module", gone->module});
                extras.erase(gone);
                done.push_back({unplug ? kUnplug : kRemove, at});
                std::string now_default;
                if (run.server.PactlOutput({"get-default-sink"}, &now_default))
                    current = now_default.substr(0, now_default.find_first_of("\r\n"));
            }
        }
        const double end = run.clock.Now() + (frozen ? 0.0 : 1.5);
        if (!frozen) frozen = !run.game.AnswersFor(1.5);
        run.Finish(state, std::string("sinks-") + driver, frozen, done.size());

        std::vector<double> unplugs, switches, others;
        for (size_t i = 0; i < done.size(); i++) {
            const double from = done[i].second;
            const double to = std::min(i + 1 < done.size() ? done[i + 1].second : end, from + 1.5);
            const double silence = run.heard.Silence(from, to);
            if (done[i].first == kUnplug) unplugs.push_back(silence);
            if (done[i].first == kSwitch) switches.push_back(silence);
            if (done[i].first == kAdd || done[i].first == kRemove) others.push_back(silence);
        }
        state.counters["ops"] = static_cast<double>(done.size());
        state.counters["unplugs"] = static_cast<double>(unplugs.size());
        state.counters["unplug_med_ms"] = Median(unplugs) * 1000;
        state.counters["unplug_max_ms"] = Worst(unplugs) * 1000;
        state.counters["switch_med_ms"] = Median(switches) * 1000;
        state.counters["switch_max_ms"] = Worst(switches) * 1000;
        // Sinks that come and go unused: the figures' own floor.
        state.counters["idle_med_ms"] = Median(others) * 1000;
        state.counters["idle_max_ms"] = Worst(others) * 1000;
    }
}

#define CHURN(name, kind, driver)                          \
    BENCHMARK_CAPTURE(BM_RestartChurn, name, kind, driver) \
        ->Iterations(1)                                    \
        ->Unit(benchmark::kSecond);                        \
    BENCHMARK_CAPTURE(BM_SinkChurn, name, kind, driver)->Iterations(1)->Unit(benchmark::kSecond)

CHURN(pulseaudio_server_pulseaudio_driver, pulse::Kind::PulseAudio, "pulseaudio");
CHURN(pipewire_server_pulseaudio_driver, pulse::Kind::PipeWire, "pulseaudio");
CHURN(pipewire_server_pipewire_driver, pulse::Kind::PipeWire, "pipewire");

}  // namespace
