#include "streams/ogg_check.h"

#include <math.h>

#include <cstring>

#include "state/state.h"

namespace {

constexpr size_t kPageHeader = 27;
constexpr uint8_t kFlagContinued = 0x01;
constexpr uint8_t kFlagFirst = 0x02;
constexpr uint8_t kFlagLast = 0x04;
// The decoder holds string lengths in an int and adds 1 before allocating.
constexpr uint32_t kMaxStringLength = 0x7fffff00u;

enum CommentStage {
    kCommentHead,
    kVendorLength,
    kVendor,
    kCommentCount,
    kCommentLength,
    kComment,
    kFraming,
    kCommentDone,
};

enum SetupStage {
    kBookCount,
    kBookSync,
    kBookDimensions,
    kBookEntries,
    kBookOrdered,
    kBookSparse,
    kBookPresent,
    kBookLength,
    kBookRunStart,
    kBookRun,
    kBookLookupType,
    kBookMinimum,
    kBookDelta,
    kBookValueBits,
    kBookSequence,
    kBookValues,
    kTimeCount,
    kTimeValue,
    kFloorCount,
    kFloorType,
    kFloorPartitions,
    kFloorPartitionClass,
    kClassDimensions,
    kClassSubclasses,
    kClassMasterbook,
    kSubclassBook,
    kFloorMultiplier,
    kFloorRangeBits,
    kFloorX,
    kResidueCount,
    kResidueType,
    kResidueBegin,
    kResidueEnd,
    kResiduePartSize,
    kResidueClassifications,
    kResidueClassbook,
    kCascadeLow,
    kCascadeFlag,
    kCascadeHigh,
    kResidueBook,
    kSetupWalked,  // every residue read; the rest is the decoder's
    kSetupLeft,    // something the decoder refuses at this point; its call
};

// What building the set-up costs the decoder, in units of about one
// expanded lookup value: each codebook entry is allocated, given a codeword
// and, when long, sorted, at several times the cost of a value; each residue
// gets, for every entry of its class book, a block of the book's dimensions
// in bytes, each byte a division (one unit), the block a unit of entry. The
// allowance covers the largest setups real encoders write with a wide margin
// (their books have at most a few thousand entries, stated in a few bits
// each, and their class books a few hundred of one to four dimensions). A
// unit costs the decoder about 10 ns (an entry of a large ordered book some
// 150 ns, mostly in the sort; a class byte about 6 ns), so the allowance is
// under 3 ms and each byte of the header buys 2.5 us.
constexpr uint64_t kSetupCostPerEntry = 16;
constexpr uint64_t kSetupCostAllowance = uint64_t{1} << 18;
constexpr uint64_t kSetupCostPerByte = 256;

// The page checksum eight bytes a step (slicing by eight): table k holds the
// remainder of a byte followed by k zero bytes, so eight independent lookups
// take the place of eight dependent steps. A resumed track is checked whole
// before it opens, and every page of a track as it plays.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; k++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[0][i] = r;
        }
        for (int k = 1; k < 8; k++) {
            for (uint32_t i = 0; i < 256; i++)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        }
    }
};
constexpr CrcTables kCrc;

uint32_t CrcUpdate(uint32_t crc, const uint8_t *p, size_t n) {
    const auto &t = kCrc.t;
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t a = crc ^ (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                                  uint32_t{p[2]} << 8 | uint32_t{p[3]});
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xff] ^ t[5][(a >> 8) & 0xff] ^ t[4][a & 0xff] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; p++, n--) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xff];
    return crc;
}

bool IsHead(const uint8_t *p, uint8_t type) {
    return p[0] == type && std::memcmp(p + 1, "vorbis", 6) == 0;
}

void Fail(OggCheck *c, int error) {
    if (c->error == 0) c->error = error;
}

