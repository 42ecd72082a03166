// The thread checks of the checked builds (every build of our own):
// once S_Init has recorded the engine's thread, an entry of the export
// record run off it, or the stream callback run on it, stops the process
// and says where.
#include "state/thread_check.h"

#include <thread>

#include "device/device.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"

namespace {

class ThreadCheckDeathTest : public StartedBackendTest {
protected:
    void SetUpStarted() override {
#if !defined(TONEWELL_CHECKED_BUILD)
        GTEST_SKIP() << "built with TONEWELL_CHECKS off: the thread checks are compiled away";
#endif
        // The child re-runs the test from the start, so its engine thread is
        // recorded as in the parent; forking a process with SDL's threads
        // running is not safe.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

}  // namespace

TEST_F(ThreadCheckDeathTest, EntryOffTheEngineThreadAborts) {
    EXPECT_DEATH(std::thread([this] { api.S_StopAll(); }).join(),
                 "tonewell: S_StopAll ran on thread .*, not on the engine's thread ");
    EXPECT_DEATH(std::thread([this] { api.S_ClearOutput(); }).join(),
                 "tonewell: S_ClearOutput ran on thread .*, not on the engine's thread ");
}

TEST_F(ThreadCheckDeathTest, CallbackOnTheEngineThreadAborts) {
    EXPECT_DEATH(SDL_StreamCallback(nullptr, s_stream, 4, 4),
                 "tonewell: SDL_StreamCallback ran on thread .*, the engine's");
}
