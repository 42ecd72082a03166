// OrlathMain: command line, the sound backend, the frame loop.
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "orlath.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orlath {

sound_export_t se;
bool backend_running;

namespace {

#if defined(_WIN32)
constexpr const char *kBackendFile = "tonewell.dll";
HMODULE backend_module;
#else
constexpr const char *kBackendFile = "libtonewell.so";
void *backend_module;
#endif

// Where the device stream is rendered while the backend runs, if anywhere.
std::string render_raw;
std::string render_wav;

// The backend is shipped beside the engine library, wherever that was
// installed; the current directory says nothing about it.
std::string EngineDirectory() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&OrlathMain), &self))
        return ".";
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return ".";
    std::string dir(path, n);
    size_t cut = dir.find_last_of("\\/");
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&OrlathMain), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string dir = info.dli_fname;
    size_t cut = dir.rfind('/');
#endif
    return cut == std::string::npos ? "." : dir.substr(0, cut);
}

void UnloadBackend() {
    if (backend_module == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(backend_module);
#else
    dlclose(backend_module);
#endif
    backend_module = nullptr;
    se = sound_export_t{};
}

bool LoadBackend() {
#if defined(_WIN32)
    const std::string path = EngineDirectory() + "\\" + kBackendFile;
    backend_module = LoadLibraryA(path.c_str());
    if (backend_module == nullptr) {
        Com_Printf("Couldn't load the sound backend %s (error %lu)\n", path.c_str(),
                   static_cast<unsigned long>(GetLastError()));
        return false;
    }
    auto get_api = reinterpret_cast<GetSoundAPI_t>(
        reinterpret_cast<void *>(GetProcAddress(backend_module, "GetSoundAPI")));
#else
    const std::string path = EngineDirectory() + "/" + kBackendFile;
    backend_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (backend_module == nullptr) {
        Com_Printf("Couldn't load the sound backend %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    auto get_api = reinterpret_cast<GetSoundAPI_t>(dlsym(backend_module, "GetSoundAPI"));
#endif
    if (get_api == nullptr) {
        Com_Printf("The sound backend %s has no GetSoundAPI\n", path.c_str());
        UnloadBackend();
        return false;
    }
    Com_DevPrintf("Loaded the sound backend %s\n", path.c_str());

    sound_import_t im{};
    im.client = &client;
    im.conn = &conn;
    im.client_entities = client_entities;
    im.entity_ring = entity_ring;
    im.Com_Error = Com_Error;
    im.Com_Printf = Com_Printf;
    im.Com_DevPrintf = Com_DevPrintf;
    im.Cvar_Get = Cvar_Get;
    im.Cvar_Set = Cvar_Set;
    im.Cmd_Add = Cmd_Add;
    im.Cmd_Remove = Cmd_Remove;
    im.Cmd_ArgCount = Cmd_ArgCount;
    im.Cmd_Arg = Cmd_Arg;
    im.unused13 = nullptr;
    im.unused14 = nullptr;
    im.FS_LoadFile = FS_LoadFile;
    im.FS_FreeFile = FS_FreeFile;
    im.FS_GameDirectory = FS_GameDirectory;
    im.Mem_Alloc = Mem_Alloc;
    im.Mem_Free = Mem_Free;
    im.CD_Init = CD_Init;
    im.CD_Shutdown = CD_Shutdown;
    im.CD_Play = CD_Play;
    im.CD_Stop = CD_Stop;
    im.CD_Update = CD_Update;
    im.CD_IsEnabled = CD_IsEnabled;
    se = get_api(im);
    if (se.api_version != SOUND_API_VERSION)
        Com_Printf("Warning: sound backend interface %d, expected %d\n", se.api_version,
                   SOUND_API_VERSION);
    return true;
}

void PutLE(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The disk driver writes bare 16-bit stereo frames; a WAV header makes them
// something a person can play.
void FinishRender(int rate) {
    FILE *raw = std::fopen(render_raw.c_str(), "rb");
    if (raw == nullptr) {
        Com_Printf("Nothing was rendered to %s\n", render_wav.c_str());
        return;
    }
    FILE *wav = std::fopen(render_wav.c_str(), "wb");
    if (wav == nullptr) {
        std::fclose(raw);
        Com_Printf("Couldn't write %s; the raw stream is in %s\n", render_wav.c_str(),
                   render_raw.c_str());
        return;
    }
    uint8_t header[44] = {};
    std::fwrite(header, 1, sizeof header, wav);
    uint32_t data_bytes = 0;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, raw)) > 0 && data_bytes < 0x7fff0000u) {
        std::fwrite(chunk, 1, n, wav);
        data_bytes += static_cast<uint32_t>(n);
    }
    std::fclose(raw);
    // A frame cut short at the end of the stream is not a frame.
    const uint32_t frame_bytes = data_bytes - data_bytes % 4;

    std::memcpy(header, "RIFF", 4);
    PutLE(header + 4, 36 + frame_bytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLE(header + 16, 16, 4);
    PutLE(header + 20, 1, 2);  // integer PCM
    PutLE(header + 22, 2, 2);
    PutLE(header + 24, static_cast<uint32_t>(rate), 4);
    PutLE(header + 28, static_cast<uint32_t>(rate) * 4, 4);
    PutLE(header + 32, 4, 2);
    PutLE(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    PutLE(header + 40, frame_bytes, 4);
    std::fseek(wav, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, wav);
    std::fclose(wav);
    std::remove(render_raw.c_str());

    Com_Printf("Rendered %.2f s of sound at %d Hz to %s\n",
               static_cast<double>(frame_bytes / 4) / rate, rate, render_wav.c_str());
}

void Cmd_SndRestart() {
    Backend_Stop();
    Backend_Start();
}

// "+set a b +exec c" gives {"set", "a", "b"}, {"exec", "c"}.
std::vector<std::vector<std::string>> CommandLineCommands(const char *cmdline) {
    std::vector<std::vector<std::string>> out;
    for (std::string &word : Tokenize(cmdline != nullptr ? cmdline : "")) {
        if (word.size() > 1 && word[0] == '+') {
            out.push_back({word.substr(1)});
        } else if (!out.empty()) {
            out.back().push_back(std::move(word));
        } else {
            Com_Printf("Ignored command line argument \"%s\"\n", word.c_str());
        }
    }
    return out;
}

// Frames follow real time at a steady rate; after a stall the loop starts
// afresh instead of racing to catch up.
void MainLoop() {
    const uint64_t period = static_cast<uint64_t>(kFrameMsec) * 1000000u;
    uint64_t next = SDL_GetTicksNS();
    bool input_open = true;
    while (true) {
        Cbuf_Execute();
        if (host.quit) break;
        if (host.wait_frames == 0 && Cbuf_Empty()) {
            if (input_open) input_open = Console_PollInput();
            if (!Cbuf_Empty()) continue;
            if (!input_open) break;
        }
        Client_Frame();
        if (host.wait_frames > 0) host.wait_frames--;

        next += period;
        const uint64_t now = SDL_GetTicksNS();
        if (now < next)
            SDL_DelayNS(next - now);
        else if (now - next > 10 * period)
            next = now;
    }
}

}  // namespace

void Backend_Start() {
    // The backend reads its settings and opens the device in S_Init, so
    // the driver is chosen here, before it.
    render_wav = Cvar_String("snd_render");
    const char *driver = Cvar_String("snd_driver");
    if (!render_wav.empty()) {
        render_raw = render_wav + ".tmp";
        std::remove(render_raw.c_str());
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, render_raw.c_str(),
                                SDL_HINT_OVERRIDE);
        Com_Printf("Rendering sound to %s\n", render_wav.c_str());
    } else if (driver[0] != '\0') {
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, driver, SDL_HINT_OVERRIDE);
    } else {
        SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    }
    se.S_Init();
    backend_running = true;
}

