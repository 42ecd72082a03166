// The render: disk-driver hints, the device gate, the WAV file across
// restarts, the event log and the progress line.
#include "render.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine.h"

namespace orlath {

namespace {

constexpr int kWavHeaderBytes = 44;
constexpr int kFrameBytes = 4;  // 16-bit stereo, the format the backend asks for
constexpr int kMinSpeed = 1;
// Above this SDL's disk driver would stop sleeping between buffers, and a
// device let go at shut-down would race through the stale ring.
constexpr int kMaxSpeed = 20;

// Shared with SDL's device thread; everything else in this file is the
// engine thread's alone.
struct Gate {
    SDL_Mutex *lock = nullptr;
    SDL_Condition *changed = nullptr;
    SDL_AudioDeviceID device = 0;
    uint64_t mixed = 0;  // sample frames the device has mixed since the gate opened
    uint64_t due = 0;  // the device waits while the engine's next frame is due at or before `mixed`
    bool locked = false;    // false while the backend starts: the device runs freely
    bool waiting = false;   // the device thread is held in the callback
    bool released = false;  // the device runs freely from here on
};
Gate gate;

struct Event {
    uint64_t frame;  // sample frame of the WAV at which the command ran
    std::string line;
};

struct RenderFile {
    std::string wav;
    std::string raw;     // what the disk driver writes while the backend runs
    std::string events;  // the event log beside the WAV
    FILE *file = nullptr;
    int rate = 0;              // the device's real rate, from the first start
    uint64_t frames = 0;       // frames in the WAV so far, earlier starts included
    uint64_t keep = 0;         // frames of this start that the engine drove
    uint64_t origin = 0;       // where the device stood when the first frame of this start ran
    uint64_t frame_index = 0;  // engine frames run since then
    int speed = 1;
    uint64_t started_ns = 0;
    uint64_t progress_ns = 0;
    std::string failure;  // the first write that failed; the render then is no success
    std::vector<Event> log;
};
RenderFile render;

// The device's rate decides how many of its sample frames one engine frame
// spans: 441 at 44100 Hz.
uint64_t FramePosition(uint64_t index) {
    return render.origin + index * static_cast<uint64_t>(render.rate) * kFrameMsec / 1000;
}

// Where the device stands in the WAV being written.
uint64_t RenderPosition(uint64_t mixed) {
    return render.frames + (mixed > render.origin ? mixed - render.origin : 0);
}

// Called by SDL on its device thread after each buffer is mixed, with the
// device's lock held: the engine must not call into SDL's audio functions
// while this waits, and it does not, since it runs only frames then.
void SDLCALL GateCallback(void *, const SDL_AudioSpec *spec, float *, int buflen) {
    SDL_LockMutex(gate.lock);
    gate.mixed +=
        static_cast<uint64_t>(buflen) / (sizeof(float) * static_cast<unsigned>(spec->channels));
    if (gate.locked) {
        gate.waiting = true;
        SDL_BroadcastCondition(gate.changed);
        while (!gate.released && gate.due <= gate.mixed) SDL_WaitCondition(gate.changed, gate.lock);
        gate.waiting = false;
    }
    SDL_UnlockMutex(gate.lock);
}

void PutLE(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Failed(const std::string &what) {
    if (render.failure.empty()) render.failure = what;
}

void WriteHeader(uint32_t data_bytes) {
    uint8_t header[kWavHeaderBytes] = {};
    const uint32_t rate = static_cast<uint32_t>(render.rate > 0 ? render.rate : 44100);
    std::memcpy(header, "RIFF", 4);
    PutLE(header + 4, 36 + data_bytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLE(header + 16, 16, 4);
    PutLE(header + 20, 1, 2);  // integer PCM
    PutLE(header + 22, 2, 2);
    PutLE(header + 24, rate, 4);
    PutLE(header + 28, rate * kFrameBytes, 4);
    PutLE(header + 32, kFrameBytes, 2);
    PutLE(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    PutLE(header + 40, data_bytes, 4);
    if (std::fseek(render.file, 0, SEEK_SET) != 0 ||
        std::fwrite(header, 1, sizeof header, render.file) != sizeof header ||
        std::fseek(render.file, 0, SEEK_END) != 0)
        Failed(std::strerror(errno));
}

void ShowProgress(uint64_t mixed) {
    const uint64_t now = SDL_GetTicksNS();
    if (now - render.progress_ns < 100000000u) return;
    render.progress_ns = now;
    const double seconds = static_cast<double>(RenderPosition(mixed)) / render.rate;
    const double wall = static_cast<double>(now - render.started_ns) / 1e9;
    char line[96];
    std::snprintf(line, sizeof line, "rendering: %.1f s of sound, %.1fx real time", seconds,
                  wall > 0 ? seconds / wall : 0.0);
    Terminal_SetStatus(line);
}

std::string EventLogPath(const std::string &wav) {
    const size_t dot = wav.rfind('.');
    const size_t slash = wav.find_last_of("/\\");
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? wav.substr(0, dot) : wav) + ".events.txt";
}

}  // namespace

bool Render_Open(const std::string &wav_path) {
    render = RenderFile{};
    render.wav = wav_path;
    render.raw = wav_path + ".tmp";
    render.events = EventLogPath(wav_path);
    render.file = std::fopen(wav_path.c_str(), "w+b");
    if (render.file == nullptr) {
        Com_Printf("Can't write the render to %s: %s\n", wav_path.c_str(), std::strerror(errno));
        return false;
    }
    WriteHeader(0);
    Com_Printf("Rendering sound to %s\n", wav_path.c_str());
    return true;
}

bool Render_IsOpen() {
    return render.file != nullptr;
}

const std::string &Render_Path() {
    return render.wav;
}

bool Render_BeforeBackendStart() {
    const int asked = Cvar_Int("snd_render_speed");
    const int speed = asked < kMinSpeed ? kMinSpeed : asked > kMaxSpeed ? kMaxSpeed : asked;
    if (speed != asked)
        Com_Printf("snd_render_speed \"%s\" is outside %d..%d; the render runs at %dx real time\n",
                   Cvar_String("snd_render_speed"), kMinSpeed, kMaxSpeed, speed);
    render.speed = speed;
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.6f", 1.0 / speed);
    std::remove(render.raw.c_str());
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, render.raw.c_str(), SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_TIMESCALE, scale, SDL_HINT_OVERRIDE);

    // The disk driver greets every open with a critical log line; here the
    // disk driver is the point, not a mistake.
    const SDL_LogPriority log_priority = SDL_GetLogPriority(SDL_LOG_CATEGORY_AUDIO);
    if (Cvar_Int("developer") == 0)
        SDL_SetLogPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_COUNT);

