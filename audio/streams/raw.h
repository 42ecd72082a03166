// The raw sample stream: PCM blocks converted into raw_ring.
//
// One writer, one reader, both on the engine's thread: S_QueueRawSamples (the
// engine and the music player) appends at raw_end; the painter reads from
// painted_time up to raw_end. The ring itself does not keep a writer from
// running more than RAW_RING_SIZE samples past painted_time; writers that care
// about losing unmixed data size their blocks with RawFramesThatFit.
#pragma once

void S_QueueRawSamples(int samples, int rate, int width, int channels, const unsigned char *data,
                       float volume);
void SDL_RawSamples(int samples, int rate, int width, int channels, const unsigned char *data,
                    float volume);

// How many output samples a block of `samples` frames at `rate` becomes at the
// output rate: trunc(samples / (rate / speed)), limited to RAW_RING_SIZE. 0 for
// an empty block, a rate of 0 or no output rate.
int RawOutputCount(int samples, unsigned rate);

// The largest frame count, at most max_frames, whose block at `rate` adds no
// more than `room` output samples. max_frames when no output rate is known.
int RawFramesThatFit(int max_frames, unsigned rate, int room);
