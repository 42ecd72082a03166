// The Windows console of a windowed program. Windows gives a GUI-subsystem
// program no console, and started from a command prompt no standard handles
// either, so without this its messages would go nowhere and it would read
// nothing. Handles that a parent redirected are left as they are.
//
// Console lines, and pipes that cannot be peeked (wine hands a Unix pipe over
// as one that fails PeekNamedPipe), are read on a thread of their own: a
// blocking read there keeps the frame loop, and with it the sound, running
// while a person types, and the console's own line editing and history work
// as in any console program.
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
    const ULONGLONG until = GetTickCount64() + kKeepWindowMs;
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        // A line read still pending on the reader's thread takes the keys
        // itself: its line, once entered, counts as the key.
        if (reader != nullptr && reader->state.load(std::memory_order_acquire) != kReading) break;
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

}  // namespace orlath
#endif
