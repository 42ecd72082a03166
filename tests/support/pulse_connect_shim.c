// A stand-in for libpulse whose pa_context_connect never returns once a
// file named by TONEWELL_SHIM_HANG_FLAG exists, as a server connection
// caught in a deadlock never does: the test of a device open that is stuck
// for good. Preloaded into the game, it carries the real library's soname,
// so SDL's own load of "libpulse.so.0" finds it, and needs the real library
// by its full path (pulse_real_stub), in which every other name is found.
// Before the flag exists it only passes the call on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

static int (*real_connect)(void *context, const char *server, int flags, const void *api);

__attribute__((constructor)) static void FindReal(void) {
    void *real = dlopen(TONEWELL_REAL_PULSE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (real != NULL)
        real_connect =
            (int (*)(void *, const char *, int, const void *))dlsym(real, "pa_context_connect");
}

EXPORTED int pa_context_connect(void *context, const char *server, int flags, const void *api) {
    const char *flag = getenv("TONEWELL_SHIM_HANG_FLAG");
    if (flag != NULL && access(flag, F_OK) == 0) {
        for (;;) pause();
    }
    return real_connect(context, server, flags, api);
}
