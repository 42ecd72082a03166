// Whether the machine itself was late while a real-time test ran: a thread
// that asks to sleep 1 ms over and over and notes every wake-up that came
// a server cycle or more late. A sound server and SDL's device thread are
// woken the same way, so when this thread was late they could be too, and
// a stream the server found empty then says nothing of the backend. It
// runs beside the test's processes on the same cores (a pinned test pins
// it too), which is where their wake-ups are decided.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace wake_watch {

class WakeWatch {
public:
    // late: a wake-up at least this far past the asked-for time is noted;
    // 256 frames at 44.1 kHz, the smallest cycle the servers here run.
    explicit WakeWatch(std::chrono::microseconds late = std::chrono::microseconds(5800))
        : late_(late), thread_([this] { Run(); }) {}
    ~WakeWatch() { Stop(); }
    WakeWatch(const WakeWatch &) = delete;
    WakeWatch &operator=(const WakeWatch &) = delete;

    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    // Wake-ups that came late, and the latest of them, in microseconds.
    int LateWakeups() const { return late_count_.load(); }
    long long WorstUs() const { return worst_us_.load(); }
    std::string Describe() const {
        return std::to_string(LateWakeups()) + " wake-ups of a 1 ms sleep came " +
               std::to_string(late_.count() / 1000.0).substr(0, 3) +
               " ms or more late, the latest by " + std::to_string(WorstUs() / 1000) + " ms";
    }

private:
    void Run() {
        using clock = std::chrono::steady_clock;
        const auto nap = std::chrono::milliseconds(1);
        while (!stop_.load()) {
            const auto asked = clock::now() + nap;
            std::this_thread::sleep_until(asked);
            const long long over =
                std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - asked).count();
            if (over >= late_.count()) late_count_++;
            if (over > worst_us_.load()) worst_us_.store(over);
        }
    }

    const std::chrono::microseconds late_;
    std::atomic<bool> stop_{false};
    std::atomic<int> late_count_{0};
    std::atomic<long long> worst_us_{0};
    std::thread thread_;
};

// The bounds on time that the machine's own lateness breaks (how soon a
// sound reaches a device, how little a move loses, how much sooner a late
// start is heard): red while the machine woke on time; broken while it was
// late, the run is the machine's, reported with the figures, and what stays
// checked is the sound itself (its values, its order, no repeat). Late is a
// server cycle late 3 times or more over the run: at rest, pinned to two
// cores, the machine was 0 or 1 times; the runs of the device-change test
// that broke a bound under load saw 5 to 105, but for two under
// ThreadSanitizer in which the tone stopped after the unplug (1 and 2).
class TimeBounds {
public:
    explicit TimeBounds(const WakeWatch &machine) : machine_(machine) {}
    bool MachineLate() const { return machine_.LateWakeups() >= 3; }
    void Expect(bool held, const std::string &what, const std::string &context) const {
        if (held) return;
        if (MachineLate()) {
            std::printf("%s, while the machine was late (%s): the machine's, not the backend's\n",
                        what.c_str(), machine_.Describe().c_str());
            ::testing::Test::RecordProperty("machine_late", machine_.LateWakeups());
            return;
        }
        ADD_FAILURE() << what << ", while the machine woke on time" << context;
    }

private:
    const WakeWatch &machine_;
};

}  // namespace wake_watch
