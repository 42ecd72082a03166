// Sample caches: a sound file converted to the output rate.
#pragma once

#include "samples/wav.h"
#include "state/state.h"

samplecache_t *S_LoadSound(sfx_t *sfx);
int SDL_Cache(sfx_t *sfx, const wavformat_t *info, const uint8_t *data);
