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

// The sample position the decoder stands at (its internal counter).
int OGG_DecoderPosition(stb_vorbis *decoder);

#ifdef __cplusplus
}
#endif
