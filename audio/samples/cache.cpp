#include "cache.h"

samplecache_t *S_LoadSound(sfx_t *sfx) { return sfx->cache; }

int SDL_Cache(sfx_t *, const wavformat_t *, const uint8_t *) { return 0; }
