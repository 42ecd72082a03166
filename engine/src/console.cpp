// The console: the command queue, and the input it reads commands from
// (a terminal, a pipe or a file).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "engine.h"
#include "render.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif
#if defined(ORLATH_LINE_EDITING)
#include <editline/readline.h>
#endif

namespace orlath {

namespace {

struct QueuedCommand {
    std::string text;
    bool command_line;  // given on the command line, not read from a script or the console
};
std::deque<QueuedCommand> queue;
bool running_command_line;  // the running command came from the command line

// A script that execs itself would grow the queue without end.
constexpr size_t kMaxQueued = 65536;

void Cmd_Wait() {
    int frames = Cmd_ArgCount() > 1 ? std::atoi(Cmd_Arg(1)) : 1;
    host.wait_frames = frames < 1 ? 1 : frames;
}

bool ReadPlainFile(const char *path, std::string &text) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return true;
}

void Cmd_Exec() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("exec <filename> : execute a script file\n");
        return;
    }
    const char *name = Cmd_Arg(1);
    std::string text;
    void *buffer = nullptr;
    // A script is looked for in the game directory first; a person at the
    // console may also name any file on disk.
    const bool safe = FS_PathIsSafe(name);
    int len = safe ? FS_LoadFile(name, &buffer) : -1;
    if (len >= 0) {
        text.assign(static_cast<const char *>(buffer), static_cast<size_t>(len));
        FS_FreeFile(buffer);
    } else if (!ReadPlainFile(name, text)) {
        Com_DevPrintf("exec: %s: not found\n", name);
        if (safe)
            Com_Printf("couldn't exec %s: neither %s/%s nor %s exists\n", name, FS_GameDirectory(),
                       name, name);
        else
            Com_Printf("couldn't exec %s: no such file\n", name);
        // A run told what to do on its command line has nothing to do
        // without the script.
        if (running_command_line) {
            host.quit = true;
            host.exit_code = kExitMissingScript;
        }
        return;
    }
    Com_Printf("execing %s\n", name);
    Cbuf_InsertText(text);
}

}  // namespace

// ---- the command queue ----

void Cbuf_AddText(std::string_view text) {
    for (auto &c : SplitCommands(text)) queue.push_back({std::move(c), false});
}

void Cbuf_AddCommandLine(std::string_view text) {
    for (auto &c : SplitCommands(text)) queue.push_back({std::move(c), true});
}

void Cbuf_InsertText(std::string_view text) {
    std::vector<std::string> lines = SplitCommands(text);
    if (queue.size() + lines.size() > kMaxQueued) {
        Com_Printf("Command queue full: %i commands dropped\n", static_cast<int>(lines.size()));
        return;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        queue.push_front({std::move(*it), false});
}

bool Cbuf_Empty() {
    return queue.empty();
}

void Cbuf_Execute() {
    while (!host.quit && host.wait_frames == 0 && !queue.empty()) {
        QueuedCommand command = std::move(queue.front());
        queue.pop_front();
        const std::vector<std::string> words = Tokenize(command.text);
        if (words.empty()) continue;
        std::string shown;
        for (const std::string &w : words) {
            if (!shown.empty()) shown += ' ';
            shown += w.empty() || w.find_first_of(" \t;") != std::string::npos ? '"' + w + '"' : w;
        }
        Render_LogCommand(shown);
        running_command_line = command.command_line;
        Cmd_ExecuteWords(words);
        running_command_line = false;
    }
}

// ---- console input ----

namespace {

std::string input_line;  // console input read so far, not yet a full line

// Reads at most one chunk that is ready now. Returns the byte count, 0 when
// nothing is ready, -1 at the end of the input.
int ReadReadyInput(char *buf, int size) {
#if defined(_WIN32)
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return -1;
    DWORD got = 0;
    switch (GetFileType(h)) {
        case FILE_TYPE_PIPE: {
            DWORD avail = 0;
            if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return -1;
            if (avail == 0) return 0;
            DWORD want = avail < static_cast<DWORD>(size) ? avail : static_cast<DWORD>(size);
            if (!ReadFile(h, buf, want, &got, nullptr)) return -1;
            return static_cast<int>(got);
        }
        case FILE_TYPE_DISK:
            if (!ReadFile(h, buf, static_cast<DWORD>(size), &got, nullptr) || got == 0) return -1;
            return static_cast<int>(got);
        case FILE_TYPE_CHAR:
            // A console signals on any input event; the read then waits for the
            // end of the line the person is typing.
            if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return 0;
            if (!ReadFile(h, buf, static_cast<DWORD>(size), &got, nullptr) || got == 0) return -1;
            return static_cast<int>(got);
        default:
            return -1;
    }
#else
    pollfd p{};
    p.fd = 0;
    p.events = POLLIN;
    int ready = poll(&p, 1, 0);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    ssize_t got = read(0, buf, static_cast<size_t>(size));
    if (got < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
    if (got == 0) return -1;
    return static_cast<int>(got);
#endif
}

#if defined(ORLATH_LINE_EDITING)
bool editing;       // a terminal is being read through the line editor
bool editor_ended;  // the person ended the input (Ctrl-D)

void OnEditedLine(char *line) {
    if (line == nullptr) {
        editor_ended = true;
        return;
    }
    if (line[0] != '\0') add_history(line);
    input_line += line;
    input_line += '\n';
    std::free(line);
}
#endif

}  // namespace

void Console_OpenInput() {
#if defined(ORLATH_LINE_EDITING)
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return;
    // The engine's own handlers end the run on Ctrl-C; the editor must
    // not take the signals over.
    rl_catch_signals = 0;
    rl_callback_handler_install("] ", OnEditedLine);
    editing = true;
    editor_ended = false;
#endif
}

void Console_CloseInput() {
#if defined(ORLATH_LINE_EDITING)
    if (!editing) return;
    rl_callback_handler_remove();
    editing = false;
    std::fputs("\n", stdout);
#endif
}

bool Console_PollInput() {
#if defined(ORLATH_LINE_EDITING)
    if (editing) {
        pollfd p{};
        p.fd = STDIN_FILENO;
        p.events = POLLIN;
        while (!editor_ended && poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0)
            rl_callback_read_char();
        Cbuf_AddText(input_line);
        input_line.clear();
        return !editor_ended;
    }
#endif
    char buf[4096];
    int got = ReadReadyInput(buf, sizeof buf);
    if (got < 0) {
        Cbuf_AddText(input_line);
        input_line.clear();
        return false;
    }
    input_line.append(buf, static_cast<size_t>(got));
    size_t end = input_line.rfind('\n');
    if (end != std::string::npos) {
        Cbuf_AddText(std::string_view(input_line).substr(0, end + 1));
        input_line.erase(0, end + 1);
    }
    return true;
}

// ---- start and stop ----

void Console_Init() {
    Cmd_Add("wait", Cmd_Wait);
    Cmd_Add("exec", Cmd_Exec);
}

void Console_Shutdown() {
    queue.clear();
    input_line.clear();
}

}  // namespace orlath
