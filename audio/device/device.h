// The SDL3 output device: opening and closing it, and the stream callback
// that drains the output ring (output/ring.h holds the ring's threading
// contract).
//
// SDL_BackendInit and SDL_BackendShutdown run on the engine's thread, inside
// S_Init and S_Shutdown; between the two, every SDL device call is the
// device thread's (device/recovery.h), which the start launches and the
// shut-down ends before it closes anything. Opening the device sizes and allocates the ring,
// fills s_output, sets up the painter's tables for the device's rate
// (mix/), and only then resumes the device, so the callback never sees the
// ring or its description change. SDL_StreamCallback runs on SDL3's audio
// thread between a successful SDL_BackendInit and SDL_BackendShutdown.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>

#include "state/thread_check.h"

// The open device's stream, null while closed: the engine's thread's at
// start and shut-down, the device thread's while that runs.
extern SDL_AudioStream *s_stream;
// While set, the callback puts nothing and touches neither the ring nor
// the read position: a reopened stream waits so for the engine's thread to
// advance its clock past the loss. Set by the device thread, cleared by the
// engine's thread with release; the callback loads it with acquire.
extern std::atomic<bool> s_stream_held;

int SDL_BackendInit();
void SDL_BackendShutdown();
// Marked nonblocking (state/thread_check.h), with one known exception: its
// SDL_PutAudioStreamData takes the stream's own lock, which SDL already holds
// on this thread around the callback, so it is taken again, never waited
// for; inside that call SDL's queue may allocate blocks of its own. Nothing
// else it runs takes a lock or allocates.
void SDLCALL SDL_StreamCallback(void *userdata, SDL_AudioStream *stream, int wanted,
                                int total) noexcept TONEWELL_NONBLOCKING;
