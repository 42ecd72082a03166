// A stand-in for libpipewire that can make one pw_stream_dequeue_buffer fail,
// as a graph cycle without a free buffer does, for the test of SDL's native
// PipeWire driver. It carries the real library's soname and needs the real
// library by its full path: loaded by its path before SDL starts its audio,
// it is the object SDL's own load of "libpipewire-0.3.so.0" finds (and the
// server's client modules, which need libpipewire, find it too). A name
// looked up in it that it does not define is found in the real library
// behind it; dequeue alone is ours.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>

#define EXPORTED __attribute__((visibility("default")))

static void *(*real_dequeue)(void *stream);
static atomic_int dequeue_calls;
static atomic_int fail_at = -1;
static atomic_int failures;

__attribute__((constructor)) static void FindReal(void) {
    void *real = dlopen(TONEWELL_REAL_PIPEWIRE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (real != NULL) real_dequeue = (void *(*)(void *))dlsym(real, "pw_stream_dequeue_buffer");
}

EXPORTED void *pw_stream_dequeue_buffer(void *stream) {
    const int call = atomic_fetch_add(&dequeue_calls, 1);
    if (call == atomic_load(&fail_at)) {
        atomic_fetch_add(&failures, 1);
        return NULL;
    }
    return real_dequeue(stream);
}

// The test's controls: whether the real library is behind it, the calls so
// far, failing the next one, and the failures made.
EXPORTED int tonewell_shim_ready(void) {
    return real_dequeue != NULL;
}
EXPORTED int tonewell_shim_dequeue_calls(void) {
    return atomic_load(&dequeue_calls);
}
EXPORTED void tonewell_shim_fail_next_dequeue(void) {
    atomic_store(&fail_at, atomic_load(&dequeue_calls));
}
EXPORTED int tonewell_shim_failures(void) {
    return atomic_load(&failures);
}