void CheckIdentification(OggCheck *c) {
    const uint8_t *id = c->id;
    const int log0 = id[28] & 15;
    const int log1 = id[28] >> 4;
    c->channels = id[11];
    c->rate = static_cast<uint32_t>(ReadLE32(id + 12));
    if (c->packet_bytes != 30 || !IsHead(id, 1) || static_cast<uint32_t>(ReadLE32(id + 7)) != 0 ||
        c->channels == 0 || c->rate < static_cast<uint32_t>(kMinSourceRate) ||
        c->rate > static_cast<uint32_t>(kMaxSourceRate) || log0 < 6 || log0 > 13 || log1 < 6 ||
        log1 > 13 || log0 > log1 || (id[29] & 1) == 0) {
        Fail(c, kOggErrorBadHeaders);
    } else if (c->channels > 2) {
        Fail(c, kOggErrorTooManyChannels);
    }
}

// Gathers one little-endian 32-bit field; true once it is complete.
bool GatherField(OggCheck *c, uint8_t byte) {
    c->field |= static_cast<uint32_t>(byte) << (8 * c->field_bytes);
    if (++c->field_bytes < 4) return false;
    c->field_bytes = 0;
    return true;
}

void TakeString(OggCheck *c, CommentStage next_if_empty, CommentStage skipping) {
    if (c->field > kMaxStringLength) {
        Fail(c, kOggErrorBadHeaders);
        return;
    }
    c->skip = c->field;
    c->field = 0;
    c->comment_stage = c->skip == 0 ? next_if_empty : skipping;
}

void AfterComment(OggCheck *c) {
    c->comments_left--;
    c->comment_stage = c->comments_left == 0 ? kFraming : kCommentLength;
}

// The comment header, one piece of its packet at a time: every length must
// be followed by that many bytes, and the framing bit by the packet's end.
void FeedComment(OggCheck *c, const uint8_t *p, size_t n) {
    while (n > 0 && c->error == 0) {
        switch (c->comment_stage) {
            case kCommentHead:
                c->head[c->packet_bytes] = *p;
                if (c->packet_bytes == 6) {
                    if (!IsHead(c->head, 3)) Fail(c, kOggErrorBadHeaders);
                    c->comment_stage = kVendorLength;
                }
                c->packet_bytes++;
                p++, n--;
                continue;
            case kVendorLength:
                if (GatherField(c, *p)) TakeString(c, kCommentCount, kVendor);
                break;
            case kCommentCount:
                if (GatherField(c, *p)) {
                    c->comments_left = c->field;
                    c->field = 0;
                    c->comment_stage = c->comments_left == 0 ? kFraming : kCommentLength;
                }
                break;
            case kCommentLength:
                if (GatherField(c, *p)) {
                    TakeString(c, kComment, kComment);
                    if (c->comment_stage == kComment && c->skip == 0) AfterComment(c);
                }
                break;
            case kVendor:
            case kComment: {
                const size_t take = c->skip < n ? static_cast<size_t>(c->skip) : n;
                c->skip -= take;
                c->packet_bytes += take;
                p += take, n -= take;
                if (c->skip == 0) {
                    if (c->comment_stage == kVendor) {
                        c->comment_stage = kCommentCount;
                    } else {
                        AfterComment(c);
                    }
                }
                continue;
            }
            case kFraming:
                if ((*p & 1) == 0) Fail(c, kOggErrorBadHeaders);
                c->comment_stage = kCommentDone;
                break;
            default:
                c->packet_bytes += n;
                return;
        }
        c->packet_bytes++;
        p++, n--;
    }
}

// The decoder converts with the processor's truncating conversion, which
// gives INT_MIN for a value out of range (a power that overflows).
int TruncateAsTheDecoder(double x) {
    return x >= -2147483648.0 && x < 2147483648.0 ? static_cast<int>(x) : INT32_MIN;
}

