// The Windows console of a windowed program. Windows gives a GUI-subsystem
// program no console, and started from a command prompt no standard handles
// either, so without this its messages would go nowhere and it would read
// nothing. Handles that a parent redirected are left as they are.
//
// A console for both input and output is read key by key by the line editor
// (terminal.cpp), as a terminal is on Linux, through the calls at the end of
// this file. Console input read without a console to draw on, and pipes
// that cannot be peeked (wine hands a Unix pipe over as one that fails
// PeekNamedPipe), are read on a thread of their own: a blocking read there
// keeps the frame loop, and with it the sound, running.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"

namespace orlath {

namespace {

bool Missing(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
}

// The standard handle and the C runtime's stream both: console input is
// read through the handle, messages go through the stream.
void Reopen(DWORD which, int fd, FILE *stream, const char *device, bool output) {
    if (std::freopen(device, output ? "w" : "r", stream) != nullptr) {
        SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
        return;
    }
#if !defined(_UCRT)
    // Wine's runtime gives the streams of a program started without standard
    // handles no descriptor at all, and its freopen refuses such a stream:
    // the descriptor is put in place and the stream pointed at it.
    const HANDLE h =
        CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const int opened =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), output ? _O_WRONLY | _O_TEXT : _O_RDONLY);
    if (opened < 0) {
        CloseHandle(h);
        return;
    }
    if (opened != fd) {
        const bool moved = _dup2(opened, fd) == 0;
        _close(opened);
        if (!moved) return;
    }
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    stream->_file = fd;
    std::clearerr(stream);
#endif
}

// Only settings on the command line: the run would wait for console input.
bool RunsAScript(const char *cmdline) {
    for (const std::string &word : Tokenize(cmdline != nullptr ? cmdline : ""))
        if (word.size() > 1 && word[0] == '+' && word != "+set") return true;
    return false;
}

// One read at a time, asked for by the frame loop: state goes from kIdle to
// kReading (the loop asked), kReady (the thread filled data) and back to
// kIdle once the loop took it; kEnded stays.
enum ReaderState { kIdle, kReading, kReady, kEnded };

struct Reader {
    HANDLE handle = nullptr;
    HANDLE wanted = nullptr;  // auto-reset: the loop asks for one read
    bool prompt = false;
    std::atomic<int> state{kIdle};
    char data[4096];
    DWORD got = 0;
};

// Never freed: the thread may sit in a read until the process ends.
Reader *reader;

// The console is the game's own (AllocConsole): it goes when the game ends.
bool own_console;
constexpr DWORD kKeepWindowMs = 30000;

DWORD WINAPI ReadLoop(void *) {
    for (;;) {
        WaitForSingleObject(reader->wanted, INFINITE);
        DWORD got = 0;
        const bool ok = ReadFile(reader->handle, reader->data, sizeof reader->data, &got, nullptr);
        reader->got = got;
        if (!ok || got == 0) {
            reader->state.store(kEnded, std::memory_order_release);
            return 0;
        }
        reader->state.store(kReady, std::memory_order_release);
    }
}

}  // namespace

void WinConsole_Attach(const char *cmdline) {
    const bool in = Missing(STD_INPUT_HANDLE), out = Missing(STD_OUTPUT_HANDLE),
               err = Missing(STD_ERROR_HANDLE);
    if (!in && !out && !err) return;
    // Started from a console: print there and read it (a process that has
    // one already is told it may not attach). Started from the desktop with
    // nothing to run: a console of its own, with the prompt.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
        if (RunsAScript(cmdline) || !AllocConsole()) return;
        own_console = true;
    }
    if (in) Reopen(STD_INPUT_HANDLE, 0, stdin, "CONIN$", false);
    if (out) Reopen(STD_OUTPUT_HANDLE, 1, stdout, "CONOUT$", true);
    if (err) Reopen(STD_ERROR_HANDLE, 2, stderr, "CONOUT$", true);
}

