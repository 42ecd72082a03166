// The game's sound server dies and the backend's reopen of the device never
// returns (SDL deadlocked in its driver, here a server connection or a
// stream's open made to hang for good): the game must go on answering its
// console, say that the device is not coming back, and quit when asked,
// leaving the stuck open behind. A stream's open hangs inside SDL's device
// lock, where SDL's own shut-down would wait for good too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/pulse_server.h"
#include "support/run_process.h"
#include "support/time_scale.h"

namespace {

using std::chrono::milliseconds;

#ifdef PULSE_CONNECT_SHIM

bool WaitFor(milliseconds wait, const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + test_time::Scaled(wait);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    return done();
}

void ExpectAnswersAndQuits(const char *hang_in, bool server_returns);

TEST(RealServerStuckDevice, EngineAnswersAndQuitsWhileTheReopenHangs) {
    struct Case {
        const char *hang_in;  // the call of libpulse's that never returns
        bool server_returns;  // a stream is opened only once a server answers
    };
    for (const Case &c : {Case{"connect", false}, Case{"stream", true}}) {
        SCOPED_TRACE(c.hang_in);
        ExpectAnswersAndQuits(c.hang_in, c.server_returns);
    }
}

void ExpectAnswersAndQuits(const char *hang_in, bool server_returns) {
    pulse::PrivateServer server;
    ASSERT_TRUE(server.Start()) << server.why();
    testproc::TempDir game_dir;
    const std::string flag = (game_dir / "hang").string();
    auto env = server.ClientEnvironment();
    env.push_back({"LD_PRELOAD", PULSE_CONNECT_SHIM});
    env.push_back({"TONEWELL_SHIM_HANG_FLAG", flag});
    env.push_back({"TONEWELL_SHIM_HANG_IN", hang_in});
#if defined(TONEWELL_SANITIZED)
    // The ring is left to the stream that SDL still holds, on purpose; the
    // engine unloads the backend at exit, so the frame that names it is the
    // engine's start of the backend.
    testproc::WriteAll(game_dir / "lsan.supp", "leak:orlath::Backend_Start\n");
    env.push_back({"LSAN_OPTIONS", "suppressions=" + (game_dir / "lsan.supp").string()});
    // The engine's SDL_Quit at exit tears SDL down around the thread left in
    // it, which ThreadSanitizer reports inside SDL (not instrumented) alone.
    const char *tsan = std::getenv("TSAN_OPTIONS");
    if (tsan != nullptr) {
        testproc::WriteAll(game_dir / "tsan.supp",
                           testproc::ReadAll(std::string(SOURCE_DIR) + "/tests/tsan.supp") +
                               "race:SDL_DestroyMutex_REAL\n");
        env.push_back({"TSAN_OPTIONS",
                       std::string(tsan) + ":suppressions=" + (game_dir / "tsan.supp").string()});
    }
#endif
    testproc::Session game;
    ASSERT_TRUE(game.Start(DREVHOLD_PROGRAM,
                           {"+set", "basedir", game_dir.path().string(), "+set", "snd_driver",
                            "pulseaudio", "+set", "s_testsound", "1"},
                           pulse::detail::EnvironmentWith(env), game_dir.path()));
    auto said = [&](const std::string &text) { return game.Out().find(text) != std::string::npos; };
    auto context = [&] { return "\n game output:\n" + game.Out() + game.Err(); };
    ASSERT_TRUE(WaitFor(milliseconds(10000), [&] { return said("Sound sampling rate: 44100\n"); }))
        << context();
    std::this_thread::sleep_for(milliseconds(500));

    // From here on the call never returns.
    testproc::WriteAll(flag, "");
    server.Kill();
    if (server_returns) {
        ASSERT_TRUE(server.Start()) << server.why();
    }
    EXPECT_TRUE(WaitFor(milliseconds(10000), [&] {
        return said(
            "SDL3 audio: SDL's audio does not answer; the playback device is not coming "
            "back.\n");
    })) << context();

    ASSERT_TRUE(game.Send("echo still answering\n"));
    EXPECT_TRUE(WaitFor(milliseconds(2000), [&] { return said("still answering\n"); }))
        << "the console did not answer" << context();
    ASSERT_TRUE(game.Send("quit\n"));
    EXPECT_EQ(game.Wait(test_time::Scaled(milliseconds(15000))), 0)
        << "the game did not quit" << context();
    EXPECT_TRUE(
        said("SDL3 audio: the device thread is stuck in SDL; leaving it and the device "
             "behind.\n"))
        << context();
}

#endif

}  // namespace