// The decoder's own count of lookup values for a lookup of type 1, computed
// the same way, so that the walk passes over exactly the bits it reads.
int Lookup1Values(int entries, int dim) {
    const double d = dim;
    const float root = static_cast<float>(::log(static_cast<double>(static_cast<float>(entries))));
    int r =
        TruncateAsTheDecoder(::floor(::exp(static_cast<double>(root / static_cast<float>(dim)))));
    if (TruncateAsTheDecoder(::floor(::pow(static_cast<double>(static_cast<float>(r) + 1), d))) <=
        entries)
        ++r;
    if (::pow(static_cast<double>(static_cast<float>(r) + 1), d) <= entries) return -1;
    if (TruncateAsTheDecoder(::floor(::pow(static_cast<double>(static_cast<float>(r)), d))) >
        entries)
        return -1;
    return r;
}

int ILog(uint32_t n) {
    int bits = 0;
    while (n != 0) bits++, n >>= 1;
    return bits;
}

// Bits the walk takes next.
int SetupFieldBits(const OggCheck *c) {
    switch (c->setup_stage) {
        case kBookCount:
        case kClassMasterbook:
        case kSubclassBook:
        case kResidueClassbook:
        case kResidueBook:
            return 8;
        case kBookSync:
        case kBookEntries:
        case kResidueBegin:
        case kResidueEnd:
        case kResiduePartSize:
            return 24;
        case kBookDimensions:
        case kTimeValue:
        case kFloorType:
        case kResidueType:
            return 16;
        case kBookOrdered:
        case kBookSparse:
        case kBookPresent:
        case kBookSequence:
        case kCascadeFlag:
            return 1;
        case kBookLength:
        case kBookRunStart:
        case kFloorPartitions:
        case kCascadeHigh:
            return 5;
        case kBookRun:
            return ILog(c->entries - c->entry);
        case kBookLookupType:
        case kBookValueBits:
        case kFloorPartitionClass:
        case kFloorRangeBits:
            return 4;
        case kBookMinimum:
        case kBookDelta:
            return 32;
        case kBookValues:
            return c->skip_bits < 32 ? static_cast<int>(c->skip_bits) : 32;
        case kTimeCount:
        case kFloorCount:
        case kResidueCount:
        case kResidueClassifications:
            return 6;
        case kClassDimensions:
        case kCascadeLow:
            return 3;
        case kClassSubclasses:
        case kFloorMultiplier:
            return 2;
        case kFloorX:
            return c->range_bits;
        default:
            return 0;
    }
}

void EndBook(OggCheck *c) {
    c->setup_stage = --c->books_left == 0 ? kTimeCount : kBookSync;
}

void AfterLengths(OggCheck *c) {
    c->setup_stage = kBookLookupType;
}

void NextEntry(OggCheck *c) {
    if (++c->entry >= c->entries) {
        AfterLengths(c);
    } else {
        c->setup_stage = c->sparse ? kBookPresent : kBookLength;
    }
}

// The codebook a floor or residue names, which the decoder refuses unless
// it was read.
bool IsBook(const OggCheck *c, uint32_t book) {
    return book < static_cast<uint32_t>(c->book_count);
}

void EndFloor(OggCheck *c) {
    c->setup_stage = --c->counter == 0 ? kResidueCount : kFloorType;
}

void NextFloorClass(OggCheck *c) {
    if (++c->index > c->max_class) {
        c->setup_stage = kFloorMultiplier;
    } else {
        c->setup_stage = kClassDimensions;
    }
}

// The residue's books: one for every bit set in each classification's
// cascade, lowest bit first.
void NextResidueBook(OggCheck *c) {
    while (c->index < c->classifications) {
        while (c->cascade_bit < 8) {
            if (c->cascade[c->index] & (1u << c->cascade_bit)) {
                c->setup_stage = kResidueBook;
                return;
            }
            c->cascade_bit++;
        }
        c->index++;
        c->cascade_bit = 0;
    }
    // The decoder gives each entry of the class book its own block of the
    // book's dimensions, once for every residue that names it.
    c->setup_cost += uint64_t{c->book_entries[c->classbook]} *
                     (kSetupCostPerEntry + c->book_dimensions[c->classbook]);
    c->setup_stage = --c->counter == 0 ? kSetupWalked : kResidueType;
}

