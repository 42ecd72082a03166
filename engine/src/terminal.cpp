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
// first line to the last; the mode it was found in comes back on every way
// out and while the game is stopped (signals.cpp calls in for that). A
// terminal that cannot take the editor's control sequences gets plain
// lines instead, as a pipe does.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine.h"

#if !defined(_WIN32)
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

namespace orlath {

namespace {

constexpr const char *kPrompt = "] ";
constexpr int kPromptColumns = 2;
constexpr size_t kMaxHistory = 500;
constexpr size_t kMaxHistoryBytes = 4 << 20;
constexpr size_t kMaxPending = 65536;
// A line is at most as long as the longest script exec runs: the console
// never takes more text at once. Keys beyond it ring the bell.
constexpr size_t kMaxLine = 1 << 20;
// A terminal sends an escape sequence in one write: one cut off for this
// long is a key of its own (ESC), not the start of the next.
constexpr auto kEscapeTimeout = std::chrono::milliseconds(100);
constexpr size_t kMaxParams = 32;
// The text shown on the prompt line never holds more bytes than this a
// column, so that a redraw costs the terminal's width however the line is
// made (a line of combining marks has no width at all).
constexpr size_t kMaxBytesPerColumn = 16;

enum Escape {
    kNoEscape,
    kAfterEsc,
    kInCsi,     // ESC [ ...
    kAfterSs3,  // ESC O
    kSkipChar,  // the rest of a character that came with Alt
};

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
    size_t scroll = 0;  // byte of the first character shown, for lines wider than the terminal
    std::vector<std::string> history;
    size_t history_at = 0;  // history.size() = the line being written, not recalled
    std::string draft;      // that line, kept while older ones are recalled
    Escape escape = kNoEscape;
    bool alt = false;      // the sequence being read came after one more ESC: Alt held
    std::string params;    // of the ESC [ sequence being read
    bool cut_off = false;  // the terminal stopped sending in the middle of a sequence
    std::chrono::steady_clock::time_point cut_at;
    bool rang = false;  // the bell rang for keys beyond the line's limit in this burst
    size_t history_bytes = 0;
    bool after_cr = false;  // a line feed right after a carriage return is the same Enter
    bool dirty = false;     // the line changed since the prompt was drawn
    bool hung_up = false;   // the terminal gave its last byte
    std::string pending;    // keys read but not yet handled: they follow the line before
#if !defined(_WIN32)
    termios saved{};
#endif
};
Editor ed;

#if !defined(_WIN32)
// The compiled terminfo entry of a terminal, from the places the terminal
// library looks in; empty when there is none.
std::string TerminfoEntry(const std::string &name) {
    std::vector<std::string> dirs;
    if (const char *d = std::getenv("TERMINFO")) dirs.push_back(d);
    if (const char *home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/.terminfo");
    if (const char *list = std::getenv("TERMINFO_DIRS")) {
        std::string all = list;
        for (size_t from = 0; from <= all.size();) {
            const size_t colon = std::min(all.find(':', from), all.size());
            if (colon > from) dirs.push_back(all.substr(from, colon - from));
            from = colon + 1;
        }
    }
    for (const char *d :
         {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
        dirs.push_back(d);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const std::string &d : dirs) {
        for (const std::string &sub : {std::string(1, name[0]), std::string(hex)}) {
            std::ifstream in(d + "/" + sub + "/" + name, std::ios::binary);
            if (!in) continue;
            std::string entry((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            if (!entry.empty()) return entry;
        }
    }
    return {};
}

// The string capability at index cap of a compiled entry (both the 16-bit
// and the 32-bit number formats), or "" when it has none.
std::string TerminfoString(const std::string &entry, int cap) {
    auto le16 = [&](size_t at) {
        return static_cast<int>(static_cast<short>(static_cast<unsigned char>(entry[at]) |
                                                   static_cast<unsigned char>(entry[at + 1]) << 8));
    };
    if (entry.size() < 12) return {};
    const int magic = le16(0);
    if (magic != 0432 && magic != 01036) return {};
    const int names = le16(2), bools = le16(4), numbers = le16(6), strings = le16(8);
    const int table = le16(10);
    if (names < 0 || bools < 0 || numbers < 0 || strings <= cap || table < 0) return {};
    size_t at = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
    at += at % 2;
    at += static_cast<size_t>(numbers) * (magic == 01036 ? 4 : 2);
    const size_t offsets = at, text = at + 2 * static_cast<size_t>(strings);
    if (text + static_cast<size_t>(table) > entry.size()) return {};
    const int offset = le16(offsets + 2 * static_cast<size_t>(cap));
    if (offset < 0 || offset >= table) return {};
    const size_t from = text + static_cast<size_t>(offset);
    const size_t end = entry.find('\0', from);
    return entry.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The editor speaks ECMA-48 (ESC [ K, ESC [ n D, ESC [ A). A terminal takes
// it when its entry clears to the end of the line with such a sequence;
// one without an entry, or one known to need plain lines, gets plain lines.
bool TerminalTakesControlSequences() {
    const char *term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strchr(term, '/') != nullptr) return false;
    for (const char *plain : {"dumb", "cons25", "emacs"})
        if (strcasecmp(term, plain) == 0) return false;
    constexpr int kClearToEndOfLine = 6;
    return TerminfoString(TerminfoEntry(term), kClearToEndOfLine).rfind("\033[", 0) == 0;
}
#endif

bool OutputIsTerminal() {
    if (!screen.tty_known) {
#if defined(_WIN32)
        screen.tty = WinConsole_IsConsole(true);
#else
        screen.tty = isatty(STDOUT_FILENO) != 0 && TerminalTakesControlSequences();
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

// A character is its lead byte and the continuation bytes after it.
size_t NextCharIn(const std::string &s, size_t at) {
    if (at >= s.size()) return s.size();
    do at++;
    while (at < s.size() && Continuation(s[at]));
    return at;
}

size_t PreviousCharIn(const std::string &s, size_t at) {
    if (at == 0) return 0;
    do at--;
    while (at > 0 && Continuation(s[at]));
    return at;
}

struct Range {
    char32_t first, last;
};
// Columns on the screen, as terminals count them: none for combining marks
// and zero-width characters, two for East Asian wide and full-width ones
// and emoji, one for the rest. A small table of the blocks that matter at a
// console, not all of Unicode.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036f},   {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x05bf, 0x05bf}, {0x05c1, 0x05c2},
    {0x05c4, 0x05c5},   {0x05c7, 0x05c7}, {0x0610, 0x061a}, {0x064b, 0x065f}, {0x0670, 0x0670},
    {0x06d6, 0x06dc},   {0x06df, 0x06e4}, {0x06e7, 0x06e8}, {0x06ea, 0x06ed}, {0x1160, 0x11ff},
    {0x1ab0, 0x1aff},   {0x1dc0, 0x1dff}, {0x200b, 0x200f}, {0x2060, 0x2064}, {0x20d0, 0x20ff},
    {0x302a, 0x302d},   {0x3099, 0x309a}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xfeff, 0xfeff},
    {0xe0100, 0xe01ef},
};
constexpr Range kWide[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},
    {0x23f0, 0x23f0},   {0x23f3, 0x23f3},   {0x25fd, 0x25fe},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
    {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},
    {0x26d4, 0x26d4},   {0x26ea, 0x26ea},   {0x26f2, 0x26f3},   {0x26f5, 0x26f5},
    {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
    {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27b0, 0x27b0},   {0x27bf, 0x27bf},
    {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x303e},
    {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},
    {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},
    {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4},
    {0x17000, 0x18cff}, {0x1b000, 0x1b2ff}, {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf},
    {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a}, {0x1f200, 0x1f251}, {0x1f300, 0x1f64f},
    {0x1f680, 0x1f6ff}, {0x1f900, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd},
    {0x30000, 0x3fffd},
};

template <size_t N>
bool InTable(const Range (&table)[N], char32_t c) {
    const Range *end = table + N;
    const Range *r =
        std::lower_bound(table, end, c, [](const Range &a, char32_t v) { return a.last < v; });
    return r != end && r->first <= c;
}

// The columns of the character in s[at, end). Bytes that are no valid
// character show as one replacement mark.
size_t Width(const std::string &s, size_t at, size_t end) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    if (lead < 0x80) return lead < 0x20 || lead == 0x7f ? 0 : 1;
    const size_t length = lead >= 0xf0 && lead < 0xf5   ? 4
                          : lead >= 0xe0 && lead < 0xf0 ? 3
                          : lead >= 0xc2 && lead < 0xe0 ? 2
                                                        : 0;
    if (length == 0 || end - at != length) return 1;
    char32_t c = lead & (0x7f >> length);
    for (size_t i = at + 1; i < end; i++) c = c << 6 | (static_cast<unsigned char>(s[i]) & 0x3f);
    if (c < 0xa0) return 0;  // C1 controls
    if (InTable(kZeroWidth, c)) return 0;
    return InTable(kWide, c) ? 2 : 1;
}

// True when s[from, to) takes at most room columns (and few enough bytes
// for them); it looks at no more than that.
bool Fits(const std::string &s, size_t from, size_t to, size_t room) {
    if (to - from > room * kMaxBytesPerColumn) return false;
    size_t columns = 0;
    for (size_t at = from; at < to;) {
        const size_t next = NextCharIn(s, at);
        columns += Width(s, at, next);
        if (columns > room) return false;
        at = next;
    }
    return true;
}

// The end of the longest run of whole characters from `from` that takes at
// most room columns; columns gets its width.
size_t FittingEnd(const std::string &s, size_t from, size_t room, size_t &columns) {
    size_t at = from;
    columns = 0;
    while (at < s.size()) {
        const size_t next = NextCharIn(s, at);
        const size_t w = Width(s, at, next);
        if (columns + w > room || next - from > room * kMaxBytesPerColumn) break;
        columns += w;
        at = next;
    }
    return at;
}

// The status line cut to the terminal's width: a line that wrapped would
// leave the cursor on a row the redraw does not expect.
std::string FittedStatus() {
    const size_t room = static_cast<size_t>(Columns() - 1);
    size_t columns = 0;
    return screen.status.substr(0, FittingEnd(screen.status, 0, room, columns));
}

// The prompt line from its first column, the cursor left where it belongs.
// Only the shown part of the line is looked at, so that a redraw costs the
// terminal's width and not the line's length.
std::string PromptLine() {
    const size_t room = static_cast<size_t>(Columns() - kPromptColumns - 1);
    const std::string &line = ed.line;
    size_t first = std::min(ed.scroll, ed.cursor);
    if (!Fits(line, first, ed.cursor, room)) {
        // The cursor went right of the window: it ends there now.
        first = ed.cursor;
        size_t columns = 0;
        while (first > 0) {
            const size_t before = PreviousCharIn(line, first);
            const size_t w = Width(line, before, first);
            if (columns + w > room || ed.cursor - before > room * kMaxBytesPerColumn) break;
            columns += w;
            first = before;
        }
    }
    if (first > 0 && Fits(line, 0, line.size(), room)) first = 0;
    ed.scroll = first;
    size_t shown = 0;
    const size_t last = FittingEnd(line, first, room, shown);
    size_t before_cursor = 0;
    for (size_t at = first; at < ed.cursor;) {
        const size_t next = NextCharIn(line, at);
        before_cursor += Width(line, at, next);
        at = next;
    }
    std::string out = "\r";
    out += kPrompt;
    out.append(line, first, last - first);
    out += "\033[K";
    const size_t back = shown - before_cursor;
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
    return PreviousCharIn(ed.line, at);
}

size_t NextChar(size_t at) {
    return NextCharIn(ed.line, at);
}

// Typed text goes in at the cursor up to the line's limit, whole
// characters only.
void Insert(const char *text, size_t size) {
    const size_t room = kMaxLine - std::min(ed.line.size(), kMaxLine);
    size_t n = size;
    if (n > room) {
        n = room;
        while (n > 0 && Continuation(text[n])) n--;
        // Once a burst, and at once: an Enter later in the burst prints the
        // line, and the bell belongs before it.
        if (!ed.rang) Emit("\a");
        ed.rang = true;
    }
    if (n == 0) return;
    ed.line.insert(ed.cursor, text, n);
    ed.cursor += n;
    ed.dirty = true;
}

void Recall(size_t index) {
    if (index > ed.history.size() || index == ed.history_at) return;
    if (ed.history_at == ed.history.size()) ed.draft = ed.line;
    ed.history_at = index;
    ed.line = index == ed.history.size() ? ed.draft : ed.history[index];
    ed.cursor = ed.line.size();
    ed.scroll = 0;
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
        Insert(insert.data(), insert.size());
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
        ed.history_bytes += ed.line.size();
        while (ed.history.size() > kMaxHistory || ed.history_bytes > kMaxHistoryBytes) {
            ed.history_bytes -= ed.history.front().size();
            ed.history.erase(ed.history.begin());
        }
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

// Reads a key's escape sequence byte by byte. True when the byte belonged
// to it; false when it is a key of its own, to be handled as one. Any
// control key ends a sequence, as terminals themselves read them, so that
// Enter after a lone ESC is Enter.
bool EscapeByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool final = u >= 0x40 && u <= 0x7e;
    switch (ed.escape) {
        case kNoEscape:
            return false;
        case kAfterEsc:
            if (c == '[' || c == 'O') {
                ed.escape = c == '[' ? kInCsi : kAfterSs3;
                ed.params.clear();
                return true;
            }
            if (u == 0x1b) {  // ESC ESC [ D: the key that follows came with Alt
                ed.alt = true;
                return true;
            }
            ed.escape = kNoEscape;
            ed.alt = false;
            if (u < 0x20 || u == 0x7f) return false;
            // Alt with a character: skipped, every byte of it.
            if (u >= 0xc0) ed.escape = kSkipChar;
            return true;
        case kInCsi:
            if (u >= 0x20 && u <= 0x3f) {
                if (ed.params.size() < kMaxParams) ed.params += c;
                return true;
            }
            [[fallthrough]];
        case kAfterSs3:
            ed.escape = kNoEscape;
            if (final) {
                // A modifier (ESC [ 1 ; 5 C) does not change which key it was.
                const size_t semicolon = ed.params.find(';');
                if (semicolon != std::string::npos) ed.params.resize(semicolon);
                if (!ed.alt) Sequence(c);
                ed.alt = false;
                ed.params.clear();
                return true;
            }
            ed.alt = false;
            ed.params.clear();
            if (u == 0x1b) {
                ed.escape = kAfterEsc;
                return true;
            }
            return false;
        case kSkipChar:
            if (Continuation(c)) return true;
            ed.escape = kNoEscape;
            return false;
    }
    return false;
}

void Key(char c, std::string &lines) {
    if (EscapeByte(c)) return;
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
            ed.escape = kAfterEsc;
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
            Insert(&c, 1);
            return;
    }
    ed.dirty = true;
}

bool Printable(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7f;
}

// Shared with the signal handlers, which may run on any thread: the mode
// the terminal was found in, the editor's, and whether the editor's is the
// one to be in force.
#if !defined(_WIN32)
termios found_mode{}, editor_mode{};
#endif
std::atomic<bool> mode_taken{false};
std::atomic<bool> mode_found{false};  // found_mode holds the terminal's mode
std::atomic<bool> redraw_asked{false};
// Resumes under way, on any thread. A giving back for good waits for them:
// the process may end as soon as it returns, between a resume's setting of
// the editor's mode and its second look at mode_taken.
std::atomic<int> resuming{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// After a stop the screen is the shell's: nothing of ours is on it, and
// the next Show draws it all again.
bool CatchUp() {
    if (!redraw_asked.exchange(false)) return false;
    screen.drawn = false;
    return true;
}

}  // namespace

void Terminal_RestoreMode(bool for_good) {
#if !defined(_WIN32)
    const bool taken = for_good ? mode_taken.exchange(false) : mode_taken.load();
    if (taken) tcsetattr(STDIN_FILENO, TCSANOW, &found_mode);
    if (for_good && resuming.load() != 0) {
        // A resume on another thread may set the editor's mode after ours;
        // it puts ours back when it sees mode_taken, unless the process ends
        // first. One interrupted on this thread never finishes: 20 ms at
        // most, then ours once more.
        for (int i = 0; i < 20 && resuming.load() != 0; i++) {
            const timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        if (mode_found.load()) tcsetattr(STDIN_FILENO, TCSANOW, &found_mode);
    }
#else
    (void)for_good;
#endif
}

void Terminal_ResumeMode() {
#if !defined(_WIN32)
    // Counted before mode_taken is looked at, so that a giving back for
    // good that finds no resume under way is seen by every later one.
    resuming.fetch_add(1);
    const bool taken = mode_taken.load();
    // Continued in the background (bg), the game may not change the mode;
    // it does when it comes to the foreground again.
    if (taken && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &editor_mode);
        // A handler on another thread gave the terminal back for good
        // meanwhile (the game is dying): its mode stands.
        if (!mode_taken.load()) tcsetattr(STDIN_FILENO, TCSANOW, &found_mode);
    }
    resuming.fetch_sub(1);
    if (taken) redraw_asked.store(true);
#endif
}

void Terminal_Refresh() {
    if (!redraw_asked.load() || !ed.active) return;
    CatchUp();
    Show();
}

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
    // Taken before the mode changes: a signal from here on puts the
    // terminal back.
    found_mode = ed.saved;
    editor_mode = raw;
    mode_found.store(true);
    mode_taken.store(true);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        mode_taken.store(false);
        return false;
    }
    const termios saved = ed.saved;
    ed = Editor{};
    ed.active = true;
    ed.saved = saved;
    screen.prompting = false;
    screen.drawn = false;
    redraw_asked.store(false);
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
    mode_taken.store(false);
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
    const bool resumed = CatchUp();
    if (!screen.prompting) {
        screen.prompting = true;
        Hide();
        Show();
    } else if (resumed) {
        Show();
    }
    const size_t before = ed.pending.size();
    bool drained = false;  // the terminal had nothing more to give
#if !defined(_WIN32)
    pollfd p{};
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    while (!ed.hung_up && ed.pending.size() < kMaxPending) {
        if (poll(&p, 1, 0) <= 0) {
            drained = true;
            break;
        }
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
    const auto now = std::chrono::steady_clock::now();
    // The rest of a sequence that was cut off comes at once or not at all.
    if (ed.cut_off && ed.pending.size() > before && now - ed.cut_at >= kEscapeTimeout) {
        ed.escape = kNoEscape;
        ed.alt = false;
    }
    // Keys after an Enter wait until that line has run and the prompt is
    // back, so a pasted block runs line by line, as if typed. Text goes in
    // a run at a time, so that typing in front of a long tail moves the
    // tail once per run and not once per key.
    size_t used = 0;
    const size_t size = ed.pending.size();
    while (used < size && !ed.ended && screen.prompting) {
        if (ed.escape == kNoEscape && Printable(ed.pending[used])) {
            size_t end = used;
            while (end < size && Printable(ed.pending[end])) end++;
            Insert(ed.pending.data() + used, end - used);
            ed.after_cr = false;
            used = end;
            continue;
        }
        Key(ed.pending[used++], lines);
        // The window follows a cursor that went left of it at once, so that
        // text typed there in the same burst is in view (Ctrl-U, then a word).
        ed.scroll = std::min(ed.scroll, ed.cursor);
    }
    ed.pending.erase(0, used);
    if (ed.escape != kNoEscape && ed.pending.empty() && drained) {
        if (!ed.cut_off || used > 0) ed.cut_at = now;
        ed.cut_off = true;
    } else {
        ed.cut_off = false;
    }
    ed.rang = false;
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
    CatchUp();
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
    CatchUp();
    Hide();
    screen.status = text;
    Show();
}

}  // namespace orlath
