#include "device/recovery.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "output/ring.h"
#include "state/state.h"
#include "state/thread_check.h"

namespace {

// The device thread looks this often; a frame reads what it published.
constexpr Uint32 kTickMs = 5;
// How often the stream's device is asked whether SDL still has it. A loss
// that SDL reports through its events is asked about at once; this bounds
// how long SDL's stand-in drains the mix unnoticed in a host that never
// pumps SDL's events, which is when SDL delivers them: what the stand-in
// drains before the question is asked is skipped, since no position
// before it is known to have gone unheard.
constexpr Uint64 kProbeMs = 50;
// A playing stream whose callback took nothing this long is lost. SDL's
// device buffer is 23 ms by default and no driver holds a callback back for
// a tenth of a second while it plays.
constexpr Uint64 kStallMs = 250;
// Retries while no server answers: a failed start of SDL's audio returns at
// once, and a server back from a crash is heard again a quarter of a second
// after it answers at most, plus the open.
constexpr Uint64 kReopenIntervalMs = 250;
// The device thread inside SDL this long is stuck: opening a device through
// a server that answers takes well under a second even on a loaded machine.
constexpr Uint64 kStuckMs = 5000;
// How long shut-down waits for the device thread.
constexpr Uint64 kStopWaitMs = 3000;

// What SDL's event watch saw: stored on whichever thread pushes SDL's
// events, read by the device thread.
struct WatchedEvents {
    std::atomic<uint32_t> removals{0};                // playback devices SDL reported removed
    std::atomic<uint32_t> moves{0};                   // format changes of the stream's device
    std::atomic<SDL_AudioDeviceID> stream_device{0};  // the device thread's to store
};
WatchedEvents watched;

// Notes for the engine's thread, one bit each. The device thread sets a
// bit with release after writing its text, and writes that text only while
// the bit is clear; the engine's thread clears it with release once it has
// printed.
enum Note : unsigned {
    kNoteReopened = 1u << 0,  // text: driver
    kNoteNoDevice = 1u << 1,  // text: error
    kNoteMoved = 1u << 2,
};

// What the device thread publishes for the engine's thread.
struct Published {
    std::atomic<unsigned> notes{0};
    // A reopened stream waits, held, for the engine's thread to release it;
    // the engine's thread sets it back to false.
    std::atomic<bool> reopened_waiting{false};
    // When the device thread last went into SDL, 0 while it is out.
    std::atomic<Uint64> busy_since{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    char driver[64] = {};
    char error[256] = {};
};
Published published;

// The device thread's own state; it starts afresh with every device start.
struct Recovery {
    bool watching = false;       // the driver's devices can come and go
    bool subsystem_held = true;  // false after a start-over of SDL's audio failed
    bool failure_noted = false;  // "no playback device yet" said for this loss
    bool lost = false;           // the stream is on a lost device, or closed after one
    bool lost_by_stall = false;  // found lost because its callback stopped
    int takes = 0;               // looks that saw the callback take data, since the open
    bool handing_over = false;   // a reopened stream waits for the engine's thread
    int lost_at = 0;             // the read position when it was found lost
    int last_pos = 0;            // the read position at the last look
    Uint64 last_move_ms = 0;     // when the read position last moved
    Uint64 next_probe_ms = 0;
    Uint64 next_reopen_ms = 0;
    uint32_t removals_seen = 0;
    uint32_t moves_seen = 0;
};
Recovery rec;

// The engine thread's side: the thread it started, and whether it said
// that the device thread is stuck. Abandoned outlives a shut-down, since
// the stuck thread and SDL's locks it holds do.
SDL_Thread *device_thread;
bool stuck_said;
bool abandoned;

bool SDLCALL WatchDeviceEvents(void *, SDL_Event *event) noexcept TONEWELL_NONBLOCKING {
    if (event->type == SDL_EVENT_AUDIO_DEVICE_REMOVED && !event->adevice.recording) {
        watched.removals.fetch_add(1, std::memory_order_release);
    } else if (event->type == SDL_EVENT_AUDIO_DEVICE_FORMAT_CHANGED &&
               event->adevice.which == watched.stream_device.load(std::memory_order_acquire)) {
        watched.moves.fetch_add(1, std::memory_order_release);
    }
    return true;
}

void Note(Note note, char *text = nullptr, size_t size = 0, const char *value = nullptr) {
    if ((published.notes.load(std::memory_order_acquire) & note) != 0) return;
    if (text != nullptr) SDL_strlcpy(text, value != nullptr ? value : "UNKNOWN", size);
    published.notes.fetch_or(note, std::memory_order_release);
}

// Whether SDL refuses a new open of the stream's device, which it does for
// a device it gave up on. The stream was opened on the default, so only
// its device's name tells which physical device it plays on; with two of
// that name (SDL's pipewire driver can list a device again under a new
// number) the question would open the other at the system's level, so it
// is not asked and the stall check stands in.
bool StreamDeviceRefused() {
    TONEWELL_ASSERT_DEVICE_THREAD();
    const char *ours = SDL_GetAudioDeviceName(SDL_GetAudioStreamDevice(s_stream));
    if (ours == nullptr) return false;
    int count = 0;
    SDL_AudioDeviceID *devices = SDL_GetAudioPlaybackDevices(&count);
    SDL_AudioDeviceID namesake = 0;
    int namesakes = 0;
    for (int i = 0; i < count; i++) {
        const char *name = SDL_GetAudioDeviceName(devices[i]);
        if (name != nullptr && std::strcmp(name, ours) == 0) {
            namesake = devices[i];
            namesakes++;
        }
    }
    SDL_free(devices);
    if (namesakes != 1) return false;
    const SDL_AudioDeviceID asked = SDL_OpenAudioDevice(namesake, nullptr);
    if (asked == 0) return true;
    SDL_CloseAudioDevice(asked);
    return false;
}

// Starts SDL's audio over and opens the stream as the device start-up did,
// at the rate the ring was made for, held until the engine's thread has
// set its read position.
bool Reopen(Uint64 now) {
    TONEWELL_ASSERT_DEVICE_THREAD();
    s_stream_held.store(true, std::memory_order_release);
    watched.stream_device.store(0, std::memory_order_release);
    SDL_DestroyAudioStream(s_stream);
    s_stream = nullptr;
    if (rec.subsystem_held) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    rec.subsystem_held = SDL_Init(SDL_INIT_AUDIO);
    if (!rec.subsystem_held) return false;
    // SDL's events stop with its audio when nobody else holds them, and
    // take their watches along.
    SDL_RemoveEventWatch(WatchDeviceEvents, nullptr);
    SDL_AddEventWatch(WatchDeviceEvents, nullptr);

    SDL_AudioSpec spec{};
    spec.format = SDL_AUDIO_S16LE;
    spec.channels = s_output.channels;
    spec.freq = s_output.speed;
    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec,
                                         SDL_StreamCallback, nullptr);
    if (s_stream == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        rec.subsystem_held = false;
        return false;
    }
    const SDL_AudioDeviceID device = SDL_GetAudioStreamDevice(s_stream);
    watched.stream_device.store(device, std::memory_order_release);
    SDL_ResumeAudioDevice(device);
    rec.takes = 0;
    rec.last_move_ms = now;
    return true;
}

// Whether a stream found lost plays again: SDL moved it meanwhile.
bool PlaysAgain() {
    if (s_stream == nullptr) return false;
    if (rec.lost_by_stall) return S_RingReadPos() != rec.lost_at;
    return !StreamDeviceRefused();
}

void Look(Uint64 now) {
    TONEWELL_ASSERT_DEVICE_THREAD();
    // A reopened stream waits for the engine's thread: nothing to look at.
    if (published.reopened_waiting.load(std::memory_order_acquire)) return;
    if (rec.handing_over) {
        // The engine's thread released the stream where the position stands.
        rec.handing_over = false;
        rec.last_pos = S_RingReadPos();
        rec.last_move_ms = now;
    }

    const uint32_t moves = watched.moves.load(std::memory_order_acquire);
    if (moves != rec.moves_seen) {
        rec.moves_seen = moves;
        Note(kNoteMoved);
    }
    if (s_stream != nullptr && !rec.lost) {
        const int pos = S_RingReadPos();
        if (pos != rec.last_pos) {
            rec.last_pos = pos;
            rec.last_move_ms = now;
            rec.takes++;
        }
        // A stream that was drained once only has not started to play: a
        // server fills its buffer at the open and may then take a while to
        // start (an idle PulseAudio null sink wakes only at the end of its
        // 2 s block).
        const bool stalled = rec.takes >= 2 && now - rec.last_move_ms >= kStallMs;
        const uint32_t removals = watched.removals.load(std::memory_order_acquire);
        const bool removed = removals != rec.removals_seen;
        rec.removals_seen = removals;
        if (stalled || removed || now >= rec.next_probe_ms) {
            rec.next_probe_ms = now + kProbeMs;
            if (stalled || StreamDeviceRefused()) {
                rec.lost = true;
                rec.lost_by_stall = stalled;
                rec.lost_at = pos;
            }
        }
    }
    if (!rec.lost || now < rec.next_reopen_ms) return;
    rec.next_reopen_ms = now + kReopenIntervalMs;

    if (PlaysAgain()) {
        rec.lost = false;
        return;
    }
    if (!Reopen(now)) {
        if (!rec.failure_noted)
            Note(kNoteNoDevice, published.error, sizeof published.error, SDL_GetError());
        rec.failure_noted = true;
        return;
    }
    rec.lost = false;
    rec.failure_noted = false;
    Note(kNoteReopened, published.driver, sizeof published.driver, SDL_GetCurrentAudioDriver());
    rec.handing_over = true;
    published.reopened_waiting.store(true, std::memory_order_release);
}

int SDLCALL DeviceThread(void *) {
    TONEWELL_RECORD_DEVICE_THREAD();
    while (!published.stop.load(std::memory_order_acquire)) {
        const Uint64 now = SDL_GetTicks();
        published.busy_since.store(now, std::memory_order_release);
        Look(now);
        published.busy_since.store(0, std::memory_order_release);
        SDL_Delay(kTickMs);
    }
    published.finished.store(true, std::memory_order_release);
    return 0;
}

// Keeps this library loaded for the process's life: a thread left in SDL
// may come back into its code, and SDL's event watch points into it. The
// watch cannot be taken out then, since SDL's list of watches may be the one
// the stuck thread is setting up anew.
void PinLibrary() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinLibrary), &self);
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&PinLibrary), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

