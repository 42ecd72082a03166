// Rewrites the checksum of every whole page found from the start of data
// onward (stopping at the first bytes that are not a whole page), so that
// tests and the fuzzer can hand the decoder edited files our check accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "streams/ogg_check.h"

inline void OggCheck_RepairCrcs(uint8_t *data, size_t length) {
    constexpr size_t kPageHeader = 27;
    size_t at = 0;
    while (length - at >= kPageHeader && std::memcmp(data + at, "OggS", 4) == 0) {
        const size_t segments = data[at + 26];
        if (length - at < kPageHeader + segments) return;
        size_t page = kPageHeader + segments;
        for (size_t i = 0; i < segments; i++) page += data[at + kPageHeader + i];
        if (length - at < page) return;
        std::memset(data + at + 22, 0, 4);
        const uint32_t crc = OggCheck_Crc(0, data + at, page);
        for (int i = 0; i < 4; i++) data[at + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        at += page;
    }
}
