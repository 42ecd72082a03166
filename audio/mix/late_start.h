// Late starts (s_lowlatency 1): a sound started with no delay begins a short
// lead after the device's read position instead of at painted_time, the end
// of what is already mixed, and the stretch between the two is mixed again
// with it.
//
// The stretch is not painted again from its channels: the painter keeps its
// unclipped mix of every pass (output/history.h), the new sound's channel is
// painted alone over the stretch, through the underwater filter from a zero
// state when the stretch went through it (the filter is linear), added into
// the kept mix and the sum clipped into the ring again. Everything else in
// the stretch keeps its values, a channel that ended inside it included,
// and the new channel goes on from painted_time as if it had been issued at
// its begin.
//
// The lead: the callback copies from the read position before it moves it,
// as far as one pass takes, so a frame that far past the read position may
// be read at any moment. The passes are tracked frame by frame (the largest
// recent one, the estimate decaying by a 32nd a frame); the lead is that
// and a margin of 2 ms. Right before the write the read position is loaded
// again, and nothing within a pass of it is written: what the device may
// have read by then keeps the mix it had. The begin is never earlier than
// the kept mix, a silenced ring, or the last switch of the underwater
// filter (the stretch before went through the filter's other state). Where
// the lead reaches painted_time, the sound starts there as it always did.
//
// At the edges:
// - Several starts in one frame each add into the kept mix in turn, so
//   each stretch written holds the ones before it.
// - The pending list holds only sounds that begin at or after painted_time
//   (a delayed start, an older start that could not begin late): they are
//   issued by the painter as always, after the stretch.
// - Entity loops, music and the raw stream are in the kept mix already and
//   keep their place on the sample clock.
// - A change of s_mixahead moves painted_time, not the kept mix: the
//   stretch is whatever lies between the lead and painted_time.
// - The kept mix covers at most kHistoryFrames (the largest ring), as far
//   as painted_time may run ahead of the device.
// - The setting read at S_StartSound marks the start; the mix is kept only
//   while the setting is on, so a start right after it goes on begins no
//   earlier than the first pass painted with it on.
//
// Threading: engine thread only, from the frame update, between the clock's
// advance and the frame's painting.
#pragma once

// Starts every pending sound marked to start now, as far ahead of the
// device as the lead allows.
void S_PaintLateStarts();

// What the last late start wrote, for tests: the first sample time written
// into the ring again, and the device's time just before the write.
struct LateStartProbe {
    int starts;  // late starts since the library was loaded
    int written_from;
    int device_at;
};
LateStartProbe S_LateStartProbe();
