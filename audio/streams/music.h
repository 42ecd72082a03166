// Numbered Ogg Vorbis music tracks, decoded into the raw stream.
//
// Everything here runs on the engine's thread. The player decodes a little
// ahead of the mixer: it tops the raw stream up to kOggFillAhead samples past
// painted_time, never lets it run more than RAW_RING_SIZE past it (the entries
// in between are not mixed yet), and hands any track it cannot play to the
// engine's CD-audio player.
#pragma once

#include <cstddef>
#include <cstdint>

struct stb_vorbis;

constexpr int kOggDecodeValues = 4096;  // one decode request, in sample values
constexpr int kOggFillAhead = 6144;     // sample times past painted_time
constexpr int kOggFadeMs = 1500;        // fade-in of a resumed track
constexpr int kOggNameSize = 260;       // formatted file names, terminator included
// Bytes of whole pages the check passes past where the decoder stands before
// it decodes on (see music.cpp): ten times what one request of the highest
// rates and qualities reads.
constexpr size_t kOggCheckAhead = 65536;

void OGG_Init();
void OGG_Shutdown();
void OGG_Stop();
void OGG_PlayTrack(int track, int position, int looping);
void OGG_Update();
// The fill of OGG_Update alone, without the CD-audio update: for a frame that
// paints further past painted_time than one fill reaches.
void OGG_TopUp();
void OGG_GetState(int *track, int *position, int *looping);

// ---- Test hook -----------------------------------------------------------
// Not part of the player's interface: tests and the fuzzer read the player's
// state through it (its fields as the player keeps them); only the player
// changes it.
struct OggPlayerState {
    int started;
    int stopped;
    int track;
    int looping;
    int fade_end;
    const uint8_t *file_buffer;
};
OggPlayerState OGG_PlayerState();
// The fuzzer shortens the check's stretch (kOggCheckAhead by default), so
// that the pages of its short inputs are checked while they play too.
void OGG_SetCheckAhead(size_t bytes);
