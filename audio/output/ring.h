// The output ring: the bytes the engine mixes into and SDL3's audio thread
// plays from, their description, the read position and the publish mark, in
// one record (s_output) that this module owns, and the accesses both threads
// make to it.
//
// Threading contract: one producer, one consumer.
// - The producer is the engine's thread. It writes mixed samples into the
//   ring ahead of the read position (mix/transfer.cpp) and silences the ring
//   (S_SilenceRing, for S_ClearOutput); it reads the read position
//   (S_RingReadPos) and publishes once a frame (S_RingPublish,
//   frame/update.cpp).
// - The consumer is SDL3's audio thread, in SDL_StreamCallback
//   (device/device.cpp). It copies from the read position onward and
//   advances it (S_RingAdvance); it writes nothing else. Neither side takes
//   a lock or allocates. While the device module holds the callback back (a
//   reopened stream's hand-over, device/recovery.h) the callback touches
//   neither; the new stream reads on from where the read position stands.
//   The device thread only loads the read position, to see whether the
//   device still takes data.
// - read_pos: the consumer stores it with release after copying; the
//   producer loads it with acquire before painting. So what the device has
//   read happens before the engine writes those bytes again.
// - published: the producer stores painted_time in it with release after
//   painting; the consumer loads it with acquire before copying and uses
//   nothing else of it (the device never waits for the mix). So what the
//   engine painted happens before the device reads it.
// - The producer may still write bytes the consumer is reading at that
//   moment: the whole-ring clear runs while the device reads, as S_StopAll
//   and a disabled screen ask, and a late mix (after a stall, at start-up)
//   lands where the device has already moved on. Both sides therefore touch
//   the ring's bytes only through the helpers below: relaxed atomic
//   accesses, plain loads and stores on the machines we build for, but
//   defined while the other side touches the same bytes (a late mix is heard
//   late or not at all, never torn into undefined behaviour).
// - Storage is allocated once per device (S_OpenRing), before the device is
//   resumed, and given back (S_CloseRing) only after its stream is
//   destroyed. The buffer, bytes and the description therefore never change
//   while the consumer runs. A device reopened after a loss reads on from
//   the same ring and position.
// Checked builds (state/thread_check.h) check the producer's thread in its
// writers and the consumer's in the callback.
//
// The helpers run on both threads and are marked TONEWELL_NONBLOCKING: they
// take no lock and allocate nothing (tests/unit/device/ counts). They move
// the aligned middle in 8-byte words (the ring is calloc'd, so aligned
// for them) and only the ends byte by byte; byte by byte, the clear that a
// disabled screen asks for every frame cost many times a memset
// (bench/README.md has the figures). The transfer kernels (mix/kernels.h)
// store their samples straight into the ring through RingStoreWord and
// RingStoreFrame. Words are the widest access: a 16-byte atomic is not
// lock-free here (its load is a compare-exchange, a write to the consumer's
// bytes).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "state/state.h"
#include "state/thread_check.h"

// The ring with everything both threads know of it. The description is the
// sndbuffer_t the rest of the backend reads (the frame update, the
// transfer, the cache, the raw stream and the queue for the rate,
// spatialisation for the channels, the recovery to reopen alike,
// "soundinfo"); written only here, at open and close.
struct output_ring_t : sndbuffer_t {
    int bytes;                   // samplebits / 8 x samples; 0 while there is no ring
    std::atomic<int> read_pos;   // in single sample values, 0 <= pos < samples
    std::atomic<int> published;  // painted_time at the producer's last publish
    // The most sample values one callback pass has taken since the
    // producer last looked: the consumer raises it (relaxed: a bound,
    // ordered by nothing), the producer takes it and leaves 0, to know how
    // far past the read position a pass of the device may reach.
    std::atomic<int> recent_take;
};
extern output_ring_t s_output;

// The callback copies a pass into a scratch area of its own that must hold
// a whole ring, so no ring may be larger than this.
constexpr int kMaxRingBytes = 65536;

// The ring a device of this rate and channel count gets: ten blocks of 1024
// frames at 44100 Hz (512 at any other rate), rounded up to a power of two
// so that sample times map onto it by a mask.
int S_RingSamplesFor(int frequency, int channels);
int S_RingBytesFor(int frequency, int channels, int samplebits);

// Describes the ring for a device in s_output, allocates it zero-filled and
// puts the read position at its start; false, with no ring (buffer null,
// bytes 0, the description left for the message), when it would exceed
// kMaxRingBytes or cannot be allocated. Only while no device runs.
bool S_OpenRing(int frequency, int channels, int samplebits);
// Gives the ring back: buffer null, bytes 0, read position 0. Only while no
// device runs.
void S_CloseRing();
// Silences the ring with its format's silence; nothing while there is none.
// S_ClearOutput (streams/raw.h) is this and the raw stream's reset.
void S_SilenceRing();

