#include "device/recovery.h"

#include <SDL3/SDL.h>

#include <array>
#include <cstring>

#include "device/device.h"
#include "output/ring.h"
#include "state/state.h"

namespace {

constexpr Uint64 kCheckIntervalMs = 50;
// How long SDL gets to move the stream off a removed device. Where no other
// device is left, nothing can take its place and a short wait does. Where
// others are, SDL moves the stream once the server names the new default:
// within milliseconds when a sink is unplugged, but the session manager
// that names it can be slow on a loaded machine. Reopening meanwhile is
// worse than needless: SDL 3.2's pipewire driver deadlocks when a device is
// opened while it hears of a new default (the open holds the device and
// waits for the driver's loop, which holds itself and waits for the device).
constexpr Uint64 kSettleMs = 250;
constexpr Uint64 kSettleWithOthersMs = 2000;
constexpr Uint64 kReopenIntervalMs = 1000;

struct RemovedDevice {
    SDL_AudioDeviceID id;
    Uint64 at_ms;
};

// Physical playback devices SDL reported removed, waiting to settle. More
// removals than this within kSettleMs are more devices than a player has:
// the oldest is then judged early, which errs only towards a reopen.
std::array<RemovedDevice, 8> removed;
int removed_count;
bool lost;            // the stream is on a dead device, or closed after one
bool subsystem_held;  // false after a start-over of SDL's audio failed
bool failure_noted;
bool watching;  // the driver's devices can come and go
Uint64 next_check_ms;
Uint64 next_reopen_ms;

bool IsRemoved(SDL_AudioDeviceID device) {
    for (int j = 0; j < removed_count; j++)
        if (removed[j].id == device) return true;
    return false;
}

// Whether the stream plays on the removed device. SDL keeps a removed device
// in its list while something still uses it: the default it has not
// replaced, a stream it has not moved. Its name then tells whether that is
// this stream, unless a device of that name is listed and was not removed:
// SDL's pipewire driver can drop a device and list it again under a new
// number, and the stream may be on that one. Only the names can tell,
// since SDL does not say which device a stream opened on the default plays
// on.
bool StreamIsOn(SDL_AudioDeviceID device) {
    const char *gone = SDL_GetAudioDeviceName(device);
    const char *ours = SDL_GetAudioDeviceName(SDL_GetAudioStreamDevice(s_stream));
    if (gone == nullptr || ours == nullptr || std::strcmp(gone, ours) != 0) return false;
    int count = 0;
    SDL_AudioDeviceID *devices = SDL_GetAudioPlaybackDevices(&count);
    bool live_namesake = false;
    for (int i = 0; i < count && !live_namesake; i++) {
        const char *name = IsRemoved(devices[i]) ? nullptr : SDL_GetAudioDeviceName(devices[i]);
        live_namesake = name != nullptr && std::strcmp(name, ours) == 0;
    }
    SDL_free(devices);
    return !live_namesake;
}

void TakeDeviceEvents(Uint64 now) {
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENT_AUDIO_DEVICE_ADDED,
                          SDL_EVENT_AUDIO_DEVICE_FORMAT_CHANGED) > 0) {
        const SDL_AudioDeviceID id = event.adevice.which;
        if (event.type == SDL_EVENT_AUDIO_DEVICE_REMOVED && !event.adevice.recording &&
            SDL_IsAudioDevicePhysical(id)) {
            if (removed_count == static_cast<int>(removed.size())) {
                lost = lost || StreamIsOn(removed[0].id);
                for (int i = 1; i < removed_count; i++) removed[i - 1] = removed[i];
                removed_count--;
            }
            removed[removed_count++] = {id, now};
        } else if (event.type == SDL_EVENT_AUDIO_DEVICE_FORMAT_CHANGED && s_stream != nullptr &&
                   id == SDL_GetAudioStreamDevice(s_stream)) {
            // SDL moved the stream to a device of another format: what it
            // says when the default changes.
            s_import.Com_DevPrintf("SDL3 audio: the stream moved to another playback device.\n");
        }
    }
}

// Whether SDL lists a playback device that was not reported removed. A
// server that died leaves its other devices listed, so this errs only
// towards the longer wait.
bool OtherDeviceListed() {
    int count = 0;
    SDL_AudioDeviceID *devices = SDL_GetAudioPlaybackDevices(&count);
    bool other = false;
    for (int i = 0; i < count && !other; i++) other = !IsRemoved(devices[i]);
    SDL_free(devices);
    return other;
}

void JudgeSettledRemovals(Uint64 now) {
    if (removed_count == 0) return;
    const Uint64 settle = OtherDeviceListed() ? kSettleWithOthersMs : kSettleMs;
    int kept = 0;
    for (int i = 0; i < removed_count; i++) {
        if (now - removed[i].at_ms < settle) {
            removed[kept++] = removed[i];
        } else {
            lost = lost || StreamIsOn(removed[i].id);
        }
    }
    removed_count = kept;
}

// Starts SDL's audio over and opens the stream as the device start-up did,
// at the rate the ring was made for. The ring and the read position stay:
// the new stream reads on from where the old one stopped.
bool Reopen() {
    SDL_DestroyAudioStream(s_stream);
    s_stream = nullptr;
    if (subsystem_held) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_held = SDL_Init(SDL_INIT_AUDIO);
    if (!subsystem_held) return false;

    SDL_AudioSpec spec{};
    spec.format = SDL_AUDIO_S16LE;
    spec.channels = s_output.channels;
    spec.freq = s_output.speed;
    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec,
                                         SDL_StreamCallback, nullptr);
    if (s_stream == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_held = false;
        return false;
    }
    SDL_ResumeAudioDevice(SDL_GetAudioStreamDevice(s_stream));
    return true;
}

}  // namespace

void SDL_ResetDeviceRecovery() {
    // SDL's file and null drivers have no device that a player plugs or a
    // server takes away: the disk device fails only when its file cannot be
    // written, a failed render that a reopen would only start afresh over
    // its own output. And a host rendering through it may hold SDL's device
    // thread, device lock and all, until its next frame, so the frame must
    // not ask SDL about devices then.
    const char *driver = SDL_GetCurrentAudioDriver();
    watching = driver == nullptr ||
               (std::strcmp(driver, "disk") != 0 && std::strcmp(driver, "dummy") != 0);
    removed_count = 0;
    lost = false;
    subsystem_held = true;
    failure_noted = false;
    next_check_ms = 0;
    next_reopen_ms = 0;
}

void SDL_RecoverLostDevice() {
    if (!watching) return;
    const Uint64 now = SDL_GetTicks();
    if (now < next_check_ms) return;
    next_check_ms = now + kCheckIntervalMs;

    if (s_stream != nullptr) {
        TakeDeviceEvents(now);
        JudgeSettledRemovals(now);
    }
    if (!lost || now < next_reopen_ms) return;
    next_reopen_ms = now + kReopenIntervalMs;

    if (!Reopen()) {
        if (!failure_noted)
            s_import.Com_DevPrintf("SDL3 audio: no playback device yet: %s\n", SDL_GetError());
        failure_noted = true;
        return;
    }
    removed_count = 0;
    lost = false;
    failure_noted = false;
    const char *driver = SDL_GetCurrentAudioDriver();
    s_import.Com_Printf(
        "SDL3 audio: the playback device was lost; reopened the default one "
        "('%s').\n",
        driver ? driver : "UNKNOWN");
}
