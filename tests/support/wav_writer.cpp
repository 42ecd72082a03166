#include "wav_writer.h"

namespace wav {

void PutLE16(std::vector<uint8_t> &out, int value) {
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

void PutLE32(std::vector<uint8_t> &out, int64_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
}

WavBuilder::WavBuilder() {
    const char *head = "RIFF\0\0\0\0WAVE";
    bytes_.assign(head, head + 12);
}

WavBuilder &WavBuilder::Fmt(int rate, int bits, int channels, int tag) {
    std::vector<uint8_t> body;
    const int block = channels * ((bits + 7) / 8);
    PutLE16(body, tag);
    PutLE16(body, channels);
    PutLE32(body, rate);
    PutLE32(body, static_cast<int64_t>(rate) * block);
    PutLE16(body, block);
    PutLE16(body, bits);
    return Chunk("fmt ", body);
}

WavBuilder &WavBuilder::Data(const std::vector<uint8_t> &bytes) { return Chunk("data", bytes); }

WavBuilder &WavBuilder::Chunk(const std::string &id, const std::vector<uint8_t> &body,
                              int64_t length_field, bool pad) {
    for (size_t i = 0; i < 4; i++) bytes_.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
    PutLE32(bytes_, length_field >= 0 ? length_field : static_cast<int64_t>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) bytes_.push_back(0);
    return *this;
}

WavBuilder &WavBuilder::Cue(int32_t sample_offset) {
    std::vector<uint8_t> body;
    PutLE32(body, 1);       // number of cue points
    PutLE32(body, 1);       // identifier
    PutLE32(body, 0);       // position
    for (char c : std::string("data")) body.push_back(static_cast<uint8_t>(c));
    PutLE32(body, 0);       // chunk start
    PutLE32(body, 0);       // block start
    PutLE32(body, sample_offset);
    return Chunk("cue ", body);
}

WavBuilder &WavBuilder::List(int32_t sample_length, const std::string &purpose) {
    std::vector<uint8_t> body;
    for (char c : std::string("adtl")) body.push_back(static_cast<uint8_t>(c));
    for (char c : std::string("ltxt")) body.push_back(static_cast<uint8_t>(c));
    PutLE32(body, 20);      // entry length
    PutLE32(body, 1);       // cue point identifier
    PutLE32(body, sample_length);
    for (size_t i = 0; i < 4; i++)
        body.push_back(i < purpose.size() ? static_cast<uint8_t>(purpose[i]) : ' ');
    PutLE32(body, 0);       // country, language
    PutLE32(body, 0);       // dialect, code page
    return Chunk("LIST", body);
}

WavBuilder &WavBuilder::Raw(const std::vector<uint8_t> &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> WavBuilder::Bytes() const {
    std::vector<uint8_t> out = bytes_;
    const auto riff_length = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; i++) out[4 + i] = static_cast<uint8_t>((riff_length >> (8 * i)) & 0xff);
    return out;
}

std::vector<uint8_t> Pcm16(const std::vector<int16_t> &values) {
    std::vector<uint8_t> out;
    out.reserve(values.size() * 2);
    for (int16_t v : values) PutLE16(out, v);
    return out;
}

std::vector<uint8_t> CanonicalWav(int rate, int bits, int channels,
                                  const std::vector<uint8_t> &data) {
    return WavBuilder().Fmt(rate, bits, channels).Data(data).Bytes();
}

std::vector<uint8_t> CanonicalWav16(int rate, int channels, const std::vector<int16_t> &values) {
    return CanonicalWav(rate, 16, channels, Pcm16(values));
}

}  // namespace wav
