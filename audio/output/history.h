// The mix as it was before it was clipped into the ring, kept by sample time
// for the stretch the device has not played yet, so that a sound started
// late (s_lowlatency) can be added into that stretch and the stretch
// clipped into the ring again.
//
// Threading: engine thread only. The device never sees it; what reaches the
// device goes through the ring (output/ring.h).
#pragma once

#include "output/ring.h"
#include "state/state.h"

// The largest ring's frames: the history covers everything a ring can hold
// ahead of the device.
constexpr int kHistoryFrames = kMaxRingBytes / 4;

// Keeps count pairs of the mix from sample time from on. A stretch that
// does not follow the last one kept starts the history afresh.
void S_HistoryKeep(const samplepair_t *pairs, int from, int count);
// Forgets everything kept: the ring was silenced, or a new one opened, and
// what was kept is no longer what the device will play.
void S_HistoryForget();
// The earliest sample time whose mix is kept; the history runs from there
// to the last time kept (painted_time while it is kept every pass).
int S_HistoryFrom();
int S_HistoryTo();
// The kept pair of one sample time in [S_HistoryFrom(), S_HistoryTo()).
samplepair_t &S_HistoryAt(int time);
