// The decoder's one translation unit: the system's stb_vorbis header carries
// its implementation. Its build options (warnings, sanitizer checks) are set
// in stb_vorbis.cmake beside this file.
//
// Every block the decoder takes from the C heap is tagged with the open that
// took it. An open that fails can leave blocks behind (the temporary tables
// of a codebook it was reading when the setup header turned out bad); they
// are released when that open returns, so a damaged track costs no memory.
// Only the engine's thread opens, decodes and closes, so the list of live
// blocks needs no lock.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(_MSC_VER) || defined(__MINGW32__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <alloca.h>
#endif

typedef union decoder_block_u {
    struct {
        union decoder_block_u *prev;
        union decoder_block_u *next;
        unsigned open;  // the open that took it; 0 outside any open
    } link;
    max_align_t align;  // what follows the header is aligned as malloc's blocks are
} decoder_block_t;

static decoder_block_t live_blocks = {{&live_blocks, &live_blocks, 0}};
static unsigned current_open;
static unsigned last_open;

static void LinkBlock(decoder_block_t *b) {
    b->link.prev = &live_blocks;
    b->link.next = live_blocks.link.next;
    live_blocks.link.next->link.prev = b;
    live_blocks.link.next = b;
}

static void UnlinkBlock(decoder_block_t *b) {
    b->link.prev->link.next = b->link.next;
    b->link.next->link.prev = b->link.prev;
}

static void *DecoderMalloc(size_t size) {
    if (size > SIZE_MAX - sizeof(decoder_block_t)) return NULL;
    decoder_block_t *b = (decoder_block_t *)(malloc)(sizeof(decoder_block_t) + size);
    if (b == NULL) return NULL;
    b->link.open = current_open;
    LinkBlock(b);
    return b + 1;
}

static void DecoderFree(void *p) {
    if (p == NULL) return;
    decoder_block_t *b = (decoder_block_t *)p - 1;
    UnlinkBlock(b);
    (free)(b);
}

static void *DecoderRealloc(void *p, size_t size) {
    if (p == NULL) return DecoderMalloc(size);
    if (size > SIZE_MAX - sizeof(decoder_block_t)) return NULL;
    decoder_block_t *b = (decoder_block_t *)p - 1;
    UnlinkBlock(b);
    decoder_block_t *moved = (decoder_block_t *)(realloc)(b, sizeof(decoder_block_t) + size);
    if (moved == NULL) {
        LinkBlock(b);
        return NULL;
    }
    LinkBlock(moved);
    return moved + 1;
}

// Releases what a failed open left behind.
static void ReleaseOpen(unsigned open) {
    decoder_block_t *b = live_blocks.link.next;
    while (b != &live_blocks) {
        decoder_block_t *next = b->link.next;
        if (b->link.open == open) DecoderFree(b + 1);
        b = next;
    }
}

#define malloc(size) DecoderMalloc(size)
#define free(p) DecoderFree(p)
#define realloc(p, size) DecoderRealloc(p, size)
#include <stb/stb_vorbis.h>
#undef malloc
#undef free
#undef realloc

#include "streams/decoder.h"

static void BeginOpen(void) {
    if (++last_open == 0) last_open = 1;
    current_open = last_open;
}

static stb_vorbis *EndOpen(stb_vorbis *decoder) {
    // A decoder that opened owns every block it took and frees them when it
    // is closed; a failed open owns none, so whatever is left is a leak.
    if (decoder == NULL) ReleaseOpen(current_open);
    current_open = 0;
    return decoder;
}

stb_vorbis *OGG_DecoderOpenMemory(const unsigned char *data, int length, int *error) {
    BeginOpen();
    return EndOpen(stb_vorbis_open_memory(data, length, error, NULL));
}

int OGG_DecoderBlocksInUse(void) {
    int n = 0;
    for (const decoder_block_t *b = live_blocks.link.next; b != &live_blocks; b = b->link.next) n++;
    return n;
}

void OGG_DecoderSetLength(stb_vorbis *decoder, int length) {
    decoder->stream_end = decoder->stream_start + length;
    decoder->stream_len = (uint32)length;
}

int OGG_DecoderPosition(stb_vorbis *decoder) {
    // The counter itself: stb_vorbis_get_sample_offset answers -1 until the
    // decoder is sure of it, and the player reports the counter either way.
    return (int)decoder->current_loc;
}
