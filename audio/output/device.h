// The SDL3 output device and the ring it drains.
//
// Threading contract: one producer, one consumer. The engine's thread writes
// mixed samples into the ring ahead of the read position (transfer.cpp) and
// silences it (S_ClearOutput); SDL3's audio thread runs SDL_StreamCallback,
// which copies from the read position onward and advances s_read_pos. The
// two share only the ring's bytes and s_read_pos. The ring, its size and
// s_output's description are set before the device is resumed and changed
// again only after the stream is destroyed, so the callback never sees them
// change. Neither side takes a lock or allocates.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>

extern SDL_AudioStream *s_stream;
extern std::atomic<int> s_read_pos;  // in single sample values, 0 <= pos < samples
extern int s_ring_bytes;

int SDL_BackendInit();
void SDL_BackendShutdown();
void SDLCALL SDL_StreamCallback(void *userdata, SDL_AudioStream *stream, int wanted, int total);

// Silences the ring and drops the raw stream; does nothing while not started.
void S_ClearOutput();