void NextCascade(OggCheck *c) {
    if (++c->index < c->classifications) {
        c->setup_stage = kCascadeLow;
        return;
    }
    c->index = 0;
    c->cascade_bit = 0;
    NextResidueBook(c);
}

// One field of the setup header, in the order the decoder reads them.
void TakeSetupField(OggCheck *c, uint32_t v) {
    switch (c->setup_stage) {
        case kBookCount:
            c->book_count = static_cast<int>(v) + 1;
            c->books_left = c->book_count;
            c->setup_stage = kBookSync;
            break;
        case kBookSync:
            c->setup_stage = v == 0x564342 ? kBookDimensions : kSetupLeft;
            break;
        case kBookDimensions:
            c->dimensions = v;
            c->setup_stage = kBookEntries;
            break;
        case kBookEntries: {
            const int book = c->book_count - c->books_left;
            c->book_entries[book] = v;
            c->book_dimensions[book] = static_cast<uint16_t>(c->dimensions);
            c->entries = v;
            c->entry = 0;
            c->setup_cost += kSetupCostPerEntry * v;
            c->setup_stage = c->dimensions == 0 && v != 0 ? kSetupLeft : kBookOrdered;
            break;
        }

        case kBookOrdered:
            c->sparse = false;
            c->setup_stage = v ? kBookRunStart : kBookSparse;
            break;
        case kBookSparse:
            c->sparse = v != 0;
            if (c->entries == 0) {
                AfterLengths(c);
            } else {
                c->setup_stage = c->sparse ? kBookPresent : kBookLength;
            }
            break;
        case kBookPresent:
            if (v) {
                c->setup_stage = kBookLength;
            } else {
                NextEntry(c);
            }
            break;
        case kBookLength:
            if (v == 31) {
                c->setup_stage = kSetupLeft;  // a 32-bit codeword
            } else {
                NextEntry(c);
            }
            break;
        case kBookRunStart:
            c->run_length = v + 1;
            if (c->entries == 0) {
                AfterLengths(c);
            } else {
                c->setup_stage = kBookRun;
            }
            break;
        case kBookRun:
            if (c->run_length >= 32 || v > c->entries - c->entry) {
                c->setup_stage = kSetupLeft;
                break;
            }
            c->entry += v;
            c->run_length++;
            if (c->entry >= c->entries) AfterLengths(c);
            break;
        case kBookLookupType:
            c->lookup_type = static_cast<int>(v);
            if (v > 2) {
                c->setup_stage = kSetupLeft;
            } else {
                c->setup_stage = v == 0 ? kBookSync : kBookMinimum;
                if (v == 0) EndBook(c);
            }
            break;
        case kBookMinimum:
            c->setup_stage = kBookDelta;
            break;
        case kBookDelta:
            c->setup_stage = kBookValueBits;
            break;
        case kBookValueBits:
            c->value_bits = static_cast<int>(v) + 1;
            c->setup_stage = kBookSequence;
            break;
        case kBookSequence: {
            // Either lookup is expanded to a value for each dimension of
            // each entry.
            const uint64_t expanded = uint64_t{c->entries} * c->dimensions;
            c->setup_cost += expanded;
            uint64_t values = expanded;
            if (c->lookup_type == 1) {
                const int r =
                    Lookup1Values(static_cast<int>(c->entries), static_cast<int>(c->dimensions));
                values = r < 0 ? 0 : static_cast<uint64_t>(r);
            }
            // The decoder keeps the count of a type 2 lookup in 32 bits.
            if (c->lookup_type == 2) values &= 0xffffffffu;
            if (values == 0) {
                c->setup_stage = kSetupLeft;
                break;
            }
            c->skip_bits = values * static_cast<uint64_t>(c->value_bits);
            c->setup_stage = kBookValues;
            break;
        }
        case kBookValues:
            c->skip_bits -= static_cast<uint64_t>(SetupFieldBits(c));
            if (c->skip_bits == 0) EndBook(c);
            break;

        case kTimeCount:
            c->counter = static_cast<int>(v) + 1;
            c->setup_stage = kTimeValue;
            break;
        case kTimeValue:
            if (v != 0) {
                c->setup_stage = kSetupLeft;
            } else if (--c->counter == 0) {
                c->setup_stage = kFloorCount;
            }
            break;
        case kFloorCount:
            c->counter = static_cast<int>(v) + 1;
            c->setup_stage = kFloorType;
            break;
        case kFloorType:
            // The decoder supports floors of type 1 only.
            c->setup_stage = v == 1 ? kFloorPartitions : kSetupLeft;
            break;
        case kFloorPartitions:
            c->partitions = static_cast<int>(v);
            c->index = 0;
            c->max_class = -1;
            c->setup_stage = v == 0 ? kFloorMultiplier : kFloorPartitionClass;
            break;
        case kFloorPartitionClass:
            c->partition_class[c->index] = static_cast<uint8_t>(v);
            if (static_cast<int>(v) > c->max_class) c->max_class = static_cast<int>(v);
            if (++c->index == c->partitions) {
                c->index = 0;
                c->setup_stage = kClassDimensions;
            }
            break;
        case kClassDimensions:
            c->class_dimensions[c->index] = static_cast<uint8_t>(v + 1);
            c->setup_stage = kClassSubclasses;
            break;
        case kClassSubclasses:
            c->subclasses = static_cast<int>(v);
            c->subclass = 0;
            c->setup_stage = v != 0 ? kClassMasterbook : kSubclassBook;
            break;
        case kClassMasterbook:
            c->setup_stage = IsBook(c, v) ? kSubclassBook : kSetupLeft;
            break;
        case kSubclassBook:
            // Stored less one: 0 is no book.
            if (v != 0 && !IsBook(c, v - 1)) {
                c->setup_stage = kSetupLeft;
            } else if (++c->subclass == 1 << c->subclasses) {
                NextFloorClass(c);
            }
            break;
        case kFloorMultiplier:
            c->setup_stage = kFloorRangeBits;
            break;
        case kFloorRangeBits:
            c->range_bits = static_cast<int>(v);
            c->x_left = 0;
            for (int j = 0; j < c->partitions; j++)
                c->x_left += c->class_dimensions[c->partition_class[j]];
            if (c->x_left == 0) {
                EndFloor(c);
            } else {
                c->setup_stage = kFloorX;
            }
            break;
        case kFloorX:
            if (--c->x_left == 0) EndFloor(c);
            break;
        case kResidueCount:
            c->counter = static_cast<int>(v) + 1;
            c->setup_stage = kResidueType;
            break;
        case kResidueType:
            c->setup_stage = v > 2 ? kSetupLeft : kResidueBegin;
            break;
        case kResidueBegin:
            c->residue_begin = v;
            c->setup_stage = kResidueEnd;
            break;
        case kResidueEnd:
            c->setup_stage = v < c->residue_begin ? kSetupLeft : kResiduePartSize;
            break;
        case kResiduePartSize:
            c->setup_stage = kResidueClassifications;
            break;
        case kResidueClassifications:
            c->classifications = static_cast<int>(v) + 1;
            c->setup_stage = kResidueClassbook;
            break;
        case kResidueClassbook:
            c->classbook = static_cast<int>(v);
            c->index = 0;
            c->setup_stage = IsBook(c, v) ? kCascadeLow : kSetupLeft;
            break;
        case kCascadeLow:
            c->cascade[c->index] = static_cast<uint8_t>(v);
            c->setup_stage = kCascadeFlag;
            break;
        case kCascadeFlag:
            if (v) {
                c->setup_stage = kCascadeHigh;
            } else {
                NextCascade(c);
            }
            break;
        case kCascadeHigh:
            c->cascade[c->index] = static_cast<uint8_t>(c->cascade[c->index] | v << 3);
            NextCascade(c);
            break;
        case kResidueBook:
            if (!IsBook(c, v)) {
                c->setup_stage = kSetupLeft;
                break;
            }
            c->cascade_bit++;
            NextResidueBook(c);
            break;
        default:
            break;
    }
}

