// Every example of the README's section on running the engine by hand runs
// as written, from where the README says to run it: the repository root,
// after make demo. The test stands in a fresh folder whose build/dev is
// this build, so the examples' paths mean what they mean in a clone and
// their output files land in the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Examples() {
    std::istringstream readme(testproc::ReadAll(fs::path(SOURCE_DIR) / "README.md"));
    std::vector<std::string> examples;
    std::string line;
    bool in_section = false;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## Running the engine by hand";
        // The synopsis, with its brackets, is not an example.
        if (in_section && line.rfind("    ", 0) == 0 &&
            line.find("build/dev/bin/Drevhold") != std::string::npos &&
            line.find('[') == std::string::npos)
            examples.push_back(line.substr(4));
    }
    return examples;
}

TEST(Readme, EveryExampleOfRunningTheEngineRunsAsWritten) {
    const std::vector<std::string> examples = Examples();
    ASSERT_GE(examples.size(), 4u);
    testproc::TempDir root;
    fs::create_directories(root / "build");
    fs::create_directory_symlink(fs::path(BIN_DIR).parent_path(), root / "build/dev");
    ASSERT_TRUE(fs::exists(root / "build/dev/demo/base/demo.cfg")) << "the demo_game target";

    for (const std::string &example : examples) {
        SCOPED_TRACE(example);
        const auto r = testproc::Run("/bin/sh", {"-c", example}, "", root.path());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const char *fault : {"couldn't", "Couldn't", "Unknown command", "not registered",
                                  "No audio device", "usage:"})
            EXPECT_EQ(r.out.find(fault), std::string::npos) << fault << "\n" << r.out;
        const size_t render = example.find("snd_render ");
        if (render != std::string::npos) {
            const std::string wav =
                example.substr(render + 11, example.find(' ', render + 11) - render - 11);
            EXPECT_GT(fs::file_size(root / wav), 44u * 100) << wav;
        }
    }
}

}  // namespace
