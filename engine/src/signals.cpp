// Ctrl-C and SIGTERM end the run through the normal shut-down: the frame loop
// sees the signal at its next turn, and every wait in the engine gives up
// within a few tens of milliseconds. A second signal ends the process at
// once, for the case where the shut-down itself hangs.
#include <csignal>

#include "engine.h"

namespace orlath {

namespace {

volatile std::sig_atomic_t caught;

extern "C" void OnSignal(int number) {
    caught = number;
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
#endif
}

void Host_ReleaseSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

int Host_Interrupted() {
    return caught;
}

}  // namespace orlath