bool SDL_DeviceRecoveryAbandoned() {
    return abandoned;
}

void SDL_StartDeviceRecovery() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    // SDL's file and null drivers have no device that a player plugs or a
    // server takes away: the disk device fails only when its file cannot be
    // written, a failed render that a reopen would only start afresh over
    // its own output. And a host rendering through it may hold SDL's device
    // thread, device lock and all, until its next frame, so nothing may ask
    // SDL about devices then.
    const char *driver = SDL_GetCurrentAudioDriver();
    rec = Recovery{};
    rec.watching = driver == nullptr ||
                   (std::strcmp(driver, "disk") != 0 && std::strcmp(driver, "dummy") != 0);
    stuck_said = false;
    if (!rec.watching) return;

    published.notes.store(0, std::memory_order_relaxed);
    published.reopened_waiting.store(false, std::memory_order_relaxed);
    published.busy_since.store(0, std::memory_order_relaxed);
    published.stop.store(false, std::memory_order_relaxed);
    published.finished.store(false, std::memory_order_relaxed);
    rec.last_pos = S_RingReadPos();
    rec.last_move_ms = SDL_GetTicks();
    watched.stream_device.store(SDL_GetAudioStreamDevice(s_stream), std::memory_order_release);
    rec.removals_seen = watched.removals.load(std::memory_order_acquire);
    rec.moves_seen = watched.moves.load(std::memory_order_acquire);
    SDL_AddEventWatch(WatchDeviceEvents, nullptr);
    device_thread = SDL_CreateThread(DeviceThread, "tonewell-device", nullptr);
    if (device_thread == nullptr) {
        SDL_RemoveEventWatch(WatchDeviceEvents, nullptr);
        s_import.Com_DevPrintf("SDL3 audio: no device thread (%s): a lost device stays lost.\n",
                               SDL_GetError());
    }
}

