#include "device/device.h"

#include <cstdint>

#include "device/recovery.h"
#include "mix/lowpass.h"
#include "mix/paint.h"
#include "output/ring.h"
#include "state/state.h"

SDL_AudioStream *s_stream;

namespace {

// The callback hands SDL3 one contiguous block per pass. A pass never covers
// more than the whole ring (output/ring.h bounds it), so the scratch area is
// static and the audio thread never allocates.
uint8_t callback_scratch[kMaxRingBytes];

bool StartAudioSubsystem() {
    if (SDL_WasInit(SDL_INIT_AUDIO)) return true;
    if (SDL_Init(SDL_INIT_AUDIO)) return true;
    s_import.Com_Printf("Couldn't initialize SDL3 audio: %s.\n", SDL_GetError());
    return false;
}

void CloseStreamAndSubsystem() {
    SDL_DestroyAudioStream(s_stream);
    s_stream = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The ring for this device. The stream is still paused here, so the
// callback has never run when the ring is refused; false then.
bool SetUpRing(const SDL_AudioSpec &spec) {
    const int bits = SDL_AUDIO_BITSIZE(spec.format);
    if (S_OpenRing(spec.freq, spec.channels, bits)) return true;
    s_import.Com_Printf("SDL3 audio: couldn't allocate the output ring (%i bytes).\n",
                        S_RingBytesFor(spec.freq, spec.channels, bits));
    return false;
}

}  // namespace

int SDL_BackendInit() {
    s_import.Com_Printf("Initializing SDL3 audio backend.\n");
    if (!StartAudioSubsystem()) return 0;

    const char *driver = SDL_GetCurrentAudioDriver();
    s_import.Com_Printf("SDL3 audio driver: '%s'.\n", driver ? driver : "UNKNOWN");

    SDL_AudioSpec spec{};
    spec.format = SDL_AUDIO_S16LE;
    spec.channels = 2;
    spec.freq = s_khz->value == 44.0f ? 44100 : 22050;

    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec,
                                         SDL_StreamCallback, nullptr);
    if (s_stream == nullptr) {
        s_import.Com_Printf("SDL_OpenAudioDeviceStream() failed: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    if (!SetUpRing(spec)) {
        CloseStreamAndSubsystem();
        return 0;
    }

    // The painter's tables for this rate, before the device runs.
    s_underwater_gain_hf->modified = 1;
    S_SetupLowpass(&s_lowpass, 0.25f, s_output.speed);
    S_BuildScaleTable();

    device_time = 0;
    SDL_ResumeAudioDevice(SDL_GetAudioStreamDevice(s_stream));
    SDL_ResetDeviceRecovery();

    s_import.Com_Printf("SDL3 audio backend initialized.\n");
    return 1;
}

void SDL_BackendShutdown() {
    s_import.Com_Printf("Closing SDL audio device...\n");

    SDL_PauseAudioDevice(SDL_GetAudioStreamDevice(s_stream));
    CloseStreamAndSubsystem();
    // The callback cannot run any more: the ring can go.

    S_CloseRing();

    s_import.Com_Printf("SDL audio device shut down.\n");
}

// Runs on SDL3's audio thread: no lock, no allocation, no engine service,
// SDL_PutAudioStreamData apart (device.h).
void SDLCALL SDL_StreamCallback(void *, SDL_AudioStream *stream, int wanted,
                                int) noexcept TONEWELL_NONBLOCKING {
    TONEWELL_ASSERT_NOT_ENGINE_THREAD();
    const int ring_bytes = s_output.bytes;
    uint8_t *ring = s_output.buffer;
    const int bps = s_output.samplebits / 8;
    if (wanted < 1 || ring == nullptr || ring_bytes < 1 || bps < 1) return;
    S_RingSeePublished();

    // A request larger than the ring is served in passes of at most one ring.
    int remaining = wanted;
    while (remaining > 0) {
        const int len = remaining < ring_bytes ? remaining : ring_bytes;

        int pos = S_RingReadPos();
        int off = bps * pos;
        if (off >= ring_bytes) {
            pos = 0;
            off = 0;
        }

        const int room = ring_bytes - off;
        const int first = len < room ? len : room;
        RingCopyOut(callback_scratch, ring + off, first);
        int new_pos;
        if (len > room) {
            RingCopyOut(callback_scratch + room, ring, len - room);
            new_pos = (len - room) / bps;
        } else {
            new_pos = pos + len / bps;
        }
        if (new_pos >= s_output.samples) new_pos = 0;
        S_RingNoteTake(len / bps);
        S_RingAdvance(new_pos);

        SDL_PutAudioStreamData(stream, callback_scratch, len);
        remaining -= len;
    }
}
