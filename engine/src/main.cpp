// OrlathMain: the command line, the host state and the frame loop.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "orlath.h"
#include "render.h"

namespace orlath {

HostState host;

namespace {

void Cmd_Quit() {
    host.quit = true;
    host.exit_code = kExitOk;
    if (Cmd_ArgCount() < 2) return;
    const char *text = Cmd_Arg(1);
    char *end = nullptr;
    errno = 0;
    const long code = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || code < 0 || code > 255) {
        Com_Printf("quit: \"%s\" is not an exit code (0..255)\n", text);
        host.exit_code = kExitBadCommand;
        return;
    }
    host.exit_code = static_cast<int>(code);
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
        Terminal_Refresh();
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

}  // namespace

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
    host = HostState{};
    // The order of creation is the order cvarlist shows: "developer" first.
    Print_Init();
    Cvar_Init();
    Cmd_Init();
    Console_Init();
    Cmd_Add("quit", Cmd_Quit);
    FS_Init();
    CD_RegisterSettings();
    Backend_Init();
    Client_Init();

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
    if (!Backend_Load()) {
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
        Backend_Unload();
    }

    if (FS_OpenBuffers() != 0) Com_Printf("Warning: %d file buffers not freed\n", FS_OpenBuffers());
    if (Mem_OpenBlocks() != 0)
        Com_Printf("Warning: %d memory blocks not freed\n", Mem_OpenBlocks());
    Console_Shutdown();
    Cmd_Shutdown();
    Cvar_Shutdown();
    // Once the backend and the renderer have stopped, SDL's audio is still
    // started only where the backend left a device thread stuck inside it
    // (it says so): SDL_Quit would wait on the same locks for good, so the
    // game ends without it.
    if (!SDL_WasInit(SDL_INIT_AUDIO)) SDL_Quit();
    Backend_ReleaseAlsa();
    Host_ReleaseSignals();
#if defined(_WIN32)
    WinConsole_Release(result);
#endif
    return result;
}
