// The band-limited rate converter behind the s_resample setting: sound
// effects go through it once, when they load, and music tracks as they
// stream. The plain walk (samples/cache.cpp, streams/raw.cpp) is what plays
// while the setting is 0, so renders with it off are the walk's to the byte.
//
// The filter is libsamplerate's windowed sinc (cmake/samplerate.cmake),
// compiled in on every target. Its state carries from one block to the next
// within a stream, so a track converted block by block has no phase step
// where one block ends and the next begins, and its output is aligned with
// its input: frame 0 out is frame 0 in.
//
// Threading: engine thread only, and nothing here touches SDL: a converter
// never waits on the device's machinery.
#pragma once

#include <cstdint>

struct SRC_STATE_tag;

enum class RateQuality {
    // For sound effects, converted once at load: images stay 60 dB down to
    // 0.99 of the source's Nyquist frequency.
    kLoad,
    // For music, converted while it plays at a third of kLoad's cost: the
    // same rejection to 0.97 of the source's Nyquist.
    kStream,
};

struct RateConverter {
    SRC_STATE_tag *state = nullptr;
    int channels = 0;
    double ratio = 1.0;  // output frames per input frame
};

// Whether the s_resample setting asks for the converter between these
// rates: never between equal ones, where the walk copies.
bool RateConverter_Wanted(int from_rate, int to_rate);
// Opens the converter; false (with the converter closed) when it cannot.
bool RateConverter_Open(RateConverter *converter, RateQuality quality, int channels, int from_rate,
                        int to_rate);
void RateConverter_Close(RateConverter *converter);
bool RateConverter_IsOpen(const RateConverter *converter);
// Converts interleaved frames from in[0..in_frames) into out, at most
// out_frames; *used says how many input frames it took. last says that no
// input follows these frames: the filter's tail then comes out against
// silence, over as many calls as out's room takes, until a call returns 0.
// Returns the frames written, or -1 on the converter's error.
int RateConverter_Process(RateConverter *converter, const float *in, int in_frames, bool last,
                          float *out, int out_frames, int *used);

// The converter's sample format: full scale is 1.0. Back to 16 bits the
// values are rounded and clipped.
void RateConverter_ToFloat(const int16_t *in, float *out, int values);
void RateConverter_ToShort(const float *in, int16_t *out, int values);

// A whole mono sound at once: converts source[0..count), then, when
// follow_count > 0, follow[0..follow_count) as if it came right after the
// end (the loop's start for a looping sound, so the seam is filtered as it
// plays). Writes exactly out_count frames, zeros where the converter gave
// fewer. False when it cannot convert.
bool RateConverter_ConvertWhole(const int16_t *source, int count, const int16_t *follow,
                                int follow_count, int from_rate, int to_rate, int16_t *out,
                                int out_count);
