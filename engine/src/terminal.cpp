// The console on a terminal: a small line editor of our own (editing,
// history, completion of command and setting names), and the bottom of the
// screen kept in order. The last lines of the screen are the status line
// (a render's progress), when there is one, and below it the prompt with
// the line being typed; console output is written above them, and both are
// drawn again after it, so that neither output nor progress ever lands in
// the typed text.
//
// Our own editor rather than a library: the game folder then needs nothing
// the system may lack, and the terminal is in one mode, ours, from the
// first line to the last.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"

#if !defined(_WIN32)
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace orlath {

namespace {

constexpr const char *kPrompt = "] ";
constexpr int kPromptColumns = 2;
constexpr size_t kMaxHistory = 500;
constexpr size_t kMaxPending = 65536;

struct Screen {
    bool tty = false;        // standard output is a terminal
    bool tty_known = false;  // tty has been looked up
    std::string status;      // the status line; empty for none
    bool prompting = false;  // the prompt belongs on the screen (input is awaited)
    bool drawn = false;      // the bottom lines are on the screen now
    bool drawn_status = false;
    bool drawn_prompt = false;
    bool output_open = false;  // the last output did not end its line
};
Screen screen;

struct Editor {
    bool active = false;
    bool ended = false;  // Ctrl-D on an empty line
    std::string line;
    size_t cursor = 0;  // byte offset into line, at the start of a character
    size_t scroll = 0;  // first character shown, for lines wider than the terminal
    std::vector<std::string> history;
    size_t history_at = 0;  // history.size() = the line being written, not recalled
    std::string draft;      // that line, kept while older ones are recalled
    int escape = 0;         // 0 none, 1 after ESC, 2 in ESC [ ..., 3 after ESC O
    std::string params;     // of the ESC [ sequence being read
    bool after_cr = false;  // a line feed right after a carriage return is the same Enter
    bool dirty = false;     // the line changed since the prompt was drawn
    bool hung_up = false;   // the terminal gave its last byte
    std::string pending;    // keys read but not yet handled: they follow the line before
#if !defined(_WIN32)
    termios saved{};
#endif
};
Editor ed;

bool OutputIsTerminal() {
    if (!screen.tty_known) {
#if defined(_WIN32)
        screen.tty = WinConsole_IsConsole(true);
#else
        screen.tty = isatty(STDOUT_FILENO) != 0;
#endif
        screen.tty_known = true;
    }
    return screen.tty;
}

int Columns() {
#if defined(_WIN32)
    const int columns = WinConsole_Columns();
    if (columns > kPromptColumns + 8) return columns;
#else
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > kPromptColumns + 8)
        return ws.ws_col;
#endif
    return 80;
}

bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Characters, not bytes, decide the columns: UTF-8 text moves the cursor
// one column per character.
size_t CharCount(const std::string &s, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; i++) n += !Continuation(s[i]);
    return n;
}

size_t ByteOfChar(const std::string &s, size_t index) {
    size_t i = 0;
    for (size_t n = 0; i < s.size(); i++) {
        if (Continuation(s[i])) continue;
        if (n++ == index) return i;
    }
    return s.size();
}

// The status line cut to the terminal's width: a line that wrapped would
// leave the cursor on a row the redraw does not expect.
std::string FittedStatus() {
    const size_t room = static_cast<size_t>(Columns() - 1);
    if (CharCount(screen.status, 0, screen.status.size()) <= room) return screen.status;
    return screen.status.substr(0, ByteOfChar(screen.status, room));
}

// The prompt line from its first column, the cursor left where it belongs.
std::string PromptLine() {
    const size_t room = static_cast<size_t>(Columns() - kPromptColumns - 1);
    const size_t total = CharCount(ed.line, 0, ed.line.size());
    const size_t at = CharCount(ed.line, 0, ed.cursor);
    if (at < ed.scroll) ed.scroll = at;
    if (at > ed.scroll + room) ed.scroll = at - room;
    if (total <= room) ed.scroll = 0;
    const size_t first = ByteOfChar(ed.line, ed.scroll);
    const size_t last = ByteOfChar(ed.line, ed.scroll + room);
    std::string out = "\r";
    out += kPrompt;
    out.append(ed.line, first, last - first);
    out += "\033[K";
    const size_t back = CharCount(ed.line, ed.cursor, last);
    if (back > 0) out += "\033[" + std::to_string(back) + "D";
    return out;
}