void FeedSetupByte(OggCheck *c, uint8_t byte) {
    c->bits |= static_cast<uint64_t>(byte) << c->bit_count;
    c->bit_count += 8;
    for (;;) {
        const int need = SetupFieldBits(c);
        if (c->setup_stage >= kSetupWalked || need > c->bit_count) return;
        const uint32_t v = static_cast<uint32_t>(c->bits & ((uint64_t{1} << need) - 1));
        c->bits >>= need;
        c->bit_count -= need;
        TakeSetupField(c, v);
    }
}

void FeedSetup(OggCheck *c, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++, c->packet_bytes++) {
        if (c->packet_bytes < sizeof c->head) {
            c->head[c->packet_bytes] = p[i];
        } else if (c->setup_stage < kSetupWalked) {
            FeedSetupByte(c, p[i]);
        }
    }
}

// Past its end the decoder reads a packet as zero bits, and the field the
// end cuts as zero too, but for a 32-bit field whose low 24 bits were there
// (it reads such a field in two parts). What those zeros make of the rest is
// walked as the decoder builds it: a setup can stop after its residue count
// and still have every residue built. Runs of zero fields that only repeat
// themselves are passed over whole.
void EndSetup(OggCheck *c) {
    // Runs of zero fields that only repeat themselves end at once.
    const auto skip_runs = [c] {
        if (c->setup_stage == kBookPresent || c->setup_stage == kBookLength) {
            c->entry = c->entries;  // every entry left absent, or of length 1
            AfterLengths(c);
        } else if (c->setup_stage == kBookValues) {
            EndBook(c);
        }
    };
    skip_runs();
    if (c->setup_stage < kSetupWalked) {
        const bool low_part = SetupFieldBits(c) > 24 && c->bit_count >= 24;
        TakeSetupField(c, low_part ? static_cast<uint32_t>(c->bits & 0xffffff) : 0);
    }
    c->bits = 0;
    c->bit_count = 0;
    for (skip_runs(); c->setup_stage < kSetupWalked; skip_runs()) TakeSetupField(c, 0);
    c->setup_allowance = kSetupCostAllowance + kSetupCostPerByte * c->packet_bytes;
    if (c->setup_cost > c->setup_allowance) Fail(c, kOggErrorBadHeaders);
}

