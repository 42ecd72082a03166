// The raw sample stream: PCM blocks converted into raw_ring, mixed over the
// channels, and emptied.
//
// One writer, one reader, both on the engine's thread: S_QueueRawSamples (the
// engine and the music player) appends at raw_end; the painter adds the
// entries from painted_time up to raw_end to its chunks (S_MixRawSamples).
// The ring itself does not keep a writer from running more than
// RAW_RING_SIZE samples past painted_time; writers that care about losing
// unmixed data size their blocks with RawFramesThatFit.
//
// This file is the only writer of raw_end and raw_ring; the frame update and
// the music player read raw_end to know how far the stream reaches. The
// output clear lives here too: it empties the stream, which lies above the
// output ring in the layers, so the ring below cannot reach it.
#pragma once

#include <array>

#include "state/state.h"

// The sample time the stream reaches: 0 at start and after every output
// clear, raised to painted_time by a block that finds it behind.
extern int raw_end;
// The stream's pairs; sample time t lives at t & RAW_RING_MASK.
extern std::array<samplepair_t, RAW_RING_SIZE> raw_ring;

// Empties the raw stream and silences the ring; does nothing while not
// started.
void S_ClearOutput();

// Adds the stream's pairs for the times from `from` up to `end` (those it
// reaches) onto out[0 .. end - from), wrapping as the mix does.
void S_MixRawSamples(samplepair_t *out, int from, int end);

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
