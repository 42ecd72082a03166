// Starts the game (console_runner.exe GAME.exe REPORT) with no standard handles,
// as the desktop or a command prompt starts a windowed program, and checks
// that it finds a console: the one it was started from, or one of its own
// when there is none, which stays after a failed start until a key. This program types into that
// console, reads back what the game printed there and checks the exit code. Exits 0 when every case
// passed, and writes what failed to REPORT: its own console comes and goes,
// so its standard output is no place for it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failures;
std::FILE *report;

void Check(bool ok, const char *what, const std::string &detail = "") {
    if (ok) return;
    failures++;
    std::fprintf(report, "FAIL: %s\n%s\n", what, detail.c_str());
    std::fflush(report);
}

// Types text into the console this program is attached to, Enter as '\r'.
bool Type(const char *text) {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (const char *c = text; *c != '\0' && ok; c++) {
        INPUT_RECORD keys[2] = {};
        for (int i = 0; i < 2; i++) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            keys[i].Event.KeyEvent.wVirtualKeyCode = *c == '\r' ? VK_RETURN : 0;
            keys[i].Event.KeyEvent.uChar.AsciiChar = *c;
        }
        DWORD written = 0;
        ok = WriteConsoleInputA(in, keys, 2, &written) && written == 2;
    }
    CloseHandle(in);
    return ok;
}

// The text of the attached console's screen buffer, one line a row with the
// blanks at the ends of rows cut.
std::string Screen() {
    HANDLE out =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "(no CONOUT$)";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::string text;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        const SHORT width = info.dwSize.X;
        std::string row(static_cast<size_t>(width), ' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; y++) {
            DWORD got = 0;
            ReadConsoleOutputCharacterA(out, row.data(), static_cast<DWORD>(width), COORD{0, y},
                                        &got);
            std::string line = row.substr(0, got);
            line.erase(line.find_last_not_of(' ') + 1);
            text += line + "\n";
        }
    }
    CloseHandle(out);
    return text;
}

// Starts the game with null standard handles; creation flags decide whether
// it shares this program's console.
bool Start(const std::string &game, const std::string &args, DWORD flags, PROCESS_INFORMATION &pi) {
    std::string line = "\"" + game + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &si, &pi);
}

DWORD Finish(PROCESS_INFORMATION &pi) {
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 0xDEAD);
        WaitForSingleObject(pi.hProcess, 10000);
    }
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

