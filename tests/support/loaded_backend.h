// The shipped backend library opened by path, as the engine opens it, and
// driven through its export record only, for integration tests and
// benchmarks that need the real SDL3 device. Header only: integration tests
// link no support library but the fake engine.
//
// SDL reads its hints from the environment when its audio starts, so a
// driver is chosen (DiskDriver, or a sound server's environment) before
// S_Init. One LoadedBackend at a time: the fake engine it owns is the
// current one while it lives.
#pragma once

#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/sound_api.h"
#include "support/fake_engine.h"

namespace loaded {

// Sets a variable SDL reads when its audio starts. SDL keeps a copy of the
// environment from its first use on, so the copy is set too: otherwise a
// second start in the same process would see the first one's driver.
inline void SetSdlEnvironment(const char *name, const std::string &value) {
    setenv(name, value.c_str(), 1);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value.c_str(), true);
}

// Interleaved 16-bit values from a raw file (what SDL's disk driver writes,
// or a capture of a server's sink); a trailing odd byte is dropped.
inline std::vector<int16_t> ReadSamples(const std::string &path) {
    std::vector<int16_t> samples;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return samples;
    int16_t block[4096];
    size_t got;
    while ((got = std::fread(block, sizeof block[0], 4096, file)) > 0)
        samples.insert(samples.end(), block, block + got);
    std::fclose(file);
    return samples;
}

// SDL's disk driver writing what the device consumed into a file of this
// process's own, removed with the object. The timescale is SDL's: 1 plays
// in real time, 0.5 twice as fast.
class DiskDriver {
public:
    DiskDriver(const std::string &name, const char *timescale)
        : path_((std::filesystem::temp_directory_path() /
                 (name + "_" + std::to_string(getpid()) + ".raw"))
                    .string()) {
        SetSdlEnvironment("SDL_AUDIO_DRIVER", "disk");
        SetSdlEnvironment("SDL_AUDIO_DISK_OUTPUT_FILE", path_);
        SetSdlEnvironment("SDL_AUDIO_DISK_TIMESCALE", timescale);
    }
    ~DiskDriver() { std::remove(path_.c_str()); }
    DiskDriver(const DiskDriver &) = delete;
    DiskDriver &operator=(const DiskDriver &) = delete;

    const std::string &path() const { return path_; }
    // Complete once the backend has shut down and the device closed the file.
    std::vector<int16_t> Samples() const { return ReadSamples(path_); }

private:
    std::string path_;
};

class LoadedBackend {
public:
    LoadedBackend() = default;
    ~LoadedBackend() { Close(); }
    LoadedBackend(const LoadedBackend &) = delete;
    LoadedBackend &operator=(const LoadedBackend &) = delete;

    // Opens the library at path and hands the engine's import record to its
    // GetSoundAPI. On failure returns false and error() says why.
    bool Open(const char *path) {
        library_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            error_ = dlerror();
            return false;
        }
        auto get_api = reinterpret_cast<GetSoundAPI_t>(dlsym(library_, "GetSoundAPI"));
        if (get_api == nullptr) {
            error_ = std::string("no GetSoundAPI in ") + path;
            return false;
        }
        Attach(get_api);
        return true;
    }
    // The same with a backend linked into this program (benchmarks).
    void Attach(GetSoundAPI_t get_api) { api = get_api(engine.Import()); }
    const std::string &error() const { return error_; }

    // S_Init; true when the device started (the backend printed its rate).
    bool Init() {
        api.S_Init();
        return engine.PrintedText().find("Sound sampling rate: ") != std::string::npos;
    }
    // One engine frame with the listener at the origin, facing +x.
    void Frame() {
        static const float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0},
                           up[3] = {0, 0, 1};
        api.S_Update(origin, forward, right, up);
    }

    // Runs the frame loop for a stretch of wall-clock time, sleeping between
    // frames, or until done() holds after a frame. Returns whether it did.
    bool RunFrames(std::chrono::milliseconds how_long,
                   std::chrono::milliseconds between = std::chrono::milliseconds(2),
                   const std::function<bool()> &done = nullptr) {
        const auto until = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < until) {
            Frame();
            if (done && done()) return true;
            std::this_thread::sleep_for(between);
        }
        return false;
    }

    // Runs frames until the device has taken its first samples (the first
    // frame that sees it move notes an overflow, nothing being mixed yet),
    // for at most how_long; whether it did. A server on a loaded machine
    // can take a while to start a stream, and what is mixed before then is
    // not played.
    bool RunUntilDeviceMoves(std::chrono::milliseconds how_long) {
        return RunFrames(how_long, std::chrono::milliseconds(2), [this] {
            for (const std::string &line : engine.DevPrinted())
                if (line == "SDL_Update: overflow\n") return true;
            return false;
        });
    }

    // Shuts the backend down (closing the device) and the library.
    void Close() {
        if (api.S_Shutdown != nullptr) api.S_Shutdown();
        api = {};
        if (library_ != nullptr) dlclose(library_);
        library_ = nullptr;
    }

    fake::Engine engine;
    sound_export_t api{};

private:
    void *library_ = nullptr;
    std::string error_;
};

}  // namespace loaded
