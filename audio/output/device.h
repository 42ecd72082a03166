// The SDL3 output device and the ring it drains.
//
// Threading contract: one producer, one consumer. The engine's thread writes
// mixed samples into the ring ahead of the read position (mix/transfer.cpp)
// and silences it (S_ClearOutput); SDL3's audio thread runs
// SDL_StreamCallback, which copies from the read position onward and
// advances s_read_pos. Neither side takes a lock or allocates.
//
// What orders their accesses to the ring's bytes:
// - s_read_pos: the callback stores it with release after copying; the frame
//   update loads it with acquire before painting. So what the device has
//   read happens before the engine writes those bytes again.
// - s_ring_published: the frame update stores painted_time in it with
//   release after painting; the callback loads it with acquire before
//   copying and uses nothing else of it (the device never waits for the
//   mix). So what the engine painted happens before the device reads it.
// - the engine may still write bytes the device is reading at that moment:
//   the whole-ring clear runs while the device reads, as S_StopAll and a
//   disabled screen ask, and a late mix lands where the device has already
//   moved on. Both sides therefore touch the ring's bytes only through
//   output/ring.h's relaxed atomic accesses, which keeps every such pair
//   defined (a late mix is heard late or not at all, never torn into
//   undefined behaviour).
// The ring, its size and s_output's description are set before the device is
// resumed and changed again only after the stream is destroyed, so the
// callback never sees them change.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>

extern SDL_AudioStream *s_stream;
extern std::atomic<int> s_read_pos;  // in single sample values, 0 <= pos < samples
extern std::atomic<int> s_ring_published;
extern int s_ring_bytes;

int SDL_BackendInit();
void SDL_BackendShutdown();
void SDLCALL SDL_StreamCallback(void *userdata, SDL_AudioStream *stream, int wanted, int total);

// Silences the ring and drops the raw stream; does nothing while not started.
void S_ClearOutput();
