#include "music.h"

void OGG_Init() {}
void OGG_Shutdown() {}
void OGG_Stop() {}
void OGG_PlayTrack(int, int, int) {}
void OGG_Update() {}
void OGG_GetState(int *track, int *position, int *looping) {
    *track = 0;
    *position = 0;
    *looping = 0;
}
