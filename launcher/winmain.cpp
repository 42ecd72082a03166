// The game's Windows entry. The engine owns everything from the first
// instruction on, so the four values arrive exactly as the C runtime's
// start-up produced them and the engine's result becomes the exit code.
#include <windows.h>

#include "orlath.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR cmdline, int show_mode) {
    return OrlathMain(instance, prev_instance, cmdline, show_mode);
}
