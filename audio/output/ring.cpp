/*
 * Sizes, allocates, silences and frees the single ring in s_output. Opening fills in the
 * description before it allocates, and sets bytes only once the buffer exists. Silencing
 * overwrites the samples but leaves the buffer and read position as they are.
 */
#include "output/ring.h"

#include <cstdlib>

#include "output/history.h"
#include "state/thread_check.h"

output_ring_t s_output;

int S_RingSamplesFor(int frequency, int channels) {
    int n = (frequency == 44100 ? 1024 : 512) * channels * 10;
    if ((n & (n - 1)) != 0) {
        // At 44100 Hz in stereo, 1024 * 2 * 10 = 20480 rounds up to 32768 values; at 16 bits that
        // is 65536 bytes, exactly kMaxRingBytes.
        int p = 1;
        while (p < n) p <<= 1;
        n = p;
    }
    return n;
}

int S_RingBytesFor(int frequency, int channels, int samplebits) {
    return (samplebits / 8) * S_RingSamplesFor(frequency, channels);
}

bool S_OpenRing(int frequency, int channels, int samplebits) {
    s_output.samplebits = samplebits;
    s_output.samples = S_RingSamplesFor(frequency, channels);
    s_output.speed = frequency;
    s_output.channels = channels;
    s_output.submission_chunk = 1;
    s_output.read_pos.store(0, std::memory_order_relaxed);
    s_output.recent_take.store(0, std::memory_order_relaxed);
    S_HistoryForget();
    const int bytes = S_RingBytesFor(frequency, channels, samplebits);
    if (bytes > kMaxRingBytes) return false;
    s_output.buffer = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(bytes)));
    if (s_output.buffer == nullptr) return false;
    s_output.bytes = bytes;
    return true;
}

void S_CloseRing() {
    std::free(s_output.buffer);
    s_output.buffer = nullptr;
    s_output.bytes = 0;
    s_output.read_pos.store(0, std::memory_order_relaxed);
}

void S_SilenceRing() {
    S_HistoryForget();
    if (s_output.buffer == nullptr) return;
    const int bytes = s_output.samples * s_output.samplebits / 8;
    // Unsigned 8-bit samples rest at 0x80, signed 16-bit ones at zero.
    RingFill(s_output.buffer, bytes, s_output.samplebits == 8 ? 0x80 : 0);
}