    // The gate opens the device before the backend does, so that it sees
    // every buffer the device writes, and the backend's stream joins it.
    bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO);
    if (ok) {
        gate = Gate{};
        gate.lock = SDL_CreateMutex();
        gate.changed = SDL_CreateCondition();
        gate.device = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
        SDL_AudioSpec spec{};
        int buffer_frames = 0;
        ok = gate.lock != nullptr && gate.changed != nullptr && gate.device != 0 &&
             SDL_GetAudioDeviceFormat(gate.device, &spec, &buffer_frames) &&
             SDL_SetAudioPostmixCallback(gate.device, GateCallback, nullptr);
        // The device runs at the larger of its own rate and the one asked
        // for, so the file's rate is the device's, not the one "s_khz" asks.
        if (ok && render.rate != 0 && spec.freq != render.rate)
            Com_Printf("The device now runs at %d Hz; the render stays labelled %d Hz\n", spec.freq,
                       render.rate);
        if (ok && render.rate == 0) render.rate = spec.freq;
    }
    SDL_SetLogPriority(SDL_LOG_CATEGORY_AUDIO, log_priority);
    if (!ok) {
        Com_Printf("Can't render to %s: %s\n", render.raw.c_str(), SDL_GetError());
        if (gate.device != 0) SDL_CloseAudioDevice(gate.device);
        SDL_DestroyCondition(gate.changed);
        SDL_DestroyMutex(gate.lock);
        gate = Gate{};
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    render.frame_index = 0;
    render.origin = 0;
    if (render.started_ns == 0) render.started_ns = SDL_GetTicksNS();
    return true;
}

void Render_AfterBackendStart() {
    // From the next buffer on the device waits for the engine; the frame
    // that follows runs while it does.
    SDL_LockMutex(gate.lock);
    gate.due = 0;
    gate.locked = true;
    while (!gate.waiting && !Host_Interrupted())
        SDL_WaitConditionTimeout(gate.changed, gate.lock, 50);
    render.origin = gate.mixed;
    gate.due = FramePosition(0);
    SDL_UnlockMutex(gate.lock);
}

void Render_AwaitFrame() {
    if (gate.device == 0) return;
    SDL_LockMutex(gate.lock);
    const uint64_t at = FramePosition(render.frame_index);
    while (!(gate.waiting && gate.mixed >= at) && !gate.released && !Host_Interrupted())
        SDL_WaitConditionTimeout(gate.changed, gate.lock, 50);
    SDL_UnlockMutex(gate.lock);
}

void Render_FrameDone() {
    if (gate.device == 0) return;
    SDL_LockMutex(gate.lock);
    render.frame_index++;
    gate.due = FramePosition(render.frame_index);
    const uint64_t mixed = gate.mixed;
    SDL_BroadcastCondition(gate.changed);
    SDL_UnlockMutex(gate.lock);
    ShowProgress(mixed);
}

bool Render_PacesFrames() {
    return gate.device != 0;
}

void Render_BeforeBackendStop() {
    if (gate.device == 0) return;
    // What the device mixed until now was mixed under the engine's control;
    // what it writes while the backend closes is not part of the render.
    SDL_LockMutex(gate.lock);
    render.keep = gate.mixed;
    gate.released = true;
    SDL_BroadcastCondition(gate.changed);
    SDL_UnlockMutex(gate.lock);
}

void Render_AfterBackendStop() {
    if (gate.device == 0) return;
    SDL_CloseAudioDevice(gate.device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // closes the disk file
    SDL_DestroyCondition(gate.changed);
    SDL_DestroyMutex(gate.lock);
    gate = Gate{};

    // What is kept is what the frames drove: the device's warm-up before the
    // first frame (silence, for as many buffers as the backend's start
    // happened to take) is left out with the wind-down after the last.
    const uint64_t skip = render.origin * kFrameBytes;
    uint64_t left = render.keep > render.origin ? (render.keep - render.origin) * kFrameBytes : 0;
    // A WAV counts its data in 32 bits.
    const uint64_t room = (0xfffffff0u - kWavHeaderBytes) - render.frames * kFrameBytes;
    if (left > room) left = room - room % kFrameBytes;
    const uint64_t wanted = left;
    uint64_t copied = 0;
    FILE *raw = std::fopen(render.raw.c_str(), "rb");
    if (raw == nullptr) {
        if (wanted > 0) Failed(render.raw + ": " + std::strerror(errno));
        return;
    }
    char chunk[65536];
    size_t n;
    if (std::fseek(raw, static_cast<long>(skip), SEEK_SET) != 0 ||
        std::fseek(render.file, 0, SEEK_END) != 0)
        Failed(std::strerror(errno));
    while (left > 0 && render.failure.empty() &&
           (n = std::fread(chunk, 1, left < sizeof chunk ? left : sizeof chunk, raw)) > 0) {
        const size_t put = std::fwrite(chunk, 1, n, render.file);
        copied += put;
        left -= put;
        if (put != n) Failed(std::strerror(errno));
    }
    std::fclose(raw);
    // The disk driver stops writing when the disk is full and plays on as
    // if nothing happened: a device stream shorter than what the device
    // played is a failed render.
    if (copied < wanted && render.failure.empty()) {
        char what[160];
        std::snprintf(what, sizeof what, "%s holds %llu of the %llu bytes the device played",
                      render.raw.c_str(), static_cast<unsigned long long>(copied),
                      static_cast<unsigned long long>(wanted));
        Failed(what);
    }
    std::remove(render.raw.c_str());
    render.frames += copied / kFrameBytes;
}

void Render_LogCommand(const std::string &line) {
    if (render.file == nullptr) return;
    uint64_t mixed = 0;
    if (gate.device != 0) {
        SDL_LockMutex(gate.lock);
        mixed = gate.mixed;
        SDL_UnlockMutex(gate.lock);
    }
    render.log.push_back({RenderPosition(mixed), line});
}

bool Render_Close() {
    if (render.file == nullptr) return true;
    Terminal_SetStatus("");
    const uint64_t wall_ns = render.started_ns != 0 ? SDL_GetTicksNS() - render.started_ns : 0;
    const uint32_t data_bytes = static_cast<uint32_t>(render.frames * kFrameBytes);
    WriteHeader(data_bytes);
    if (std::fflush(render.file) != 0) Failed(std::strerror(errno));
    if (std::ferror(render.file) != 0) Failed("write error");
    if (std::fclose(render.file) != 0) Failed(std::strerror(errno));
    render.file = nullptr;
    if (!render.failure.empty()) {
        Com_Printf("Couldn't write %s: %s\n", render.wav.c_str(), render.failure.c_str());
        return false;
    }
    if (render.frames == 0) {
        Com_Printf("Nothing was rendered to %s\n", render.wav.c_str());
        return false;
    }

    const double seconds = static_cast<double>(render.frames) / render.rate;
    FILE *log = std::fopen(render.events.c_str(), "w");
    bool log_written = log != nullptr;
    Com_Printf("Event log (seconds, sample frame, command):\n");
    for (const Event &e : render.log) {
        char line[64];
        std::snprintf(line, sizeof line, "%9.3f %10llu  ",
                      static_cast<double>(e.frame) / render.rate,
                      static_cast<unsigned long long>(e.frame));
        Com_Printf("%s%s\n", line, e.line.c_str());
        if (log != nullptr && std::fprintf(log, "%s%s\n", line, e.line.c_str()) < 0)
            log_written = false;
    }
    if (log != nullptr && std::fclose(log) != 0) log_written = false;
    Com_Printf("Rendered %.2f s of sound at %d Hz to %s\n", seconds, render.rate,
               render.wav.c_str());
    if (!log_written) {
        Com_Printf("Couldn't write the event log %s: %s\n", render.events.c_str(),
                   std::strerror(errno));
        return false;
    }
    Com_Printf("Event log written to %s\n", render.events.c_str());
    if (wall_ns > 0)
        Com_Printf("Render speed: %.1fx real time\n",
                   seconds / (static_cast<double>(wall_ns) / 1e9));
    return true;
}

}  // namespace orlath
