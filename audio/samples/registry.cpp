#include "samples/registry.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include "samples/cache.h"
#include "state/thread_check.h"
#include "zarv_common.h"

namespace {

bool Used(const sfx_t &sfx) {
    return sfx.name[0] != '\0';
}

// ---- The index by name ---------------------------------------------------
// Linear probing over 2.7 times as many buckets as the table has entries,
// so a probe run stays a few buckets long even with every entry in use;
// deletion shifts later entries back instead of leaving tombstones, so a
// level's releases never slow the next level's lookups. Beside it a bitmap
// of the free entries below sfx_count, one summary bit per word, gives the
// lowest free entry in two bit scans. All zero is the empty index of the
// empty table, which is how the library loads and what S_ClearRegistry
// leaves; every later change to the table is made here, so the index is
// never behind it.
constexpr int kIndexBuckets = 4096;
constexpr uint32_t kIndexMask = kIndexBuckets - 1;
constexpr int kFreeWords = (SFX_TABLE_SIZE + 63) / 64;
static_assert((kIndexBuckets & kIndexMask) == 0 && kIndexBuckets >= 2 * SFX_TABLE_SIZE,
              "a power of two, at most half full");
static_assert(kFreeWords <= 32, "one summary word covers the bitmap");
static_assert(SFX_TABLE_SIZE < UINT16_MAX, "entry indexes fit a bucket");

struct NameIndex {
    uint16_t entry[kIndexBuckets];  // 1 + the entry's index; 0: empty
    uint32_t hash[kIndexBuckets];
    uint64_t free_bits[kFreeWords];
    uint32_t free_words;  // bit w: free_bits[w] is not zero
    // The hash key, drawn when the empty index takes its first name. Names
    // come from the server: with a hash known in advance it could send a
    // level's worth that share one probe run and make every lookup walk it.
    uint64_t key[2];
    bool keyed;
};
NameIndex s_index;

bool Filled(uint32_t bucket) {
    return s_index.entry[bucket] != 0;
}

int EntryAt(uint32_t bucket) {
    return s_index.entry[bucket] - 1;
}

void MarkFree(int i) {
    s_index.free_bits[i / 64] |= uint64_t{1} << (i % 64);
    s_index.free_words |= 1u << (i / 64);
}

void MarkUsed(int i) {
    uint64_t &word = s_index.free_bits[i / 64];
    word &= ~(uint64_t{1} << (i % 64));
    if (word == 0) s_index.free_words &= ~(1u << (i / 64));
}

// The lowest free entry below sfx_count, or -1.
int LowestFree() {
    if (s_index.free_words == 0) return -1;
    const int w = __builtin_ctz(s_index.free_words);
    return w * 64 + __builtin_ctzll(s_index.free_bits[w]);
}

// ---- The keyed hash --------------------------------------------------------
// SipHash-1-3 (one compression round per word, three at the end): the
// keyed hash that hash tables use where their keys may be chosen against
// them. A name is at most 63 bytes, eight words.

inline uint64_t Rotl(uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

struct SipState {
    uint64_t v0, v1, v2, v3;
    void Round() {
        v0 += v1;
        v1 = Rotl(v1, 13) ^ v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = Rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = Rotl(v1, 17) ^ v2;
        v2 = Rotl(v2, 32);
    }
    void Absorb(uint64_t word) {
        v3 ^= word;
        Round();
        v0 ^= word;
    }
};

uint64_t LoadLE64(const uint8_t *p, size_t n) {
    uint64_t word = 0;
    for (size_t i = 0; i < n; i++) word |= uint64_t{p[i]} << (8 * i);
    return word;
}

// A key no one outside this process can know: the system's random source,
// with the clock and an address folded in for a system without one.
void DrawKey() {
    uint64_t k0 = 0, k1 = 0;
    try {
        std::random_device source;
        k0 = (uint64_t{source()} << 32) | source();
        k1 = (uint64_t{source()} << 32) | source();
    } catch (...) {
        // No random source: the clock and the address below still differ
        // from run to run.
    }
    const uint64_t clock =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    k0 ^= clock * 0x9e3779b97f4a7c15u;
    k1 ^= reinterpret_cast<uintptr_t>(&s_index) * 0xc2b2ae3d27d4eb4fu;
    s_index.key[0] = k0;
    s_index.key[1] = k1;
    s_index.keyed = true;
}

uint32_t NameHash(const char *name) {
    if (!s_index.keyed) DrawKey();
    const auto *bytes = reinterpret_cast<const uint8_t *>(name);
    const size_t length = std::strlen(name);
    const uint64_t k0 = s_index.key[0], k1 = s_index.key[1];
    SipState s{k0 ^ 0x736f6d6570736575u, k1 ^ 0x646f72616e646f6du, k0 ^ 0x6c7967656e657261u,
               k1 ^ 0x7465646279746573u};
    size_t at = 0;
    for (; at + 8 <= length; at += 8) s.Absorb(LoadLE64(bytes + at, 8));
    s.Absorb((uint64_t{length & 0xff} << 56) | LoadLE64(bytes + at, length - at));
    s.v2 ^= 0xff;
    s.Round();
    s.Round();
    s.Round();
    return static_cast<uint32_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

// The bucket holding name, or the empty bucket that ends its probe run.
uint32_t Probe(const char *name, uint32_t hash) {
    uint32_t b = hash & kIndexMask;
    while (Filled(b)) {
        if (s_index.hash[b] == hash && std::strcmp(sfx_table[EntryAt(b)].name, name) == 0) return b;
        b = (b + 1) & kIndexMask;
    }
    return b;
}

void Fill(uint32_t bucket, int i, uint32_t hash) {
    s_index.entry[bucket] = static_cast<uint16_t>(i + 1);
    s_index.hash[bucket] = hash;
}

void Remove(int i) {
    uint32_t hole = Probe(sfx_table[i].name, NameHash(sfx_table[i].name));
    if (EntryAt(hole) != i) return;
    for (uint32_t next = (hole + 1) & kIndexMask; Filled(next); next = (next + 1) & kIndexMask) {
        const uint32_t home = s_index.hash[next] & kIndexMask;
        // Stays when its home lies cyclically after the hole, up to itself.
        const bool stays =
            hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (stays) continue;
        s_index.entry[hole] = s_index.entry[next];
        s_index.hash[hole] = s_index.hash[next];
        hole = next;
    }
    s_index.entry[hole] = 0;
}

// ---- Names ---------------------------------------------------------------

// The refusals every name goes through before the table is looked at.
bool NameAccepted(const char *name) {
    if (name == nullptr || name[0] == '\0') {
        s_import.Com_Error(ERR_LEVEL0, "S_FindName: empty name\n");
        return false;
    }
    if (std::strlen(name) >= kMaxSfxName) {
        s_import.Com_Error(ERR_LEVEL0, "Sound name too long: %s", name);
        return false;
    }
    return true;
}

// The model part of a player entry "name\\model/skin"; "male" whenever the
// entry does not spell one out. The entry is read only inside its own
// bytes, terminated or not.
void PlayerModel(const char *entry, char (&model)[kSfxPathSize]) {
    model[0] = '\0';
    if (entry != nullptr) {
        const size_t n = strnlen(entry, CONFIG_STRING_SIZE);
        const char *backslash = static_cast<const char *>(std::memchr(entry, '\\', n));
        if (backslash != nullptr) {
            const size_t rest = n - static_cast<size_t>(backslash + 1 - entry);
            const size_t copy = rest < kSfxPathSize - 1 ? rest : kSfxPathSize - 1;
            std::memcpy(model, backslash + 1, copy);
            model[copy] = '\0';
            char *slash = std::strchr(model, '/');
            if (slash != nullptr)
                *slash = '\0';
            else
                model[0] = '\0';
        }
    }
    if (model[0] == '\0') std::strcpy(model, "male");
}

}  // namespace

sfx_t *S_FindName(const char *name, int create) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!NameAccepted(name)) return nullptr;

