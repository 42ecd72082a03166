// A stand-in for libpulse whose pa_context_connect (or, with
// TONEWELL_SHIM_HANG_IN=stream, pa_stream_connect_playback) never returns
// once a file named by TONEWELL_SHIM_HANG_FLAG exists, as a server
// connection caught in a deadlock never does: the test of a device open that
// is stuck for good. SDL connects a stream with its device's lock held, so
// a stream that hangs holds SDL's audio with it. Preloaded into the game, it carries the real
// library's soname, so SDL's own load of "libpulse.so.0" finds it, and needs the real library by
// its full path (pulse_real_stub), in which every other name is found. Before the flag exists it
// only passes the call on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORTED __attribute__((visibility("default")))

static int (*real_connect)(void *context, const char *server, int flags, const void *api);
static int (*real_stream_connect)(void *stream, const char *device, const void *attr, int flags,
                                  const void *volume, void *sync_stream);

__attribute__((constructor)) static void FindReal(void) {
    void *real = dlopen(TONEWELL_REAL_PULSE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (real == NULL) return;
    real_connect =
        (int (*)(void *, const char *, int, const void *))dlsym(real, "pa_context_connect");
    real_stream_connect = (int (*)(void *, const char *, const void *, int, const void *,
                                   void *))dlsym(real, "pa_stream_connect_playback");
}

// Never returns once the flag exists, if `call` is the one to hang in.
static void HangIfAsked(const char *call) {
    const char *flag = getenv("TONEWELL_SHIM_HANG_FLAG");
    const char *in = getenv("TONEWELL_SHIM_HANG_IN");
    if (strcmp(in != NULL ? in : "connect", call) != 0) return;
    if (flag != NULL && access(flag, F_OK) == 0) {
        for (;;) pause();
    }
}

EXPORTED int pa_context_connect(void *context, const char *server, int flags, const void *api) {
    HangIfAsked("connect");
    return real_connect(context, server, flags, api);
}

EXPORTED int pa_stream_connect_playback(void *stream, const char *device, const void *attr,
                                        int flags, const void *volume, void *sync_stream) {
    HangIfAsked("stream");
    return real_stream_connect(stream, device, attr, flags, volume, sync_stream);
}
