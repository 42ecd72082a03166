// The channel painter and the 8-bit volume table.
//
// Called on the engine's thread only: S_PaintChannels by the frame update,
// S_BuildScaleTable by the device start-up and the frame update. The audio
// thread never sees the paint buffer, the channels or the table; it reads
// only what the transfer puts in the ring.
#pragma once

// Mixes from painted_time up to endtime in chunks of at most
// PAINT_BUFFER_SIZE, issuing the pending sounds that fall due (which frees
// their playsounds), and transfers each chunk to the ring before the next.
// Advances painted_time to endtime; refreshes mix_volume even when there is
// nothing to paint. Channels that end are freed.
void S_PaintChannels(int endtime);
// Holds "s_volume" within 0..2 (through Cvar_Set), clears its modified flag
// and rebuilds scale_table.
void S_BuildScaleTable();