void FeedPacket(OggCheck *c, const uint8_t *p, size_t n) {
    switch (c->packet) {
        case 0:
            for (size_t i = 0; i < n; i++, c->packet_bytes++) {
                if (c->packet_bytes < sizeof c->id) c->id[c->packet_bytes] = p[i];
            }
            break;
        case 1:
            FeedComment(c, p, n);
            break;
        case 2:
            FeedSetup(c, p, n);
            break;
        default:
            break;
    }
}

void EndPacket(OggCheck *c) {
    switch (c->packet) {
        case 0:
            CheckIdentification(c);
            break;
        case 1:
            if (c->comment_stage != kCommentDone) Fail(c, kOggErrorBadHeaders);
            break;
        case 2:
            if (c->packet_bytes < sizeof c->head || !IsHead(c->head, 5))
                Fail(c, kOggErrorBadHeaders);
            EndSetup(c);
            break;
        default:
            break;
    }
    if (c->packet < 3) c->packet++;
    c->packet_bytes = 0;
}

void EndPage(OggCheck *c) {
    const int segments = c->header[26];
    if (c->crc != static_cast<uint32_t>(ReadLE32(c->header + 22))) Fail(c, kOggErrorBadPages);
    if (segments > 0) c->packet_open = c->header[kPageHeader + segments - 1] == 255;
    if (c->header[5] & kFlagLast) c->ended = true;
    if (c->error == 0) c->passed = c->offset;
    c->pages++;
    c->in_body = false;
    c->header_have = 0;
    c->header_need = kPageHeader;
}