// Where the device is reading: the producer before painting, the consumer
// before copying.
inline int S_RingReadPos() noexcept TONEWELL_NONBLOCKING {
    return s_output.read_pos.load(std::memory_order_acquire);
}
// The consumer, after copying up to pos.
inline void S_RingAdvance(int pos) noexcept TONEWELL_NONBLOCKING {
    s_output.read_pos.store(pos, std::memory_order_release);
}
// The producer, after painting up to painted.
inline void S_RingPublish(int painted) noexcept {
    s_output.published.store(painted, std::memory_order_release);
}
// The consumer, for every pass: how many sample values it took. A plain
// load and store, no read-modify-write: a pass the producer takes away in
// between is only counted once more.
inline void S_RingNoteTake(int values) noexcept TONEWELL_NONBLOCKING {
    if (values > s_output.recent_take.load(std::memory_order_relaxed))
        s_output.recent_take.store(values, std::memory_order_relaxed);
}
// The producer: the largest pass since it last asked.
inline int S_RingTakeRecent() noexcept {
    return s_output.recent_take.exchange(0, std::memory_order_relaxed);
}
// The consumer, before copying. The value is of no use to it (the device
// never waits for the mix): the acquire orders the painting before the copy.
inline void S_RingSeePublished() noexcept TONEWELL_NONBLOCKING {
    (void)s_output.published.load(std::memory_order_acquire);
}

using RingWord = uint64_t;

// Bytes from p up to the next word boundary, at most bytes.
inline int RingHeadBytes(const uint8_t *p, int bytes) noexcept TONEWELL_NONBLOCKING {
    constexpr uintptr_t kWordMask = sizeof(RingWord) - 1;
    const int head = static_cast<int>((0 - reinterpret_cast<uintptr_t>(p)) & kWordMask);
    return head < bytes ? head : bytes;
}

inline uint8_t RingLoadByte(uint8_t *p) noexcept TONEWELL_NONBLOCKING {
    return std::atomic_ref<uint8_t>(*p).load(std::memory_order_relaxed);
}

inline void RingStoreByte(uint8_t *p, uint8_t v) noexcept TONEWELL_NONBLOCKING {
    std::atomic_ref<uint8_t>(*p).store(v, std::memory_order_relaxed);
}

inline std::atomic_ref<RingWord> RingWordAt(uint8_t *p) noexcept TONEWELL_NONBLOCKING {
    return std::atomic_ref<RingWord>(*reinterpret_cast<RingWord *>(p));
}

// One word at a word boundary of the ring.
inline void RingStoreWord(uint8_t *p, RingWord w) noexcept TONEWELL_NONBLOCKING {
    RingWordAt(p).store(w, std::memory_order_relaxed);
}

// One 16-bit stereo frame (left in the low half, as the bytes lie on the
// little-endian machines we build for) at a frame boundary of the ring.
inline void RingStoreFrame(uint8_t *p, uint32_t frame) noexcept TONEWELL_NONBLOCKING {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(p))
        .store(frame, std::memory_order_relaxed);
}

// Ring bytes out into a buffer of the caller's own. Four words a step: one
// a step left the loads waiting on the loop's own bookkeeping.
inline void RingCopyOut(uint8_t *to, uint8_t *from, int bytes) noexcept TONEWELL_NONBLOCKING {
    constexpr int kWord = sizeof(RingWord);
    int i = RingHeadBytes(from, bytes);
    for (int b = 0; b < i; b++) to[b] = RingLoadByte(from + b);
    for (; i + 4 * kWord <= bytes; i += 4 * kWord) {
        const RingWord w0 = RingWordAt(from + i).load(std::memory_order_relaxed);
        const RingWord w1 = RingWordAt(from + i + kWord).load(std::memory_order_relaxed);
        const RingWord w2 = RingWordAt(from + i + 2 * kWord).load(std::memory_order_relaxed);
        const RingWord w3 = RingWordAt(from + i + 3 * kWord).load(std::memory_order_relaxed);
        std::memcpy(to + i, &w0, kWord);
        std::memcpy(to + i + kWord, &w1, kWord);
        std::memcpy(to + i + 2 * kWord, &w2, kWord);
        std::memcpy(to + i + 3 * kWord, &w3, kWord);
    }
    for (; i + kWord <= bytes; i += kWord) {
        const RingWord w = RingWordAt(from + i).load(std::memory_order_relaxed);
        std::memcpy(to + i, &w, sizeof(w));
    }
    for (; i < bytes; i++) to[i] = RingLoadByte(from + i);
}

// A buffer of the caller's own into the ring.
inline void RingCopyIn(uint8_t *to, const uint8_t *from, int bytes) noexcept TONEWELL_NONBLOCKING {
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
inline void RingFill(uint8_t *ring, int bytes, uint8_t value) noexcept TONEWELL_NONBLOCKING {
    int i = RingHeadBytes(ring, bytes);
    for (int b = 0; b < i; b++) RingStoreByte(ring + b, value);
    const RingWord w = value * (~RingWord{0} / 0xff);  // value in every byte
    for (; i + static_cast<int>(sizeof(RingWord)) <= bytes; i += sizeof(RingWord))
        RingWordAt(ring + i).store(w, std::memory_order_relaxed);
    for (; i < bytes; i++) RingStoreByte(ring + i, value);
}
