// Console, settings, commands and the command queue.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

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

HostState host;

namespace {

cvar_t *cvar_list;
cvar_t *developer;
std::map<std::string, void (*)()> commands;
std::vector<std::string> args;  // the running command's words

struct QueuedCommand {
    std::string text;
    bool command_line;  // given on the command line, not read from a script or the console
};
std::deque<QueuedCommand> queue;
bool running_command_line;  // the running command came from the command line
std::string input_line;     // console input read so far, not yet a full line

// A script that execs itself would grow the queue without end.
constexpr size_t kMaxQueued = 65536;

char *CopyText(const char *text) {
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

void Assign(cvar_t *var, const char *value) {
    char *copy = CopyText(value);
    if (copy == nullptr) return;
    std::free(var->string);
    var->string = copy;
    var->value = static_cast<float>(std::atof(value));
    var->modified = 1;
}

void VPrint(const char *prefix, const char *fmt, va_list ap) {
    Render_ClearProgress();
    if (prefix != nullptr) std::fputs(prefix, stdout);
    std::vfprintf(stdout, fmt, ap);
    std::fflush(stdout);
}

// ---- console commands of the engine itself ----

void Cmd_Set() {
    if (Cmd_ArgCount() != 3) {
        Com_Printf("usage: set <variable> <value>\n");
        return;
    }
    // A setting nobody registered is most often a typing error.
    if (Cvar_Find(Cmd_Arg(1)) == nullptr && Setting_Meaning(Cmd_Arg(1)) == nullptr)
        Com_Printf("set: \"%s\" is no known setting; made a new one\n", Cmd_Arg(1));
    Cvar_Set(Cmd_Arg(1), Cmd_Arg(2));
}

void Cmd_Echo() {
    std::string text;
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        if (i > 1) text += ' ';
        text += Cmd_Arg(i);
    }
    Com_Printf("%s\n", text.c_str());
}

void Cmd_Wait() {
    int frames = Cmd_ArgCount() > 1 ? std::atoi(Cmd_Arg(1)) : 1;
    host.wait_frames = frames < 1 ? 1 : frames;
}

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

void Cmd_CvarList() {
    int count = 0;
    for (cvar_t *v = cvar_list; v != nullptr; v = v->next, count++) {
        std::string line =
            std::string((v->flags & CVAR_SAVED) ? "* " : "  ") + v->name + " \"" + v->string + "\"";
        line += v->default_string != nullptr
                    ? std::string(" (default \"") + v->default_string + "\""
                    : std::string(" (made by set");
        if (const char *range = Setting_Range(v->name)) line += std::string(", ") + range;
        line += ')';
        if (const char *meaning = Setting_Meaning(v->name)) line += std::string(": ") + meaning;
        Com_Printf("%s\n", line.c_str());
    }
    Com_Printf("%i settings\n", count);
}

void Cmd_CmdList() {
    for (const auto &c : commands) Com_Printf("%s\n", c.first.c_str());
    Com_Printf("%i commands\n", static_cast<int>(commands.size()));
}

void Cmd_Help() {
    for (const auto &c : commands) {
        const char *text = Command_Help(c.first.c_str());
        Com_Printf("  %s\n", text != nullptr ? text : c.first.c_str());
    }
    Com_Printf("A setting's name alone prints it; NAME VALUE sets it. \"cvarlist\" lists them.\n");
}

}  // namespace

// ---- printing ----

void Com_Printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VPrint(nullptr, fmt, ap);
    va_end(ap);
}

