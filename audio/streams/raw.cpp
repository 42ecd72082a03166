#include "raw.h"

void S_QueueRawSamples(int, int, int, int, const unsigned char *, float) {}

void SDL_RawSamples(int, int, int, int, const unsigned char *, float) {}
