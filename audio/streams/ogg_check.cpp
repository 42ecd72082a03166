#include "streams/ogg_check.h"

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

struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; k++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            entry[i] = r;
        }
    }
};
constexpr CrcTable kCrc;

uint32_t CrcUpdate(uint32_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) crc = (crc << 8) ^ kCrc.entry[((crc >> 24) ^ p[i]) & 0xff];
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
            for (size_t i = 0; i < n && c->packet_bytes < sizeof c->head; i++, c->packet_bytes++) {
                c->head[c->packet_bytes] = p[i];
            }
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
            data += take, length -= take;
            if (c->header_have == kPageHeader && c->header_need == kPageHeader) CheckFixedHeader(c);
            if (c->error == 0 && c->header_have == c->header_need) BeginBody(c);
            continue;
        }
        const size_t take = c->segment_left < length ? c->segment_left : length;
        c->crc = CrcUpdate(c->crc, data, take);
        FeedPacket(c, data, take);
        c->segment_left -= take;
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

int OggCheck_Memory(const uint8_t *data, size_t length) {
    OggCheck check;
    OggCheck_Begin(&check);
    OggCheck_Feed(&check, data, length);
    return OggCheck_End(&check);
}
