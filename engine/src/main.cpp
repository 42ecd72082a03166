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
#include "render.h"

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

// A failed restart leaves the run going, so that a person can set things
// right; the run's exit code still says it failed.
void Cmd_SndRestart() {
    Backend_Stop();
    const int failure = Backend_Start();
    if (failure != kExitOk) host.failure = failure;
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
// afresh instead of racing to catch up. A render's device sets the pace
// itself, and the frames wait for it instead.
void MainLoop() {
    const uint64_t period = static_cast<uint64_t>(kFrameMsec) * 1000000u;
    uint64_t next = SDL_GetTicksNS();
    bool input_open = true;
    while (!Host_Interrupted()) {
        Render_AwaitFrame();
        if (Host_Interrupted()) break;
        Cbuf_Execute();
        if (host.quit) break;
        if (host.wait_frames == 0 && Cbuf_Empty()) {
            if (input_open) input_open = Console_PollInput();
            if (!Cbuf_Empty()) continue;
            if (!input_open) break;
        }
        Client_Frame();
        if (host.wait_frames > 0) host.wait_frames--;
        Render_FrameDone();
        if (Render_PacesFrames()) continue;

        next += period;
        const uint64_t now = SDL_GetTicksNS();
        if (now < next)
            SDL_DelayNS(next - now);
        else if (now - next > 10 * period)
            next = now;
    }
}

#if defined(__linux__)
// ALSA reports every device it cannot open on stderr before SDL gets to say
// so in one line; that chatter is for developers.
void *alsa_library;
extern "C" void QuietAlsaError(const char *, int, const char *, int, const char *, ...) {}

void QuietAlsa() {
    if (alsa_library != nullptr || Cvar_Int("developer") != 0) return;
    alsa_library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa_library == nullptr) return;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    auto set_handler =
        reinterpret_cast<int (*)(Handler)>(dlsym(alsa_library, "snd_lib_error_set_handler"));
    if (set_handler != nullptr) set_handler(QuietAlsaError);
}

void ReleaseAlsa() {
    if (alsa_library != nullptr) dlclose(alsa_library);
    alsa_library = nullptr;
}
#else
void QuietAlsa() {}
void ReleaseAlsa() {}
#endif

}  // namespace

int Backend_Start() {
    // The backend reads its settings and opens the device in S_Init, so
    // the driver is chosen here, before it.
    const std::string wav = Cvar_String("snd_render");
    const char *driver = Cvar_String("snd_driver");
    if (Render_IsOpen() && Render_Path() != wav && !Render_Close()) host.failure = kExitRender;
    if (!wav.empty()) {
        if (!Render_IsOpen() && !Render_Open(wav)) return kExitRender;
        if (!Render_BeforeBackendStart()) return kExitRender;
    } else if (driver[0] != '\0') {
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, driver, SDL_HINT_OVERRIDE);
        QuietAlsa();
    } else {
        SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
        QuietAlsa();
    }
    se.S_Init();
    backend_running = true;
    if (Render_IsOpen()) {
        Render_AfterBackendStart();
        return kExitOk;
    }
    // The backend holds the audio subsystem exactly while its device is open.
    if (Cvar_Int("s_initsound") != 0 && !SDL_WasInit(SDL_INIT_AUDIO)) {
        if (driver[0] != '\0')
            Com_Printf(
                "The sound backend did not start with snd_driver \"%s\"; use +set snd_render "
                "FILE.wav or +set snd_driver dummy\n",
                driver);
        else
            Com_Printf("No audio device; use +set snd_render FILE.wav or +set snd_driver dummy\n");
        return kExitNoSound;
    }
    return kExitOk;
}

void Backend_Stop() {
    if (!backend_running) return;
    Render_BeforeBackendStop();
    se.S_Shutdown();
    backend_running = false;
    Render_AfterBackendStop();
}

}  // namespace orlath

using namespace orlath;

extern "C" ORLATH_API int OrlathMain(void *instance, void *prev_instance, char *cmdline,
                                     int show_mode) {
#if defined(_WIN32)
    WinConsole_Attach(cmdline);
#endif
    // The engine decides what Ctrl-C means, not SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Host_CatchSignals();
    Console_Init();
    FS_Init();
    CD_RegisterSettings();
    Cvar_Get("snd_render", "", 0);
    Cvar_Get("snd_render_speed", "10", 0);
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
        result = kExitNoBackend;
    } else {
        result = Backend_Start();
        if (result == kExitOk) {
            for (const auto &words : commands)
                if (words[0] != "set") Cbuf_AddCommandLine(QuoteWords(words));
            Console_OpenInput();
            MainLoop();
            Console_CloseInput();
            result = host.exit_code;
            if (result == kExitOk) result = host.failure;
        }
        if (const int signal = Host_Interrupted()) {
            Com_Printf("Caught signal %d; shutting down\n", signal);
            result = 128 + signal;
        }
        Backend_Stop();
        if (!Render_Close() && result == kExitOk) result = kExitRender;
        UnloadBackend();
    }

    if (FS_OpenBuffers() != 0) Com_Printf("Warning: %d file buffers not freed\n", FS_OpenBuffers());
    if (Mem_OpenBlocks() != 0)
        Com_Printf("Warning: %d memory blocks not freed\n", Mem_OpenBlocks());
    Console_Shutdown();
    SDL_Quit();
    ReleaseAlsa();
    Host_ReleaseSignals();
    return result;
}
