#include "streams/music.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

#include "output/ring.h"
#include "resample/converter.h"
#include "state/state.h"
#include "state/thread_check.h"
#include "streams/decoder.h"
#include "streams/ogg_check.h"
#include "streams/raw.h"

namespace {

// The player's state, on the engine's thread only: written by the player's
// entries and OGG_Update, read by them and OGG_PlayerState.
int ogg_started;
int ogg_stopped;
int ogg_track;
int ogg_looping;
stb_vorbis *ogg_stream;
uint8_t *ogg_file_buffer;  // the track's bytes when opened from memory; the player frees them
int ogg_fade_end;
std::array<int16_t, kOggDecodeValues> ogg_samples;
// Set when a restarted track gave the stream nothing; until the next frame
// update the track waits at its end, however often the frame tops up.
bool ogg_barren_restart;

// The track's bytes as far as the check has let them through. The decoder
// reads the track from memory and only the whole pages the check passed: a
// stretch past where it stands, moved on before each decode request, so a
// start checks the headers and that stretch, not the whole track. A track
// from the file system is its buffer; a track on disk is read into a buffer
// of ours as the check reaches further, once, and only as far as the music
// has got.
struct Source {
    uint8_t *data;
    size_t length;  // the file's
    size_t have;    // bytes in data: all of the file system's, what was read of a file
    FILE *file;     // a track on disk, open while it plays
    bool owned;     // data is ours (Mem_Alloc)
    bool ended;     // the check has seen the whole file
    bool reported;  // a damaged page found during play was reported
    char name[kOggNameSize];
    OggCheck check;
};
Source ogg_source;
size_t ogg_check_ahead = kOggCheckAhead;

// The stream's format, read once when the track opens.
int ogg_channels;
unsigned ogg_rate;

// With s_resample on, the track's band-limited conversion to the output
// rate: opened with the track, so a track change, a loop's restart and a
// seek start the filter afresh, and carried from block to block in between.
// A decoded block waits in ogg_pending until the converter has taken it all.
RateConverter ogg_converter;
std::array<float, kOggDecodeValues> ogg_pending;
int ogg_pending_frames;
int ogg_pending_used;
bool ogg_decoded_all;  // the decoder is out of samples: the filter's tail follows
std::array<float, kOggDecodeValues> ogg_converted;
std::array<int16_t, kOggDecodeValues> ogg_converted_values;

void PrintInvalid(const char *name, int error) {
    s_import.Com_Printf("OGG_PlayTrack: '%s' is not a valid Ogg Vorbis file (error %i).\n", name,
                        error);
}

// What the decoder made of a file it accepted, and what the raw stream can
// take: a track it could only refuse block by block would be decoded to its
// end inside one frame update, and again each time it loops.
int CheckOpened(stb_vorbis *decoder) {
    const stb_vorbis_info info = stb_vorbis_get_info(decoder);
    if (info.channels < 1 || info.channels > 2) return kOggErrorTooManyChannels;
    ogg_channels = info.channels;
    ogg_rate = info.sample_rate;
    return 0;
}

// An open's outcome: the decoder, or null and the error code for the
// invalid-file message.
struct Opened {
    stb_vorbis *decoder;
    int error;
};

// Settles an open: the decoder reports 0 in a few failures in which it still
// returns no handle (for instance when its own state cannot be allocated),
// and a decoder that opened with a format the raw stream cannot take is
// closed again.
Opened Settle(stb_vorbis *decoder, int error) {
    if (error == 0 && decoder == nullptr) error = VORBIS_outofmem;
    if (error == 0) error = CheckOpened(decoder);
    if (error != 0) {
        if (decoder != nullptr) stb_vorbis_close(decoder);
        return {nullptr, error};
    }
    return {decoder, 0};
}

constexpr size_t kReadChunk = 16384;

// Feeds the check until its whole pages reach target, it fails, or the file
// ends (or is found shorter than it was: it ends there). At the end the
// check's own end decides on what was left incomplete.
void Advance(size_t target) {
    Source &s = ogg_source;
    OggCheck &c = s.check;
    while (c.error == 0 && c.passed < target && c.offset < s.length) {
        if (c.offset == s.have) {
            const size_t n =
                std::fread(s.data + s.have, 1, std::min(kReadChunk, s.length - s.have), s.file);
            if (n == 0) {
                s.length = s.have;
                break;
            }
            s.have += n;
        }
        const size_t at = static_cast<size_t>(c.offset);
        OggCheck_Feed(&c, s.data + at, std::min(s.have - at, kReadChunk));
    }
    if (c.error == 0 && !s.ended && c.offset >= s.length) {
        s.ended = true;
        c.error = OggCheck_End(&c);
    }
}

void ReleaseSource() {
    Source &s = ogg_source;
    if (s.file != nullptr) std::fclose(s.file);
    if (s.owned) s_import.Mem_Free(s.data);
    s.data = nullptr;
    s.file = nullptr;
    s.owned = false;
}

// Checks the headers and the stretch the decoder reads first, or with whole
// the whole track (a seek may read any page of it), and opens the decoder on
// what passed. A fault found before the decoder opens refuses the track.
Opened OpenChecked(const char *name, uint8_t *data, size_t length, FILE *file, bool whole) {
    Source &s = ogg_source;
    s.data = data;
    s.length = length;
    s.have = file == nullptr ? length : 0;
    s.file = file;
    s.owned = file != nullptr;
    s.ended = false;
    s.reported = false;
    std::snprintf(s.name, sizeof s.name, "%s", name);
    OggCheck_Begin(&s.check);
    if (whole) {
        Advance(SIZE_MAX);
    } else {
        // The headers may span many pages (a comment can hold a picture).
        while (s.check.error == 0 && s.check.packet < 3 && !s.ended)
            Advance(static_cast<size_t>(s.check.passed) + 1);
        Advance(static_cast<size_t>(s.check.offset) + ogg_check_ahead);
    }
    if (s.check.error != 0) return {nullptr, s.check.error};
    int error = 0;
    stb_vorbis *decoder = OGG_DecoderOpenMemory(s.data, static_cast<int>(s.check.passed), &error);
    return Settle(decoder, error);
}

// Moves the decoder's end on before a decode request, to whole pages at
// least the check's stretch past where the decoder stands: the most one
// request reads of what encoders write is a few kilobytes. A page that
// fails ends the track after the last one that passed, with one message.
void ExtendView() {
    Source &s = ogg_source;
    if (s.check.error != 0 || s.ended) return;
    const size_t target = stb_vorbis_get_file_offset(ogg_stream) + ogg_check_ahead;
    if (s.check.passed >= target) return;
    Advance(target);
    OGG_DecoderSetLength(ogg_stream, static_cast<int>(s.check.passed));
    if (s.check.error != 0 && !s.reported) {
        s.reported = true;
        s_import.Com_Printf(
            "OGG_Update: '%s' is not a valid Ogg Vorbis file past byte %llu (error %i); the "
            "track ends there.\n",
            s.name, static_cast<unsigned long long>(s.check.passed), s.check.error);
    }
}

// Only a regular file is a track on disk: opening a FIFO or a device to
// read it would block the engine's thread, perhaps for good. stat() itself
// never waits on what the path names. Its size is the track's length.
bool IsRegularFile(const char *path, size_t *size) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<size_t>(st.st_size);
    return true;
}

