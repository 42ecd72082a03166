// Builds RIFF/WAVE files in memory for tests and fuzz seeds.
//
//   WavBuilder w;                       // starts the RIFF form
//   w.Fmt(22050, 16, 1).Data(bytes);    // chunks in the order given
//   std::vector<uint8_t> file = w.Bytes();
//
// Chunks are written as asked: odd lengths get their pad byte, and any
// chunk can carry a length field that lies about its body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav {

class WavBuilder {
public:
    WavBuilder();

    // "fmt " with tag, channels, rate, bits (block alignment and byte rate
    // follow from them).
    WavBuilder &Fmt(int rate, int bits, int channels, int tag = 1);
    WavBuilder &Data(const std::vector<uint8_t> &bytes);
    // Any chunk; length_field overrides the body's true length when given.
    WavBuilder &Chunk(const std::string &id, const std::vector<uint8_t> &body,
                      int64_t length_field = -1, bool pad = true);
    // "cue " with one cue point whose sample offset is given.
    WavBuilder &Cue(int32_t sample_offset);
    // "LIST" whose first entry is labelled with a sample length and purpose.
    WavBuilder &List(int32_t sample_length, const std::string &purpose = "mark");
    // Raw bytes appended as they are (to cut a file or add garbage).
    WavBuilder &Raw(const std::vector<uint8_t> &bytes);

    // The file, with the RIFF length set to what follows it.
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> bytes_;
};

void PutLE16(std::vector<uint8_t> &out, int value);
void PutLE32(std::vector<uint8_t> &out, int64_t value);

// Sample bytes of signed 16-bit values, little-endian.
std::vector<uint8_t> Pcm16(const std::vector<int16_t> &values);

// A canonical file: RIFF, a 16-byte "fmt ", "data".
std::vector<uint8_t> CanonicalWav(int rate, int bits, int channels,
                                  const std::vector<uint8_t> &data);
std::vector<uint8_t> CanonicalWav16(int rate, int channels, const std::vector<int16_t> &values);

}  // namespace wav
