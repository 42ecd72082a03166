// Fixture for unit tests of the backend: a fresh fake engine handed to
// GetSoundAPI, and on tear-down the backend shut down and every engine
// block and file buffer checked for release.
#pragma once

#include <gtest/gtest.h>

#include "api/sound_api.h"
#include "state/state.h"
#include "support/fake_engine.h"

extern "C" sound_export_t GetSoundAPI(sound_import_t import);

class BackendTest : public ::testing::Test {
protected:
    fake::Engine engine;
    sound_export_t api{};

    void SetUp() override;
    void TearDown() override;

    // S_Init on SDL's dummy driver, then the device paused and the read
    // position put back to 0, so the sample clock moves only when a test
    // moves it. Returns s_started.
    bool StartBackend(const char *driver = "dummy");
    // Pauses the running device: the callback no longer runs.
    void FreezeDevice();
    // Runs a console command as the engine would.
    bool Run(const std::vector<std::string> &args) { return engine.RunCommand(args); }
};

// The same, with the backend started on the dummy driver before each test
// and the device frozen as StartBackend leaves it. SetUpStarted runs after
// that, for a fixture's own preparation.
class StartedBackendTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ASSERT_TRUE(StartBackend());
        SetUpStarted();
    }
    virtual void SetUpStarted() {}
};
