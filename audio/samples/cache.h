// Sample caches: a sound file converted to the output rate.
//
// Engine's thread only (the registry, the playsound queue and the painter).
// S_LoadSound returns the entry's cache, building it on first use; a built
// cache costs one test. It returns null, and builds nothing, for a "*"
// placeholder, while the backend is stopped, for a path that would not fit
// 64 bytes or a file that cannot be loaded, and for a file the reader or the
// cache refuses (each with its message); nothing is remembered, so the next
// call tries again. The entry owns the cache block (Mem_Alloc); the file
// buffer is released before the call returns. SDL_Cache is its helper.
#pragma once

#include "samples/wav.h"
#include "state/state.h"

samplecache_t *S_LoadSound(sfx_t *sfx);
int SDL_Cache(sfx_t *sfx, const wavformat_t *info, const uint8_t *data);
