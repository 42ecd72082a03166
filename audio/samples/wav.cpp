#include "samples/wav.h"

#include <cstring>

#include "state/state.h"

// One parse at a time, on the engine's thread: S_ParseWav sets this up and
// S_SeekChunk walks it. Nothing here outlives the call of S_ParseWav that
// filled it; the bytes belong to the caller.
//
// Every read is checked against file_end before it happens. scan_pos is an
// offset rather than a pointer because a chunk's length field may carry it
// far beyond the buffer, where a pointer could not even be formed.
namespace {

const uint8_t *file_start = nullptr;
const uint8_t *file_end = nullptr;
const uint8_t *chunk_base = nullptr;
int64_t scan_pos = 0;                  // from file_start
const uint8_t *found_chunk = nullptr;  // null: the last search failed
int32_t found_length = 0;

int64_t FileLength() {
    return file_end - file_start;
}

// True when the count bytes at offset lie inside the file.
bool Inside(int64_t offset, int64_t count) {
    return offset >= 0 && count >= 0 && offset <= FileLength() - count;
}

bool SameId(const uint8_t *p, const char *id) {
    return std::memcmp(p, id, 4) == 0;
}

void S_SeekChunk(const char *id) {
    // p is the length field of the chunk header at scan_pos. A header that
    // the end of the file cuts short ends the search: that chunk and
    // anything that might follow it count as missing.
    int64_t p = scan_pos + 4;
    while (file_start != nullptr && Inside(p, 4)) {
        found_length = ReadLE32(file_start + p);
        if (found_length < 0) break;
        found_chunk = file_start + (p - 4);
        // 64-bit sum: the largest length carries scan_pos past the end
        // instead of wrapping back into the file.
        scan_pos = (p - 4) + 8 + ((static_cast<int64_t>(found_length) + 1) & ~int64_t{1});
        if (SameId(found_chunk, id)) return;
        p = scan_pos + 4;
    }
    found_chunk = nullptr;
}

// Each step below reads one part of the file into the record and says
// whether the file is still acceptable; on refusal it has printed why.

bool ReadForm() {
    S_SeekChunk("RIFF");
    if (found_chunk == nullptr || !Inside(found_chunk - file_start, 12) ||
        !SameId(found_chunk + 8, "WAVE")) {
        s_import.Com_Printf("Missing RIFF/WAVE chunks\n");
        return false;
    }
    chunk_base = found_chunk + 12;
    return true;
}

// Searches restart behind the form header.
void Rewind() {
    scan_pos = chunk_base - file_start;
}

bool ReadFormat(wavformat_t *info) {
    // A format chunk too short to hold the fields read below lies at the end
    // of the file; it is treated as missing.
    Rewind();
    S_SeekChunk("fmt ");
    if (found_chunk == nullptr || !Inside(found_chunk - file_start, 24)) {
        s_import.Com_Printf("Missing fmt chunk\n");
        return false;
    }
    const uint8_t *fmt = found_chunk;
    if (ReadLE16(fmt + 8) != 1) {
        s_import.Com_Printf("Microsoft PCM format only\n");
        return false;
    }
    info->channels = ReadLE16(fmt + 10);
    info->rate = ReadLE32(fmt + 12);
    info->width = ReadLE16(fmt + 22) / 8;
    return true;
}

// The loop start into the record; returns the loop end, 0 for none. The end
// is kept in 64 bits: a start and a length near the 32-bit limits must
// compare as the sum they are, not as what it wraps to.
int64_t ReadLoop(wavformat_t *info) {
    int64_t loop_end = 0;
    Rewind();
    S_SeekChunk("cue ");
    if (found_chunk != nullptr && Inside(found_chunk - file_start, 36)) {
        info->loopstart = ReadLE32(found_chunk + 32);
        S_SeekChunk("LIST");
        if (found_chunk != nullptr && Inside(found_chunk - file_start, 32) &&
            SameId(found_chunk + 28, "mark")) {
            loop_end = static_cast<int64_t>(info->loopstart) + ReadLE32(found_chunk + 24);
        }
    } else {
        // A cue chunk cut short by the end of the file is no cue chunk.
        info->loopstart = -1;
    }
    return loop_end;
}

void ReadData(const char *name, wavformat_t *info, int64_t loop_end) {
    Rewind();
    S_SeekChunk("data");
    if (found_chunk == nullptr) {
        s_import.Com_Printf("Missing data chunk\n");
        // Without data there are no values to describe, whatever the loop
        // end said: samples stays 0 so that the loader refuses the file.
        return;
    }

    // The header is inside the file (the search checked it); the body is
    // cut to the bytes actually present.
    const int64_t data_offset = (found_chunk - file_start) + 8;
    int64_t data_length = found_length;
    if (data_length > FileLength() - data_offset) data_length = FileLength() - data_offset;

    // Bit depths below 8 give a width of 0 or less: no whole values.
    const int64_t n = info->width > 0 ? data_length / info->width : 0;

    if (loop_end > 0) {
        if (n < loop_end) {
            s_import.Com_Error(ERR_LEVEL1, "Sound %s has a bad loop length", name);
            // Should the engine return here, the record must not promise
            // values the data does not hold.
            return;
        }
        info->samples = static_cast<int32_t>(loop_end);
    } else {
        info->samples = static_cast<int32_t>(n);
    }
    info->data_offset = static_cast<int32_t>(data_offset);
}

}  // namespace

wavformat_t S_ParseWav(const char *name, const uint8_t *bytes, int32_t length) {
    wavformat_t info{};
    if (bytes == nullptr || length <= 0) return info;

    file_start = bytes;
    file_end = bytes + length;
    chunk_base = bytes;
    scan_pos = 0;
    found_chunk = nullptr;
    found_length = 0;

    if (!ReadForm() || !ReadFormat(&info)) return info;
    const int64_t loop_end = ReadLoop(&info);
    ReadData(name, &info, loop_end);
    return info;
}