void Com_DevPrintf(const char *fmt, ...) {
    if (developer == nullptr || static_cast<int>(developer->value) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    VPrint(nullptr, fmt, ap);
    va_end(ap);
}

// Returns to the caller: whoever reports an error takes its own way out.
void Com_Error(int level, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const size_t n = std::strlen(text);
    const bool newline = n > 0 && text[n - 1] == '\n';
    Com_Printf("Error (level %d): %s%s", level, text, newline ? "" : "\n");
}

// ---- settings ----

cvar_t *Cvar_Find(const char *name) {
    for (cvar_t *v = cvar_list; v != nullptr; v = v->next)
        if (std::strcmp(v->name, name) == 0) return v;
    return nullptr;
}

int Cvar_Int(const char *name) {
    const cvar_t *v = Cvar_Find(name);
    return v != nullptr ? static_cast<int>(v->value) : 0;
}

const char *Cvar_String(const char *name) {
    const cvar_t *v = Cvar_Find(name);
    return v != nullptr ? v->string : "";
}

cvar_t *Cvar_Get(const char *name, const char *value, int flags) {
    if (name == nullptr || value == nullptr) return nullptr;
    if (cvar_t *v = Cvar_Find(name)) {
        v->flags |= flags;
        // A setting made on the command line before anyone asked for it
        // learns its default now.
        if (v->default_string == nullptr) v->default_string = CopyText(value);
        return v;
    }
    auto *v = static_cast<cvar_t *>(std::calloc(1, sizeof(cvar_t)));
    if (v == nullptr) return nullptr;
    v->name = CopyText(name);
    v->default_string = CopyText(value);
    v->flags = flags;
    Assign(v, value);
    if (v->name == nullptr || v->string == nullptr) {
        std::free(v->name);
        std::free(v->default_string);
        std::free(v->string);
        std::free(v);
        return nullptr;
    }
    // Appended, so cvarlist shows the order of creation.
    cvar_t **tail = &cvar_list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = v;
    return v;
}

cvar_t *Cvar_Set(const char *name, const char *value) {
    if (name == nullptr || value == nullptr) return nullptr;
    cvar_t *v = Cvar_Find(name);
    if (v == nullptr) {
        v = Cvar_Get(name, value, 0);
        if (v != nullptr) {
            std::free(v->default_string);
            v->default_string = nullptr;
        }
        return v;
    }
    if (std::strcmp(v->string, value) != 0) Assign(v, value);
    return v;
}

// ---- commands ----

void Cmd_Add(const char *name, void (*handler)()) {
    if (name == nullptr || handler == nullptr) return;
    auto [it, added] = commands.insert({name, handler});
    if (!added) {
        Com_DevPrintf("Cmd_Add: %s replaced\n", name);
        it->second = handler;
    }
}

void Cmd_Remove(const char *name) {
    if (name == nullptr || commands.erase(name) == 0)
        Com_DevPrintf("Cmd_Remove: %s not added\n", name != nullptr ? name : "(null)");
}

int Cmd_ArgCount() {
    return static_cast<int>(args.size());
}

const char *Cmd_Arg(int index) {
    if (index < 0 || index >= static_cast<int>(args.size())) return "";
    return args[static_cast<size_t>(index)].c_str();
}

std::vector<std::string> Tokenize(std::string_view command) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = command.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (true) {
        while (i < n && blank(command[i])) i++;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        while (i < n && (quoted || !blank(command[i]))) {
            if (command[i] == '"') {
                quoted = !quoted;
            } else {
                word += command[i];
            }
            i++;
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> SplitCommands(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    auto flush = [&]() {
        if (current.find_first_not_of(" \t\r") != std::string::npos) out.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\n') {
            quoted = false;
            flush();
        } else if (!quoted && c == ';') {
            flush();
        } else if (!quoted && c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i + 1 < text.size() && text[i + 1] != '\n') i++;
        } else {
            if (c == '"') quoted = !quoted;
            current += c;
        }
    }
    flush();
    return out;
}

std::string QuoteWords(const std::vector<std::string> &words) {
    std::string line;
    for (size_t i = 0; i < words.size(); i++) {
        if (i > 0) line += ' ';
        line += '"';
        line += words[i];
        line += '"';
    }
    return line;
}

void Cmd_ExecuteWords(const std::vector<std::string> &words) {
    if (words.empty()) return;
    // A handler may run further commands; the words it reads stay its own.
    std::vector<std::string> saved = std::move(args);
    args = words;
    const std::string &name = args[0];
    if (auto it = commands.find(name); it != commands.end()) {
        it->second();
    } else if (cvar_t *v = Cvar_Find(name.c_str())) {
        if (args.size() == 1)
            Com_Printf("\"%s\" is \"%s\"\n", v->name, v->string);
        else
            Cvar_Set(v->name, args[1].c_str());
    } else {
        Com_Printf("Unknown command \"%s\"\n", name.c_str());
    }
    args = std::move(saved);
}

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
    host = HostState{};
    developer = Cvar_Get("developer", "0", 0);
    Cmd_Add("set", Cmd_Set);
    Cmd_Add("echo", Cmd_Echo);
    Cmd_Add("wait", Cmd_Wait);
    Cmd_Add("quit", Cmd_Quit);
    Cmd_Add("exec", Cmd_Exec);
    Cmd_Add("cvarlist", Cmd_CvarList);
    Cmd_Add("cmdlist", Cmd_CmdList);
    Cmd_Add("help", Cmd_Help);
}

void Console_Shutdown() {
    while (cvar_list != nullptr) {
        cvar_t *v = cvar_list;
        cvar_list = v->next;
        std::free(v->name);
        std::free(v->string);
        std::free(v->default_string);
        std::free(v);
    }
    developer = nullptr;
    commands.clear();
    args.clear();
    queue.clear();
    input_line.clear();
}

}  // namespace orlath