void Emit(const std::string &text) {
#if defined(_WIN32)
    WinConsole_Emit(text);
#else
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
#endif
}

void Hide() {
    if (!screen.drawn) return;
    std::string out = "\r\033[K";
    if (screen.drawn_status && screen.drawn_prompt) out += "\033[A\r\033[K";
    Emit(out);
    screen.drawn = false;
}

void Show() {
    if (screen.drawn) return;
    const bool status = !screen.status.empty();
    const bool prompt = screen.prompting && ed.active;
    if (!status && !prompt) return;
    std::string out;
    // Output that left its line open keeps it; the bottom lines go below.
    if (screen.output_open) out += "\n";
    screen.output_open = false;
    if (status) out += "\r" + FittedStatus() + "\033[K";
    if (status && prompt) out += "\n";
    if (prompt) out += PromptLine();
    Emit(out);
    screen.drawn = true;
    screen.drawn_status = status;
    screen.drawn_prompt = prompt;
}

void RedrawPrompt() {
    if (screen.drawn && screen.drawn_prompt)
        Emit(PromptLine());
    else {
        Hide();
        Show();
    }
}

// ---- editing ----

size_t PreviousChar(size_t at) {
    if (at == 0) return 0;
    do at--;
    while (at > 0 && Continuation(ed.line[at]));
    return at;
}

size_t NextChar(size_t at) {
    if (at >= ed.line.size()) return ed.line.size();
    do at++;
    while (at < ed.line.size() && Continuation(ed.line[at]));
    return at;
}

void Recall(size_t index) {
    if (index > ed.history.size() || index == ed.history_at) return;
    if (ed.history_at == ed.history.size()) ed.draft = ed.line;
    ed.history_at = index;
    ed.line = index == ed.history.size() ? ed.draft : ed.history[index];
    ed.cursor = ed.line.size();
}

// A word starts after a blank, a semicolon or a quote.
bool Separator(char c) {
    return c == ' ' || c == '\t' || c == ';' || c == '"';
}

// Completes the word before the cursor: a command or setting name where a
// command begins, a setting name after "set".
void Complete() {
    size_t start = ed.cursor;
    while (start > 0 && !Separator(ed.line[start - 1])) start--;
    size_t command = ed.line.rfind(';', start == 0 ? 0 : start - 1);
    command = command == std::string::npos || start == 0 ? 0 : command + 1;
    const std::vector<std::string> before = Tokenize(ed.line.substr(command, start - command));
    std::vector<std::string> names;
    if (before.empty())
        names = Console_CompletionNames(true);
    else if (before.size() == 1 && before[0] == "set")
        names = Console_CompletionNames(false);
    const std::string prefix = ed.line.substr(start, ed.cursor - start);
    std::vector<std::string> matches;
    for (const std::string &n : names)
        if (n.compare(0, prefix.size(), prefix) == 0) matches.push_back(n);
    if (matches.empty()) {
        Emit("\a");
        return;
    }
    std::string common = matches[0];
    for (const std::string &m : matches) {
        size_t k = 0;
        while (k < common.size() && k < m.size() && common[k] == m[k]) k++;
        common.resize(k);
    }
    std::string insert = common.substr(prefix.size());
    if (matches.size() == 1 && (ed.cursor == ed.line.size() || ed.line[ed.cursor] != ' '))
        insert += ' ';
    if (!insert.empty()) {
        ed.line.insert(ed.cursor, insert);
        ed.cursor += insert.size();
        ed.dirty = true;
        return;
    }
    // Nothing to add: the choices are shown above the prompt.
    std::string list;
    for (const std::string &m : matches) list += (list.empty() ? "" : "  ") + m;
    list += '\n';
    Terminal_Write(list);
}

