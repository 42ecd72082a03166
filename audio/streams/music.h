// Numbered Ogg Vorbis music tracks, decoded into the raw stream.
#pragma once

void OGG_Init();
void OGG_Shutdown();
void OGG_Stop();
void OGG_PlayTrack(int track, int position, int looping);
void OGG_Update();
void OGG_GetState(int *track, int *position, int *looping);
