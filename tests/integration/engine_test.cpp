// The engine stand-in run as the game runs it: through Drevhold, with a base
// directory of its own, settings and scripts on the command line and console
// lines on standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "support/pty_game.h"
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
                            "+music", "7", "+wait", "20", "+snd_restart", "+wait", "20", "+quit"});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const bool path = r.out.find("FS_LoadFile: " + (dir / "base/sound/nosuch.wav").string() +
                                     ": not found\n") != std::string::npos;
        const bool track = r.out.find("FS_LoadFile: " + (dir / "base/music/Track07.ogg").string() +
                                      ": not found\n") != std::string::npos;
        const bool cd = r.out.find("CD audio: play track 7 (looping)\n") != std::string::npos;
        EXPECT_EQ(path, developer == 1) << r.out;
        EXPECT_EQ(track, developer == 1) << r.out;
        EXPECT_EQ(cd, developer == 1) << r.out;
        // Every start's first frame finds the device already running.
        if (developer == 1)
            ExpectInOrder(r.out, {"Sound sampling rate: ", "SDL_Update: overflow\n",
                                  "Sound sampling rate: ", "SDL_Update: overflow\n"});
        else
            EXPECT_EQ(r.out.find("overflow"), std::string::npos) << r.out;
    }
}

// A person at a terminal: the console prompts, edits, recalls and completes
// on every line, draws the prompt again below output with what was typed
// kept, and shows a render's progress on a line of its own. Output that is
// not a terminal shows none of it (the other tests).
TEST_F(Engine, TerminalEditsEveryLineAndKeepsThePromptBelowOutput) {
    const std::string wav = (dir / "typed.wav").string();
    testproc::PtyGame game({DREVHOLD_PROGRAM, "+set", "basedir", dir.path().string(), "+set",
                            "snd_render", wav, "+set", "snd_render_speed", "1"});
    ASSERT_TRUE(game.started());
    auto next = [&](const std::string &text) { return game.Next(text); };
    auto type = [&](const std::string &keys) { ASSERT_TRUE(game.Type(keys)); };
    const std::string &seen = game.seen();
    EXPECT_TRUE(next("] ")) << seen;
    // Quoted words, so that the typed line differs from what the command
    // prints. The typed line stays, and the output starts on a line below.
    type("echo \"typed\" \"once\"\n");
    EXPECT_TRUE(next("] echo \"typed\" \"once\"\r\ntyped once\r\n")) << seen;
    // The prompt comes back after the output.
    EXPECT_TRUE(next("] ")) << game.Unmatched();
    // The second line: the up arrow brings the first back.
    type("\033[A\n");
    EXPECT_TRUE(next("typed once\r\n")) << game.Unmatched();
    EXPECT_TRUE(game.Raw()) << "the terminal went back to line mode";
    // The third line: edited in the middle.
    type("echo \"edited\" \"lne\"\033[D\033[D\033[Di\n");
    EXPECT_TRUE(next("edited line\r\n")) << game.Unmatched();
    // Half a line typed: the progress line is drawn above it and the
    // prompt again with the text, never the two mixed.
    EXPECT_TRUE(next("] ")) << game.Unmatched();
    type("ech");
    EXPECT_TRUE(next("rendering: ")) << game.Unmatched();
    EXPECT_TRUE(next("\r\n\r] ech")) << game.Unmatched();
    // Completion: a single match completes, several are listed and the
    // typed text is kept.
    type("\025cvarl\t");
    EXPECT_TRUE(next("] cvarlist ")) << game.Unmatched();
    type("\n");
    EXPECT_TRUE(next(" settings\r\n")) << game.Unmatched();
    type("snd_re\t");
    EXPECT_TRUE(next("snd_render  snd_render_speed  snd_restart\r\n")) << game.Unmatched();
    EXPECT_TRUE(next("] snd_re")) << game.Unmatched();
    type("\025quit 3\n");
    next("Rendered ");
    const int status = game.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << seen;
}

