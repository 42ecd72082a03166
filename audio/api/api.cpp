// The library's only export.
#include "api/sound_api.h"
#include "frame/update.h"
#include "lifecycle/lifecycle.h"
#include "playback/queue.h"
#include "samples/registry.h"
#include "state/state.h"
#include "streams/music.h"
#include "streams/raw.h"

#if defined(_WIN32)
#define TONEWELL_EXPORT __declspec(dllexport)
#else
// Keeps the symbol visible even when the library is built with hidden visibility as the default.
#define TONEWELL_EXPORT __attribute__((visibility("default")))
#endif

// C linkage leaves the name unmangled, so a lookup by the plain string finds it.
extern "C" TONEWELL_EXPORT sound_export_t GetSoundAPI(sound_import_t import) {
    // Entries such as S_Update reach the engine through this copy, so it must be filled before any
    // of them runs.
    s_import = import;

    // Value-initialised, so a slot left unassigned below reads as null rather than garbage.
    sound_export_t e{};
    e.api_version = SOUND_API_VERSION;
    e.name = "SDL3";
    e.S_Init = S_Init;
    e.S_Shutdown = S_Shutdown;
    e.S_StartSound = S_StartSound;
    e.S_PlayLocalSound = S_PlayLocalSound;
    e.S_StopAll = S_StopAll;
    e.S_ClearOutput = S_ClearOutput;
    e.S_Update = S_Update;
    e.S_Activate = S_Activate;
    e.S_RegistrationBegin = S_RegistrationBegin;
    e.S_RegisterSound = S_RegisterSound;
    // Slot and function names differ here.
    e.S_RegistrationEnd = S_EndRegistration;
    e.S_FindName = S_FindName;
    e.OGG_PlayTrack = OGG_PlayTrack;
    e.OGG_Stop = OGG_Stop;
    e.OGG_GetState = OGG_GetState;
    e.S_QueueRawSamples = S_QueueRawSamples;
    e.reserved = nullptr;
    return e;
}
