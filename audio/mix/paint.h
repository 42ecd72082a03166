// The channel painter and the 8-bit volume table.
//
// Called on the engine's thread only: S_PaintChannels by the frame update,
// S_BuildScaleTable by the device start-up and the frame update. The audio
// thread never sees the paint buffer, the channels or the table; it reads
// only what the transfer puts in the ring.
#pragma once

#include "mix/kernel_pick.h"
#include "state/state.h"

// Mixes from painted_time up to endtime in chunks of at most
// PAINT_BUFFER_SIZE, issuing the pending sounds that fall due (which frees
// their playsounds), and transfers each chunk to the ring before the next.
// Advances painted_time to endtime; refreshes mix_volume even when there is
// nothing to paint. Channels that end are freed.
void S_PaintChannels(int endtime);
// Mixes one channel from sample time from up to end into out (whose first
// pair is time from), advancing its position and restarting or freeing it
// where it ends, as the painter does.
void S_PaintChannel(mixchannel_t &ch, int from, int end, samplepair_t *out,
                    const PaintKernels &kernels);
// The sample time at which the painter last turned the underwater filter on
// or off: the mix before it went through the filter's other state.
extern int s_filter_switched_at;
// Whether the painter's last pass went through the underwater filter.
bool S_PainterFiltered();
// Holds "s_volume" within 0..2 (through Cvar_Set), clears its modified flag
// and rebuilds scale_table.
void S_BuildScaleTable();
