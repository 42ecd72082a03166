// A host that uses SDL3 itself reads SDL's events once a frame, as engines
// do for their window and input. The backend beside it, watching the same
// SDL's audio devices, must leave every one of the host's device events in
// the queue for it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/loaded_backend.h"
#include "support/pulse_server.h"
#include "support/time_scale.h"

namespace {

using std::chrono::milliseconds;

TEST(RealServerHostEvents, HostReadingSdlEventsSeesEveryDeviceEvent) {
    pulse::PrivateServer server;
    ASSERT_TRUE(server.Start()) << server.why();
    server.UseForSdl();
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    loaded::LoadedBackend backend;
    ASSERT_TRUE(backend.Open(TONEWELL_LIBRARY)) << backend.error();
    ASSERT_TRUE(backend.Init()) << backend.engine.PrintedText();

    // Sinks plugged in while the game runs, each one a device SDL announces.
    constexpr int kSinks = 10;
    std::atomic<int> plugged{0};
    std::thread plugger([&] {
        for (int i = 0; i < kSinks; i++) {
            if (server.Pactl(
                    {"load-module", "module-null-sink", "sink_name=plugged" + std::to_string(i)}))
                plugged++;
            std::this_thread::sleep_for(milliseconds(40));
        }
    });
    int added = 0, removed = 0;
    auto read_events = [&] {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.adevice.recording) continue;
            added += event.type == SDL_EVENT_AUDIO_DEVICE_ADDED;
            removed += event.type == SDL_EVENT_AUDIO_DEVICE_REMOVED;
        }
    };
    // A frame: the host's events, its game and drawing, then the sound.
    auto frame = [&] {
        read_events();
        std::this_thread::sleep_for(milliseconds(16));
        backend.Frame();
    };
    const auto until = std::chrono::steady_clock::now() + test_time::Scaled(milliseconds(8000));
    while (plugged.load() < kSinks && std::chrono::steady_clock::now() < until) frame();
    plugger.join();
    // What the last sink brought reaches SDL's queue within a few frames.
    for (int i = 0; i < 30; i++) frame();
    read_events();
    const std::string printed = backend.engine.PrintedText();
    backend.Close();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);

    ASSERT_EQ(plugged.load(), kSinks) << "the server would not load the sinks";
    // The server's own sink came first, at the start of SDL's audio.
    EXPECT_GE(added, kSinks) << "of " << kSinks << " sinks plugged in";
    EXPECT_EQ(removed, 0) << printed;
    EXPECT_EQ(printed.find("the playback device was lost"), std::string::npos) << printed;
}

}  // namespace
