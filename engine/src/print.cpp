// Printing to the console: everything goes to stdout through the terminal's
// writer, flushed at once, so that a pipe or a test sees each line as it
// happens.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine.h"

namespace orlath {

namespace {

void VPrint(const char *fmt, va_list ap) {
    char small[1024];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        Terminal_Write(std::string_view(small, static_cast<size_t>(n)));
    } else {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
        Terminal_Write(text);
    }
    va_end(again);
}

}  // namespace

void Print_Init() {
    Cvar_Get("developer", "0", 0);
}

void Com_Printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VPrint(fmt, ap);
    va_end(ap);
}

void Com_DevPrintf(const char *fmt, ...) {
    if (Cvar_Int("developer") == 0) return;
    va_list ap;
    va_start(ap, fmt);
    VPrint(fmt, ap);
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

}  // namespace orlath
