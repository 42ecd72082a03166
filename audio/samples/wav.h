// The RIFF/WAVE reader.
#pragma once

#include <cstdint>

struct wavformat_t {
    int32_t rate;
    int32_t width;
    int32_t channels;
    int32_t loopstart;
    int32_t samples;
    int32_t data_offset;
};

wavformat_t S_ParseWav(const char *name, const uint8_t *bytes, int32_t length);
void S_SeekChunk(const char *id);
