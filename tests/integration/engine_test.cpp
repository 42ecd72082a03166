// The engine stand-in run as the game runs it: through Drevhold, with a base
// directory of its own, settings and scripts on the command line and console
// lines on standard input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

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
    for (const Case c : {Case{"44", 44100}, Case{"22", 22050}, Case{"48", 22050}}) {
        SCOPED_TRACE(c.khz);
        const fs::path wav = dir / (std::string("out") + c.khz + ".wav");
        const auto r = Run({"+set", "snd_render", wav.string(), "+set", "s_khz", c.khz,
                            "+soundinfo", "+wait", "30", "+quit"});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("SDL3 audio driver: 'disk'."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" Hz to " + wav.string() + "\n"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(wav.string() + ".tmp"));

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

TEST_F(Engine, InputEndingWithoutQuitEndsTheRun) {
    const auto r = Run({"+set", "s_initsound", "0"}, "echo last line without an end");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("last line without an end\n"), std::string::npos) << r.out;
}

}  // namespace