// What a person does at the terminal, in order; each step waits for the
// one before.
struct TerminalStep {
    enum Kind { kKeys, kPause, kSignal, kTaken, kShows, kStopped, kContinue, kRaw, kCooked } kind;
    std::string text;  // keys typed, or text the screen must show next
    int number = 0;    // milliseconds, or a signal (sent, or taken by a handler)
};
TerminalStep Keys(std::string keys) {
    return {TerminalStep::kKeys, std::move(keys)};
}
TerminalStep Pause(int msec) {
    return {TerminalStep::kPause, "", msec};
}
TerminalStep Send(int sig) {
    return {TerminalStep::kSignal, "", sig};
}
TerminalStep Shows(std::string text) {
    return {TerminalStep::kShows, std::move(text)};
}
const TerminalStep kStopped{TerminalStep::kStopped, ""}, kContinue{TerminalStep::kContinue, ""},
    kRaw{TerminalStep::kRaw, ""}, kCooked{TerminalStep::kCooked, ""};

std::string Repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += text;
    return out;
}

// Every way a person leaves the game, stops it or types at it leaves the
// terminal in the mode it was found in, and each shows what it must on the
// screen. A terminal that cannot move the cursor gets plain lines; wide
// characters take two columns; an escape sequence cut off does not swallow
// the next key; a line has a limit.
TEST_F(Engine, TerminalIsLeftAsFoundOnEveryWayOutAndEveryKeyShowsRight) {
    constexpr size_t kLineLimit = 1 << 20;
    const std::string half = "echo half";
    struct Case {
        const char *name;
        std::vector<TerminalStep> steps;
        int killed_by = 0;  // the signal the game must end by, else it exits 0
        const char *term = "xterm";
        int columns = 80;
        std::vector<std::string> args = {};
        bool plain = false;  // not one control sequence may reach the terminal
    };
    const std::vector<TerminalStep> typing = {Shows("] "), Keys(half), Shows("] " + half)};
    auto after_typing = [&](std::vector<TerminalStep> more) {
        std::vector<TerminalStep> all = typing;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The second signal comes while the first one's shut-down runs: the game
    // is stopped (SIGSTOP) as soon as the first is taken, before the frame
    // loop sees it, the second sent, and the game continued.
    auto twice = [&](int first, TerminalStep second) {
        return after_typing({Send(first),
                             {TerminalStep::kTaken, "", first},
                             Send(SIGSTOP),
                             kStopped,
                             second,
                             kContinue});
    };
    const std::string wide = "日本語";
    const std::vector<Case> cases = {
        {"Ctrl-\\ (SIGQUIT)", after_typing({Keys("\x1c")}), SIGQUIT},
        {"SIGUSR1", after_typing({Send(SIGUSR1)}), SIGUSR1},
        {"SIGALRM", after_typing({Send(SIGALRM)}), SIGALRM},
        {"a second Ctrl-C", twice(SIGINT, Keys("\x03")), SIGINT},
        {"a second SIGTERM", twice(SIGTERM, Send(SIGTERM)), SIGTERM},
        // Stopped in cooked mode; continued, raw again with the line drawn anew.
        {"Ctrl-Z and fg",
         after_typing({Keys("\x1a"), kStopped, kCooked, kContinue, Shows("] " + half), kRaw,
                       Keys(" way\r"), Shows("half way\r\n"), Keys("quit\r")})},
        {"TERM=dumb",
         {Keys("echo plain\n"), Shows("\r\nplain\r\n"), kCooked, Keys("quit\n")},
         0,
         "dumb",
         80,
         {},
         true},
        {"TERM unset",
         {Keys("echo plain\n"), Shows("\r\nplain\r\n"), kCooked, Keys("quit\n")},
         0,
         nullptr,
         80,
         {},
         true},
        {"TERM without an entry",
         {Keys("echo plain\n"), Shows("\r\nplain\r\n"), kCooked, Keys("quit\n")},
         0,
         "no-such-terminal",
         80,
         {},
         true},
        {"wide characters take two columns",
         {Shows("] "), Keys("echo " + wide), Shows("] echo " + wide + "\033[K"), Keys("\033[D"),
          Shows("] echo " + wide + "\033[K\033[2D"), Keys("x\r"), Shows("日本x語\r\n"),
          // 30 of them at 40 columns: the line scrolls, the cursor's end in view.
          Keys("echo " + Repeat("漢", 30)), Shows("\r] " + Repeat("漢", 18) + "\033[K"), Keys("\r"),
          Shows(Repeat("漢", 30) + "\r\n"), Keys("quit\r")},
         0,
         "xterm",
         40},
        {"a lone ESC does not swallow Enter",
         {Shows("] "), Keys("echo lone\033"), Pause(500), Keys("\r"), Shows("\r\nlone\r\n"),
          Keys("quit\r")}},
        {"a cut-off ESC [ does not swallow the next key",
         {Shows("] "), Keys("echo cut\033["), Pause(500), Keys("x\r"), Shows("\r\ncutx\r\n"),
          Keys("quit\r")}},
        {"a cut-off ESC O does not swallow the next key",
         {Shows("] "), Keys("echo ss\033O"), Pause(500), Keys("3\r"), Shows("\r\nss3\r\n"),
          Keys("quit\r")}},
        {"Alt-Left is skipped whole",
         {Shows("] "), Keys("echo al\033\033[Dt\r"), Shows("\r\nalt\r\n"), Keys("quit\r")}},
        {"a word typed after Ctrl-A in the same burst is in view",
         {Shows("] "), Keys(std::string(200, 'x')), Shows("xxxx\033[K"), Keys("\001echo "),
          Shows("\r] echo xxxx"), Keys("\r"), Shows("\r\n" + std::string(200, 'x') + "\r\n"),
          Keys("quit\r")}},
        // The bell for the keys beyond, before the line is printed.
        {"a line stops at its limit",
         {Shows("] "), Keys("echo " + std::string(kLineLimit + 1000, 'x') + "\r"), Shows("\a"),
          Shows("] echo x"), Shows("\r\n" + std::string(kLineLimit - 5, 'x') + "\r\n"),
          Keys("quit\r")}},
    };
    // A failed step ends its case only.
    auto run = [&](const Case &c) {
        std::vector<std::string> args = {
            DREVHOLD_PROGRAM, "+set",       "basedir", dir.path().string(),
            "+set",           "snd_driver", "dummy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testproc::PtyGame game(args, c.term, c.columns);
        ASSERT_TRUE(game.started());
        for (const TerminalStep &step : c.steps) {
            switch (step.kind) {
                case TerminalStep::kKeys:
                    ASSERT_TRUE(game.Type(step.text));
                    break;
                case TerminalStep::kPause:
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.number));
                    break;
                case TerminalStep::kSignal:
                    kill(game.pid(), step.number);
                    break;
                case TerminalStep::kTaken:
                    ASSERT_TRUE(game.AwaitTaken(step.number));
                    break;
                case TerminalStep::kShows:
                    ASSERT_TRUE(game.Next(step.text))
                        << "not shown: " << step.text.substr(0, 200) << "\nafter "
                        << game.Unmatched().size()
                        << " bytes: " << game.Unmatched().substr(0, 2000);
                    break;
                case TerminalStep::kStopped:
                    ASSERT_TRUE(game.AwaitState('T'));
                    break;
                case TerminalStep::kContinue:
                    kill(game.pid(), SIGCONT);
                    break;
                case TerminalStep::kRaw:
                    EXPECT_TRUE(game.Raw());
                    break;
                case TerminalStep::kCooked:
                    EXPECT_FALSE(game.Raw());
                    break;
            }
        }
        const int status = game.Wait();
        if (c.killed_by != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by)
                << status << "\n"
                << game.seen().substr(game.seen().size() -
                                      std::min<size_t>(game.seen().size(), 600));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        // stty after the game: as before it.
        const termios mode = game.Mode(), &found = game.found();
        EXPECT_EQ(mode.c_lflag, found.c_lflag);
        EXPECT_EQ(mode.c_iflag, found.c_iflag);
        EXPECT_EQ(mode.c_oflag, found.c_oflag);
        EXPECT_EQ(mode.c_cc[VMIN], found.c_cc[VMIN]);
        EXPECT_EQ(mode.c_cc[VTIME], found.c_cc[VTIME]);
        if (c.plain) {
            EXPECT_EQ(game.seen().find('\033'), std::string::npos) << game.seen();
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// The game folder holds the program and its game directory; where the
// run starts from does not matter. A copy of the program with the build's
// libraries beside it stands for the unpacked folder.
TEST_F(Engine, GameDirectoryIsBesideTheProgramWhereverTheRunStarts) {
    const fs::path folder = dir / "folder";
    fs::create_directories(folder / "base");
    fs::copy_file(DREVHOLD_PROGRAM, folder / "Drevhold");
    for (const auto &entry : fs::directory_iterator(BIN_DIR))
        if (entry.path().filename().string().rfind("lib", 0) == 0)
            fs::create_symlink(entry.path(), folder / entry.path().filename());
    testproc::WriteAll(folder / "base/hello.cfg", "echo hello from beside the program\n");
    fs::create_directories(dir / "elsewhere");
    const std::string program = (folder / "Drevhold").string();
    const auto r =
        testproc::Run(program, {"+set", "snd_driver", "dummy", "+exec", "hello.cfg", "+quit"}, "",
                      dir / "elsewhere");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("hello from beside the program\n"), std::string::npos) << r.out;
    // basedir still says where, relative to where the run starts.
    fs::create_directories(dir / "elsewhere/mine/base");
    testproc::WriteAll(dir / "elsewhere/mine/base/hello.cfg", "echo hello from mine\n");
    const auto mine = testproc::Run(
        program,
        {"+set", "basedir", "mine", "+set", "snd_driver", "dummy", "+exec", "hello.cfg", "+quit"},
        "", dir / "elsewhere");
    EXPECT_EQ(mine.exit_code, 0) << mine.out << mine.err;
    EXPECT_NE(mine.out.find("hello from mine\n"), std::string::npos) << mine.out;
}

// The game needs nothing outside its folder but the system's C and C++
// libraries: no line-editing library among them.
TEST_F(Engine, GameNeedsOnlyItsOwnLibrariesAndTheSystemsCAndCpp) {
    for (const char *file : {DREVHOLD_PROGRAM, ORLATH_LIBRARY}) {
        SCOPED_TRACE(file);
        const auto r = testproc::Run("/usr/bin/readelf", {"-d", file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        int needed = 0;
        while (std::getline(lines, line)) {
            const size_t open = line.find("(NEEDED)");
            if (open == std::string::npos) continue;
            const std::string name =
                line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
            needed++;
            const bool ours = name.rfind("liborlath.", 0) == 0 || name.rfind("libSDL3.", 0) == 0;
            const bool system = name.rfind("libc.", 0) == 0 || name.rfind("libm.", 0) == 0 ||
                                name.rfind("libstdc++.", 0) == 0 ||
                                name.rfind("libgcc_s.", 0) == 0 || name.rfind("ld-linux", 0) == 0;
            EXPECT_TRUE(ours || system) << name;
        }
        EXPECT_GT(needed, 0) << r.out;
    }
}

// What the stand-in reads only at start, or clamps, it says so when set;
// the backend's other settings take effect at once and say nothing.
TEST_F(Engine, SettingsReadAtStartOrClampedSaySo) {
    const std::string wav = (dir / "said.wav").string();
    const auto r =
        Run({"+set", "snd_render", wav, "+set", "snd_render_speed", "50", "+snd_render_speed", "5",
             "+s_khz", "22", "+s_khz", "22", "+s_volume", "1", "+wait", "5", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ExpectInOrder(r.out,
                  {"snd_render_speed \"50\" is outside 1..20; the render runs at 20x real time\n",
                   "snd_render_speed will take effect at the next snd_restart\n",
                   "s_khz will take effect at the next snd_restart\n"});
    auto count = [&](const std::string &text) {
        int n = 0;
        for (size_t at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1))
            n++;
        return n;
    };
    // Set to the value it has, or before the start: nothing to say.
    EXPECT_EQ(count("s_khz will take effect"), 1) << r.out;
    EXPECT_EQ(count("snd_render_speed will take effect"), 1) << r.out;
    EXPECT_EQ(count("s_volume will"), 0) << r.out;
}

// A script that runs itself, scripts nested without end, and a file that
// never ends each stop with a message; the run goes on. Run under timeout,
// and outside the sanitizer build with a bound on memory: without the
// bounds they never end, and reading /dev/zero takes all memory there is.
TEST_F(Engine, ExecLoopsStopWithAMessage) {
    Write("base/self.cfg", "echo in self\nexec self.cfg\n");
    Write("base/ping.cfg", "exec pong.cfg\n");
    Write("base/pong.cfg", "exec ping.cfg\n");
    for (int i = 1; i <= 20; i++)
        Write("base/d" + std::to_string(i) + ".cfg", "exec d" + std::to_string(i + 1) + ".cfg\n");
    struct Case {
        const char *script;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"self.cfg", "exec self.cfg: the script execs itself; not run again\n"},
        {"ping.cfg", "exec ping.cfg: the script execs itself; not run again\n"},
        {"d1.cfg", "exec d17.cfg: scripts nest deeper than 16; not run\n"},
        {"/dev/zero", "couldn't exec /dev/zero: longer than 1048576 bytes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        const auto r = testproc::Run(
            "/usr/bin/timeout",
            {"-s", "KILL", "10", DREVHOLD_PROGRAM, "+set", "basedir", dir.path().string(), "+set",
             "snd_driver", "dummy", "+exec", c.script, "+echo", "went on", "+quit"},
            "", {}, [] {
#if !defined(TONEWELL_SANITIZED)
                const rlimit limit{2ull << 30, 2ull << 30};
                setrlimit(RLIMIT_AS, &limit);
#endif
            });
        EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 4000) << r.err;
        ExpectInOrder(r.out.substr(0, 100000), {c.message, "went on\n"});
    }
}

// Console values far outside the int range, or no number at all, read the
// same on both sides: the backend's NaN is 0 and so is the engine's.
TEST_F(Engine, SettingsReadAsIntegersAgreeWithTheBackendForEveryValue) {
    struct Case {
        const char *value;
        bool starts;
    };
    for (const Case &c : {Case{"1e30", true}, Case{"-1e30", true}, Case{"0x7fffffff", true},
                          Case{"inf", true}, Case{"nan", false}}) {
        SCOPED_TRACE(c.value);
        const auto r = Run({"+set", "s_initsound", c.value, "+snd_restart", "+quit"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Not initializing.") == std::string::npos, c.starts) << r.out;
        EXPECT_EQ(r.out.find("No audio device"), std::string::npos) << r.out;
    }
}

// The player's entity number is the index + 1, an entry of the entity
// table: other indexes are refused and the one in force stays.
TEST_F(Engine, PlayerIndexTakesOnlyIndexesOfTheEntityTable) {
    const auto r =
        Run({"+playerindex", "2147483647", "+playerindex", "-1", "+playerindex", "abc", "+status",
             "+playerindex", "1022", "+status", "+localsound", "nosuch", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ExpectInOrder(r.out, {"playerindex: 2147483647 is not an index 0..1022",
                          "playerindex: -1 is not an index 0..1022",
                          "playerindex: abc is not an index 0..1022", "player index 0,",
                          "player index 1022,"});
}

// An argument that is not what the command takes leaves everything as it
// was, and the command says what it expected. All of them run before the
// first frame, so the clock shows that no wait waited.
TEST_F(Engine, CommandsWithArgumentsTheyDoNotTakeSaySoAndDoNothing) {
    struct Case {
        std::vector<std::string> command;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"listener", "a", "b", "c"},
         "listener: \"a\" is not a number\nusage: listener <x> <y> <z> [yaw]\n"},
        {{"listener", "4", "5", "6", "left"}, "listener: \"left\" is not a number\n"},
        {{"listener", "1e39", "0", "0"}, "listener: \"1e39\" is not a number\n"},
        {{"listener", "nan", "0", "0"}, "listener: \"nan\" is not a number\n"},
        {{"listener", "4", "5", "6x"}, "listener: \"6x\" is not a number\n"},
        {{"wait", "abc"},
         "wait: \"abc\" is not a whole number of 0 or more\nusage: wait [frames]\n"},
        {{"wait", "2.5"}, "wait: \"2.5\" is not a whole number of 0 or more\n"},
        {{"wait", "-3"}, "wait: \"-3\" is not a whole number of 0 or more\n"},
        {{"wait", "1", "2"}, "usage: wait [frames]\n"},
        {{"entity", "abc", "1", "2", "3"}, "entity: \"abc\" is not a whole number in 0..1023\n"},
        {{"entity", "5", "1", "2", "z"}, "entity: \"z\" is not a number\n"},
        {{"entity", "5", "1", "2", "3", "soon"},
         "entity: \"soon\" is not a whole number of 0 or more\n"},
        {{"entloop", "x", "1"}, "entloop: \"x\" is not a whole number in 0..1023\n"},
        {{"entloop", "3", "1", "300", "1"}, "entloop: \"300\" is not a whole number in 0..255\n"},
        {{"entloop", "3", "1", "200", "8"}, "entloop: \"8\" is not a whole number in 0..7\n"},
        {{"precache", "first", "a.wav"}, "precache: \"first\" is not a whole number in 1..255\n"},
        {{"startsound", "a.wav", "1", "1", "loud", "1", "0"},
         "startsound: \"loud\" is not a number\nusage: startsound <sound> <entity> <channel> "
         "<volume> <attenuation> <delay> [<x> <y> <z>]\n"},
        {{"startsound", "a.wav", "one", "1", "1", "1", "0"},
         "startsound: \"one\" is not a whole number\n"},
        {{"music", "two"}, "music: \"two\" is not a whole number\n"},
        {{"activate", "2"}, "activate: \"2\" is not a whole number in 0..1\nusage: activate 0|1\n"},
        {{"screen", "off"}, "screen: \"off\" is not a whole number in 0..1\n"},
        {{"level", "x"}, "level: \"x\" is not a whole number in 0..1\n"},
        {{"level"}, "usage: level 0|1\n"},
        {{"playerskin", "me", "a\\b/c"}, "playerskin: \"me\" is not a whole number in 0..1023\n"},
        {{"cvarlist", "s_", "m_"}, "usage: cvarlist [prefix]\n"},
    };
    std::vector<std::string> args = {"+listener", "1", "2", "3", "90"};
    std::vector<std::string> said;
    for (const Case &c : cases) {
        args.push_back("+" + c.command[0]);
        args.insert(args.end(), c.command.begin() + 1, c.command.end());
        said.push_back(c.said);
    }
    for (const char *command : {"+status", "+wait", "5", "+status", "+quit"})
        args.push_back(command);
    const auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    said.push_back(
        "time 0 ms, frame time 0 ms, connection 4, screen on, sounds ready 1\n"
        "listener (1 2 3) yaw 90, player index 0, 0 looping entities\n");
    said.push_back("time 50 ms");
    ExpectInOrder(r.out, said);
    EXPECT_EQ(r.out.find("Unknown command"), std::string::npos) << r.out;
}

// cvarlist PREFIX lists the settings whose names start with PREFIX, in the
// order of creation, and counts them.
TEST_F(Engine, CvarlistListsTheSettingsStartingWithItsPrefix) {
    const auto r = Run({"+cvarlist", "s_attn", "+cvarlist", "nosuch", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ExpectInOrder(r.out, {"\n  s_attn_norm \"0.0008\" (default \"0.0008\", 0 or more): ",
                          "\n  s_attn_idle \"0.002\"", "\n  s_attn_static \"0.006\"",
                          "\n3 settings starting with \"s_attn\"\n0 settings starting with "
                          "\"nosuch\"\n"});
    for (const char *other : {"s_volume", "developer", "m_volume"})
        EXPECT_EQ(r.out.find(std::string("  ") + other + " \""), std::string::npos) << r.out;
}

// A render that cannot write all of its file fails, however far it got:
// here the file size limit stands for a full disk.
TEST_F(Engine, RenderThatCannotWriteItsFileFails) {
    const std::string wav = (dir / "full.wav").string();
    const auto r = testproc::Run(DREVHOLD_PROGRAM,
                                 {"+set", "basedir", dir.path().string(), "+set", "snd_render", wav,
                                  "+wait", "100", "+quit"},
                                 "", dir.path(), [] {
                                     const rlimit limit{65536, 65536};
                                     setrlimit(RLIMIT_FSIZE, &limit);
                                     signal(SIGXFSZ, SIG_IGN);
                                 });
    EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
    EXPECT_NE(r.out.find("Couldn't write " + wav + ": "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Rendered "), std::string::npos) << r.out;
}

// A signal that ends the run (SIGPIPE when standard output is a pipe
// nobody reads any more, SIGHUP when the terminal goes) first finishes the
// render: its header counts what the file holds, and no .tmp is left.
TEST_F(Engine, SignalThatEndsTheRunFinishesTheRender) {
    for (int sig : {SIGPIPE, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string wav = (dir / ("sig" + std::to_string(sig) + ".wav")).string();
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 2);
            execl(DREVHOLD_PROGRAM, DREVHOLD_PROGRAM, "+set", "basedir", dir.path().c_str(), "+set",
                  "snd_render", wav.c_str(), "+echo", "first", "+wait", "100", "+echo", "second",
                  "+wait", "1000", "+quit", nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        auto read_until = [&](const std::string &text) {
            char buf[4096];
            ssize_t n;
            while (seen.find(text) == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
                seen.append(buf, static_cast<size_t>(n));
        };
        if (sig == SIGPIPE) {
            // Like "| head": the reader goes away, and the next line printed
            // raises the signal.
            read_until("first\n");
            close(out[0]);
        } else {
            read_until("second\n");
            kill(pid, SIGHUP);
            read_until("never printed");
            close(out[0]);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << seen;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << seen;
        const std::string data = testproc::ReadAll(wav);
        ASSERT_GT(data.size(), 44u + 4 * 4410) << seen;
        auto le32 = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; i++)
                v |= static_cast<uint32_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
            return v;
        };
        EXPECT_EQ(le32(4), data.size() - 8);
        EXPECT_EQ(le32(40), data.size() - 44);
        EXPECT_FALSE(fs::exists(wav + ".tmp"));
    }
}

TEST_F(Engine, InputEndingWithoutQuitEndsTheRun) {
    const auto r = Run({"+set", "s_initsound", "0"}, "echo last line without an end");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("last line without an end\n"), std::string::npos) << r.out;
}

}  // namespace
