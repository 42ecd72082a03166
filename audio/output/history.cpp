/*
 * A circular store of mix pairs indexed by the low bits of sample time, with kept_from and kept_to
 * bounding the times still valid.
 */
#include "output/history.h"

#include <array>

namespace {

static_assert((kHistoryFrames & (kHistoryFrames - 1)) == 0, "times map onto it by a mask");

std::array<samplepair_t, kHistoryFrames> kept;
int kept_from;
int kept_to;

}  // namespace

void S_HistoryKeep(const samplepair_t *pairs, int from, int count) {
    if (count <= 0) return;
    if (from != kept_to) kept_from = from;
    for (int i = 0; i < count; i++)
        kept[static_cast<size_t>((from + i) & (kHistoryFrames - 1))] = pairs[i];
    kept_to = from + count;
    // The newest pairs have overwritten the oldest: with 16384 slots, times 0 to 17000 shrink to
    // 616 to 17000.
    if (kept_to - kept_from > kHistoryFrames) kept_from = kept_to - kHistoryFrames;
}

void S_HistoryForget() {
    kept_from = kept_to;
}

int S_HistoryFrom() {
    return kept_from;
}

int S_HistoryTo() {
    return kept_to;
}

samplepair_t &S_HistoryAt(int time) {
    return kept[static_cast<size_t>(time & (kHistoryFrames - 1))];
}
