// Runs a program as a child process for integration tests: arguments passed
// as they are, console input from a string, standard output and error
// captured apart. POSIX only, header only (integration tests link no support
// library but the fake engine).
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
    int exit_code = -1;  // -1: did not exit normally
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
    std::string in = "/dev/null";                   // standard input from this file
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
    const int in = open(setup.in.c_str(), O_RDONLY);
    const int out = open(setup.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        open(setup.err.c_str(), O_WRONLY | O_CREAT | (setup.append_err ? O_APPEND : O_TRUNC), 0644);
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

// in_child, when given, runs in the child just before the program starts
// (to set a resource limit, say).
inline Result Run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &input = "", const std::filesystem::path &cwd = {},
                  void (*in_child)() = nullptr) {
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
    setup.in_child = in_child;
    const pid_t pid = StartChild(argv, setup);
    if (pid < 0) return r;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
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
        if (pipe(fds) != 0) return false;
        std::vector<char *> argv, envp;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        const std::string out = (io_ / "stdout").string(), err = (io_ / "stderr").string();
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(125);
            const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fo < 0 || fe < 0) _exit(126);
            dup2(fds[0], 0);
            dup2(fo, 1);
            dup2(fe, 2);
            close(fds[0]);
            close(fds[1]);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(fds[0]);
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
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
