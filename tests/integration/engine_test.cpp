// The engine stand-in run as the game runs it: through Drevhold, with a base
// directory of its own, settings and scripts on the command line and console
// lines on standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/run_process.h"

namespace fs = std::filesystem;

namespace {

class Engine : public ::testing::Test {
protected:
    testproc::TempDir dir;

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        fs::create_directories(dir / "base/sound");
    }

    void Write(const std::string &rel, const std::string &text) {
        fs::create_directories((dir.path() / rel).parent_path());
        testproc::WriteAll(dir.path() / rel, text);
    }

    // Drevhold with basedir set to the test's directory and the dummy driver,
    // so nothing depends on the machine's sound hardware.
    testproc::Result Run(std::vector<std::string> args, const std::string &input = "") {
        std::vector<std::string> all = {"+set", "basedir",    dir.path().string(),
                                        "+set", "snd_driver", "dummy"};
        all.insert(all.end(), args.begin(), args.end());
        return testproc::Run(DREVHOLD_PROGRAM, all, input, dir.path());
    }
};

// Positions of each text in out, in the order given; fails if one is
// missing or out of order.
void ExpectInOrder(const std::string &out, const std::vector<std::string> &texts) {
    size_t at = 0;
    for (const auto &t : texts) {
        size_t found = out.find(t, at);
        ASSERT_NE(found, std::string::npos) << "\"" << t << "\" missing or out of order in:\n"
                                            << out;
        at = found + t.size();
    }
}

TEST_F(Engine, FileSystemServesOnlyFilesBelowTheGameDirectory) {
    Write("base/sound/a.wav", "12345");
    Write("base/sound/..a.wav", "123");
    Write("secret.txt", "secret");
    const std::string absolute = (dir.path() / "base/sound/a.wav").string();

    struct Case {
        std::string path;
        const char *answer;  // what fsload prints after the quoted path
        bool refused;
    };
    const std::vector<Case> cases = {
        {"sound/a.wav", ": 5 bytes", false},
        {"sound/..a.wav", ": 3 bytes", false},  // a name, not a climb
        {"./sound/a.wav", ": 5 bytes", false},
        {"sound/missing.wav", ": not found", false},
        {"sound", ": not found", false},  // a directory is not a file
        {"../secret.txt", ": not found", true},
        {"sound/../../secret.txt", ": not found", true},
        {"sound/..", ": not found", true},
        {absolute, ": not found", true},
        {"sound\\a.wav", ": not found", true},
        {"C:/secret.txt", ": not found", true},
        {"c:secret.txt", ": not found", true},
    };
    std::string input;
    for (const auto &c : cases) input += "fsload \"" + c.path + "\"\n";

    for (int developer : {1, 0}) {
        const auto r = Run({"+set", "developer", std::to_string(developer)}, input);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const auto &c : cases) {
            const std::string quoted = "\"" + c.path + "\"";
            EXPECT_NE(r.out.find(quoted + c.answer + "\n"), std::string::npos) << c.path << "\n"
                                                                               << r.out;
            // Refusals are a developer's diagnostic, not a console message.
            const bool said =
                r.out.find("FS_LoadFile: refused " + quoted + "\n") != std::string::npos;
            EXPECT_EQ(said, c.refused && developer == 1) << c.path << "\n" << r.out;
        }
    }
}