DeviceRecoveryEnd SDL_StopDeviceRecovery() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (device_thread == nullptr) return DeviceRecoveryEnd::kAudioHeld;
    published.stop.store(true, std::memory_order_release);
    const Uint64 until = SDL_GetTicks() + kStopWaitMs;
    while (!published.finished.load(std::memory_order_acquire) && SDL_GetTicks() < until)
        SDL_Delay(kTickMs);
    if (!published.finished.load(std::memory_order_acquire)) {
        // SDL holds the thread in its locks: joining would wait for ever,
        // and closing the stream would wait on the same locks.
        PinLibrary();
        SDL_DetachThread(device_thread);
        device_thread = nullptr;
        abandoned = true;
        s_import.Com_Printf(
            "SDL3 audio: the device thread is stuck in SDL; leaving it and the device behind.\n");
        return DeviceRecoveryEnd::kAbandoned;
    }
    SDL_RemoveEventWatch(WatchDeviceEvents, nullptr);
    SDL_WaitThread(device_thread, nullptr);
    device_thread = nullptr;
    return rec.subsystem_held ? DeviceRecoveryEnd::kAudioHeld : DeviceRecoveryEnd::kAudioReleased;
}

bool SDL_RecoverLostDevice() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (device_thread == nullptr) return false;
    const unsigned notes = published.notes.load(std::memory_order_acquire);
    if ((notes & kNoteMoved) != 0)
        s_import.Com_DevPrintf("SDL3 audio: the stream moved to another playback device.\n");
    if ((notes & kNoteNoDevice) != 0)
        s_import.Com_DevPrintf("SDL3 audio: no playback device yet: %s\n", published.error);
    if ((notes & kNoteReopened) != 0)
        s_import.Com_Printf(
            "SDL3 audio: the playback device was lost; reopened the default one "
            "('%s').\n",
            published.driver);
    if (notes != 0) published.notes.fetch_and(~notes, std::memory_order_release);

    const Uint64 busy_since = published.busy_since.load(std::memory_order_acquire);
    if (!stuck_said && busy_since != 0 && SDL_GetTicks() - busy_since >= kStuckMs) {
        stuck_said = true;
        s_import.Com_Printf(
            "SDL3 audio: SDL's audio does not answer; the playback device is not coming "
            "back.\n");
    }
    return published.reopened_waiting.load(std::memory_order_acquire);
}

void SDL_ReleaseReopenedStream() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    s_stream_held.store(false, std::memory_order_release);
    published.reopened_waiting.store(false, std::memory_order_release);
}
