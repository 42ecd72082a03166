// The game's executable hands its command line and show mode to the engine
// and exits with the engine's result. The engine shows what it received when
// "developer" is on.
#include <gtest/gtest.h>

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

}  // namespace
