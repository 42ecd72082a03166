// The test helpers' child processes: a hung program fails its test within
// Run's time limit, a Session's program sees the end of its input, and no
// child outlives a test process that dies.
#include "support/run_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Whether a PID names a live process: gone, or a zombie no one reaped yet, is not.
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(TestProcess, RunEndsAProgramThatOverrunsItsTimeLimit) {
    const auto start = std::chrono::steady_clock::now();
    const auto r =
        testproc::Run("/bin/sh", {"-c", "echo $$; exec sleep 600"}, "", {}, nullptr, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_NE(r.err.find("still ran after 300 ms; killed"), std::string::npos) << r.err;
    const pid_t pid = static_cast<pid_t>(std::stoi(r.out));
    EXPECT_FALSE(Alive(pid));

    const auto quick = testproc::Run("/bin/sh", {"-c", "exit 3"});
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_code, 3);
}

TEST(TestProcess, SessionProgramSeesItsInputEndAndExits) {
    testproc::Session cat;
    const std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    ASSERT_TRUE(cat.Start("/bin/cat", {}, env));
    ASSERT_TRUE(cat.Send("one\ntwo\n"));
    cat.CloseInput();
    // A copy of the pipe's write end in the child would keep cat reading.
    EXPECT_EQ(cat.Wait(10s), 0);
    EXPECT_EQ(cat.Out(), "one\ntwo\n");
}

// A test process that dies (a sanitizer's abort, CTest's kill) takes its
// children along: each way of starting one, from a stand-in for the test.
TEST(TestProcess, ChildrenDieWithTheTestProcess) {
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "Session" : "Run");
        testproc::TempDir dir;
        const std::string pid_file = (dir / "pid").string();
        const std::vector<std::string> args{"-c", "echo $$ > " + pid_file + "; exec sleep 600"};
        const pid_t test = fork();
        ASSERT_GE(test, 0);
        if (test == 0) {
            if (session) {
                testproc::Session s;
                const std::vector<std::string> env{"PATH=/usr/bin:/bin"};
                if (s.Start("/bin/sh", args, env)) s.Wait(600s);
            } else {
                testproc::Run("/bin/sh", args);
            }
            _exit(0);
        }
        pid_t child = 0;
        for (int i = 0; i < 1000 && child == 0; i++) {
            std::ifstream in(pid_file);
            if (!(in >> child)) child = 0;
            if (child == 0) std::this_thread::sleep_for(10ms);
        }
        kill(test, SIGKILL);
        waitpid(test, nullptr, 0);
        ASSERT_GT(child, 0) << "the child never started";
        EXPECT_TRUE(GoneWithin(child, 5s));
        if (Alive(child)) kill(child, SIGKILL);
    }
}

}  // namespace