void Enter(std::string &lines) {
    // The typed line stays on the screen, whole, as the record of what ran.
    Hide();
    screen.prompting = false;
    Emit(std::string(kPrompt) + ed.line + "\n");
    if (!ed.line.empty() && (ed.history.empty() || ed.history.back() != ed.line)) {
        ed.history.push_back(ed.line);
        if (ed.history.size() > kMaxHistory) ed.history.erase(ed.history.begin());
    }
    lines += ed.line;
    lines += '\n';
    ed.line.clear();
    ed.draft.clear();
    ed.cursor = 0;
    ed.scroll = 0;
    ed.history_at = ed.history.size();
}

void Sequence(char final) {
    const std::string p = ed.params;
    switch (final) {
        case 'A':
            Recall(ed.history_at == 0 ? 0 : ed.history_at - 1);
            break;
        case 'B':
            Recall(ed.history_at + 1);
            break;
        case 'C':
            ed.cursor = NextChar(ed.cursor);
            break;
        case 'D':
            ed.cursor = PreviousChar(ed.cursor);
            break;
        case 'H':
            ed.cursor = 0;
            break;
        case 'F':
            ed.cursor = ed.line.size();
            break;
        case '~':
            if (p == "1" || p == "7") ed.cursor = 0;
            if (p == "4" || p == "8") ed.cursor = ed.line.size();
            if (p == "3" && ed.cursor < ed.line.size())
                ed.line.erase(ed.cursor, NextChar(ed.cursor) - ed.cursor);
            break;
        default:
            return;
    }
    ed.dirty = true;
}

void Key(char c, std::string &lines) {
    if (ed.escape == 1) {
        ed.escape = c == '[' ? 2 : c == 'O' ? 3 : 0;
        ed.params.clear();
        return;
    }
    if (ed.escape == 2) {
        if (c >= 0x20 && c <= 0x3f) {
            ed.params += c;
            return;
        }
        ed.escape = 0;
        // A modifier (ESC [ 1 ; 5 C) does not change which key it was.
        const size_t semicolon = ed.params.find(';');
        if (semicolon != std::string::npos) ed.params.resize(semicolon);
        Sequence(c);
        return;
    }
    if (ed.escape == 3) {
        ed.escape = 0;
        ed.params.clear();
        Sequence(c);
        return;
    }
    const bool after_cr = ed.after_cr;
    ed.after_cr = c == '\r';
    switch (c) {
        case '\r':
            Enter(lines);
            return;
        case '\n':
            if (!after_cr) Enter(lines);
            return;
        case 0x1b:
            ed.escape = 1;
            return;
        case 0x01:  // Ctrl-A
            ed.cursor = 0;
            break;
        case 0x05:  // Ctrl-E
            ed.cursor = ed.line.size();
            break;
        case 0x02:  // Ctrl-B
            ed.cursor = PreviousChar(ed.cursor);
            break;
        case 0x06:  // Ctrl-F
            ed.cursor = NextChar(ed.cursor);
            break;
        case 0x10:  // Ctrl-P
            Recall(ed.history_at == 0 ? 0 : ed.history_at - 1);
            break;
        case 0x0e:  // Ctrl-N
            Recall(ed.history_at + 1);
            break;
        case 0x0b:  // Ctrl-K
            ed.line.erase(ed.cursor);
            break;
        case 0x15:  // Ctrl-U
            ed.line.erase(0, ed.cursor);
            ed.cursor = 0;
            break;
        case 0x17: {  // Ctrl-W: the word before the cursor
            size_t start = ed.cursor;
            while (start > 0 && ed.line[start - 1] == ' ') start--;
            while (start > 0 && ed.line[start - 1] != ' ') start--;
            ed.line.erase(start, ed.cursor - start);
            ed.cursor = start;
            break;
        }
        case 0x08:
        case 0x7f: {
            const size_t from = PreviousChar(ed.cursor);
            ed.line.erase(from, ed.cursor - from);
            ed.cursor = from;
            break;
        }
        case 0x04:  // Ctrl-D: the end of input on an empty line, else delete
            if (ed.line.empty()) {
                ed.ended = true;
                return;
            }
            ed.line.erase(ed.cursor, NextChar(ed.cursor) - ed.cursor);
            break;
        case 0x09:
            Complete();
            return;
        case 0x0c:  // Ctrl-L
            Emit("\033[H\033[2J");
            screen.drawn = false;
            ed.dirty = true;
            return;
        default:
            if (static_cast<unsigned char>(c) < 0x20) return;
            ed.line.insert(ed.cursor, 1, c);
            ed.cursor++;
            break;
    }
    ed.dirty = true;
}

}  // namespace

