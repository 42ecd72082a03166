// The WAV reader over one table of files, each read from a block of exactly
// its own size.
#include "samples/wav.h"

#include <gtest/gtest.h>

#include "samples_support.h"
#include "support/backend_fixture.h"
#include "support/wav_writer.h"

namespace {

using samples_test::Console;
using samples_test::ExactBytes;
using wav::WavBuilder;

// The samples are all zero because the tests check what the reader says about a file, never the
// sample values themselves.
std::vector<uint8_t> Zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

// One row of the table: the bytes of a file, the description the reader must return, and the exact
// console output. An empty console list means the parse must print nothing.
struct ReaderCase {
    const char *label;
    std::vector<uint8_t> file;
    wavformat_t expected;
    std::vector<std::string> console;
};

// Fields run rate, width, channels, loopstart, samples, data_offset. This is the result when the
// RIFF/WAVE header or the fmt chunk is missing; loopstart is 0 here, whereas a file with a usable
// fmt chunk but no cue gives -1.
const wavformat_t kZero{0, 0, 0, 0, 0, 0};
const char *kNoData = "Missing data chunk\n";

std::vector<ReaderCase> Cases() {
    std::vector<ReaderCase> cases;
    auto add = [&](const char *label, std::vector<uint8_t> file, wavformat_t expected,
                   std::vector<std::string> console = {}) {
        cases.push_back({label, std::move(file), expected, std::move(console)});
    };

    // The offset is 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header, 44 in all; 1000
    // bytes at width 2 are 500 samples.
    add("canonical mono 16-bit", WavBuilder().Fmt(22050, 16, 1).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, -1, 500, 44});
    // The junk chunk takes 8 + 3 + 1 pad byte = 12, moving the data from 44 to 56.
    add("odd chunk before data steps over its pad byte",
        WavBuilder().Fmt(22050, 16, 1).Chunk("junk", Zeros(3)).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, -1, 500, 56});
    add("data before fmt", WavBuilder().Data(Zeros(1000)).Fmt(22050, 16, 1).Bytes(),
        {22050, 2, 1, -1, 500, 20});
    add("cue first, no LIST", WavBuilder().Cue(100).Fmt(22050, 16, 1).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, 100, 500, 80});
    // With a loop end, samples is loop start plus loop length, 100 + 200 = 300, instead of the 500
    // the data holds. The cue chunk adds 36 bytes and the LIST 40, so the data starts at 120.
    add("cue then mark LIST gives the loop end",
        WavBuilder().Fmt(22050, 16, 1).Cue(100).List(200).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, 100, 300, 120});
    add("cue after data, LIST after cue",
        WavBuilder().Fmt(22050, 16, 1).Data(Zeros(1000)).Cue(100).List(200).Bytes(),
        {22050, 2, 1, 100, 300, 44});
    // The LIST is searched for only behind the cue chunk, so the start of 100 is kept and samples
    // stays at the data's 500.
    add("LIST before cue is not seen",
        WavBuilder().List(200).Cue(100).Fmt(22050, 16, 1).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, 100, 500, 120});
    add("purpose other than mark",
        WavBuilder().Fmt(22050, 16, 1).Cue(100).List(200, "note").Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, 100, 500, 120});
    // The LIST chunk is 40 bytes at the end; its first 32 must be present.
    add("LIST whose first 32 bytes end one short of the file",
        WavBuilder().Fmt(22050, 16, 1).Data(Zeros(1000)).Cue(100).List(200).Truncate(9).Bytes(),
        {22050, 2, 1, 100, 500, 44});
    add("LIST whose first 32 bytes end at the file's end",
        WavBuilder().Fmt(22050, 16, 1).Data(Zeros(1000)).Cue(100).List(200).Truncate(8).Bytes(),
        {22050, 2, 1, 100, 300, 44});
    // 100 + 401 = 501 is one more than the 500 samples present; samples and data_offset are then
    // both 0, while format and loop start stay filled in.
    add("loop end beyond the data: bad loop length, no values described",
        WavBuilder().Fmt(22050, 16, 1).Cue(100).List(401).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, 100, 0, 0}, {"error1: Sound test.wav has a bad loop length"});
    add("loop end exactly at the data's end",
        WavBuilder().Fmt(22050, 16, 1).Cue(100).List(400).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, 100, 500, 120});
    add("loop start plus length of 0 is no loop end",
        WavBuilder().Fmt(22050, 16, 1).Cue(100).List(-100).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, 100, 500, 120});
    // The sum is -30, so samples comes from the data, yet the loop start of -50 is still reported
    // as read.
    add("negative loop start and length are no loop end",
        WavBuilder().Fmt(22050, 16, 1).Cue(-50).List(20).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, -50, 500, 120});
    add("start and length near the 32-bit limit do not wrap into a loop end",
        WavBuilder().Fmt(22050, 16, 1).Cue(INT32_MAX).List(INT32_MAX).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, INT32_MAX, 0, 0}, {"error1: Sound test.wav has a bad loop length"});
    add("format tag 3", WavBuilder().Fmt(22050, 32, 1, 3).Data(Zeros(1000)).Bytes(), kZero,
        {"Microsoft PCM format only\n"});
    // Taken literally, a length of -8 would cancel the 8-byte header and lead back to the same
    // chunk; the search must end instead.
    add("negative chunk length hides the chunks behind it",
        WavBuilder().Fmt(22050, 16, 1).ChunkWithLength("junk", {}, -8).Data(Zeros(1000)).Bytes(),
        {22050, 2, 1, -1, 0, 0}, {kNoData});
    add("largest chunk length carries the search past the end",
        WavBuilder()
            .Fmt(22050, 16, 1)
            .ChunkWithLength("junk", {}, INT32_MAX)
            .Data(Zeros(10))
            .Bytes(),
        {22050, 2, 1, -1, 0, 0}, {kNoData});
    add("8 bits", WavBuilder().Fmt(11025, 8, 1).Data(Zeros(1000)).Bytes(),
        {11025, 1, 1, -1, 1000, 44});
    add("12 bits truncate to width 1", WavBuilder().Fmt(11025, 12, 1).Data(Zeros(1000)).Bytes(),
        {11025, 1, 1, -1, 1000, 44});
    // samples counts single values over all channels, not frames: 1800 / 3 = 600, with the 6
    // channels left out of the division.
    add("24 bits, 6 channels", WavBuilder().Fmt(48000, 24, 6).Data(Zeros(1800)).Bytes(),
        {48000, 3, 6, -1, 600, 44});
    // Width is bits / 8 in whole numbers, so 4 bits give 0; samples must then be 0 without a
    // division by the width.
    add("4 bits: width 0 divides nothing", WavBuilder().Fmt(8000, 4, 1).Data(Zeros(100)).Bytes(),
        {8000, 0, 1, -1, 0, 44});
    add("negative bit count", WavBuilder().Fmt(8000, -16, 1).Data(Zeros(100)).Bytes(),
        {8000, -2, 1, -1, 0, 44});
    // Width 0 leaves 0 samples, so a loop end of 0 + 10 already lies beyond the data.
    add("width 0 with a loop end",
        WavBuilder().Fmt(8000, 4, 1).Cue(0).List(10).Data(Zeros(100)).Bytes(),
        {8000, 0, 1, 0, 0, 0}, {"error1: Sound test.wav has a bad loop length"});
    // Of the 1000 bytes claimed 101 are there, and the odd last byte makes no whole 16-bit sample:
    // 101 / 2 = 50.
    add("data claiming more bytes than present is cut to them",
        WavBuilder().Fmt(22050, 16, 1).Chunk("data", Zeros(101), 1000, false).Bytes(),
        {22050, 2, 1, -1, 50, 44});
    add("data header cut short by the end",
        WavBuilder().Fmt(22050, 16, 1).Data(Zeros(0)).Truncate(2).Bytes(), {22050, 2, 1, -1, 0, 0},
        {kNoData});
    // The loop end of 10 + 20 = 30 must not survive as a sample count when there is no data to
    // back it.
    add("missing data after a loop end was set",
        WavBuilder().Fmt(22050, 16, 1).Cue(10).List(20).Bytes(), {22050, 2, 1, 10, 0, 0},
        {kNoData});
    // The sample offset is the last field of the cue chunk, so losing one byte makes it incomplete
    // and loopstart stays -1.
    add("cue chunk cut short before its sample offset",
        WavBuilder().Fmt(22050, 16, 1).Data(Zeros(100)).Cue(7).Truncate(1).Bytes(),
        {22050, 2, 1, -1, 50, 44});
    add("fmt chunk cut short at the end of the file",
        WavBuilder().Data(Zeros(100)).FmtShort(22050, 16, 1, 10).Bytes(), kZero,
        {"Missing fmt chunk\n"});
    add("no fmt chunk", WavBuilder().Data(Zeros(100)).Bytes(), kZero, {"Missing fmt chunk\n"});
    add("not a WAVE form", WavBuilder("RIFF", "AVI ").Fmt(22050, 16, 1).Data(Zeros(10)).Bytes(),
        kZero, {"Missing RIFF/WAVE chunks\n"});
    add("no RIFF chunk", WavBuilder("JUNK", "WAVE").Fmt(22050, 16, 1).Data(Zeros(10)).Bytes(),
        kZero, {"Missing RIFF/WAVE chunks\n"});
    add("RIFF header without its form type", WavBuilder().Truncate(2).Bytes(), kZero,
        {"Missing RIFF/WAVE chunks\n"});
    add("a lone byte", {0x52}, kZero, {"Missing RIFF/WAVE chunks\n"});
    // Unlike the lone byte, an empty file gives the zero result without a message.
    add("no bytes", {}, kZero);
    return cases;
}

