// SDL's native PipeWire driver through a private PipeWire server, with one
// pw_stream_dequeue_buffer made to fail, as a graph cycle without a free
// buffer does on a busy machine. The driver must skip that cycle and play on:
// taking the failure for a lost device would leave the stream, opened on the
// default device, on a device that plays nothing for good.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_backend.h"
#include "support/pulse_server.h"

namespace {

#ifdef PIPEWIRE_DEQUEUE_SHIM

// Frames of a stereo capture in which either channel sounds.
size_t SoundingFrames(const std::vector<int16_t> &samples) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) n += samples[i] != 0 || samples[i + 1] != 0;
    return n;
}

TEST(RealServerPipeWireNative, FailedBufferDequeueLeavesTheSoundOn) {
    // Loaded (kept local) before SDL starts its audio, the stand-in is the library SDL's
    // driver finds under libpipewire's name.
    void *shim = dlopen(PIPEWIRE_DEQUEUE_SHIM, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shim, nullptr) << dlerror();
    auto ready = reinterpret_cast<int (*)()>(dlsym(shim, "tonewell_shim_ready"));
    auto calls = reinterpret_cast<int (*)()>(dlsym(shim, "tonewell_shim_dequeue_calls"));
    auto fail_next = reinterpret_cast<void (*)()>(dlsym(shim, "tonewell_shim_fail_next_dequeue"));
    auto failures = reinterpret_cast<int (*)()>(dlsym(shim, "tonewell_shim_failures"));
    ASSERT_TRUE(ready && calls && fail_next && failures && ready()) << "the real libpipewire";

    pulse::PrivateServer server(pulse::Kind::PipeWire);
    ASSERT_TRUE(server.Start()) << server.why();
    server.UseForSdl();
    loaded::SetSdlEnvironment("SDL_AUDIO_DRIVER", "pipewire");
    // The server's runtime folder, where its native socket is.
    const std::string runtime =
        std::filesystem::path(server.Socket()).parent_path().parent_path().string();
    loaded::SetSdlEnvironment("PIPEWIRE_RUNTIME_DIR", runtime);

    loaded::LoadedBackend backend;
    ASSERT_TRUE(backend.Open(TONEWELL_LIBRARY)) << backend.error();
    fake::Engine &engine = backend.engine;
    backend.api.S_Init();
    ASSERT_NE(engine.PrintedText().find("SDL3 audio driver: 'pipewire'.\n"), std::string::npos)
        << engine.PrintedText();
    engine.SetCvar("s_mixahead", "0.25");
    engine.SetCvar("s_testsound", "1");
    backend.RunFrames(std::chrono::milliseconds(500));
    ASSERT_GT(calls(), 0) << "SDL's driver never asked the server for a buffer";

    fail_next();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (failures() == 0 && std::chrono::steady_clock::now() < until) backend.Frame();
    ASSERT_EQ(failures(), 1) << "no dequeue came to fail";

    // What the server plays from a moment after the failure on.
    backend.RunFrames(std::chrono::milliseconds(200));
    pulse::MonitorRecorder after(server, "after");
    ASSERT_TRUE(after.Start(50));
    const int calls_before = calls();
    backend.RunFrames(std::chrono::milliseconds(1500));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    after.Stop();
    const int calls_during = calls() - calls_before;
    backend.Close();

    const std::vector<int16_t> samples = after.Samples();
    EXPECT_GT(SoundingFrames(samples), 44100u) << "of " << samples.size() / 2 << " frames captured";
    EXPECT_GT(calls_during, 0) << "the driver stopped asking for buffers";
}

#endif

}  // namespace
