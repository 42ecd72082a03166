// The game run by a person at a terminal: a pseudo-terminal whose far end is
// the game's controlling terminal, with the game in the foreground job as a
// shell starts it. A small "shell" process leads the terminal's session and
// waits for the game; the game's process group is its own, so that Ctrl-Z
// stops it (a stop signal to a group with no parent in its session is
// dropped by the kernel). POSIX only, header only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testproc {

class PtyGame {
public:
    // term null: TERM unset. columns: the terminal's width.
    PtyGame(const std::vector<std::string> &args, const char *term = "xterm", int columns = 80) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const std::string terminal = ptsname(master_);
        tcgetattr(master_, &found_);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char **e = environ; *e != nullptr; e++)
            if (std::string(*e).rfind("TERM=", 0) != 0) env_text.push_back(*e);
        if (term != nullptr) env_text.push_back(std::string("TERM=") + term);
        std::vector<char *> envp;
        for (auto &e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        int report[2];
        if (pipe(report) != 0) return;
        shell_ = fork();
        if (shell_ == 0) {
            close(report[0]);
            close(master_);
            setsid();
            const int fd = open(terminal.c_str(), O_RDWR);  // the session's terminal
            const pid_t game = fork();
            if (game == 0) {
                close(report[1]);
                setpgid(0, 0);
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(fd, getpid());
                signal(SIGTTOU, SIG_DFL);
                dup2(fd, 0);
                dup2(fd, 1);
                dup2(fd, 2);
                if (fd > 2) close(fd);
                const rlimit no_core{0, 0};  // Ctrl-\ and the like dump no core here
                setrlimit(RLIMIT_CORE, &no_core);
                execve(argv[0], argv.data(), envp.data());
                _exit(127);
            }
            setpgid(game, game);
            tcsetpgrp(fd, game);
            (void)!write(report[1], &game, sizeof game);
            int status = 0;
            while (waitpid(game, &status, 0) < 0 && errno == EINTR) {
            }
            (void)!write(report[1], &status, sizeof status);
            _exit(0);
        }
        close(report[1]);
        report_ = report[0];
        if (read(report_, &game_, sizeof game_) != static_cast<ssize_t>(sizeof game_)) game_ = -1;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~PtyGame() {
        if (game_ > 0 && !ended_) kill(game_, SIGKILL);
        if (shell_ > 0) waitpid(shell_, nullptr, 0);
        if (report_ >= 0) close(report_);
        if (master_ >= 0) close(master_);
    }
    PtyGame(const PtyGame &) = delete;
    PtyGame &operator=(const PtyGame &) = delete;

    bool started() const { return game_ > 0; }
    pid_t pid() const { return game_; }
    // The mode the terminal had before the game started.
    const termios &found() const { return found_; }
    termios Mode() const {
        termios mode{};
        tcgetattr(master_, &mode);
        return mode;
    }
    bool Raw() const { return (Mode().c_lflag & (ICANON | ECHO)) == 0; }

    // Everything the terminal was sent, and where the last match ended.
    const std::string &seen() const { return seen_; }
    std::string Unmatched() const { return seen_.substr(at_); }

    // Reads what the terminal shows until text appears after the last match
    // (or 20 s pass).
    bool Next(const std::string &text) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen_.find(text, at_) == std::string::npos &&
               std::chrono::steady_clock::now() < give_up)
            if (!Drain(100)) break;
        const size_t found = seen_.find(text, at_);
        if (found == std::string::npos) return false;
        at_ = found + text.size();
        return true;
    }

    // Types keys, reading the screen meanwhile: a long paste would otherwise
    // fill both directions of the terminal and stop both ends.
    bool Type(const std::string &keys) {
        size_t done = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done < keys.size() && std::chrono::steady_clock::now() < give_up) {
            const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                Drain(10);
            }
        }
        return done == keys.size();
    }

    // Reads whatever the terminal shows within the time; false once the far
    // end is gone.
    bool Drain(int msec) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, msec) <= 0) return true;
        char buf[65536];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, static_cast<size_t>(n));
        return n > 0 || (n < 0 && errno == EAGAIN);
    }

    // The game's state letter from /proc: 'T' while stopped.
    char State() const {
        std::ifstream stat("/proc/" + std::to_string(game_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
    }
    bool AwaitState(char state) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (State() != state && std::chrono::steady_clock::now() < give_up) Drain(10);
        return State() == state;
    }

    // Waits until the signal no longer waits for the game: a handler runs.
    bool AwaitTaken(int sig) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const unsigned long long bit = 1ull << (sig - 1);
        while (std::chrono::steady_clock::now() < give_up) {
            std::ifstream status("/proc/" + std::to_string(game_) + "/status");
            std::string line;
            unsigned long long pending = 0;
            while (std::getline(status, line))
                if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                    pending |= std::stoull(line.substr(7), nullptr, 16);
            if ((pending & bit) == 0) return true;
        }
        return false;
    }

    // The game's CPU time so far (user and system), in seconds.
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(game_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; fields >> field && i <= 15; i++)
            if (i == 14 || i == 15) ticks += std::stoull(field);
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // The game's wait status once it ended (reading the screen meanwhile), or
    // -1 when it did not end within 20 s.
    int Wait() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended_ && std::chrono::steady_clock::now() < give_up) {
            pollfd p{report_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                ended_ =
                    read(report_, &status_, sizeof status_) == static_cast<ssize_t>(sizeof status_);
                if (!ended_) break;
            }
            Drain(0);
        }
        while (Drain(0) && Readable()) {
        }
        return ended_ ? status_ : -1;
    }

private:
    bool Readable() const {
        pollfd p{master_, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }

    int master_ = -1;
    int report_ = -1;
    pid_t shell_ = -1;
    pid_t game_ = -1;
    bool ended_ = false;
    int status_ = 0;
    termios found_{};
    std::string seen_;
    size_t at_ = 0;
};

}  // namespace testproc
