// The sound backend: loaded from beside the engine library, started and
// stopped around the frame loop and by "snd_restart".
#include <SDL3/SDL.h>

#include <string>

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

}  // namespace

void Backend_Unload() {
    if (backend_module == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(backend_module);
#else
    dlclose(backend_module);
#endif
    backend_module = nullptr;
    se = sound_export_t{};
}

bool Backend_Load() {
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
        Backend_Unload();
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

namespace {

// A failed restart leaves the run going, so that a person can set things
// right; the run's exit code still says it failed.
void Cmd_SndRestart() {
    Backend_Stop();
    const int failure = Backend_Start();
    if (failure != kExitOk) host.failure = failure;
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
#else
void QuietAlsa() {}
#endif

}  // namespace

void Backend_ReleaseAlsa() {
#if defined(__linux__)
    if (alsa_library != nullptr) dlclose(alsa_library);
    alsa_library = nullptr;
#endif
}

void Backend_Init() {
    Cvar_Get("snd_render", "", 0);
    Cvar_Get("snd_render_speed", "10", 0);
    Cvar_Get("snd_driver", "", 0);
    Cmd_Add("snd_restart", Cmd_SndRestart);
}

// One test for every command that calls into the export record: before the
// first start, and after a restart that failed early, the record's entries
// have nothing to run on.
bool Backend_Ready(const char *command) {
    if (backend_running) return true;
    Com_Printf("%s: the sound backend is not running\n", command);
    return false;
}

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
        if (driver[0] != '\0') {
            Com_Printf(
                "The sound backend did not start with snd_driver \"%s\"; use +set snd_render "
                "FILE.wav or +set snd_driver dummy\n",
                driver);
            // SDL says which drivers it was built with without starting any.
            std::string names;
            for (int i = 0; i < SDL_GetNumAudioDrivers(); i++) {
                if (!names.empty()) names += ", ";
                names += SDL_GetAudioDriver(i);
            }
            Com_Printf("SDL's audio drivers: %s\n", names.empty() ? "none" : names.c_str());
        } else {
            Com_Printf("No audio device; use +set snd_render FILE.wav or +set snd_driver dummy\n");
        }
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
