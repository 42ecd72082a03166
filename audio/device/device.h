// The SDL3 output device: opening and closing it, and the stream callback
// that drains the output ring (output/ring.h holds the ring's threading
// contract).
//
// SDL_BackendInit and SDL_BackendShutdown run on the engine's thread, inside
// S_Init and S_Shutdown. Opening the device sizes and allocates the ring,
// fills s_output, sets up the painter's tables for the device's rate
// (mix/), and only then resumes the device, so the callback never sees the
// ring or its description change. SDL_StreamCallback runs on SDL3's audio
// thread between a successful SDL_BackendInit and SDL_BackendShutdown.
#pragma once

#include <SDL3/SDL.h>

#include "state/thread_check.h"

// The open device's stream, null while closed; the engine's thread's alone.
extern SDL_AudioStream *s_stream;

int SDL_BackendInit();
void SDL_BackendShutdown();
void SDLCALL SDL_StreamCallback(void *userdata, SDL_AudioStream *stream, int wanted,
                                int total) noexcept TONEWELL_NONBLOCKING;