// A file that cannot be opened, or is too long for the decoder's lengths,
// fails as the decoder's own open would.
Opened OpenFile(const char *path, bool whole) {
    size_t length = 0;
    if (!IsRegularFile(path, &length) || length > INT_MAX)
        return {nullptr, VORBIS_file_open_failure};
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return {nullptr, VORBIS_file_open_failure};
    uint8_t *data = nullptr;
    if (length > 0) {
        data = static_cast<uint8_t *>(s_import.Mem_Alloc(static_cast<int>(length)));
        if (data == nullptr) {
            std::fclose(file);
            return {nullptr, VORBIS_outofmem};
        }
    }
    const Opened opened = OpenChecked(path, data, length, file, whole);
    if (opened.error != 0) ReleaseSource();
    return opened;
}

// The track from the file's bytes that the engine's file system loaded; the
// player keeps them while the track plays. Null, with its message, when the
// bytes are no track (they are released then).
stb_vorbis *OpenFromMemory(const char *name, void *buffer, int length, bool whole) {
    const Opened opened = OpenChecked(name, static_cast<uint8_t *>(buffer),
                                      static_cast<size_t>(length), nullptr, whole);
    if (opened.error != 0) {
        PrintInvalid(name, opened.error);
        ReleaseSource();
        s_import.FS_FreeFile(buffer);
        return nullptr;
    }
    ogg_file_buffer = static_cast<uint8_t *>(buffer);
    return opened.decoder;
}

