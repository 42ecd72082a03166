// Ctrl-C, SIGTERM, SIGHUP (the terminal closed) and SIGPIPE (standard
// output a closed pipe) end the run through the normal shut-down, which
// finishes a render's file: the frame loop sees the signal at its next turn,
// the command queue before its next command, and every wait in the engine
// gives up within a few tens of milliseconds. A second signal ends the
// process at once, for the case where the shut-down itself hangs; but not a
// second SIGPIPE, which every later line printed to the closed pipe raises.
#include <csignal>

#include "engine.h"

namespace orlath {

namespace {

volatile std::sig_atomic_t caught;
#if !defined(_WIN32)
// SIGHUP and SIGPIPE as the engine found them: a run started with them
// ignored (nohup) keeps them ignored, and gets them back so.
struct sigaction hup_before, pipe_before;
#endif

extern "C" void OnSignal(int number) {
    if (caught == 0) caught = number;
}

}  // namespace

void Host_CatchSignals() {
    caught = 0;
#if defined(_WIN32)
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read or wait returns at once with EINTR.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, nullptr, &hup_before);
    if (hup_before.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    action.sa_flags = 0;
    sigaction(SIGPIPE, nullptr, &pipe_before);
    if (pipe_before.sa_handler != SIG_IGN) sigaction(SIGPIPE, &action, nullptr);
#endif
}

void Host_ReleaseSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#if !defined(_WIN32)
    sigaction(SIGHUP, &hup_before, nullptr);
    sigaction(SIGPIPE, &pipe_before, nullptr);
#endif
}

int Host_Interrupted() {
    return caught;
}

}  // namespace orlath
