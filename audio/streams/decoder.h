// The decoder's interface as the player sees it: stb_vorbis's declarations,
// and what we read of its state.
#pragma once

#ifndef STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_HEADER_ONLY
#endif
#include <stb/stb_vorbis.h>

#ifdef __cplusplus
extern "C" {
#endif

// stb_vorbis_open_memory with no allocator, so the decoder takes its state
// from the C heap; an open that fails releases whatever the decoder left
// allocated. The player opens every track from memory, a track on disk
// too, so that the decoder reads only the pages our check passed.
stb_vorbis *OGG_DecoderOpenMemory(const unsigned char *data, int length, int *error);

// The sample position the decoder stands at (its internal counter).
int OGG_DecoderPosition(stb_vorbis *decoder);

// How much of its memory a decoder opened from memory may read: the first
// length bytes, as if the data ended there. Only ever moved forward, and
// before the decoder reaches the end it was given; past it, the decoder
// reads an end of stream.
void OGG_DecoderSetLength(stb_vorbis *decoder, int length);

// ---- Test hook -----------------------------------------------------------
// Not used by the player. Heap blocks the decoder holds now: those of the
// open decoders only. The list that tracks them keeps every block
// reachable, so a leak checker cannot see a block that is lost; tests and
// the fuzzer ask this instead.
int OGG_DecoderBlocksInUse(void);

#ifdef __cplusplus
}
#endif