// The track from the game directory on disk. Null, with its message, when it
// cannot be opened.
stb_vorbis *OpenFromDisk(const char *name, int track, bool whole) {
    const char *game_dir = s_import.FS_GameDirectory();
    char path[kOggNameSize];
    const int needed =
        game_dir != nullptr
            ? std::snprintf(path, sizeof path, "%s/music/Track%02i.ogg", game_dir, track)
            : -1;
    if (needed < 0 || needed >= static_cast<int>(sizeof path)) {
        // A name cut to fit would be another file: this track cannot be
        // opened. The message names the whole path.
        if (game_dir != nullptr) {
            s_import.Com_Printf(
                "OGG_PlayTrack: '%s/music/Track%02i.ogg' is not a valid Ogg Vorbis file "
                "(error %i).\n",
                game_dir, track, static_cast<int>(VORBIS_file_open_failure));
        } else {
            PrintInvalid(name, VORBIS_file_open_failure);
        }
        return nullptr;
    }
    const Opened opened = OpenFile(path, whole);
    if (opened.error != 0) PrintInvalid(path, opened.error);
    return opened.decoder;
}

// Track n from the engine's file system, else from the game directory; with
// whole, checked whole before it opens.
stb_vorbis *OpenTrack(int track, bool whole) {
    char name[kOggNameSize];
    std::snprintf(name, sizeof name, "music/Track%02i.ogg", track);  // at most 26 bytes
    void *buffer = nullptr;
    const int length = s_import.FS_LoadFile(name, &buffer);
    if (buffer != nullptr && length > 0) return OpenFromMemory(name, buffer, length, whole);
    // An empty file is no track, but its buffer is still the engine's.
    if (buffer != nullptr) s_import.FS_FreeFile(buffer);
    return OpenFromDisk(name, track, whole);
}

void FallBack(int track, int looping) {
    if (s_import.CD_IsEnabled()) {
        s_import.Com_Printf("OGG_PlayTrack: Falling back to CD audio for track %i.\n", track);
        s_import.CD_Play(track, looping);
    }
}

// Whole frames of the next decode request that fit behind the ring's unmixed
// entries: a full block of mono or low-rate music can add more output
// samples than are free.
int FramesToDecode() {
    const int start = raw_end > painted_time ? raw_end : painted_time;
    const int room = painted_time + RAW_RING_SIZE - start;
    return RawFramesThatFit(kOggDecodeValues / ogg_channels, ogg_rate, room);
}

// The fade-in factor now: from 0 at the resumed start to 1 at ogg_fade_end,
// unclamped; 1 when no fade runs.
float FadeFactor() {
    const int now = s_import.client->time;
    if (now >= ogg_fade_end) return 1.0f;
    // Wrapping: the engine's clock may sit anywhere in its range.
    const int left = WrapSub(ogg_fade_end, now);
    return 1.0f - static_cast<float>(left) / static_cast<float>(kOggFadeMs);
}

// Output frames free behind the raw stream's unmixed entries.
int RawRoom() {
    const int start = raw_end > painted_time ? raw_end : painted_time;
    return painted_time + RAW_RING_SIZE - start;
}

enum class Step { kMore, kFull, kEnded };

// One step of the converted fill: the next block is decoded once the
// converter has taken the last one, and what the converter gives goes into
// the raw stream at the output rate, as far as the stream has room. Once
// the decoder is out, the filter's tail follows until it is out too.
Step ConvertedStep(float fade) {
    const int room = RawRoom();
    if (room <= 0) return Step::kFull;
    if (ogg_pending_used == ogg_pending_frames && !ogg_decoded_all) {
        ExtendView();
        const int frames = stb_vorbis_get_samples_short_interleaved(
            ogg_stream, ogg_channels, ogg_samples.data(), kOggDecodeValues);
        ogg_decoded_all = frames <= 0;
        ogg_pending_frames = frames > 0 ? frames : 0;
        ogg_pending_used = 0;
        RateConverter_ToFloat(ogg_samples.data(), ogg_pending.data(),
                              ogg_pending_frames * ogg_channels);
    }
    int room_frames = static_cast<int>(ogg_converted.size()) / ogg_channels;
    if (room_frames > room) room_frames = room;
    int used = 0;
    const int made =
        RateConverter_Process(&ogg_converter, ogg_pending.data() + ogg_pending_used * ogg_channels,
                              ogg_pending_frames - ogg_pending_used, ogg_decoded_all,
                              ogg_converted.data(), room_frames, &used);
    if (made < 0) return Step::kEnded;
    ogg_pending_used += used;
    if (made == 0) return ogg_decoded_all ? Step::kEnded : Step::kMore;
    RateConverter_ToShort(ogg_converted.data(), ogg_converted_values.data(), made * ogg_channels);
    S_QueueRawSamples(made, s_output.speed, 2, ogg_channels,
                      reinterpret_cast<const unsigned char *>(ogg_converted_values.data()),
                      fade * m_volume->value);
    return Step::kMore;
}

