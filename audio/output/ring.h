// Access to the output ring's bytes, for both of its threads.
//
// The engine's thread writes the ring (the transfer, the whole-ring clear)
// while SDL3's audio thread copies from it. The read position and the
// published mix (output/device.h) order the two in the normal case, but the
// engine may still write bytes the device is reading at that moment: a mix
// that comes late (after a stall, at start-up) lands where the device has
// already moved on, and the clear runs whenever a sound stops everything.
// So every access to the ring, from either side, goes through these
// helpers: relaxed atomic accesses, plain loads and stores on the machines
// we build for, but defined while the other side touches the same bytes.
// The aligned middle goes in 8-byte words (the ring is calloc'd, so aligned
// for them) and only the ends go byte by byte; byte by byte, the clear that
// a disabled screen asks for every frame cost over twenty times a memset.
// Real-time safe: no lock, no allocation.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

using RingWord = uint64_t;

// Bytes from p up to the next word boundary, at most bytes.
inline int RingHeadBytes(const uint8_t *p, int bytes) {
    constexpr uintptr_t kWordMask = sizeof(RingWord) - 1;
    const int head = static_cast<int>((0 - reinterpret_cast<uintptr_t>(p)) & kWordMask);
    return head < bytes ? head : bytes;
}

inline uint8_t RingLoadByte(uint8_t *p) {
    return std::atomic_ref<uint8_t>(*p).load(std::memory_order_relaxed);
}

inline void RingStoreByte(uint8_t *p, uint8_t v) {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_relaxed);
}

inline std::atomic_ref<RingWord> RingWordAt(uint8_t *p) {
    return std::atomic_ref<RingWord>(*reinterpret_cast<RingWord *>(p));
}

// Ring bytes out into a buffer of the caller's own.
inline void RingCopyOut(uint8_t *to, uint8_t *from, int bytes) {
    int i = RingHeadBytes(from, bytes);
    for (int b = 0; b < i; b++) to[b] = RingLoadByte(from + b);
    for (; i + static_cast<int>(sizeof(RingWord)) <= bytes; i += sizeof(RingWord)) {
        const RingWord w = RingWordAt(from + i).load(std::memory_order_relaxed);
        std::memcpy(to + i, &w, sizeof(w));
    }
    for (; i < bytes; i++) to[i] = RingLoadByte(from + i);
}

// A buffer of the caller's own into the ring.
inline void RingCopyIn(uint8_t *to, const uint8_t *from, int bytes) {
    int i = RingHeadBytes(to, bytes);
    for (int b = 0; b < i; b++) RingStoreByte(to + b, from[b]);
    for (; i + static_cast<int>(sizeof(RingWord)) <= bytes; i += sizeof(RingWord)) {
        RingWord w;
        std::memcpy(&w, from + i, sizeof(w));
        RingWordAt(to + i).store(w, std::memory_order_relaxed);
    }
    for (; i < bytes; i++) RingStoreByte(to + i, from[i]);
}

// One value in every byte of a stretch of the ring.
inline void RingFill(uint8_t *ring, int bytes, uint8_t value) {
    int i = RingHeadBytes(ring, bytes);
    for (int b = 0; b < i; b++) RingStoreByte(ring + b, value);
    const RingWord w = value * (~RingWord{0} / 0xff);  // value in every byte
    for (; i + static_cast<int>(sizeof(RingWord)) <= bytes; i += sizeof(RingWord))
        RingWordAt(ring + i).store(w, std::memory_order_relaxed);
    for (; i < bytes; i++) RingStoreByte(ring + i, value);
}
