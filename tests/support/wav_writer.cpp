/*
 * Assembles WAV files byte by byte in a growing vector, and makes sample data to put in them. The
 * builder's constructor writes a 12-byte header with a zero length, the chunk methods append
 * behind it in call order, and Bytes() fills the length into a copy, so building can go on
 * afterwards. Fmt, Data, Cue and List go through Chunk to ChunkWithLength, which writes the id,
 * length, body and pad byte. Integers are written low byte first whatever the host's byte order.
 */
#include "support/wav_writer.h"

#include <cstdint>

namespace wav {

// Keeps the low 16 bits, so negative samples come out in two's complement: -2 gives fe ff.
void PutLE16(std::vector<uint8_t> &out, int value) {
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

// The 64-bit parameter takes signed and unsigned 32-bit values alike; the cast reduces them modulo
// 2^32, so -1 gives ff ff ff ff.
void PutLE32(std::vector<uint8_t> &out, int64_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
}

namespace {
// Writes exactly four bytes, cutting a longer id and filling a shorter one with spaces, so the
// fields after it keep their offsets.
void PutId(std::vector<uint8_t> &out, const std::string &id) {
    for (size_t i = 0; i < 4; i++) out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}
}  // namespace

WavBuilder::WavBuilder() : WavBuilder("RIFF", "WAVE") {}

WavBuilder::WavBuilder(const std::string &outer_id, const std::string &form) {
    PutId(bytes_, outer_id);
    PutLE32(bytes_, 0);
    PutId(bytes_, form);
}

WavBuilder &WavBuilder::Fmt(int rate, int bits, int channels, int tag) {
    // SIZE_MAX is never below the body's size, so nothing is cut.
    return FmtShort(rate, bits, channels, SIZE_MAX, tag);
}

WavBuilder &WavBuilder::FmtShort(int rate, int bits, int channels, size_t body_size, int tag) {
    std::vector<uint8_t> body;
    // Sample widths round up to whole bytes: 12-bit stereo gives 2 * 2 = 4 bytes a frame.
    const int block = channels * ((bits + 7) / 8);
    PutLE16(body, tag);
    PutLE16(body, channels);
    PutLE32(body, rate);
    PutLE32(body, static_cast<int64_t>(rate) * block);
    PutLE16(body, block);
    PutLE16(body, bits);
    if (body_size < body.size()) body.resize(body_size);
    return Chunk("fmt ", body);
}

WavBuilder &WavBuilder::Data(const std::vector<uint8_t> &bytes) {
    return Chunk("data", bytes);
}

WavBuilder &WavBuilder::Chunk(const std::string &id, const std::vector<uint8_t> &body,
                              int64_t length_field, bool pad) {
    // A negative length_field selects the body's size here, so a negative length can only be
    // written through ChunkWithLength.
    return ChunkWithLength(
        id, body,
        static_cast<int32_t>(length_field >= 0 ? length_field : static_cast<int64_t>(body.size())),
        pad);
}

WavBuilder &WavBuilder::ChunkWithLength(const std::string &id, const std::vector<uint8_t> &body,
                                        int32_t length_field, bool pad) {
    PutId(bytes_, id);
    PutLE32(bytes_, length_field);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    // The pad follows the body's real size, not length_field, and isn't counted in it: a 3-byte
    // body has length 3 but takes 4 bytes.
    if (pad && (body.size() & 1)) bytes_.push_back(0);
    return *this;
}

WavBuilder &WavBuilder::Cue(int32_t sample_offset) {
    std::vector<uint8_t> body;
    PutLE32(body, 1);  // number of cue points
    PutLE32(body, 1);  // identifier
    PutLE32(body, 0);  // position
    for (char c : std::string("data")) body.push_back(static_cast<uint8_t>(c));
    PutLE32(body, 0);  // chunk start
    PutLE32(body, 0);  // block start
    PutLE32(body, sample_offset);
    return Chunk("cue ", body);
}

WavBuilder &WavBuilder::List(int32_t sample_length, const std::string &purpose) {
    std::vector<uint8_t> body;
    for (char c : std::string("adtl")) body.push_back(static_cast<uint8_t>(c));
    for (char c : std::string("ltxt")) body.push_back(static_cast<uint8_t>(c));
    // Counts the five 4-byte fields from the identifier to the dialect and code page; adding a
    // field must change it.
    PutLE32(body, 20);  // entry length
    PutLE32(body, 1);   // cue point identifier
    PutLE32(body, sample_length);
    for (size_t i = 0; i < 4; i++)
        body.push_back(i < purpose.size() ? static_cast<uint8_t>(purpose[i]) : ' ');
    PutLE32(body, 0);  // country, language
    PutLE32(body, 0);  // dialect, code page
    return Chunk("LIST", body);
}

WavBuilder &WavBuilder::Raw(const std::vector<uint8_t> &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

WavBuilder &WavBuilder::Truncate(size_t count) {
    // A count at or past the size empties the file; later appends continue from the cut.
    bytes_.resize(count < bytes_.size() ? bytes_.size() - count : 0);
    return *this;
}

WavBuilder &WavBuilder::RiffLength(int64_t value) {
    riff_length_ = value;
    return *this;
}

std::vector<uint8_t> WavBuilder::Bytes() const {
    std::vector<uint8_t> out = bytes_;
    // Too short to hold the length field at bytes 4 to 7, so a file cut this far is returned as it
    // is.
    if (out.size() < 8) return out;
    // The id and the length field itself don't count: a bare 12-byte header gives 4. The size is
    // taken now, after any Truncate().
    const auto riff_length = static_cast<uint32_t>(
        riff_length_ >= 0 ? riff_length_ : static_cast<int64_t>(out.size() - 8));
    for (int i = 0; i < 4; i++) out[4 + i] = static_cast<uint8_t>((riff_length >> (8 * i)) & 0xff);
    return out;
}

std::vector<uint8_t> Pcm16(const std::vector<int16_t> &values) {
    std::vector<uint8_t> out;
    out.reserve(values.size() * 2);
    for (int16_t v : values) PutLE16(out, v);
    return out;
}

std::vector<uint8_t> Pcm24(const std::vector<int32_t> &values) {
    std::vector<uint8_t> out;
    out.reserve(values.size() * 3);
    // Only the low three bytes are kept, so a value outside the 24-bit range loses its top bits.
    for (int32_t v : values)
        for (int i = 0; i < 3; i++) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
    return out;
}

std::vector<uint8_t> Ramp(int bits, int channels, int frames) {
    const int bytes = (bits + 7) / 8;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(bytes) * channels * frames);
    for (int f = 0; f < frames; f++) {
        for (int c = 0; c < channels; c++) {
            if (bytes <= 1) {
                out.push_back(static_cast<uint8_t>((f * 7 + c * 31) & 0xff));
                continue;
            }
            // A signed value of the given depth, shifted up to fill its container.
            const int64_t span = int64_t{1} << (bits - 1);
            // Wraps within the signed range: at 12 bits span is 2048, so frame 0 of channel 0 is
            // -2048 and frame 43 is 4171 % 4096 - 2048 = -1973.
            const int64_t value = ((f * 97 + c * 1013) % (2 * span)) - span;
            // Shifting as unsigned keeps the two's complement bits of negative values: -2048 moves
            // up 4 bits to -32768, stored as 00 80.
            const auto word = static_cast<uint64_t>(value) << (bytes * 8 - bits);
            for (int i = 0; i < bytes; i++)
                out.push_back(static_cast<uint8_t>((word >> (8 * i)) & 0xff));
        }
    }
    return out;
}

std::vector<uint8_t> CanonicalWav(int rate, int bits, int channels,
                                  const std::vector<uint8_t> &data) {
    // Odd data gets a pad byte that the RIFF length includes: one 8-bit mono sample makes 46 bytes
    // and a length of 38.
    return WavBuilder().Fmt(rate, bits, channels).Data(data).Bytes();
}

std::vector<uint8_t> CanonicalWav16(int rate, int channels, const std::vector<int16_t> &values) {
    return CanonicalWav(rate, 16, channels, Pcm16(values));
}

}  // namespace wav
