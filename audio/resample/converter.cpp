/*
 * Wraps libsamplerate's streaming interface: opening creates the library state, processing feeds
 * it blocks and reports the frames taken and given, and closing frees it. A non-null state is what
 * marks a converter as open, and RateConverter_Process needs an open one.
 * RateConverter_ConvertWhole runs the full cycle over one mono sound with a local converter, so no
 * library state outlives the call.
 */
#include "resample/converter.h"

#include <samplerate.h>

#include <cstring>
#include <vector>

#include "state/state.h"

namespace {

int QualityType(RateQuality quality) {
    return quality == RateQuality::kLoad ? SRC_SINC_BEST_QUALITY : SRC_SINC_MEDIUM_QUALITY;
}

}  // namespace

bool RateConverter_Wanted(int from_rate, int to_rate) {
    return CvarOn(s_resample) && from_rate > 0 && to_rate > 0 && from_rate != to_rate;
}

bool RateConverter_Open(RateConverter *converter, RateQuality quality, int channels, int from_rate,
                        int to_rate) {
    // Frees any state still held, so reopening does not leak it. The struct must already hold its
    // defaults or an earlier converter, since a stray pointer here would be deleted.
    RateConverter_Close(converter);
    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    // The library bounds how far apart the rates may be; 8000 to 44100 Hz gives a ratio of 5.5125.
    if (channels < 1 || !src_is_valid_ratio(ratio)) return false;
    int error = 0;
    converter->state = src_new(QualityType(quality), channels, &error);
    if (converter->state == nullptr) return false;
    converter->channels = channels;
    converter->ratio = ratio;
    return true;
}

void RateConverter_Close(RateConverter *converter) {
    // The reset that follows clears the pointer, so closing twice does not delete twice.
    if (converter->state != nullptr) src_delete(converter->state);
    *converter = RateConverter{};
}

bool RateConverter_IsOpen(const RateConverter *converter) {
    return converter->state != nullptr;
}

int RateConverter_Process(RateConverter *converter, const float *in, int in_frames, bool last,
                          float *out, int out_frames, int *used) {
    SRC_DATA data{};
    data.data_in = in;
    data.data_out = out;
    data.input_frames = in_frames;
    data.output_frames = out_frames;
    data.end_of_input = last ? 1 : 0;
    data.src_ratio = converter->ratio;
    *used = 0;
    // On an error *used keeps the 0 set above, so the caller's input position does not move.
    if (src_process(converter->state, &data) != 0) return -1;
    *used = static_cast<int>(data.input_frames_used);
    return static_cast<int>(data.output_frames_gen);
}

void RateConverter_ToFloat(const int16_t *in, float *out, int values) {
    src_short_to_float_array(in, out, values);
}

void RateConverter_ToShort(const float *in, int16_t *out, int values) {
    src_float_to_short_array(in, out, values);
}

bool RateConverter_ConvertWhole(const int16_t *source, int count, const int16_t *follow,
                                int follow_count, int from_rate, int to_rate, int16_t *out,
                                int out_count) {
    RateConverter converter;
    if (!RateConverter_Open(&converter, RateQuality::kLoad, 1, from_rate, to_rate)) return false;
    // Source and follow frames share one buffer, so the filter runs across the join without a
    // break.
    std::vector<float> in(static_cast<size_t>(count) + static_cast<size_t>(follow_count));
    RateConverter_ToFloat(source, in.data(), count);
    if (follow_count > 0) RateConverter_ToFloat(follow, in.data() + count, follow_count);
    std::vector<float> converted(static_cast<size_t>(out_count));

    // The whole input is there: one call takes it and returns what fits, the
    // next ones the rest of the tail, until out is full or the tail is out.
    int written = 0;
    int offset = 0;
    bool ok = true;
    // The limit also drops the sound made from the follow frames: 1000 frames plus 256 at ratio 2
    // could give about 2512, but an out_count of 2000 stops at the sound's own end.
    while (written < out_count) {
        int used = 0;
        const int got = RateConverter_Process(
            &converter, in.data() + offset, static_cast<int>(in.size()) - offset, true,
            converted.data() + written, out_count - written, &used);
        if (got < 0) ok = false;
        if (got <= 0) break;
        offset += used;
        written += got;
    }
    RateConverter_Close(&converter);
    // Nothing has been written to out yet, so after a failure the caller can still fill it another
    // way.
    if (!ok) return false;
    RateConverter_ToShort(converted.data(), out, written);
    std::memset(out + written, 0, static_cast<size_t>(out_count - written) * sizeof(int16_t));
    return true;
}
