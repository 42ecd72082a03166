// The SDL3 the backend is built against carries the drivers of the sound
// servers players' desktops run, besides ALSA and the file and null drivers
// the tests use. SDL's configure leaves out a driver whose development files
// are missing without failing, so this is where a missing one shows.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(SdlAudioDrivers, IncludeTheDesktopServersDrivers) {
    std::set<std::string> drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); i++) drivers.insert(SDL_GetAudioDriver(i));
    for (const char *wanted : {"pipewire", "pulseaudio", "jack", "alsa", "disk", "dummy"})
        EXPECT_TRUE(drivers.count(wanted)) << wanted;
}
