// The game's entry on Linux: it gathers the four values the Windows entry is
// given (image base, no previous instance, the command line after the program
// name, the default show mode) and hands them to the engine.
#include <string>

#include "orlath.h"

extern "C" char __executable_start;  // first byte of this program's image, from the linker

int main(int argc, char **argv) {
    std::string cmdline;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (i > 1) cmdline += ' ';
        if (arg.empty() || arg.find_first_of(" \t") != std::string::npos)
            cmdline += '"' + arg + '"';
        else
            cmdline += arg;
    }
    return OrlathMain(&__executable_start, nullptr, cmdline.data(), 10);
}
