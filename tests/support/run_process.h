// Runs a program as a child process for integration tests: arguments passed
// as they are, console input from a string, standard output and error
// captured apart. Every child is started by StartChild; those of Run and
// Session die with the test process, and Run ends its child by its PID when
// it overruns its time limit, so that a hung program fails its test instead
// of holding the whole run until CTest's own limit. POSIX only, header only
// (integration tests link no support library but the fake engine).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace testproc {

struct Result {
    int exit_code = -1;      // -1: did not exit normally
    bool timed_out = false;  // killed at Run's time limit
    std::string out;
    std::string err;
};

// A fresh directory under the system's temporary directory, removed with
// the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tonewell-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// How StartChild sets a child up between fork and exec.
struct ChildSetup {
    std::string in = "/dev/null";                   // standard input from this file,
    int in_fd = -1;                                 // or from this descriptor when set
    std::string out, err;                           // standard output and error into these files
    bool append_err = false;                        // err added to rather than emptied first
    std::filesystem::path cwd;                      // empty: the test's own
    const std::vector<std::string> *env = nullptr;  // null: the test's own environment
    // Killed when the test process goes, so that a test that aborts (a
    // sanitizer's report, a timeout) leaves no server or recorder behind.
    bool die_with_parent = false;
    void (*in_child)() = nullptr;  // last before the exec (a resource limit, say)
};

// Starts args[0] with args; returns its PID, or -1. Between fork and exec
// the child makes only calls that are safe there.
inline pid_t StartChild(const std::vector<std::string> &args, const ChildSetup &setup) {
    std::vector<char *> argv, envp;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (setup.env != nullptr) {
        for (const auto &e : *setup.env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (setup.die_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The request came too late if the parent was gone already.
        if (getppid() != parent) _exit(125);
    }
    // Close-on-exec, like the descriptors a caller passes: the program gets
    // its three standard streams (dup2 clears the flag) and nothing else of
    // ours, so a pipe's write end never keeps its own input open.
    const int in = setup.in_fd >= 0 ? setup.in_fd : open(setup.in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(setup.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err =
        open(setup.err.c_str(),
             O_WRONLY | O_CREAT | O_CLOEXEC | (setup.append_err ? O_APPEND : O_TRUNC), 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    if (setup.in_child != nullptr) setup.in_child();
    if (setup.env != nullptr) {
        execve(argv[0], argv.data(), envp.data());
    } else {
        execv(argv[0], argv.data());
    }
    _exit(127);
}

// Waits at most timeout for a child of ours to exit; true when it has, with
// its status in *status when given. True as well, *status left as it was,
// for a PID that is not (or no longer) ours to wait for.
inline bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, int *status = nullptr) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int s = 0;
        const pid_t done = waitpid(pid, &s, WNOHANG);
        if (done == pid) {
            if (status != nullptr) *status = s;
            return true;
        }
        if (done < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        // Short programs are reaped at once; long ones are not polled hard.
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(10)) pause *= 2;
    }
}

// Longer than any one program of a test takes on a loaded machine, shorter
// than CTest's limit for the whole test, so that the test itself reports
// which program hung.
constexpr std::chrono::milliseconds kRunTimeLimit{120000};

// in_child, when given, runs in the child just before the program starts
// (to set a resource limit, say). A child still running at the time limit
// is killed by its PID: exit_code -1, timed_out set, and a line saying so at
// the end of err.
inline Result Run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &input = "", const std::filesystem::path &cwd = {},
                  void (*in_child)() = nullptr,
                  std::chrono::milliseconds time_limit = kRunTimeLimit) {
    TempDir io;
    const auto in = io / "stdin", out = io / "stdout", err = io / "stderr";
    WriteAll(in, input);

    Result r;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildSetup setup;
    setup.in = in.string();
    setup.out = out.string();
    setup.err = err.string();
    setup.cwd = cwd;
    setup.die_with_parent = true;
    setup.in_child = in_child;
    const pid_t pid = StartChild(argv, setup);
    if (pid < 0) return r;
    int status = -1;  // not an exit status: stays so if the child was never reaped
    if (!WaitChild(pid, time_limit, &status)) {
        kill(pid, SIGKILL);
        WaitChild(pid, std::chrono::seconds(10));
        r.timed_out = true;
    } else if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    }
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    if (r.timed_out) {
        r.err += "testproc::Run: " + program + " still ran after " +
                 std::to_string(time_limit.count()) + " ms; killed\n";
    }
    return r;
}

// A program left running while the test goes on: its console input a pipe
// the test writes lines into (so it runs until told to quit), its output in
// files, its environment given whole. It dies with the test process; the
// object ends it by its PID if it still runs.
class Session {
public:
    Session() = default;
    ~Session() {
        CloseInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait(std::chrono::milliseconds(5000));
        }
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool Start(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env, const std::filesystem::path &cwd = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildSetup setup;
        setup.in_fd = fds[0];
        setup.out = (io_ / "stdout").string();
        setup.err = (io_ / "stderr").string();
        setup.cwd = cwd;
        setup.env = &env;
        setup.die_with_parent = true;
        pid_ = StartChild(argv, setup);
        close(fds[0]);
        if (pid_ < 0) {
            close(fds[1]);
            return false;
        }
        input_ = fds[1];
        return true;
    }
    // Writes text to its console input.
    bool Send(const std::string &text) {
        size_t done = 0;
        while (input_ >= 0 && done < text.size()) {
            const ssize_t n = write(input_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return done == text.size();
    }
    void CloseInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // Whether it is still running.
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        Reaped(status);
        return false;
    }
    // Waits at most timeout for it to exit; its exit code, or -1 when it did
    // not exit normally (or not in time).
    int Wait(std::chrono::milliseconds timeout) {
        int status = -1;  // not an exit status: stays so if the child was reaped elsewhere
        if (pid_ > 0 && WaitChild(pid_, timeout, &status)) Reaped(status);
        return pid_ > 0 ? -1 : exit_code_;
    }
    std::string Out() const { return ReadAll(io_ / "stdout"); }
    // -1 once it has exited and been reaped.
    pid_t pid() const { return pid_; }
    std::string Err() const { return ReadAll(io_ / "stderr"); }

private:
    void Reaped(int status) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }

    TempDir io_;
    pid_t pid_ = -1;
    int input_ = -1;
    int exit_code_ = -1;
};

}  // namespace testproc
