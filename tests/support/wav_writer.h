// Builds RIFF/WAVE files in memory for tests and fuzz seeds.
//
//   WavBuilder w;                       // starts the RIFF form
//   w.Fmt(22050, 16, 1).Data(bytes);    // chunks in the order given
//   std::vector<uint8_t> file = w.Bytes();
//
// Chunks are written as asked, in the order asked (data before fmt, cue and
// LIST either way round): odd lengths get their pad byte, and any chunk can
// carry a length field that lies about its body, negative ones included.
// Truncate() cuts the finished file short, inside a chunk's header or body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav {

class WavBuilder {
public:
    WavBuilder();
    // Another outer id or form type, for files that are not RIFF/WAVE.
    WavBuilder(const std::string &outer_id, const std::string &form);

    // "fmt " with tag, channels, rate, bits (block alignment and byte rate
    // follow from them).
    WavBuilder &Fmt(int rate, int bits, int channels, int tag = 1);
    WavBuilder &Data(const std::vector<uint8_t> &bytes);
    // Any chunk; length_field overrides the body's true length when given.
    WavBuilder &Chunk(const std::string &id, const std::vector<uint8_t> &body,
                      int64_t length_field = -1, bool pad = true);
    // Any chunk with exactly this 32-bit length field (negative allowed).
    WavBuilder &ChunkWithLength(const std::string &id, const std::vector<uint8_t> &body,
                                int32_t length_field, bool pad = true);
    // "fmt " whose body is cut to body_size bytes (16 is the full body).
    WavBuilder &FmtShort(int rate, int bits, int channels, size_t body_size, int tag = 1);
    // "cue " with one cue point whose sample offset is given.
    WavBuilder &Cue(int32_t sample_offset);
    // "LIST" whose first entry is labelled with a sample length and purpose.
    WavBuilder &List(int32_t sample_length, const std::string &purpose = "mark");
    // Raw bytes appended as they are (to cut a file or add garbage).
    WavBuilder &Raw(const std::vector<uint8_t> &bytes);

    // Drops the last count bytes of the file written so far.
    WavBuilder &Truncate(size_t count);
    // A RIFF length field of this value instead of the true one.
    WavBuilder &RiffLength(int64_t value);

    size_t Size() const { return bytes_.size(); }
    // The file, with the RIFF length set to what follows it unless
    // RiffLength() gave another.
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> bytes_;
    int64_t riff_length_ = -1;
};

void PutLE16(std::vector<uint8_t> &out, int value);
void PutLE32(std::vector<uint8_t> &out, int64_t value);

// Sample bytes of signed 16-bit values, little-endian.
std::vector<uint8_t> Pcm16(const std::vector<int16_t> &values);
// Sample bytes of signed 24-bit values, little-endian.
std::vector<uint8_t> Pcm24(const std::vector<int32_t> &values);
// frames x channels values of a ramp in a container of (bits + 7) / 8 bytes
// each: 8-bit values unsigned, wider ones signed and left-aligned as WAV
// stores them (12-bit values in 16-bit words).
std::vector<uint8_t> Ramp(int bits, int channels, int frames);

// A canonical file: RIFF, a 16-byte "fmt ", "data".
std::vector<uint8_t> CanonicalWav(int rate, int bits, int channels,
                                  const std::vector<uint8_t> &data);
std::vector<uint8_t> CanonicalWav16(int rate, int channels, const std::vector<int16_t> &values);

}  // namespace wav