void Backend_Stop() {
    if (!backend_running) return;
    se.S_Shutdown();
    backend_running = false;
    // The rate is the one the backend opened the device at: 44 kHz exactly
    // when "s_khz" is 44.
    if (!render_wav.empty()) {
        const cvar_t *khz = Cvar_Find("s_khz");
        FinishRender(khz == nullptr || khz->value == 44.0f ? 44100 : 22050);
    }
}

}  // namespace orlath

using namespace orlath;

extern "C" ORLATH_API int OrlathMain(void *instance, void *prev_instance, char *cmdline,
                                     int show_mode) {
    Console_Init();
    FS_Init();
    CD_RegisterSettings();
    Cvar_Get("snd_render", "", 0);
    Cvar_Get("snd_driver", "", 0);
    Client_Init();
    Cmd_Add("snd_restart", Cmd_SndRestart);

    // Settings from the command line come first: the backend reads its own
    // when it starts.
    const auto commands = CommandLineCommands(cmdline);
    for (const auto &words : commands)
        if (words[0] == "set") Cmd_ExecuteWords(words);

    char inst[32] = "null", prev[32] = "null";
    if (instance != nullptr) std::snprintf(inst, sizeof inst, "%p", instance);
    if (prev_instance != nullptr) std::snprintf(prev, sizeof prev, "%p", prev_instance);
    Com_DevPrintf("OrlathMain: instance %s, previous instance %s, show mode %d\n", inst, prev,
                  show_mode);
    Com_DevPrintf("command line: %s\n", cmdline != nullptr ? cmdline : "(null)");

    int result;
    if (!LoadBackend()) {
        result = 1;
    } else {
        Backend_Start();
        for (const auto &words : commands)
            if (words[0] != "set") Cbuf_AddText(QuoteWords(words));
        MainLoop();
        Backend_Stop();
        UnloadBackend();
        result = host.exit_code;
    }

    if (FS_OpenBuffers() != 0) Com_Printf("Warning: %d file buffers not freed\n", FS_OpenBuffers());
    if (Mem_OpenBlocks() != 0)
        Com_Printf("Warning: %d memory blocks not freed\n", Mem_OpenBlocks());
    Console_Shutdown();
    SDL_Quit();
    return result;
}
