// The channel painter and the 8-bit volume table.
#pragma once

// Mixes from painted_time up to endtime and transfers each chunk to the ring.
void S_PaintChannels(int endtime);
// Holds "s_volume" within 0..2 and rebuilds scale_table.
void S_BuildScaleTable();