void WinConsole_Release(int exit_code) {
    if (!own_console || exit_code == 0) return;
    // Its own window would vanish with the process, and with it the
    // message that says why the game ended: it stays, as a console program
    // started from the desktop does, until a key or the time is up.
    std::printf(
        "\nThe game ended with exit code %d. Press a key to close this window (it "
        "closes by itself in %lu s).\n",
        exit_code, static_cast<unsigned long>(kKeepWindowMs / 1000));
    std::fflush(stdout);
    const HANDLE in =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return;
    // Keys typed while the game ran were meant for it, not for this.
    FlushConsoleInputBuffer(in);
    // A line read still pending on the reader's thread takes the keys
    // itself: its line, once entered, counts as the key.
    const bool pending =
        reader != nullptr && reader->state.load(std::memory_order_acquire) == kReading;
    const ULONGLONG until = GetTickCount64() + kKeepWindowMs;
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        if (pending && reader->state.load(std::memory_order_acquire) != kReading) break;
        const DWORD wait = static_cast<DWORD>(until - now < 100 ? until - now : 100);
        if (WaitForSingleObject(in, wait) != WAIT_OBJECT_0) continue;
        INPUT_RECORD record{};
        DWORD got = 0;
        if (!ReadConsoleInputA(in, &record, 1, &got)) break;
        if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
    CloseHandle(in);
}

bool WinConsole_Reading() {
    return reader != nullptr;
}

int WinConsole_Read(void *h, char *buf, int size, bool prompt) {
    if (reader == nullptr) {
        reader = new Reader;
        reader->handle = h;
        reader->prompt = prompt;
        reader->wanted = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE thread = reader->wanted != nullptr
                            ? CreateThread(nullptr, 0, ReadLoop, nullptr, 0, nullptr)
                            : nullptr;
        if (thread == nullptr) {
            reader->state.store(kEnded);
            return -1;
        }
        CloseHandle(thread);
    }
    switch (reader->state.load(std::memory_order_acquire)) {
        case kIdle:
            // Asked for only when the commands before have run, so the
            // prompt comes after their output.
            if (reader->prompt) {
                std::fputs("] ", stdout);
                std::fflush(stdout);
            }
            reader->state.store(kReading, std::memory_order_relaxed);
            SetEvent(reader->wanted);
            return 0;
        case kReady: {
            const int n =
                static_cast<int>(reader->got) < size ? static_cast<int>(reader->got) : size;
            std::memcpy(buf, reader->data, static_cast<size_t>(n));
            reader->state.store(kIdle, std::memory_order_relaxed);
            return n;
        }
        case kEnded:
            return -1;
        default:
            return 0;
    }
}

// ---- the console under the line editor (terminal.cpp) ----
//
// A console in line mode edits lines itself, without our history or
// completion, and a console that does not interpret escape sequences (wine's
// does not) shows the editor's as text. So the editor reads keys one by one
// from the console's input records, and what it draws goes through the
// console's own calls: the few sequences the editor sends are done here.

namespace {

HANDLE Std(DWORD which) {
    return GetStdHandle(which);
}

DWORD saved_input_mode;

// Blanks from the cursor to the end of its row; the cursor stays.
void ClearToEnd(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    DWORD done = 0;
    const DWORD n = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    FillConsoleOutputCharacterA(out, ' ', n, info.dwCursorPosition, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, n, info.dwCursorPosition, &done);
}

void MoveCursor(HANDLE out, int dx, int dy) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    COORD at = info.dwCursorPosition;
    at.X = static_cast<SHORT>(at.X + dx < 0 ? 0 : at.X + dx);
    at.Y = static_cast<SHORT>(at.Y + dy < 0 ? 0 : at.Y + dy);
    SetConsoleCursorPosition(out, at);
}

void ClearWindow(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    const COORD top{0, info.srWindow.Top};
    const DWORD n = static_cast<DWORD>(info.dwSize.X) *
                    static_cast<DWORD>(info.srWindow.Bottom - info.srWindow.Top + 1);
    DWORD done = 0;
    FillConsoleOutputCharacterA(out, ' ', n, top, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, n, top, &done);
    SetConsoleCursorPosition(out, top);
}

