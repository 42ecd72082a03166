// Every input that once crashed the WAV fuzzer, kept under fixtures/wav and
// run through the reader (from a block of exactly its size) and the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "samples/cache.h"
#include "samples/registry.h"
#include "samples/wav.h"
#include "samples_support.h"
#include "support/backend_fixture.h"

namespace {

namespace fs = std::filesystem;

// Collects the regular files of the fixture directory in sorted order and passes each one first to
// S_ParseWav, then to S_LoadSound under one fixed name. The checks are bounds that hold whatever
// the bytes are, not expected values for a given file. An absent or empty directory gives an empty
// list, and the test skips before it starts the backend.
std::vector<fs::path> RegressionInputs() {
    std::vector<fs::path> out;
    const fs::path dir = fs::path(TEST_FIXTURES_DIR) / "wav";
    if (!fs::is_directory(dir)) return out;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

class FuzzRegression : public BackendTest {};

TEST_F(FuzzRegression, KeptInputsLoadSafely) {
    const auto inputs = RegressionInputs();
    if (inputs.empty()) GTEST_SKIP() << "no kept fuzzer inputs";
    ASSERT_TRUE(StartBackend());
    for (const fs::path &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

        const samples_test::ExactBytes exact(bytes);
        // ExactBytes allocates one byte even for an empty file, so the empty case passes null and
        // size 0 instead.
        const wavformat_t info =
            S_ParseWav("kept", bytes.empty() ? nullptr : exact.data.get(), exact.size);
        if (info.samples > 0 && info.width > 0) {
            // Summed in 64 bits: 0x40000000 samples of width 2 would already overflow an int.
            EXPECT_LE(int64_t{info.data_offset} + int64_t{info.samples} * info.width, exact.size);
        }

        engine.AddFile("sound/kept.wav", bytes);
        sfx_t *sfx = S_FindName("kept.wav", 1);
        if (const samplecache_t *sc = S_LoadSound(sfx)) {
            EXPECT_GE(sc->length, 1);
            EXPECT_TRUE(sc->loopstart == -1 || (sc->loopstart >= 0 && sc->loopstart < sc->length));
            // The next input gets the same entry, so this cache must be gone first.
            s_import.Mem_Free(sfx->cache);
            sfx->cache = nullptr;
        }
        EXPECT_EQ(engine.open_file_buffers, 0);
    }
}

}  // namespace
