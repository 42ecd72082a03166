// Files kept from fuzzing and from what is known of the decoder's defects,
// each played the way the fuzzer plays it: as it is, then with every page's
// checksum rewritten (so that only the headers' contents are wrong) and
// resumed at a position. Each must be refused with the code given, or play
// to its end, without a memory error, a leak, or the stream running past the
// ring. (A failed open leaves no block of the decoder's behind: the decoder's
// translation unit releases what such an open took.)
#include <filesystem>
#include <string>
#include <vector>

#include "music_support.h"
#include "streams/decoder.h"
#include "streams/music.h"
#include "streams/ogg_check.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/ogg_repair.h"

namespace {

struct Reproducer {
    const char *file;
    int error_as_is;     // code in the invalid-file message; 0: it plays
    int error_repaired;  // the same after the checksums are rewritten
};

void PrintTo(const Reproducer &r, std::ostream *os) {
    *os << r.file;
}

// Vendor lengths of 0x7ffffff9 and 0x80000000 make the decoder size its
// allocation from them (about 2 GiB, then a negative request) and copy that
// many bytes; a comment count of 2^30 asks for 8 GiB of pointers. Our check
// refuses all three before the decoder sees them. The two codebooks declare
// hundreds of thousands and millions of entries in a few bytes; the decoder
// would build (and sort) them for up to a second before refusing the setup.
// The residue files hold one lookup-less codebook of 1024 entries and 65535
// dimensions that one, sixteen or four residues (the last stated in full)
// take as their class book; the decoder accepts them after 0.4 s and 67 MB
// for each residue.
const Reproducer kReproducers[] = {
    {"vendor_length_7ffffff9", kOggErrorBadHeaders, kOggErrorBadHeaders},
    {"vendor_length_80000000", kOggErrorBadHeaders, kOggErrorBadHeaders},
    {"comment_count_40000000", kOggErrorBadHeaders, kOggErrorBadHeaders},
    {"leak_sparse_codebook", kOggErrorBadHeaders, kOggErrorBadHeaders},
    {"ordered_codebook_8m_entries", kOggErrorBadHeaders, kOggErrorBadHeaders},
    {"residue_classdata_1024x65535", kOggErrorBadHeaders, kOggErrorBadHeaders},
    {"residue_classdata_16_residues", kOggErrorBadHeaders, kOggErrorBadHeaders},
    {"residue_classdata_4_stated", kOggErrorBadHeaders, kOggErrorBadHeaders},
};

class ReproducerTest : public BackendTest, public ::testing::WithParamInterface<Reproducer> {
protected:
    // Returns the error code of the invalid-file message, 0 when it played.
    int Play(const std::vector<uint8_t> &file, int position) {
        engine.files["music/Track02.ogg"] = file;
        engine.ClearConsole();
        painted_time = raw_end = 0;
        api.OGG_PlayTrack(2, position, 0);
        int updates = 0;
        for (; updates < 20000 && OGG_PlayerState().stopped == 0; updates++) {
            OGG_Update();
            EXPECT_LE(raw_end - painted_time, RAW_RING_SIZE);
            painted_time = raw_end;
        }
        EXPECT_EQ(OGG_PlayerState().stopped, 1) << "still playing after " << updates << " updates";
        api.OGG_Stop();
        EXPECT_EQ(engine.open_file_buffers, 0);
        EXPECT_EQ(OGG_DecoderBlocksInUse(), 0) << "the decoder kept heap blocks";
        const auto printed = engine.Printed();
        if (printed.empty()) return 0;
        const std::string &line = printed[0];
        const auto at = line.rfind("(error ");
        return at == std::string::npos ? -1 : std::stoi(line.substr(at + 7));
    }
};

TEST_P(ReproducerTest, RefusedOrPlayedSafely) {
    const Reproducer &r = GetParam();
    auto file = testproc::ReadBytes(std::string(OGG_REPRODUCER_DIR) + "/" + r.file + ".ogg");
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(StartBackend());
    EXPECT_EQ(Play(file, 0), r.error_as_is);
    OggCheck_RepairCrcs(file.data(), file.size());
    EXPECT_EQ(Play(file, file.back() * 1000), r.error_repaired);
}

// The bound on what a setup asks must never refuse what an encoder writes:
// its whole range of qualities, rates and layouts, and our fixtures; and
// none may come near it, so that a cost charged anew shows here first. The
// walk must read each of them through its last residue, as the decoder does.
TEST(OggCheckSetup, EncodedFilesPass) {
    int files = 0;
    double worst = 0;
    for (const char *dir : {OGG_ENCODER_DIR, OGG_FIXTURE_DIR}) {
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".ogg") continue;
            SCOPED_TRACE(entry.path().string());
            const auto file = testproc::ReadBytes(entry.path().string());
            ASSERT_FALSE(file.empty());
            OggCheck check;
            OggCheck_Begin(&check);
            OggCheck_Feed(&check, file.data(), file.size());
            const int error = OggCheck_End(&check);
            const double share = OggCheck_SetupShare(&check);
            EXPECT_LT(share, 0.5);
            EXPECT_TRUE(error != 0 || OggCheck_SetupWalked(&check));
            if (share > worst) worst = share;
            // Our test tracks include one of six channels, refused for that.
            if (entry.path().stem() == "six_channels") {
                EXPECT_EQ(error, kOggErrorTooManyChannels);
            } else {
                EXPECT_EQ(error, 0);
            }
            files++;
        }
    }
    EXPECT_GE(files, 48 + 3 + 5);
    RecordProperty("worst_share_of_allowance", std::to_string(worst));
}

// The sliced checksum against the polynomial's division a bit at a time, at
// every length around its eight-byte steps and from every alignment.
TEST(OggCheckCrc, SlicedEqualsBitwise) {
    std::vector<uint8_t> bytes(80);
    uint32_t seed = 7;
    for (uint8_t &b : bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (size_t start = 0; start < 8; start++) {
        for (size_t length = 0; start + length <= bytes.size(); length++) {
            uint32_t want = 0x1234567u;
            for (size_t i = start; i < start + length; i++) {
                want ^= uint32_t{bytes[i]} << 24;
                for (int k = 0; k < 8; k++)
                    want = (want & 0x80000000u) ? (want << 1) ^ 0x04c11db7u : want << 1;
            }
            ASSERT_EQ(OggCheck_Crc(0x1234567u, bytes.data() + start, length), want)
                << "from " << start << ", " << length << " bytes";
        }
    }
}

// Our check now keeps this file from the decoder; opened directly, the
// decoder must still give back the table it took before failing.
TEST(DecoderOpen, FailedOpenReleasesItsBlocks) {
    auto file = testproc::ReadBytes(std::string(OGG_REPRODUCER_DIR) + "/leak_sparse_codebook.ogg");
    ASSERT_FALSE(file.empty());
    OggCheck_RepairCrcs(file.data(), file.size());
    int error = 0;
    EXPECT_EQ(OGG_DecoderOpenMemory(file.data(), static_cast<int>(file.size()), &error), nullptr);
    EXPECT_EQ(error, VORBIS_invalid_setup);
    EXPECT_EQ(OGG_DecoderBlocksInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ReproducerTest, ::testing::ValuesIn(kReproducers),
                         [](const auto &info) { return std::string(info.param.file); });

}  // namespace