bool Has(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

// Waits up to 30 s for text to appear on the screen; returns the screen.
std::string AwaitOnScreen(const char *text, bool &seen) {
    std::string screen;
    for (int i = 0; i < 600 && !(seen = Has(screen = Screen(), text)); i++) Sleep(50);
    return screen;
}

// Started from a console: the game prints into it and reads it with the
// line editor of a terminal: Tab completes, and a render shows its progress
// above the prompt.
void FromAConsole(const std::string &game) {
    if (Screen() == "(no CONOUT$)" && !AllocConsole()) {
        Check(false, "from a console: this program could not get a console to start from");
        return;
    }
    PROCESS_INFORMATION pi{};
    if (!Start(game, "+set snd_render console.wav +set snd_render_speed 1", 0, pi)) {
        Check(false, "from a console: the game did not start");
        return;
    }
    bool seen = false;
    // The prompt: a row that starts with "]" (its blank is cut).
    std::string screen = AwaitOnScreen("\n]", seen);
    Check(seen && Has(screen, "Sound sampling rate:"), "from a console: no start-up text or prompt",
          screen);
    Check(Type("echo typed at the console\r"), "from a console: typing failed");
    screen = AwaitOnScreen("\ntyped at the console\n", seen);
    Check(seen, "from a console: no output of the typed command", screen);
    screen = AwaitOnScreen("rendering: ", seen);
    Check(seen, "from a console: no progress line while rendering", screen);
    Type("cvarl\t");
    // Screen() cuts the blank that follows the completed name.
    screen = AwaitOnScreen("] cvarlist\n", seen);
    Check(seen, "from a console: Tab did not complete cvarl to cvarlist", screen);
    Type("\rquit 9\r");
    const DWORD code = Finish(pi);
    screen = Screen();
    Check(code == 9, "from a console: the typed quit 9 did not end the game",
          "exit code " + std::to_string(code) + "\n" + screen);
    Check(Has(screen, " settings\n") && Has(screen, "Rendered "),
          "from a console: the completed command did not run, or the render did not end", screen);
    FreeConsole();
}

// Started from a console, a run that fails ends at once: the console is the
// person's, and stays theirs.
void FailedStartFromAConsole(const std::string &game) {
    if (Screen() == "(no CONOUT$)" && !AllocConsole()) {
        Check(false, "failed start from a console: no console to start from");
        return;
    }
    PROCESS_INFORMATION pi{};
    if (!Start(game, "+set snd_driver nosuch", 0, pi)) {
        Check(false, "failed start from a console: the game did not start");
        return;
    }
    const DWORD code = Finish(pi);
    const std::string screen = Screen();
    Check(code == 4 && Has(screen, "snd_driver \"nosuch\"") && !Has(screen, "Press a key"),
          "failed start from a console: want exit code 4, the reason and no wait for a key",
          "exit code " + std::to_string(code) + "\n" + screen);
}

// Whether a console this program opens for itself takes text. Wine without
// a display opens one that does not (writes fail with "operation aborted").
bool NewConsolesWork() {
    FreeConsole();
    bool works = false;
    if (AllocConsole()) {
        HANDLE out =
            CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD written = 0;
        works = out != INVALID_HANDLE_VALUE && WriteConsoleA(out, "x", 1, &written, nullptr) &&
                written == 1;
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        FreeConsole();
    }
    return works;
}

// Started with no console and nothing to run: a console of its own, with
// the prompt, waiting for what the person types.
void FromTheDesktop(const std::string &game) {
    if (!NewConsolesWork()) {
        std::fprintf(report,
                     "skipped: from the desktop: a console opened here takes no text (wine "
                     "without a display)\n");
        return;
    }
    PROCESS_INFORMATION pi{};
    if (!Start(game, "+set snd_driver dummy", DETACHED_PROCESS, pi)) {
        Check(false, "from the desktop: the game did not start");
        return;
    }
    bool attached = false;
    for (int i = 0; i < 600 && !attached; i++) {
        attached = AttachConsole(pi.dwProcessId) != 0;
        if (!attached) Sleep(50);
    }
    std::string screen;
    Check(attached, "from the desktop: the game opened no console of its own");
    if (attached) {
        bool prompt = false;
        screen = AwaitOnScreen("\n]", prompt);
        Check(Has(screen, "Sound sampling rate:") && prompt,
              "from the desktop: no start-up text or no prompt in its console", screen);
        Check(Type("quit 4\r"), "from the desktop: typing failed");
        // An exit code that is not 0 keeps the window until a key.
        bool kept = false;
        screen = AwaitOnScreen("Press a key", kept);
        Check(kept, "from the desktop: the window did not wait after exit code 4", screen);
        Type("x");
    }
    const DWORD code = Finish(pi);
    Check(code == 4, "from the desktop: the typed quit 4 did not end the game",
          "exit code " + std::to_string(code) + "\n" + screen);
    FreeConsole();
}

// Started from the desktop with no audio device: the game's own console
// window stays after the failed start, until a key is pressed, so that the
// player reads why. Wine without a display gives it a window that shows
// nothing, but the wait is there all the same.
void FailedStartFromTheDesktop(const std::string &game, bool consoles_work) {
    PROCESS_INFORMATION pi{};
    if (!Start(game, "+set snd_driver nosuch", DETACHED_PROCESS, pi)) {
        Check(false, "failed start from the desktop: the game did not start");
        return;
    }
    // The failed start takes a second or two; the window then waits 30 s.
    Check(WaitForSingleObject(pi.hProcess, 15000) == WAIT_TIMEOUT,
          "failed start from the desktop: the game's window went without waiting for a key");
    std::string screen;
    if (AttachConsole(pi.dwProcessId)) {
        screen = Screen();
        Type("x");
    }
    const DWORD code = Finish(pi);
    Check(code == 4, "failed start from the desktop: want exit code 4",
          "exit code " + std::to_string(code) + "\n" + screen);
    if (consoles_work)
        Check(Has(screen, "snd_driver \"nosuch\"") && Has(screen, "Press a key"),
              "failed start from the desktop: no reason or no request for a key", screen);
    FreeConsole();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || (report = std::fopen(argv[2], "w")) == nullptr) {
        std::printf("usage: console_runner GAME.exe REPORT\n");
        return 2;
    }
    FailedStartFromAConsole(argv[1]);
    FromAConsole(argv[1]);
    FromTheDesktop(argv[1]);
    FailedStartFromTheDesktop(argv[1], NewConsolesWork());
    std::fprintf(report, "%s\n",
                 failures == 0 ? "all console cases passed" : "console cases failed");
    std::fclose(report);
    return failures == 0 ? 0 : 1;
}