void WriteText(HANDLE out, std::string_view text) {
    if (text.empty()) return;
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void AppendUtf8(std::string &out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The keys that carry no character, as a terminal sends them.
const char *KeySequence(WORD key) {
    switch (key) {
        case VK_UP:
            return "\033[A";
        case VK_DOWN:
            return "\033[B";
        case VK_RIGHT:
            return "\033[C";
        case VK_LEFT:
            return "\033[D";
        case VK_HOME:
            return "\033[H";
        case VK_END:
            return "\033[F";
        case VK_DELETE:
            return "\033[3~";
        default:
            return nullptr;
    }
}

}  // namespace

bool WinConsole_IsConsole(bool output) {
    DWORD mode = 0;
    return GetConsoleMode(Std(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE), &mode) != 0;
}

bool WinConsole_KeysMode(bool on) {
    const HANDLE in = Std(STD_INPUT_HANDLE);
    if (!on) return SetConsoleMode(in, saved_input_mode) != 0;
    if (!GetConsoleMode(in, &saved_input_mode)) return false;
    // Ctrl-C stays the console's: it still reaches the signal handler.
    const DWORD keys =
        (saved_input_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
        ENABLE_PROCESSED_INPUT;
    return SetConsoleMode(in, keys) != 0;
}

int WinConsole_Columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(Std(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.dwSize.X;
}

bool WinConsole_ReadKeys(std::string &keys) {
    const HANDLE in = Std(STD_INPUT_HANDLE);
    for (;;) {
        // Wine's console on a Unix terminal reads the terminal only for a
        // wait on the handle: counting the records alone never sees a key.
        if (WaitForSingleObject(in, 0) != WAIT_OBJECT_0) return true;
        DWORD waiting = 0;
        if (!GetNumberOfConsoleInputEvents(in, &waiting)) return false;
        if (waiting == 0) return true;
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (!ReadConsoleInputW(in, records, 64, &got)) return false;
        for (DWORD i = 0; i < got; i++) {
            const KEY_EVENT_RECORD &k = records[i].Event.KeyEvent;
            if (records[i].EventType != KEY_EVENT || !k.bKeyDown) continue;
            const unsigned c = k.uChar.UnicodeChar;
            for (WORD r = 0; r < (k.wRepeatCount > 0 ? k.wRepeatCount : 1); r++) {
                if (c == 0) {
                    if (const char *sequence = KeySequence(k.wVirtualKeyCode)) keys += sequence;
                } else if (c >= 0xd800 && c < 0xdc00 && i + 1 < got) {
                    // A character beyond the first plane comes in two halves.
                    const unsigned low = records[i + 1].Event.KeyEvent.uChar.UnicodeChar;
                    AppendUtf8(keys, 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00));
                    i++;
                    break;
                } else {
                    AppendUtf8(keys, c);
                }
            }
        }
    }
}

void WinConsole_Emit(std::string_view text) {
    std::fflush(stdout);
    const HANDLE out = Std(STD_OUTPUT_HANDLE);
    size_t i = 0;
    while (i < text.size()) {
        const size_t escape = text.find('\033', i);
        WriteText(out, text.substr(i, escape == std::string_view::npos ? escape : escape - i));
        if (escape == std::string_view::npos) return;
        // ESC [ digits letter: the editor's own few sequences.
        size_t end = escape + 1;
        if (end < text.size() && text[end] == '[') end++;
        int count = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            count = count * 10 + (text[end++] - '0');
        if (end >= text.size()) return;
        const int n = count > 0 ? count : 1;
        switch (text[end]) {
            case 'K':
                ClearToEnd(out);
                break;
            case 'A':
                MoveCursor(out, 0, -n);
                break;
            case 'D':
                MoveCursor(out, -n, 0);
                break;
            case 'C':
                MoveCursor(out, n, 0);
                break;
            case 'J':
                ClearWindow(out);
                break;
            default:  // H: the cursor home goes with J
                break;
        }
        i = end + 1;
    }
}

}  // namespace orlath
#endif
