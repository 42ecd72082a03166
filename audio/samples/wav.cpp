#include "wav.h"

wavformat_t S_ParseWav(const char *, const uint8_t *, int32_t) { return wavformat_t{}; }

void S_SeekChunk(const char *) {}
