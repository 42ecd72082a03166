#include "mix/late_start.h"

#include <array>
#include <cstring>

#include "mix/kernel_pick.h"
#include "mix/lowpass.h"
#include "mix/paint.h"
#include "mix/transfer.h"
#include "output/history.h"
#include "output/ring.h"
#include "playback/queue.h"
#include "state/int_math.h"
#include "state/state.h"
#include "state/thread_check.h"

namespace {

// Beyond the device's pass: two milliseconds at 44100 Hz, for the time
// between the read position's load and the write.
constexpr int kLeadMarginFrames = 88;

// The new channel's mix over the stretch, at most a whole ring of it.
alignas(kPaintBufferAlign) std::array<samplepair_t, kHistoryFrames> stretch;

LateStartProbe probe;

// The device's passes, in frames: the largest of the last frame's, or,
// while they are smaller, the estimate shrinking by a 32nd a frame, so that
// a large pass (the stream's first, a catch-up after a stall) lengthens the
// lead for a few hundred milliseconds and not for good.
int take_estimate;

void TrackTakes() {
    const int recent = S_RingTakeRecent() / s_output.channels;
    const int decayed = take_estimate - take_estimate / 32;
    take_estimate = recent > decayed ? recent : decayed;
}

// The device's sample time now, from its read position: the one time at or
// before painted_time, and less than a ring before it, at that position.
int DeviceTimeNow() {
    const int ring_frames = s_output.samples / s_output.channels;
    const int pos = S_RingReadPos() / s_output.channels;
    const int behind = ((painted_time - pos) % ring_frames + ring_frames) % ring_frames;
    return painted_time - behind;
}

int TakeFrames() {
    return take_estimate;
}

// The earliest begin a late start may have now.
int EarliestBegin() {
    int begin = device_time + TakeFrames() + kLeadMarginFrames;
    if (begin < S_HistoryFrom()) begin = S_HistoryFrom();
    if (begin < s_filter_switched_at) begin = s_filter_switched_at;
    return begin;
}

// The kept mix of [from, to) into the ring, in runs that do not wrap the
// history.
void WriteKept(int from, int to) {
    for (int t = from; t < to;) {
        const int index = t & (kHistoryFrames - 1);
        const int run = to - t < kHistoryFrames - index ? to - t : kHistoryFrames - index;
        S_WritePairs(&S_HistoryAt(t), t, t + run);
        t += run;
    }
}

void StartLate(playsound_t *ps, int begin, const PaintKernels &kernels) {
    mixchannel_t *ch = S_IssuePlaysoundAt(ps, begin);  // frees ps
    if (ch == nullptr || ch->sfx == nullptr) return;
    if (CvarInt(s_show) != 0) s_import.Com_Printf("Late start %i\n", begin);

    // The channel alone over the stretch; where it leaves off at
    // painted_time is where the painter takes it up.
    const int count = painted_time - begin;
    std::memset(stretch.data(), 0, static_cast<size_t>(count) * sizeof(samplepair_t));
    mixchannel_t run = *ch;
    S_PaintChannel(run, begin, painted_time, stretch.data(), kernels);
    *ch = run;
    if (S_PainterFiltered()) {
        lowpass_t fresh = s_lowpass;
        fresh.initialized = 0;
        S_ApplyLowpass(&fresh, count, stretch.data());
    }
    for (int i = 0; i < count; i++) {
        samplepair_t &kept = S_HistoryAt(begin + i);
        kept.left = WrapAdd(kept.left, stretch[static_cast<size_t>(i)].left);
        kept.right = WrapAdd(kept.right, stretch[static_cast<size_t>(i)].right);
    }

    // The device went on while this mixed: what it may read by now stays.
    int from = begin;
    const int device_now = DeviceTimeNow();
    if (from < device_now + TakeFrames()) from = device_now + TakeFrames();
    if (from < painted_time) WriteKept(from, painted_time);
    probe.starts++;
    probe.written_from = from;
    probe.device_at = device_now;
}

}  // namespace

void S_PaintLateStarts() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!CvarOn(s_lowlatency) || s_output.buffer == nullptr) return;
    TrackTakes();
    if (CvarInt(s_testsound) != 0) return;
    if (S_HistoryTo() != painted_time) return;  // nothing kept up to now
    mix_volume = static_cast<int>(s_volume->value * 256.0f);
    const PaintKernels &kernels = S_ActiveKernels();

    // Sounds marked to start now were queued at painted_time, at the front
    // of the sorted list; those behind them start later anyway.
    playsound_t *ps = s_pending_list.next;
    while (ps != &s_pending_list && static_cast<int>(ps->begin) <= painted_time) {
        playsound_t *next = ps->next;
        if (ps->start_now != 0) {
            ps->start_now = 0;
            const int begin = EarliestBegin();
            if (begin < painted_time) StartLate(ps, begin, kernels);
        }
        ps = next;
    }
}

LateStartProbe S_LateStartProbe() {
    return probe;
}
