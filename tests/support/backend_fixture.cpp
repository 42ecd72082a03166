#include "support/backend_fixture.h"

#include <SDL3/SDL.h>

#include "device/device.h"
#include "lifecycle/lifecycle.h"
#include "output/ring.h"

void BackendTest::SetUp() {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    api = GetSoundAPI(engine.Import());
}

void BackendTest::TearDown() {
    if (s_started) S_Shutdown();
    EXPECT_EQ(engine.blocks.size(), 0u) << "Mem_Alloc blocks left unreleased";
    EXPECT_EQ(engine.open_file_buffers, 0) << "file buffers left unreleased";
    EXPECT_EQ(engine.bad_mem_frees, 0) << "Mem_Free of a block the engine never gave";
    EXPECT_EQ(engine.bad_file_frees, 0) << "FS_FreeFile of a null buffer";
}

bool BackendTest::StartBackend(const char *driver) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, driver);
    S_Init();
    if (s_started) FreezeDevice();
    return s_started != 0;
}

void BackendTest::FreezeDevice() {
    SDL_PauseAudioDevice(SDL_GetAudioStreamDevice(s_stream));
    // Pausing waits for a running callback to finish, so from here on the
    // read position is the test's alone.
    s_output.read_pos.store(0);
}