class WavReader : public BackendTest {};

TEST_F(WavReader, EdgeCases) {
    for (const ReaderCase &c : Cases()) {
        SCOPED_TRACE(c.label);
        // Messages of the previous case would otherwise count against this one.
        engine.ClearConsole();
        const ExactBytes file(c.file);
        // The empty case passes a null pointer with size 0, so the reader must check the size
        // before it reads.
        const wavformat_t info =
            S_ParseWav("test.wav", c.file.empty() ? nullptr : file.data.get(), file.size);
        EXPECT_EQ(info.rate, c.expected.rate);
        EXPECT_EQ(info.width, c.expected.width);
        EXPECT_EQ(info.channels, c.expected.channels);
        EXPECT_EQ(info.loopstart, c.expected.loopstart);
        EXPECT_EQ(info.samples, c.expected.samples);
        EXPECT_EQ(info.data_offset, c.expected.data_offset);
        EXPECT_EQ(Console(engine), c.console);
        // Whatever the file, the values described lie inside it.
        if (info.samples > 0) {
            // The sum is taken in 64 bits so that a wildly wrong result fails the check instead of
            // overflowing. For the 24-bit case it is 44 + 600 * 3 = 1844, exactly the file's size.
            EXPECT_LE(int64_t{info.data_offset} + int64_t{info.samples} * info.width, file.size);
        }
    }
}

// A parse starts from scratch: nothing of the previous file leaks into it.
TEST_F(WavReader, StateDoesNotCarryOver) {
    // Both files give 30 samples, the first as loop end 10 + 20 and the second as 30 one-byte
    // values, so loopstart and rate are what tell the two parses apart.
    const auto looped = WavBuilder().Fmt(22050, 16, 1).Cue(10).List(20).Data(Zeros(100)).Bytes();
    const auto plain = WavBuilder().Fmt(44100, 8, 1).Data(Zeros(30)).Bytes();
    const ExactBytes a(looped), b(plain);
    EXPECT_EQ(S_ParseWav("a", a.data.get(), a.size).samples, 30);
    const wavformat_t info = S_ParseWav("b", b.data.get(), b.size);
    EXPECT_EQ(info.loopstart, -1);
    EXPECT_EQ(info.samples, 30);
    EXPECT_EQ(info.rate, 44100);
}

}  // namespace
