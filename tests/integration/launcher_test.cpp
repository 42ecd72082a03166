// The game's executable hands its command line and show mode to the engine
// and exits with the engine's result. The engine shows what it received when
// "developer" is on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/run_process.h"

namespace {

// No device is needed to see what the engine was given.
const std::vector<std::string> kQuiet = {"+set", "s_initsound", "0"};

std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.begin(), kQuiet.begin(), kQuiet.end());
    return args;
}

TEST(Launcher, EngineReceivesCommandLineAndShowMode) {
    const auto r = testproc::Run(
        DREVHOLD_PROGRAM,
        With({"+set", "developer", "1", "+echo", "two  words", "", "+echo", "plain", "+quit"}));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Arguments joined with single blanks; those holding blanks (or
    // nothing) come quoted, so the engine splits them back the same way.
    EXPECT_NE(
        r.out.find("command line: +set s_initsound 0 +set developer 1 +echo \"two  words\" \"\" "
                   "+echo plain +quit\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("show mode 10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("previous instance null,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OrlathMain: instance null"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntwo  words \nplain\n"), std::string::npos) << r.out;
}

TEST(Launcher, ExitCodeIsTheEngineResult) {
    for (int code : {0, 1, 3, 42, 255}) {
        const auto r = testproc::Run(DREVHOLD_PROGRAM, With({"+quit", std::to_string(code)}));
        EXPECT_EQ(r.exit_code, code) << r.out << r.err;
    }
}

// The launcher with its console input held open on a pipe: it waits for
// console lines when the signal comes.
struct Signalled {
    int exit_code = -1;  // -1: it did not exit by itself in time
    std::string out;
};

Signalled RunUntilSignal(int signal_number, const std::vector<std::string> &args) {
    testproc::TempDir io;
    const auto out_path = io / "stdout";
    int input[2];
    if (pipe(input) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        close(input[1]);
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> argv = {const_cast<char *>(DREVHOLD_PROGRAM)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(DREVHOLD_PROGRAM, argv.data());
        _exit(127);
    }
    close(input[0]);
    // A console line shows that the frame loop runs and reads the input. It
    // runs a few frames in, so that a render has been driven past its first
    // frame (which the device need not have mixed yet) when the signal comes.
    const std::string ready = "wait 3\necho ready\n";
    Signalled r;
    if (write(input[1], ready.data(), ready.size()) == static_cast<ssize_t>(ready.size())) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (testproc::ReadAll(out_path).find("\nready\n") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, signal_number);
    }
    // Promptly: well within the time a person would wait before killing it.
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    }
    close(input[1]);
    r.out = testproc::ReadAll(out_path);
    return r;
}

TEST(Launcher, SignalEndsTheRunCleanlyWhileItWaitsForInput) {
    testproc::TempDir dir;
    const std::string wav = (dir / "out.wav").string();
    struct Case {
        int signal;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {SIGINT, {"+set", "snd_driver", "dummy"}},
        {SIGTERM, {"+set", "snd_driver", "dummy"}},
        {SIGINT, {"+set", "snd_render", wav}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " " + c.args[1]);
        const Signalled r = RunUntilSignal(c.signal, c.args);
        EXPECT_EQ(r.exit_code, 128 + c.signal) << r.out;
        // The backend shut down and the device closed before the exit.
        const std::string caught =
            "Caught signal " + std::to_string(c.signal) + "; shutting down\n";
        const size_t at = r.out.find(caught);
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t closing = r.out.find("Closing SDL audio device...\n", at);
        ASSERT_NE(closing, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("SDL audio device shut down.\n", closing), std::string::npos) << r.out;
        if (c.args[1] == "snd_render") {
            EXPECT_NE(r.out.find("Rendered "), std::string::npos) << r.out;
        }
    }
}

}  // namespace
