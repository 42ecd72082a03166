// Printing to the console: everything goes to stdout, flushed at once, so
// that a pipe or a test sees each line as it happens.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "render.h"

namespace orlath {

namespace {

void VPrint(const char *prefix, const char *fmt, va_list ap) {
    Render_ClearProgress();
    if (prefix != nullptr) std::fputs(prefix, stdout);
    std::vfprintf(stdout, fmt, ap);
    std::fflush(stdout);
}

}  // namespace

void Print_Init() {
    Cvar_Get("developer", "0", 0);
}

void Com_Printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VPrint(nullptr, fmt, ap);
    va_end(ap);
}

void Com_DevPrintf(const char *fmt, ...) {
    if (Cvar_Int("developer") == 0) return;
    va_list ap;
    va_start(ap, fmt);
    VPrint(nullptr, fmt, ap);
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
