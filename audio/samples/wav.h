// The RIFF/WAVE reader.
//
// Engine's thread only, one parse at a time (the loader's). S_ParseWav reads
// the bytes it is given and keeps nothing of them; a record with 0 channels
// or 0 samples means the file was refused, after the reader's message.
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
