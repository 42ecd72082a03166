// Ctrl-C, SIGTERM, SIGHUP (the terminal closed) and SIGPIPE (standard
// output a closed pipe) end the run through the normal shut-down, which
// finishes a render's file: the frame loop sees the signal at its next turn,
// the command queue before its next command, and every wait in the engine
// gives up within a few tens of milliseconds. A second signal ends the
// process at once, for the case where the shut-down itself hangs; but not a
// second SIGPIPE, which every later line printed to the closed pipe raises.
//
// Whatever ends the process at once (that second signal, Ctrl-\, SIGUSR1,
// SIGALRM, a crash) first puts the terminal back in the mode it was found
// in, then takes its default action, so the shell sees the signal as the
// cause. Ctrl-Z leaves the terminal as found while the game is stopped,
// and the game takes its own mode again when continued.
#include <csignal>

#include "engine.h"

#if !defined(_WIN32)
#include <pthread.h>

#include <cerrno>
#endif

namespace orlath {

namespace {

volatile std::sig_atomic_t caught;

#if defined(_WIN32)
extern "C" void OnSignal(int number) {
    if (caught == 0) caught = number;
}
#else
// Each signal's action as the engine found it, given back at the end: a
// run started with SIGHUP or SIGPIPE ignored (nohup) keeps them ignored, and
// gets them back so.
struct sigaction found[NSIG];
bool taken[NSIG];
struct sigaction stop_action;

// Signals whose default action ends the process. They are taken only where
// that default is in force: one ignored, or handled by someone before us (a
// sanitizer's fault handler), stays so.
constexpr int kFatal[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                          SIGXFSZ, SIGSYS,  SIGABRT, SIGBUS,  SIGFPE,    SIGILL,  SIGSEGV};

// Raised again with the default action, it is delivered as the handler
// returns (a fault is met again), and ends the process as it would have.
void EndNow(int number) {
    Terminal_RestoreMode(true);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    raise(number);
}

extern "C" void OnEndingSignal(int number) {
    if (caught == 0) {
        caught = number;
        return;
    }
    if (number != SIGPIPE) EndNow(number);
}

extern "C" void OnFatalSignal(int number) {
    EndNow(number);
}

extern "C" void OnStop(int) {
    const int saved = errno;
    Terminal_RestoreMode(false);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stopped here until continued
    sigaction(SIGTSTP, &stop_action, nullptr);
    // Also where the stop never happened: the kernel drops it for a
    // process group no shell controls.
    Terminal_ResumeMode();
    errno = saved;
}

extern "C" void OnContinue(int) {
    const int saved = errno;
    Terminal_ResumeMode();
    errno = saved;
}

void Take(int number, void (*handler)(int), int flags, bool only_default) {
    if (sigaction(number, nullptr, &found[number]) != 0) return;
    if (only_default && found[number].sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (sigaction(number, &action, nullptr) == 0) taken[number] = true;
}
#endif

}  // namespace

void Host_CatchSignals() {
    caught = 0;
#if defined(_WIN32)
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    // No SA_RESTART: a blocking read or wait returns at once with EINTR.
    Take(SIGINT, OnEndingSignal, 0, false);
    Take(SIGTERM, OnEndingSignal, 0, false);
    Take(SIGHUP, OnEndingSignal, 0, true);
    Take(SIGPIPE, OnEndingSignal, 0, true);
    for (int number : kFatal) Take(number, OnFatalSignal, 0, true);
    // A stop and the continue after it interrupt nothing.
    Take(SIGTSTP, OnStop, SA_RESTART, true);
    Take(SIGCONT, OnContinue, SA_RESTART, true);
    sigaction(SIGTSTP, nullptr, &stop_action);
#endif
}

void Host_ReleaseSignals() {
#if defined(_WIN32)
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#else
    for (int number = 1; number < NSIG; number++) {
        if (!taken[number]) continue;
        sigaction(number, &found[number], nullptr);
        taken[number] = false;
    }
#endif
}

int Host_Interrupted() {
    return caught;
}

}  // namespace orlath