// Decodes blocks into the raw stream until it reaches the fill bound.
// Returns true when the track ran out of samples first.
bool FillStream(float fade) {
    while (raw_end < painted_time + kOggFillAhead) {
        if (RateConverter_IsOpen(&ogg_converter)) {
            const Step step = ConvertedStep(fade);
            if (step == Step::kFull) return false;
            if (step == Step::kEnded) return true;
            continue;
        }
        const int request = FramesToDecode();
        // Only a rate far below any the check lets through leaves no whole
        // frame room; wait for the mixer rather than overrun it.
        if (request <= 0) return false;
        ExtendView();
        const int frames = stb_vorbis_get_samples_short_interleaved(
            ogg_stream, ogg_channels, ogg_samples.data(), request * ogg_channels);
        if (frames <= 0) return true;
        S_QueueRawSamples(frames, static_cast<int>(ogg_rate), 2, ogg_channels,
                          reinterpret_cast<const unsigned char *>(ogg_samples.data()),
                          fade * m_volume->value);
    }
    return false;
}

}  // namespace

void OGG_Init() {
    m_volume = s_import.Cvar_Get("m_volume", "0.5", CVAR_SAVED);
    ogg_track = 0;
    ogg_stopped = 1;
    ogg_started = 1;
    s_import.CD_Init();
}

void OGG_Shutdown() {
    if (!ogg_started) return;
    OGG_Stop();
    s_import.CD_Shutdown();
    ogg_started = 0;
}

void OGG_Stop() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (ogg_stopped != 1) {
        if (ogg_stream != nullptr) stb_vorbis_close(ogg_stream);
        ogg_stream = nullptr;
        RateConverter_Close(&ogg_converter);
        ogg_stopped = 1;
        ogg_fade_end = 0;
        ogg_barren_restart = false;
        ReleaseSource();
        if (ogg_file_buffer != nullptr) {
            s_import.FS_FreeFile(ogg_file_buffer);
            ogg_file_buffer = nullptr;
        }
    }
    s_import.CD_Stop();
}

void OGG_PlayTrack(int track, int position, int looping) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!ogg_started) return;
    if (track == 0) {
        OGG_Stop();
        return;
    }
    if (ogg_stopped == 0) {
        if (track == ogg_track) return;
        OGG_Stop();
    }

    // A resumed track is checked whole: the decoder's seek may read any page.
    stb_vorbis *decoder = OpenTrack(track, position != 0);
    if (decoder == nullptr) {
        FallBack(track, looping);
        return;
    }

    ogg_stream = decoder;
    ogg_pending_frames = 0;
    ogg_pending_used = 0;
    ogg_decoded_all = false;
    if (RateConverter_Wanted(static_cast<int>(ogg_rate), s_output.speed))
        RateConverter_Open(&ogg_converter, RateQuality::kStream, ogg_channels,
                           static_cast<int>(ogg_rate), s_output.speed);
    if (position != 0) {
        stb_vorbis_seek_frame(ogg_stream, static_cast<unsigned>(position));
        ogg_fade_end = WrapAdd(s_import.client->time, kOggFadeMs);
    }
    ogg_track = track;
    ogg_looping = looping;
    ogg_stopped = 0;
}

void OGG_TopUp() {
    // A looping track shorter than the fill bound ends and restarts within
    // one top-up, as often as it takes to reach the bound. A restarted track
    // that gave the stream nothing (no samples, or blocks that all round to
    // no output) waits at its end for the next frame: it is reopened once
    // per frame, however many top-ups the frame runs, and never in a loop
    // without end. Its open may cost a few milliseconds of set-up.
    bool restarted = false;
    while (ogg_started && ogg_stopped == 0 && !ogg_barren_restart) {
        const int before = raw_end;
        if (!FillStream(FadeFactor())) break;
        if (restarted && raw_end == before) {
            ogg_barren_restart = true;
            break;
        }
        OGG_Stop();
        if (ogg_looping) OGG_PlayTrack(ogg_track, 0, 1);
        restarted = true;
    }
}

void OGG_Update() {
    ogg_barren_restart = false;
    OGG_TopUp();
    s_import.CD_Update();
}

void OGG_GetState(int *track, int *position, int *looping) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (ogg_started && ogg_stopped == 0) {
        *track = ogg_track;
        *position = OGG_DecoderPosition(ogg_stream);
        *looping = ogg_looping;
    } else {
        *track = 0;
        *position = 0;
        *looping = 0;
    }
}

OggPlayerState OGG_PlayerState() {
    return {ogg_started, ogg_stopped, ogg_track, ogg_looping, ogg_fade_end, ogg_file_buffer};
}

void OGG_SetCheckAhead(size_t bytes) {
    ogg_check_ahead = bytes;
}