bool Terminal_Open() {
#if defined(_WIN32)
    if (!WinConsole_IsConsole(false) || !OutputIsTerminal() || !WinConsole_KeysMode(true))
        return false;
    ed = Editor{};
    ed.active = true;
    screen.prompting = false;
    screen.drawn = false;
    return true;
#else
    if (isatty(STDIN_FILENO) == 0 || !OutputIsTerminal()) return false;
    // A run in the background may not change the terminal's mode; it reads
    // plain lines instead.
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
    if (tcgetattr(STDIN_FILENO, &ed.saved) != 0) return false;
    termios raw = ed.saved;
    // Keys come one by one and unechoed; Ctrl-C still raises SIGINT, and
    // output keeps its line ends.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    const termios saved = ed.saved;
    ed = Editor{};
    ed.active = true;
    ed.saved = saved;
    screen.prompting = false;
    screen.drawn = false;
    return true;
#endif
}

void Terminal_Close() {
    if (!ed.active) return;
    Hide();
    screen.prompting = false;
#if defined(_WIN32)
    WinConsole_KeysMode(false);
#else
    tcsetattr(STDIN_FILENO, TCSANOW, &ed.saved);
#endif
    ed.active = false;
    ed.history.clear();
    Show();
}

bool Terminal_Active() {
    return ed.active;
}

bool Terminal_Poll(std::string &lines) {
    if (!ed.active) return false;
    if (!screen.prompting) {
        screen.prompting = true;
        Hide();
        Show();
    }
#if !defined(_WIN32)
    pollfd p{};
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    while (!ed.hung_up && ed.pending.size() < kMaxPending && poll(&p, 1, 0) > 0) {
        char buf[4096];
        const ssize_t got = (p.revents & POLLIN) != 0 ? read(STDIN_FILENO, buf, sizeof buf) : 0;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (got <= 0) {
            ed.hung_up = true;
            break;
        }
        ed.pending.append(buf, static_cast<size_t>(got));
    }
#else
    if (!ed.hung_up && ed.pending.size() < kMaxPending && !WinConsole_ReadKeys(ed.pending))
        ed.hung_up = true;
#endif
    // Keys after an Enter wait until that line has run and the prompt is
    // back, so a pasted block runs line by line, as if typed.
    size_t used = 0;
    while (used < ed.pending.size() && !ed.ended && screen.prompting)
        Key(ed.pending[used++], lines);
    ed.pending.erase(0, used);
    // The line is drawn once for all the keys that came together: a
    // character of several bytes is never shown in part.
    if (ed.dirty && screen.prompting) RedrawPrompt();
    ed.dirty = false;
    if (ed.hung_up && ed.pending.empty()) ed.ended = true;
    return !ed.ended;
}

void Terminal_Write(std::string_view text) {
    if (text.empty()) return;
    if (!OutputIsTerminal()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    Hide();
    std::fwrite(text.data(), 1, text.size(), stdout);
    screen.output_open = text.back() != '\n';
    // The prompt returns at once below output that came while it was shown
    // (output that left its line open first ends it); while commands run,
    // the bottom lines wait for the next progress or the next prompt.
    if (!screen.output_open && screen.prompting && ed.active) Show();
    std::fflush(stdout);
}

void Terminal_SetStatus(std::string_view text) {
    if (!OutputIsTerminal() || screen.status == text) return;
    Hide();
    screen.status = text;
    Show();
}

}  // namespace orlath
