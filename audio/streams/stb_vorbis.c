// The decoder's one translation unit: the system's stb_vorbis header carries
// its implementation. Its build options (warnings, sanitizer checks) are set
// in stb_vorbis.cmake beside this file.
#include <stb/stb_vorbis.h>

#include "decoder.h"

int OGG_DecoderPosition(stb_vorbis *decoder) {
    // The counter itself: stb_vorbis_get_sample_offset answers -1 until the
    // decoder is sure of it, and the player reports the counter either way.
    return (int)decoder->current_loc;
}
