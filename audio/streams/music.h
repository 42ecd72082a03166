// Numbered Ogg Vorbis music tracks, decoded into the raw stream.
//
// Everything here runs on the engine's thread. The player decodes a little
// ahead of the mixer: it tops the raw stream up to OGG_FILL_AHEAD samples past
// painted_time, never lets it run more than RAW_RING_SIZE past it (the entries
// in between are not mixed yet), and hands any track it cannot play to the
// engine's CD-audio player.
#pragma once

#include <array>
#include <cstdint>

struct stb_vorbis;

constexpr int OGG_DECODE_VALUES = 4096;  // one decode request, in sample values
constexpr int OGG_FILL_AHEAD = 6144;     // sample times past painted_time
constexpr int OGG_FADE_MS = 1500;        // fade-in of a resumed track
constexpr int OGG_NAME_SIZE = 260;       // formatted file names, terminator included

extern int ogg_started;
extern int ogg_stopped;
extern int ogg_track;
extern int ogg_looping;
extern stb_vorbis *ogg_stream;
extern uint8_t *ogg_file_buffer;
extern int ogg_fade_end;
extern std::array<int16_t, OGG_DECODE_VALUES> ogg_samples;

void OGG_Init();
void OGG_Shutdown();
void OGG_Stop();
void OGG_PlayTrack(int track, int position, int looping);
void OGG_Update();
void OGG_GetState(int *track, int *position, int *looping);