// Moves to the next segment with bytes in it; zero-length segments end
// their packet on the way. Ends the page after its last segment.
void EnterSegment(OggCheck *c) {
    const int segments = c->header[26];
    while (c->segment < segments && c->error == 0) {
        const uint8_t length = c->header[kPageHeader + c->segment];
        if (length > 0) {
            c->segment_left = length;
            return;
        }
        EndPacket(c);
        c->segment++;
    }
    if (c->error == 0) EndPage(c);
}

void CheckFixedHeader(OggCheck *c) {
    const uint8_t *h = c->header;
    const uint8_t flags = h[5];
    const uint32_t serial = static_cast<uint32_t>(ReadLE32(h + 14));
    const uint32_t sequence = static_cast<uint32_t>(ReadLE32(h + 18));
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0 || (flags & ~7) != 0 || c->ended) {
        Fail(c, kOggErrorBadPages);
    } else if (c->pages == 0) {
        if ((flags & kFlagFirst) == 0 || (flags & (kFlagContinued | kFlagLast)) != 0) {
            Fail(c, kOggErrorBadPages);
        }
        c->serial = serial;
    } else if ((flags & kFlagFirst) != 0 || serial != c->serial || sequence != c->sequence + 1 ||
               ((flags & kFlagContinued) != 0) != c->packet_open) {
        Fail(c, kOggErrorBadPages);
    }
    c->sequence = sequence;
    c->header_need = kPageHeader + h[26];
}

void BeginBody(OggCheck *c) {
    // The identification packet fills the first page alone, as the decoder
    // insists.
    if (c->pages == 0 && (c->header[26] != 1 || c->header[kPageHeader] != 30)) {
        Fail(c, kOggErrorBadHeaders);
        return;
    }
    uint8_t zero_crc[kPageHeader + 255];
    std::memcpy(zero_crc, c->header, c->header_need);
    std::memset(zero_crc + 22, 0, 4);
    c->crc = CrcUpdate(0, zero_crc, c->header_need);
    c->in_body = true;
    c->segment = 0;
    EnterSegment(c);
}

}  // namespace

void OggCheck_Begin(OggCheck *check) {
    std::memset(check, 0, sizeof *check);
    check->header_need = kPageHeader;
}

int OggCheck_Feed(OggCheck *c, const uint8_t *data, size_t length) {
    while (length > 0 && c->error == 0) {
        if (!c->in_body) {
            const size_t take =
                c->header_need - c->header_have < length ? c->header_need - c->header_have : length;
            std::memcpy(c->header + c->header_have, data, take);
            c->header_have += take;
            c->offset += take;
            data += take, length -= take;
            if (c->header_have == kPageHeader && c->header_need == kPageHeader) CheckFixedHeader(c);
            if (c->error == 0 && c->header_have == c->header_need) BeginBody(c);
            continue;
        }
        const size_t take = c->segment_left < length ? c->segment_left : length;
        c->crc = CrcUpdate(c->crc, data, take);
        FeedPacket(c, data, take);
        c->segment_left -= take;
        c->offset += take;
        data += take, length -= take;
        if (c->segment_left == 0) {
            if (c->header[kPageHeader + c->segment] < 255) EndPacket(c);
            c->segment++;
            EnterSegment(c);
        }
    }
    return c->error;
}

int OggCheck_End(OggCheck *c) {
    if (c->error != 0) return c->error;
    if (c->in_body || c->header_have != 0 || c->packet_open) return kOggErrorBadPages;
    if (c->packet < 3) return kOggErrorBadHeaders;
    return 0;
}

uint32_t OggCheck_Crc(uint32_t crc, const uint8_t *data, size_t length) {
    return CrcUpdate(crc, data, length);
}

double OggCheck_SetupShare(const OggCheck *check) {
    if (check->setup_allowance == 0) return 0;
    return static_cast<double>(check->setup_cost) / static_cast<double>(check->setup_allowance);
}

bool OggCheck_SetupWalked(const OggCheck *check) {
    return check->setup_stage == kSetupWalked;
}
