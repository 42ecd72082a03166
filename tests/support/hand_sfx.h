// Registry entries made by hand, with a cache block from the engine's
// allocator, for tests that must not depend on the sound loader. The entry
// counts in sfx_count, so S_Shutdown frees the block as it frees any cache.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "output/ring.h"
#include "state/state.h"

namespace hand {

// A 16-bit mono cache of `length` values (the given ones, then zeros).
inline sfx_t *Sfx(const char *name, int length, const std::vector<int16_t> &values = {},
                  int loopstart = -1) {
    sfx_t &sfx = sfx_table[static_cast<size_t>(sfx_count++)];
    std::memset(&sfx, 0, sizeof(sfx));
    std::strncpy(sfx.name, name, kMaxSfxName - 1);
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

// A registered entry without a cache.
inline sfx_t *Unloaded(const char *name) {
    sfx_t &sfx = sfx_table[static_cast<size_t>(sfx_count++)];
    std::memset(&sfx, 0, sizeof(sfx));
    std::strncpy(sfx.name, name, kMaxSfxName - 1);
    return &sfx;
}

}  // namespace hand
