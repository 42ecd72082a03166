// A check of an Ogg Vorbis file's framing and headers, made before the
// decoder sees the file.
//
// The decoder we ship trusts what it reads: a comment header whose vendor
// length runs past its packet makes it size an allocation from that length,
// and it reads fields past the end of short packets. What can be checked
// without decoding is checked here: every page (capture pattern, version,
// flags, one logical stream with consecutive page numbers, CRC, complete
// body), and the identification, comment and setup headers (each field
// inside its packet, a usable channel count, rate and block sizes). The setup
// header is walked through its residues to know what building it asks of
// the decoder: the codebooks' entries, the values it expands from their
// lookup tables, and the class data each residue builds from its class book.
// A few bits can declare millions of entries (an ordered codebook states its
// lengths in runs), or a class book of 65535 dimensions that each of 64
// residues expands, which the decoder would allocate and fill before it finds
// anything wrong (or not find anything wrong at all); a setup that asks more than
// a fixed allowance plus a share per byte of the header is refused, so no
// file buys more than a few milliseconds of set-up per kilobyte. Whatever
// else is wrong in the setup, and the audio packets, are left to the
// decoder.
//
// The check is fed the file in pieces of any size, as far as it is needed:
// the player checks the headers and a stretch past them before the decoder
// opens the file, and each later page before the decoder can reach it, so
// the cost of a start does not grow with the track.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes of our own, reported in the invalid-file message beside the
// decoder's (which stay below 100).
constexpr int kOggErrorTooManyChannels = 100;  // the raw stream takes mono and stereo only
constexpr int kOggErrorBadPages = 101;         // framing, CRC, truncation
constexpr int kOggErrorBadHeaders = 102;       // identification, comment or setup header

struct OggCheck {
    // 0 while nothing is wrong so far; otherwise one of the codes above.
    int error;

    uint64_t offset;  // bytes fed so far
    uint64_t passed;  // bytes of the whole pages that passed, from the start

    // The page being read.
    uint8_t header[27 + 255];
    size_t header_have;
    size_t header_need;
    bool in_body;  // the header and segment table are complete
    uint32_t crc;
    int segment;          // index of the segment being read
    size_t segment_left;  // its bytes still to come

    // The logical stream.
    uint32_t serial;
    uint32_t sequence;
    int pages;
    bool packet_open;  // the last page ended inside a packet
    bool ended;        // an end-of-stream page was seen

    // Header packets: 0 identification, 1 comment, 2 setup, then audio (3
    // once the three headers are read).
    int packet;
    uint64_t packet_bytes;  // bytes of the current packet so far
    int channels;
    uint32_t rate;

    // Comment header walk.
    int comment_stage;  // see ogg_check.cpp
    uint32_t field;     // a 32-bit length being gathered
    int field_bytes;
    uint64_t skip;  // string bytes still to pass over
    uint32_t comments_left;

    // Setup header walk: a bit reservoir (least significant bit first, as
    // the format packs fields), the codebook being read, and what the floors
    // and residues after them name.
    uint64_t bits;
    int bit_count;
    int setup_stage;  // see ogg_check.cpp
    int book_count;
    int books_left;
    uint32_t book_entries[256];
    uint16_t book_dimensions[256];
    int counter;  // transforms, floors or residues still to read
    int index;    // the partition, class or classification being read
    int partitions;
    int max_class;
    int subclasses;
    int subclass;
    int range_bits;
    int x_left;
    uint8_t partition_class[32];
    uint8_t class_dimensions[16];
    uint32_t residue_begin;
    int classifications;
    int classbook;
    int cascade_bit;
    uint8_t cascade[64];
    uint32_t dimensions;
    uint32_t entries;
    uint32_t entry;  // entries read so far
    uint32_t run_length;
    bool sparse;
    int lookup_type;
    int value_bits;
    uint64_t skip_bits;        // lookup values still to pass over
    uint64_t setup_cost;       // see kSetupCost* in ogg_check.cpp
    uint64_t setup_allowance;  // what the setup's size allows, once it is read

    uint8_t id[30];   // the identification packet
    uint8_t head[7];  // packet type and "vorbis" of the comment and setup packets
};

void OggCheck_Begin(OggCheck *check);
// Feeds the next bytes of the file; returns the error so far (0: none).
int OggCheck_Feed(OggCheck *check, const uint8_t *data, size_t length);
// The file has ended: returns 0 when it passed, else the error code.
int OggCheck_End(OggCheck *check);

// ---- Test hook -----------------------------------------------------------
// Not used by the player: tests rewrite pages' checksums with it, so that a
// damaged header reaches the decoder. The Ogg page checksum (polynomial
// 0x04c11db7, no reflection, start 0) of length bytes, continuing from crc.
uint32_t OggCheck_Crc(uint32_t crc, const uint8_t *data, size_t length);
// Not used by the player either: what the setup header asks of the
// decoder, as a share of what its size allows (above 1 it is refused; 0
// before it is read whole), so that tests can tell how near encoders' files
// come.
double OggCheck_SetupShare(const OggCheck *check);
// Whether the walk read the setup through its last residue, as the decoder
// reads it, rather than stopping where the decoder would refuse the setup.
bool OggCheck_SetupWalked(const OggCheck *check);
