// Starts the launcher (copied beside this program, with the probe engine as
// its orlath.dll) the way a shell or a shortcut would, and compares what the
// engine received and the process's exit code with what was sent.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct LaunchCase {
    const char *name;
    std::string command_line;  // as the parent passes it, program name first
    bool use_show_window;
    WORD show_window;
    // The child's exit code is a DWORD, so this compares with it directly. A code cut to 16 bits
    // would turn the 70000 case into 4464.
    unsigned long result;  // what the engine returns
    // Starts at the first argument: the blanks after the program name are gone, while those inside
    // and at the end stay.
    std::string engine_cmdline;
    int engine_show_mode;
};

// A file that cannot be opened reads as an empty string. That never equals an expected record,
// which holds at least the show mode and two flags.
std::string ReadFile(const std::string &path) {
    std::string out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Keeps the trailing separator, so file names can be appended directly: C:\t\run.exe gives C:\t\.
std::string Here() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

}  // namespace

int main() {
    const std::string dir = Here();
    const std::string program = dir + "Drevhold.exe";
    const std::string record = dir + "probe_record.txt";

    const std::vector<LaunchCase> cases = {
        {"plain name, console-style arguments", "Drevhold.exe +set s_khz 22 +exec demo.cfg", false,
         0, 0, "+set s_khz 22 +exec demo.cfg", SW_SHOWDEFAULT},
        {"quoted name with spaces, blanks kept inside and at the end",
         "\"C:\\Program Files\\Drevhold\\Drevhold.exe\"   +map  \"base one\"  ", true,
         SW_SHOWMINNOACTIVE, 3, "+map  \"base one\"  ", SW_SHOWMINNOACTIVE},
        {"quoted name alone", "\"Drevhold.exe\"", true, SW_SHOWMAXIMIZED, 70000, "",
         SW_SHOWMAXIMIZED},
        {"tabs and spaces after the name", "Drevhold.exe \t \t-x", true, SW_HIDE, 255, "-x",
         SW_HIDE},
        {"path name without quotes", "C:\\Games\\Drevhold.exe +connect 10.0.0.1:27910", false, 0, 1,
         "+connect 10.0.0.1:27910", SW_SHOWDEFAULT},
    };

    int failures = 0;
    for (const LaunchCase &c : cases) {
        char value[32];
        std::snprintf(value, sizeof value, "%lu", c.result);
        // Set in this process's own environment, which the child inherits because CreateProcessA
        // gets a null environment block.
        SetEnvironmentVariableA("DREVHOLD_PROBE_RECORD", record.c_str());
        SetEnvironmentVariableA("DREVHOLD_PROBE_RESULT", value);
        // Without this, a launch that wrote nothing could pass on the record of the case before
        // it.
        DeleteFileA(record.c_str());

        STARTUPINFOA si{};
        si.cb = sizeof si;
        // With the flag clear, Windows ignores wShowWindow, and those cases expect SW_SHOWDEFAULT.
        if (c.use_show_window) {
            si.dwFlags = STARTF_USESHOWWINDOW;
            si.wShowWindow = c.show_window;
        }
        PROCESS_INFORMATION pi{};
        // CreateProcessA takes a non-const pointer, so it gets a writable, terminated copy.
        std::vector<char> cmd(c.command_line.begin(), c.command_line.end());
        cmd.push_back('\0');
        // The program path is passed separately, so the name inside the command line is only text:
        // C:\Games\Drevhold.exe still starts the copy in dir.
        if (!CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            dir.c_str(), &si, &pi)) {
            std::printf("FAIL %s: cannot start %s (error %lu)\n", c.name, program.c_str(),
                        GetLastError());
            failures++;
            continue;
        }
        WaitForSingleObject(pi.hProcess, 60000);
        DWORD exit_code = 0;
        GetExitCodeProcess(pi.hProcess, &exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);

        // The two ones are the probe's flags for instance being the program's module handle and
        // prev_instance being null. The first case expects "10\n1\n1\n+set s_khz 22 +exec
        // demo.cfg".
        std::string expected = std::to_string(c.engine_show_mode) + "\n1\n1\n" + c.engine_cmdline;
        std::string got = ReadFile(record);
        bool ok = got == expected && exit_code == c.result;
        if (!ok) {
            std::printf(
                "FAIL %s:\n  expected record [%s], exit code %lu\n  got record      [%s], exit "
                "code %lu\n",
                c.name, expected.c_str(), c.result, got.c_str(), exit_code);
            failures++;
        } else {
            std::printf("ok   %s\n", c.name);
        }
    }
    DeleteFileA(record.c_str());
    return failures == 0 ? 0 : 1;
}