    const uint32_t hash = NameHash(name);
    const uint32_t bucket = Probe(name, hash);
    if (Filled(bucket)) return &sfx_table[EntryAt(bucket)];

    if (!create) return nullptr;

    int slot = LowestFree();
    if (slot < 0) {
        if (sfx_count == SFX_TABLE_SIZE) {
            s_import.Com_Error(ERR_LEVEL0, "S_FindName: out of sfx_t");
            return nullptr;
        }
        slot = sfx_count++;
    } else {
        MarkUsed(slot);
    }

    sfx_t *sfx = &sfx_table[slot];
    std::memset(sfx, 0, sizeof(*sfx));
    std::strcpy(sfx->name, name);
    sfx->reg_sequence = s_reg_sequence;
    Fill(bucket, slot, hash);
    return sfx;
}

sfx_t *S_RegisterSound(const char *name) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return nullptr;

    sfx_t *sfx = S_FindName(name, 1);
    if (sfx == nullptr) return nullptr;

    sfx->reg_sequence = s_reg_sequence;
    if (!s_reg_open) S_LoadSound(sfx);
    return sfx;
}

void S_RegistrationBegin() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    s_reg_sequence++;
    s_reg_open = 1;
}

bool S_IsStale(const sfx_t *sfx) {
    return Used(*sfx) && sfx->reg_sequence != s_reg_sequence;
}