TEST_F(Engine, CommandLineSettingsComeBeforeStartAndTheRestInOrder) {
    Write("base/order.cfg", "echo from script\ns_khz\n");
    const auto r = Run({"+exec", "order.cfg", "+set", "s_khz", "22", "+echo", "after"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The setting given after +exec still reached the backend's start.
    ExpectInOrder(r.out,
                  {"------- Sound initialization -------\n", "Sound sampling rate: 22050\n",
                   "execing order.cfg\n", "from script\n", "\"s_khz\" is \"22\"\n", "after\n"});
}

TEST_F(Engine, ConsoleInputRunsAfterTheCommandLineUntilQuit) {
    Write("base/wait.cfg", "status\nwait 5\nstatus\n");
    const std::string input =
        "s_volume\n"
        "echo \"a; b\"; echo c // a comment\n"
        "exec wait.cfg\n"
        "wait\n"
        "status\n"
        "set name first\n"
        "name\n"
        "name second\n"
        "name\n"
        "nosuchcommand\n"
        "quit 4\n"
        "echo never\n";
    const auto r = Run({"+echo", "from the command line", "+s_volume", "0.25"}, input);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    // Lines run in order; a wait holds back everything queued after it,
    // script lines included, for that many frames of 10 ms.
    ExpectInOrder(r.out, {"from the command line\n", "\"s_volume\" is \"0.25\"\n", "a; b\nc\n",
                          "execing wait.cfg\n", "time 0 ms", "time 50 ms", "time 60 ms",
                          "\"name\" is \"first\"\n", "\"name\" is \"second\"\n",
                          "Unknown command \"nosuchcommand\"\n"});
    EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning:"), std::string::npos) << r.out;
}

TEST_F(Engine, MissingBackendEndsWithAMessageAndNonzeroResult) {
    // The engine and launcher alone, without the backend beside them.
    fs::copy_file(DREVHOLD_PROGRAM, dir / "Drevhold");
    fs::copy_file(ORLATH_LIBRARY, dir / fs::path(ORLATH_LIBRARY).filename().string());
    const auto r = testproc::Run((dir / "Drevhold").string(), {"+quit", "0"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Couldn't load the sound backend " + (dir / "libtonewell.so").string()),
              std::string::npos)
        << r.out;
}

uint32_t LE(const std::string &s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

TEST_F(Engine, RenderingWritesTheDeviceStreamToAWavFile) {
    struct Case {
        const char *khz;
        uint32_t rate;
    };
    // SDL's disk device runs at the larger of its own rate, 44100 Hz, and
    // the one asked for; the file carries the rate the data came at.
    for (const Case c : {Case{"44", 44100}, Case{"22", 44100}, Case{"48", 44100}}) {
        SCOPED_TRACE(c.khz);
        const fs::path wav = dir / (std::string("out") + c.khz + ".wav");
        const auto r = Run({"+set", "snd_render", wav.string(), "+set", "s_khz", c.khz,
                            "+soundinfo", "+wait", "30", "+quit"});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("SDL3 audio driver: 'disk'."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" Hz to " + wav.string() + "\n"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(wav.string() + ".tmp"));
        // Not a terminal: no progress line, and SDL's greeting for its disk
        // driver stays hidden.
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("disk i/o audio driver"), std::string::npos) << r.err;

        const std::string data = testproc::ReadAll(wav);
        ASSERT_GE(data.size(), 44u);
        EXPECT_EQ(data.substr(0, 4), "RIFF");
        EXPECT_EQ(LE(data, 4, 4), data.size() - 8);
        EXPECT_EQ(data.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(LE(data, 16, 4), 16u);
        EXPECT_EQ(LE(data, 20, 2), 1u);  // integer PCM
        EXPECT_EQ(LE(data, 22, 2), 2u);  // stereo
        EXPECT_EQ(LE(data, 24, 4), c.rate);
        EXPECT_EQ(LE(data, 28, 4), c.rate * 4);
        EXPECT_EQ(LE(data, 32, 2), 4u);
        EXPECT_EQ(LE(data, 34, 2), 16u);
        EXPECT_EQ(data.substr(36, 4), "data");
        EXPECT_EQ(LE(data, 40, 4), data.size() - 44);
        EXPECT_EQ((data.size() - 44) % 4, 0u);
        // A third of a second ran: the device consumed something.
        EXPECT_GT(data.size() - 44, 0u);
    }
}

// The left channel of a 16-bit stereo WAV written by a render.
struct Rendered {
    uint32_t rate = 0;
    std::vector<int16_t> left;
};
Rendered ReadRender(const fs::path &wav) {
    const std::string data = testproc::ReadAll(wav);
    Rendered r;
    if (data.size() < 44) return r;
    r.rate = LE(data, 24, 4);
    for (size_t at = 44; at + 4 <= data.size(); at += 4)
        r.left.push_back(static_cast<int16_t>(LE(data, at, 2)));
    return r;
}

// Rising zero crossings per second over [from, to) seconds.
double ToneFrequency(const Rendered &r, double from, double to) {
    const size_t a = static_cast<size_t>(from * r.rate), b = static_cast<size_t>(to * r.rate);
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = a + 1; i < b && i < r.left.size(); i++) {
        if (r.left[i - 1] < 0 && r.left[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            crossings++;
        }
    }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(r.rate) / double(last - first) : 0;
}

double LoudestIn(const Rendered &r, double from, double to) {
    int peak = 0;
    for (size_t i = static_cast<size_t>(from * r.rate);
         i < static_cast<size_t>(to * r.rate) && i < r.left.size(); i++)
        peak = std::max(peak, std::abs(static_cast<int>(r.left[i])));
    return peak;
}

TEST_F(Engine, RenderAt22kHzKeepsTheToneAndTheLengthAndLogsTheCommands) {
    const fs::path wav = dir / "tone.wav";
    const auto r = Run({"+set", "snd_render", wav.string(), "+set", "s_khz", "22", "+set",
                        "s_testsound", "1", "+wait", "100", "+quit"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Rendered out = ReadRender(wav);
    ASSERT_EQ(out.rate, 44100u);
    // 100 frames of 10 ms, rounded up to the device's next buffer and
    // behind the sound the device played before the first frame ran.
    const double seconds = static_cast<double>(out.left.size()) / out.rate;
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 1.1);
    EXPECT_NEAR(ToneFrequency(out, 0.3, 0.9), 351.0, 2.0);
    EXPECT_NE(r.out.find("Rendered 1.0"), std::string::npos) << r.out;

    // The event log, printed and beside the WAV: each command at the sample
    // frame the device had reached.
    const std::string log = testproc::ReadAll(dir / "tone.events.txt");
    ExpectInOrder(log, {"wait 100\n", "quit\n"});
    EXPECT_NE(r.out.find(log), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Event log written to " + (dir / "tone.events.txt").string() + "\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Engine, RestartDuringARenderKeepsWhatCameBefore) {
    const fs::path wav = dir / "restart.wav";
    const auto r = Run({"+set", "snd_render", wav.string(), "+set", "s_testsound", "1", "+wait",
                        "50", "+snd_restart", "+wait", "50", "+quit"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Rendered out = ReadRender(wav);
    ASSERT_EQ(out.rate, 44100u);
    EXPECT_GE(static_cast<double>(out.left.size()) / out.rate, 1.0);
    // The tone before the restart is still at the start of the file, and
    // the tone after it follows.
    EXPECT_GT(LoudestIn(out, 0.2, 0.45), 19000);
    EXPECT_GT(LoudestIn(out, 0.8, 0.95), 19000);
}

TEST_F(Engine, FailuresEndWithTheirExitCodeAndSayWhatFailed) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::string missing = (dir / "base/missing.cfg").string();
    const std::string unwritable = (dir / "no/such/dir/out.wav").string();
    const std::vector<Case> cases = {
        {"quit with a word", {"+quit", "abc"}, 2, "quit: \"abc\" is not an exit code (0..255)\n"},
        {"quit out of range", {"+quit", "256"}, 2, "quit: \"256\" is not an exit code"},
        {"script on the command line missing",
         {"+exec", "missing.cfg", "+echo", "never"},
         3,
         "couldn't exec missing.cfg: neither " + missing + " nor missing.cfg exists\n"},
        {"unknown driver",
         {"+set", "snd_driver", "nosuch", "+echo", "never"},
         4,
         "The sound backend did not start with snd_driver \"nosuch\"; use +set snd_render "
         "FILE.wav or +set snd_driver dummy\nSDL's audio drivers: "},
        {"render path not writable",
         {"+set", "snd_render", unwritable, "+echo", "never"},
         5,
         "Can't write the render to " + unwritable + ": "},
        {"nothing rendered",
         {"+set", "snd_render", (dir / "empty.wav").string(), "+quit"},
         5,
         "Nothing was rendered to " + (dir / "empty.wav").string() + "\n"},
        // Started on the dummy driver, then broken: the run goes on.
        {"restart that fails",
         {"+snd_driver", "nosuch", "+snd_restart", "+echo", "went on"},
         4,
         "snd_driver \"nosuch\"; use +set snd_render FILE.wav or +set snd_driver dummy\n"
         "SDL's audio drivers: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out;
        // An unknown driver is told apart from one that failed: SDL's own
        // list follows, with the drivers every build has.
        if (c.exit_code == 4) {
            EXPECT_NE(r.out.find(", disk, dummy\n"), std::string::npos) << r.out;
        }
        if (c.args.back() == "went on") {
            EXPECT_NE(r.out.find("went on\n"), std::string::npos) << r.out;
        }
    }
}

TEST_F(Engine, HelpDescribesEveryCommandAndCvarlistEverySetting) {
    const auto r = Run({"+help", "+cvarlist", "+cmdlist", "+set", "s_volum", "1", "+set",
                        "s_volume", "0.75", "+quit"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Every command cmdlist names has a line of its own in help.
    const size_t listed = r.out.find(" commands\n");
    ASSERT_NE(listed, std::string::npos) << r.out;
    std::vector<std::string> names;
    {
        size_t end = r.out.rfind('\n', listed);
        size_t start = r.out.find("settings\n") + 9;
        std::string block = r.out.substr(start, end - start);
        for (size_t at = 0; at < block.size();) {
            size_t nl = block.find('\n', at);
            names.push_back(block.substr(at, nl - at));
            at = nl == std::string::npos ? block.size() : nl + 1;
        }
    }
    ASSERT_GT(names.size(), 30u) << r.out;
    for (const std::string &name : names) {
        const size_t line = r.out.find("\n  " + name);
        ASSERT_NE(line, std::string::npos) << name << "\n" << r.out;
        const char after = r.out[line + 3 + name.size()];
        EXPECT_TRUE(after == ' ' || after == ':') << name << " has no description\n" << r.out;
    }
    // Backend settings with default, range and meaning (every +set ran before
    // the start); the stand-in's too.
    EXPECT_NE(r.out.find("* s_volume \"0.75\" (default \"0.5\", 0..2): volume of sound effects\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  snd_render_speed \"10\" (default \"10\", 1..20): "), std::string::npos)
        << r.out;
    // A setting nobody knows is made, and said to be made.
    EXPECT_NE(r.out.find("set: \"s_volum\" is no known setting; made a new one\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\"s_volume\" is no known setting"), std::string::npos) << r.out;
}

TEST_F(Engine, DeveloperShowsEachPathTriedAndTheCdAudioCalls) {
    for (int developer : {0, 1}) {
        SCOPED_TRACE(developer);
        const auto r = Run({"+set", "developer", std::to_string(developer), "+play", "nosuch",
                            "+music", "7", "+quit"});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const bool path = r.out.find("FS_LoadFile: " + (dir / "base/sound/nosuch.wav").string() +
                                     ": not found\n") != std::string::npos;
        const bool track = r.out.find("FS_LoadFile: " + (dir / "base/music/Track07.ogg").string() +
                                      ": not found\n") != std::string::npos;
        const bool cd = r.out.find("CD audio: play track 7 (looping)\n") != std::string::npos;
        EXPECT_EQ(path, developer == 1) << r.out;
        EXPECT_EQ(track, developer == 1) << r.out;
        EXPECT_EQ(cd, developer == 1) << r.out;
    }
}

// A person at a terminal: the console prompts, edits and recalls lines, and
// a render shows its progress line. Output that is not a terminal shows
// neither (the other tests).
TEST_F(Engine, TerminalGetsAPromptWithHistoryAndTheRenderProgress) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string wav = (dir / "typed.wav").string();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = open(terminal.c_str(), O_RDWR);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(DREVHOLD_PROGRAM, DREVHOLD_PROGRAM, "+set", "basedir", dir.path().c_str(), "+set",
              "snd_render", wav.c_str(), "+set", "snd_render_speed", "1", nullptr);
        _exit(127);
    }
    std::string seen;
    auto count = [&](const std::string &text) {
        int n = 0;
        for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1))
            n++;
        return n;
    };
    // Reads what the terminal shows until text appears so many times (or
    // 20 s pass).
    auto read_until = [&](const std::string &text, int times = 1) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count(text) < times && std::chrono::steady_clock::now() < give_up) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        return count(text) >= times;
    };
    auto type = [&](const std::string &keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    EXPECT_TRUE(read_until("] ")) << seen;
    // Quoted words, so that what the terminal echoes of the typed line
    // differs from what the command prints.
    type("echo \"typed\" \"once\"\n");
    EXPECT_TRUE(read_until("typed once\r\n")) << seen;
    // The up arrow brings the last line back.
    type("\033[A\n");
    EXPECT_TRUE(read_until("typed once\r\n", 2)) << seen;
    EXPECT_TRUE(read_until("\rrendering: ")) << seen;
    type("quit 3\n");
    read_until("Rendered ");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << seen;
}

TEST_F(Engine, InputEndingWithoutQuitEndsTheRun) {
    const auto r = Run({"+set", "s_initsound", "0"}, "echo last line without an end");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("last line without an end\n"), std::string::npos) << r.out;
}

}  // namespace
