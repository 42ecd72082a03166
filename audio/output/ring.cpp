#include "output/ring.h"

#include <cstdlib>

#include "state/state.h"
#include "state/thread_check.h"

std::atomic<int> s_read_pos;
std::atomic<int> s_ring_published;
int s_ring_bytes;

bool S_AllocateRing(int bytes) {
    s_ring_bytes = bytes;
    s_output.buffer = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(bytes)));
    if (s_output.buffer != nullptr) return true;
    s_ring_bytes = 0;
    return false;
}

void S_FreeRing() {
    std::free(s_output.buffer);
    s_output.buffer = nullptr;
    s_ring_bytes = 0;
}

void S_ClearOutput() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return;
    raw_end = 0;
    if (s_output.buffer != nullptr) {
        const int bytes = s_output.samples * s_output.samplebits / 8;
        RingFill(s_output.buffer, bytes, s_output.samplebits == 8 ? 0x80 : 0);
    }
}
