// The console: the command queue, and the input it reads commands from
// (a terminal, a pipe or a file).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "engine.h"
#include "render.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace orlath {

namespace {

// The script a queued command came from, and the script that ran that one:
// an exec looks along the chain for itself.
struct Script {
    std::string name;
    std::shared_ptr<const Script> parent;
    int depth;  // 1 for a script run from the console or the command line
};

struct QueuedCommand {
    std::string text;
    bool command_line;  // given on the command line, not read from a script or the console
    std::shared_ptr<const Script> script;  // null for the console's and the command line's own
};
std::deque<QueuedCommand> queue;
bool running_command_line;  // the running command came from the command line
std::shared_ptr<const Script> running_script;

// Bounds that turn a script that runs itself, or a file without end, into
// a message: scripts nest at most this deep, the queue holds at most this
// many commands, and a script is at most this long.
constexpr int kMaxExecDepth = 16;
constexpr size_t kMaxQueued = 65536;
constexpr long kMaxScriptBytes = 1 << 20;

void Cmd_Wait() {
    constexpr const char *kUsage = "wait [frames]";
    int frames = 1;
    if (Cmd_ArgCount() > 2) return Cmd_Usage(kUsage);
    if (Cmd_ArgCount() == 2 && !Cmd_ArgInt(1, 0, INT_MAX, frames, kUsage)) return;
    host.wait_frames = frames < 1 ? 1 : frames;
}

enum class ReadResult { kRead, kMissing, kTooLong, kInterrupted };

// Reads in chunks and stops at the bound, since a device such as /dev/zero
// never ends.
ReadResult ReadPlainFile(const char *path, std::string &text) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return ReadResult::kMissing;
    char chunk[4096];
    size_t n;
    ReadResult result = ReadResult::kRead;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        if (text.size() > static_cast<size_t>(kMaxScriptBytes)) {
            result = ReadResult::kTooLong;
            break;
        }
        if (Host_Interrupted()) {
            result = ReadResult::kInterrupted;
            break;
        }
    }
    std::fclose(f);
    return result;
}

void InsertScript(std::string_view text, std::shared_ptr<const Script> script) {
    std::vector<std::string> lines = SplitCommands(text);
    if (queue.size() + lines.size() > kMaxQueued) {
        Com_Printf("Command queue full: %i commands dropped\n", static_cast<int>(lines.size()));
        return;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        queue.push_front({std::move(*it), false, script});
}

void Cmd_Exec() {
    if (Cmd_ArgCount() != 2) {
        Com_Printf("exec <filename> : execute a script file\n");
        return;
    }
    const char *name = Cmd_Arg(1);
    for (const Script *s = running_script.get(); s != nullptr; s = s->parent.get()) {
        if (s->name == name) {
            Com_Printf("exec %s: the script execs itself; not run again\n", name);
            return;
        }
    }
    const int depth = running_script != nullptr ? running_script->depth + 1 : 1;
    if (depth > kMaxExecDepth) {
        Com_Printf("exec %s: scripts nest deeper than %d; not run\n", name, kMaxExecDepth);
        return;
    }
    std::string text;
    void *buffer = nullptr;
    // A script is looked for in the game directory first; a person at the
    // console may also name any file on disk.
    const bool safe = FS_PathIsSafe(name);
    // The size is asked first: a script is never worth loading a huge file.
    const int size = safe ? FS_LoadFile(name, nullptr) : -1;
    const int len = size >= 0 && size <= kMaxScriptBytes ? FS_LoadFile(name, &buffer) : -1;
    ReadResult read = ReadResult::kMissing;
    if (size > kMaxScriptBytes) {
        read = ReadResult::kTooLong;
    } else if (len >= 0) {
        text.assign(static_cast<const char *>(buffer), static_cast<size_t>(len));
        FS_FreeFile(buffer);
        read = ReadResult::kRead;
    } else {
        read = ReadPlainFile(name, text);
    }
    if (read == ReadResult::kInterrupted) return;
    if (read == ReadResult::kTooLong) {
        Com_Printf("couldn't exec %s: longer than %ld bytes\n", name, kMaxScriptBytes);
        return;
    }
    if (read == ReadResult::kMissing) {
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
    InsertScript(text, std::make_shared<const Script>(Script{name, running_script, depth}));
}

}  // namespace

// ---- the command queue ----

namespace {

void Append(std::string_view text, bool command_line) {
    std::vector<std::string> lines = SplitCommands(text);
    if (queue.size() + lines.size() > kMaxQueued) {
        Com_Printf("Command queue full: %i commands dropped\n", static_cast<int>(lines.size()));
        return;
    }
    for (auto &c : lines) queue.push_back({std::move(c), command_line, nullptr});
}

}  // namespace

void Cbuf_AddText(std::string_view text) {
    Append(text, false);
}

void Cbuf_AddCommandLine(std::string_view text) {
    Append(text, true);
}

void Cbuf_InsertText(std::string_view text) {
    InsertScript(text, running_script);
}

bool Cbuf_Empty() {
    return queue.empty();
}

void Cbuf_Execute() {
    // A signal ends the run between two commands, however many are queued.
    while (!host.quit && host.wait_frames == 0 && !queue.empty() && !Host_Interrupted()) {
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
        running_script = std::move(command.script);
        Cmd_ExecuteWords(words);
        running_command_line = false;
        running_script = nullptr;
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
    if (WinConsole_Reading()) return WinConsole_Read(h, buf, size, false);
    switch (GetFileType(h)) {
        case FILE_TYPE_PIPE: {
            DWORD avail = 0;
            // Only a closed pipe ends the input; one that cannot be peeked
            // (wine's for a Unix pipe) is read on a thread.
            if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr))
                return GetLastError() == ERROR_BROKEN_PIPE ? -1
                                                           : WinConsole_Read(h, buf, size, false);
            if (avail == 0) return 0;
            DWORD want = avail < static_cast<DWORD>(size) ? avail : static_cast<DWORD>(size);
            if (!ReadFile(h, buf, want, &got, nullptr)) return -1;
            return static_cast<int>(got);
        }
        case FILE_TYPE_DISK:
            if (!ReadFile(h, buf, static_cast<DWORD>(size), &got, nullptr) || got == 0) return -1;
            return static_cast<int>(got);
        case FILE_TYPE_CHAR: {
            // A console gets the prompt; another character device (NUL) not.
            DWORD mode = 0;
            return WinConsole_Read(h, buf, size, GetConsoleMode(h, &mode) != 0);
        }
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

}  // namespace

void Console_OpenInput() {
    Terminal_Open();
}

void Console_CloseInput() {
    Terminal_Close();
}

bool Console_PollInput() {
    if (Terminal_Active()) {
        std::string lines;
        const bool open = Terminal_Poll(lines);
        Cbuf_AddText(lines);
        return open;
    }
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

std::vector<std::string> Console_CompletionNames(bool commands) {
    std::set<std::string> names;
    if (commands)
        for (std::string &n : Cmd_Names()) names.insert(std::move(n));
    for (std::string &n : Cvar_Names()) names.insert(std::move(n));
    return {names.begin(), names.end()};
}

// ---- start and stop ----

void Console_Init() {
    Cmd_Add("wait", Cmd_Wait);
    Cmd_Add("exec", Cmd_Exec);
}

void Console_Shutdown() {
    queue.clear();
    running_script = nullptr;
    input_line.clear();
}

}  // namespace orlath
