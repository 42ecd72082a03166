// Stands in for the engine library under the name orlath.dll: it writes
// down the four values the launcher handed over and returns the exit code
// the test asked for, so the test sees both ends of the call.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "orlath.h"

extern "C" int OrlathMain(void *instance, void *prev_instance, char *cmdline, int show_mode) {
    const char *record = std::getenv("DREVHOLD_PROBE_RECORD");
    const char *result = std::getenv("DREVHOLD_PROBE_RESULT");
    if (record == nullptr || result == nullptr) return -1;

    std::FILE *f = std::fopen(record, "wb");
    if (f == nullptr) return -2;
    // The command line goes last so that any byte in it survives unparsed.
    std::fprintf(f, "%d\n%d\n%d\n", show_mode,
                 instance == static_cast<void *>(GetModuleHandleA(nullptr)) ? 1 : 0,
                 prev_instance == nullptr ? 1 : 0);
    std::fputs(cmdline != nullptr ? cmdline : "(null)", f);
    std::fclose(f);
    return static_cast<int>(std::strtol(result, nullptr, 10));
}
