// The CD-audio player. There is no drive behind it: with "developer" on it
// says what it was asked to do, so a person (or a test) can follow the music
// fallback.
#include "engine.h"

namespace orlath {

void CD_Init() {
    Com_DevPrintf("CD audio: init\n");
}

void CD_Shutdown() {
    Com_DevPrintf("CD audio: shutdown\n");
}

void CD_Play(int track, int looping) {
    Com_DevPrintf("CD audio: play track %d (%s)\n", track, looping ? "looping" : "once");
}

void CD_Stop() {
    Com_DevPrintf("CD audio: stop\n");
}

// Called every frame: printing here would drown the console.
void CD_Update() {}

int CD_IsEnabled() {
    return Cvar_Int("cd_enabled");
}

void CD_RegisterSettings() {
    Cvar_Get("cd_enabled", "1", CVAR_SAVED);
}

}  // namespace orlath
