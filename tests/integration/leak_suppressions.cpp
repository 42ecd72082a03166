// Leaks that are SDL's own, not ours, kept out of the sanitizer build's
// leak report (the sanitizer runtime looks these functions up at start and
// at exit; other builds never call them).
//
// SDL 3.2's SDL_GetHint copies each value it returns into a per-thread
// table that is freed only when an SDL thread ends. Its pulseaudio driver
// reads hints on libpulse's own thread, which SDL did not create, so each
// device that driver announces leaves one small table behind. The frame
// that names it sits below SDL's allocator, which the fast unwinder cannot
// walk past (SDL is built without frame pointers), so allocation stacks are
// taken the slow way in this program.
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char *__lsan_default_suppressions() {
    return "leak:SDL_GetPersistentString\n";
}
