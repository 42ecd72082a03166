// Registry entries with a cache made by hand, from the engine's allocator,
// for tests that must not depend on the sound loader. The registry creates
// the entry (it alone writes names), so it is found by its name like any
// other, and S_Shutdown frees the block as it frees any cache.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output/ring.h"
#include "samples/registry.h"
#include "state/state.h"

namespace hand {

// A registered entry without a cache; a fresh name each time.
inline sfx_t *Unloaded(const char *name) {
    sfx_t *sfx = S_FindName(name, 1);
    if (sfx == nullptr || sfx->cache != nullptr) std::abort();  // a name used twice
    return sfx;
}

// A 16-bit mono cache of `length` values (the given ones, then zeros).
inline sfx_t *Sfx(const char *name, int length, const std::vector<int16_t> &values = {},
                  int loopstart = -1) {
    sfx_t &sfx = *Unloaded(name);
    const int bytes = static_cast<int>(sizeof(samplecache_t)) + 2 * length;
    auto *cache = static_cast<samplecache_t *>(s_import.Mem_Alloc(bytes));
    cache->length = length;
    cache->loopstart = loopstart;
    cache->speed = s_output.speed;
    cache->width = 2;
    cache->stereo = 0;
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(length); i++) {
        std::memcpy(cache->data + 2 * i, &values[i], 2);
    }
    sfx.cache = cache;
    return &sfx;
}

}  // namespace hand