void S_RegistrationEnd() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    for (int i = 0; i < sfx_count; i++) {
        sfx_t &sfx = sfx_table[i];
        if (!S_IsStale(&sfx)) continue;
        if (sfx.cache != nullptr) s_import.Mem_Free(sfx.cache);
        sfx.cache = nullptr;
        Remove(i);
        MarkFree(i);
        sfx.name[0] = '\0';
    }

    for (int i = 0; i < sfx_count; i++)
        if (Used(sfx_table[i])) S_LoadSound(&sfx_table[i]);

    s_reg_open = 0;
}

void S_ClearRegistry() {
    for (int i = 0; i < sfx_count; i++) {
        sfx_t &sfx = sfx_table[i];
        if (Used(sfx) && sfx.cache != nullptr) s_import.Mem_Free(sfx.cache);
    }
    std::memset(sfx_table.data(), 0, sizeof(sfx_table));
    sfx_count = 0;
    std::memset(&s_index, 0, sizeof(s_index));
}

uint32_t S_NameBucket(const char *name) {
    return NameHash(name) & kIndexMask;
}

sfx_t *S_RegisterPlayerSound(const entity_state_t *state, sfx_t *placeholder) {
    // The number comes off the network as a signed 16-bit field; outside
    // the engine's entities it has no entry of its own, and reads as an
    // empty one.
    const int number = state->number;
    const char *entry = nullptr;
    if (number >= 0 && number < MAX_ENTITIES)
        entry = s_import.client->config_strings[CS_PlayerEntry(number)];

    char model[kSfxPathSize];
    PlayerModel(entry, model);

    // Built whole, so that a path too long for a name is refused as such
    // instead of being cut to the name of another file.
    const char *base = placeholder->name + 1;
    char path[kSfxPathSize + kMaxSfxName + 16];
    Com_sprintf(path, sizeof(path), "#players/%s/%s", model, base);
    if (!NameAccepted(path)) return nullptr;

    sfx_t *sfx = S_FindName(path, 0);
    if (sfx != nullptr) return sfx;

    // Probed on every start while the model has no file of its own: a file
    // that appears during the level (a model fetched from the server) is
    // then played from its next start on.
    if (s_import.FS_LoadFile(path + 1, nullptr) != -1) return S_RegisterSound(path);

    char fallback[sizeof("player/male/") + kMaxSfxName];
    Com_sprintf(fallback, sizeof(fallback), "player/male/%s", base);
    return S_FindName(fallback, 1);
}

void S_Cmd_SoundList() {
    int count = 0;
    // Unsigned so that a sum past 2 GB wraps as 32 bits do, without
    // undefined behaviour.
    uint32_t total = 0;

    for (int i = 0; i < sfx_count; i++) {
        const sfx_t &sfx = sfx_table[i];
        if (sfx.reg_sequence == 0 || !Used(sfx)) continue;
        const samplecache_t *sc = sfx.cache;
        if (sc != nullptr) {
            const int size = (sc->stereo + 1) * sc->length * sc->width;
            total += static_cast<uint32_t>(size);
            s_import.Com_Printf(sc->loopstart >= 0 ? "L" : " ");
            s_import.Com_Printf("(%2db) %6i : %s\n", sc->width * 8, size, sfx.name);
        } else if (sfx.name[0] == '*') {
            s_import.Com_Printf("  placeholder : %s\n", sfx.name);
        } else {
            s_import.Com_Printf("  not loaded  : %s\n", sfx.name);
        }
        count++;
    }

    const int resident = static_cast<int>(total);
    const float megabytes = static_cast<float>(resident) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
    s_import.Com_Printf("Used %i of %i sounds. Total resident: %i bytes (%.2f MB).\n", count,
                        SFX_TABLE_SIZE, resident, static_cast<double>(megabytes));
}
