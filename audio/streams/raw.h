// The raw sample stream: PCM blocks converted into raw_ring.
#pragma once

void S_QueueRawSamples(int samples, int rate, int width, int channels, const unsigned char *data,
                       float volume);
void SDL_RawSamples(int samples, int rate, int width, int channels, const unsigned char *data,
                    float volume);
