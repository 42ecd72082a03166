// The test tone through the shipped library and a real SDL3 device: the disk
// driver writes what the device played, so the file must hold the tone
// sample for sample from the first mixed frame on - no gap where the mixer
// fell behind, no stretch played twice. Through a real sound server the
// capture of its sink must hold the same, between the server's own silence
// before and after; and when the server dies, the engine runs on and a
// restart brings the tone back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_backend.h"
#include "support/pulse_server.h"
#include "support/test_tone.h"
#include "support/time_scale.h"

namespace {

TEST(TestToneEndToEnd, DiskDeviceReceivesTheToneWithoutGapOrRepeat) {
    loaded::DiskDriver disk("testtone_e2e", "0.5");  // twice real time
    loaded::LoadedBackend backend;
    ASSERT_TRUE(backend.Open(TONEWELL_LIBRARY)) << backend.error();
    backend.api.S_Init();
    fake::Engine &engine = backend.engine;
    ASSERT_NE(engine.PrintedText().find("SDL3 audio driver: 'disk'.\n"), std::string::npos)
        << engine.PrintedText();
    ASSERT_NE(engine.PrintedText().find("Sound sampling rate: 44100\n"), std::string::npos);
    engine.SetCvar("s_testsound", "1");
    // More slack against a busy machine than the default, still short of
    // the one-ring limit, so a late frame does not open a gap.
    engine.SetCvar("s_mixahead", "0.25");

    backend.RunFrames(std::chrono::milliseconds(700));
    backend.Close();

    const std::vector<int16_t> samples = disk.Samples();
    const int frames = static_cast<int>(samples.size() / 2);

    // Before the first mix the ring is silent. The device may also have
    // written silence of its own before the stream was resumed, so file
    // frame k is sample time k - offset for one offset to be found; the
    // tone's period is not a whole number of frames, so a few hundred exact
    // frames pin it down. The last ring's worth may not have been painted
    // when the device stopped, so it is left out.
    int first = 0;
    while (first < frames && samples[2 * first] == 0 && samples[2 * first + 1] == 0) first++;
    const int checked_end = frames - 16384;
    ASSERT_GT(checked_end - first, 20000) << "frames " << frames << ", first mixed " << first;
    EXPECT_LT(first, 22050) << "mixing started late";
    auto matches = [&](int offset, int from, int to) {
        for (int k = from; k < to; k++) {
            if (samples[2 * k] != tone::Sample(k - offset) ||
                samples[2 * k + 1] != tone::Sample(k - offset)) {
                return false;
            }
        }
        return true;
    };
    int offset = 0;
    while (offset <= first && !matches(offset, first, first + 512)) offset++;
    ASSERT_LE(offset, first) << "no stretch of the tone after the first mixed frame " << first;
    for (int k = first; k < checked_end; k++) {
        ASSERT_EQ(samples[2 * k], tone::Sample(k - offset))
            << "frame " << k << " (first mixed " << first << ", offset " << offset << ")";
        ASSERT_EQ(samples[2 * k + 1], tone::Sample(k - offset)) << "frame " << k;
    }
}

// At 22050 Hz the disk driver's file is still at 44100 Hz, the device's
// rate: SDL converts the output up, so the 351 Hz tone of the 22 kHz mix
// crosses zero 351 times a second of the file's 44100 frames, not twice
// that, and both channels carry it.
TEST(TestToneEndToEnd, DiskFileStaysAtTheDevicesRateAt22kHz) {
    loaded::DiskDriver disk("testtone_e2e_22", "0.5");
    loaded::LoadedBackend backend;
    ASSERT_TRUE(backend.Open(TONEWELL_LIBRARY)) << backend.error();
    backend.engine.SetCvar("s_khz", "22");
    backend.api.S_Init();
    ASSERT_NE(backend.engine.PrintedText().find("Sound sampling rate: 22050\n"), std::string::npos)
        << backend.engine.PrintedText();
    backend.engine.SetCvar("s_testsound", "1");
    backend.engine.SetCvar("s_mixahead", "0.25");
    backend.RunFrames(std::chrono::milliseconds(700));
    backend.Close();

    const std::vector<int16_t> samples = disk.Samples();
    const int frames = static_cast<int>(samples.size() / 2);
    int first = 0;
    while (first < frames && samples[2 * first] == 0 && samples[2 * first + 1] == 0) first++;
    const int end = frames - 16384;  // the last ring's worth may not have been painted
    ASSERT_GT(end - first, 20000) << "frames " << frames << ", first mixed " << first;
    int rising = 0;
    for (int k = first; k < end; k++) {
        ASSERT_EQ(samples[2 * k], samples[2 * k + 1]) << "frame " << k;
        rising += k > first && samples[2 * (k - 1)] < 0 && samples[2 * k] >= 0;
    }
    const double expected = 351.0 * (end - first) / 44100.0;
    EXPECT_NEAR(rising, expected, expected * 0.02) << "over " << end - first << " frames";
}

// A capture of the sink: silence, then the tone from some sample time on,
// every frame of it in order, then silence again. A server whose client
// was late (a loaded machine) plays silence meanwhile and then goes on,
// with the next frame or, having dropped what came too late, further on;
// a recorder that was late itself loses a stretch: the tone goes on
// further on. Such losses are the server's and are counted (a callback
// that skipped ring bytes would look the same; the disk driver's test,
// which compares every frame, catches that). Anything else (a value that
// is not the tone, a frame repeated or from an earlier time) is ours. So is
// a jump while the backend noted that its device passed the mix (more than
// the one note of the first frame, overflow_notes): the ring then played
// what it held, which early on is silence too. Returns the frames of tone
// found.
int ExpectWholeTone(const std::vector<int16_t> &samples, int overflow_notes = 1) {
    const int frames = static_cast<int>(samples.size() / 2);
    auto silent = [&](int k) { return samples[2 * k] == 0 && samples[2 * k + 1] == 0; };
    auto is = [&](int k, int t) {
        return samples[2 * k] == tone::Sample(t) && samples[2 * k + 1] == tone::Sample(t);
    };
    int first = 0;
    while (first < frames && silent(first)) first++;
    int last = frames - 1;
    while (last > first && silent(last)) last--;
    if (first >= frames) {
        ADD_FAILURE() << "no tone in " << frames << " captured frames";
        return 0;
    }
    // The tone's period is not a whole number of frames, so a few hundred
    // exact frames pin down its sample time.
    constexpr int kPinFrames = 512;
    auto runs_from = [&](int k, int t) {
        for (int j = 0; j < kPinFrames && k + j <= last; j++)
            if (!is(k + j, t + j)) return false;
        return true;
    };
    int t = 0;
    constexpr int kLatestStart = 1 << 20;
    while (t < kLatestStart && !runs_from(first, t)) t++;
    if (t == kLatestStart) {
        ADD_FAILURE() << "the sound at captured frame " << first << " is not the tone";
        return 0;
    }
    int tone_frames = 0, server_gaps = 0, server_skips = 0, skipped_frames = 0;
    auto losses = [&] {
        return std::to_string(server_gaps) + " server silences, " + std::to_string(server_skips) +
               " server skips (" + std::to_string(skipped_frames) +
               " frames dropped), backend overflow notes: " + std::to_string(overflow_notes);
    };
    for (int k = first; k <= last; k++) {
        if (is(k, t)) {
            t++;
            tone_frames++;
        } else if (silent(k)) {
            if (!silent(k - 1)) server_gaps++;
        } else {
            // The server may have dropped what was late, or the recorder
            // lost a stretch: the tone then goes on further on, at most a
            // second later.
            int resume = -1;
            for (int later = t + 1; later < t + pulse::kRate && resume < 0; later++)
                if (runs_from(k, later)) resume = later;
            if (resume < 0 || overflow_notes > 1) {
                ADD_FAILURE() << "captured frame " << k << " (tone frame " << tone_frames << ") is "
                              << samples[2 * k] << "," << samples[2 * k + 1] << ", the tone "
                              << tone::Sample(t)
                              << (resume < 0 ? ": not a loss of the server's"
                                             : ": a jump while the backend fell behind")
                              << "; " << losses();
                return 0;
            }
            server_skips++;
            skipped_frames += resume - t;
            t = resume;
            k--;  // this frame again, at the tone's new time
        }
    }
    ::testing::Test::RecordProperty("server_gaps", server_gaps);
    ::testing::Test::RecordProperty("server_skips", server_skips);
    // What the server dropped stays a small part: a server that threw most
    // of the sound away would pass unnoticed otherwise.
    EXPECT_LT(skipped_frames, tone_frames / 20) << losses();
    return tone_frames;
}

// The longest stretch of the tone in order in a capture, server silences
// allowed inside it as above, wherever it starts. After a restart the new
// stream's first moments are the server's to shape (it may drop or replay
// what came while it was still setting the stream up); what must hold is
// that the tone comes back and then plays on in order.
int LongestToneRun(const std::vector<int16_t> &samples) {
    const int frames = static_cast<int>(samples.size() / 2);
    auto silent = [&](int k) { return samples[2 * k] == 0 && samples[2 * k + 1] == 0; };
    auto is = [&](int k, int t) {
        return samples[2 * k] == tone::Sample(t) && samples[2 * k + 1] == tone::Sample(t);
    };
    constexpr int kPinFrames = 512;
    constexpr int kLatestStart = 1 << 20;
    int best = 0;
    int k = 0;
    while (k + kPinFrames <= frames) {
        if (silent(k)) {
            k++;
            continue;
        }
        int t = 0;
        auto runs_from = [&](int from) {
            for (int j = 0; j < kPinFrames; j++)
                if (!is(k + j, from + j)) return false;
            return true;
        };
        while (t < kLatestStart && !runs_from(t)) t++;
        if (t == kLatestStart) {
            k += kPinFrames;  // not the tone here: look further on
            continue;
        }
        int run = 0;
        for (; k < frames; k++) {
            if (is(k, t)) {
                t++;
                run++;
            } else if (!silent(k)) {
                break;
            }
        }
        best = run > best ? run : best;
    }
    return best;
}

class RealServerTestTone : public ::testing::Test {
protected:
    explicit RealServerTestTone(pulse::Kind kind = pulse::Kind::PulseAudio,
                                const char *driver = "pulseaudio")
        : server_(kind), driver_(driver) {}

    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << server_.why();
        server_.UseForSdl();
        loaded::SetSdlEnvironment("SDL_AUDIO_DRIVER", driver_);
        ASSERT_TRUE(backend_.Open(TONEWELL_LIBRARY)) << backend_.error();
    }

    // S_Init through the server's driver, then the tone on, with the same
    // slack against a busy machine as on the disk driver. The tone starts
    // once the device has been playing for a while: a loaded machine that
    // starves the stream's first moments makes the server drop what comes
    // late, which says nothing of the backend.
    void StartTone() {
        fake::Engine &engine = backend_.engine;
        engine.ClearConsole();
        backend_.api.S_Init();
        ASSERT_NE(engine.PrintedText().find("SDL3 audio driver: '" + driver_ + "'.\n"),
                  std::string::npos)
            << engine.PrintedText();
        ASSERT_NE(engine.PrintedText().find("Sound sampling rate: 44100\n"), std::string::npos)
            << engine.PrintedText();
        engine.SetCvar("s_mixahead", "0.25");
        ASSERT_TRUE(backend_.RunUntilDeviceMoves(test_time::Scaled(std::chrono::seconds(10))))
            << "the server never started the stream";
        backend_.RunFrames(std::chrono::milliseconds(300));
        engine.SetCvar("s_testsound", "1");
    }

    int OverflowNoteCount() const {
        int notes = 0;
        for (const std::string &line : backend_.engine.DevPrinted())
            notes += line == "SDL_Update: overflow\n" ? 1 : 0;
        return notes;
    }

    // The backend's own word that the device passed what was mixed (the
    // first frame that sees the device move always says it once).
    std::string OverflowNotes() const {
        return "backend overflow notes: " + std::to_string(OverflowNoteCount());
    }

    // Lets the server play out what it holds, then ends the recording.
    static std::vector<int16_t> Finish(pulse::MonitorRecorder &recorder) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        recorder.Stop();
        return recorder.Samples();
    }

    void ExpectToneBackWithoutRestart();

    void PlayToneAndExpectItWhole() {
        pulse::MonitorRecorder recorder(server_);
        ASSERT_TRUE(recorder.Start());
        StartTone();
        backend_.RunFrames(std::chrono::milliseconds(1500));
        backend_.Close();
        // Most of the 1.5 s played: the device did not stop or stall.
        const int notes = OverflowNoteCount();
        EXPECT_GT(ExpectWholeTone(Finish(recorder), notes), 44100) << OverflowNotes();
    }

    pulse::PrivateServer server_;
    std::string driver_;  // SDL's
    loaded::LoadedBackend backend_;
};

TEST_F(RealServerTestTone, ArrivesCompleteAndInOrder) {
    PlayToneAndExpectItWhole();
}

TEST_F(RealServerTestTone, EngineRunsOnWhenTheServerDiesAndRestartBringsTheToneBack) {
    pulse::MonitorRecorder before(server_, "before");
    ASSERT_TRUE(before.Start());
    StartTone();
    backend_.RunFrames(std::chrono::milliseconds(600));
    server_.Kill();
    before.Stop();
    EXPECT_GT(ExpectWholeTone(before.Samples(), OverflowNoteCount()), 4410)
        << "no tone before the server died";

    // No hang and no crash while the server is gone: frames go on.
    int frames = 0;
    backend_.RunFrames(std::chrono::milliseconds(1000), std::chrono::milliseconds(2), [&frames] {
        frames++;
        return false;
    });
    EXPECT_GT(frames, 20);

    ASSERT_TRUE(server_.Start()) << server_.why();
    pulse::MonitorRecorder after(server_, "after");
    ASSERT_TRUE(after.Start());
    // snd_restart, as the engine runs it: S_Shutdown, then S_Init.
    backend_.api.S_Shutdown();
    StartTone();
    backend_.RunFrames(std::chrono::milliseconds(1500));
    backend_.Close();
    EXPECT_GT(LongestToneRun(Finish(after)), 44100) << OverflowNotes();
}

// The same loss with no restart asked for: the backend sees that its device
// is gone for good, and once a server answers again it reopens the default
// device by itself and says so once. The tone goes on from the ring as it
// stood, so the clock did not start over.
void RealServerTestTone::ExpectToneBackWithoutRestart() {
    pulse::MonitorRecorder before(server_, "before");
    ASSERT_TRUE(before.Start());
    StartTone();
    backend_.RunFrames(std::chrono::milliseconds(600));
    server_.Kill();
    before.Stop();
    EXPECT_GT(ExpectWholeTone(before.Samples(), OverflowNoteCount()), 4410)
        << "no tone before the server died";
    backend_.RunFrames(std::chrono::milliseconds(1000));

    ASSERT_TRUE(server_.Start()) << server_.why();
    pulse::MonitorRecorder after(server_, "after");
    ASSERT_TRUE(after.Start());
    // Attempts every 250 ms: one of them finds the server.
    backend_.RunFrames(std::chrono::milliseconds(3000));
    int reopened = 0;
    for (const std::string &line : backend_.engine.Printed())
        reopened += line.rfind("SDL3 audio: the playback device was lost; reopened", 0) == 0;
    backend_.Close();
    // Once, or twice where the whole game stood still for a moment after
    // the reopen: a stream that took nothing for 250 ms is lost, and the
    // recovery cannot tell a stopped game from a stopped device (a debugger
    // attached for a stack did it in 14 of 71 runs; twice was seen in 2 CI
    // runs of the pipewire driver). A backend that kept reopening would say
    // so every 250 ms.
    ::testing::Test::RecordProperty("reopens", reopened);
    EXPECT_GE(reopened, 1) << backend_.engine.PrintedText();
    EXPECT_LE(reopened, 2) << backend_.engine.PrintedText();
    const std::vector<int16_t> samples = Finish(after);
    EXPECT_GT(LongestToneRun(samples), 44100) << OverflowNotes();
    // How soon after the new server answered (the recorder started right
    // after) the tone was heard again, for the report.
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0) first++;
    ::testing::Test::RecordProperty("heard_again_ms",
                                    static_cast<int>(first / 2 * 1000 / pulse::kRate));
}

TEST_F(RealServerTestTone, ComesBackByItselfWhenTheServerReturns) {
    ExpectToneBackWithoutRestart();
}

// PipeWire's PulseAudio service, as current desktops run it.
class RealServerPipeWireTestTone : public RealServerTestTone {
protected:
    RealServerPipeWireTestTone() : RealServerTestTone(pulse::Kind::PipeWire) {}
};

TEST_F(RealServerPipeWireTestTone, ArrivesCompleteAndInOrder) {
    PlayToneAndExpectItWhole();
}

TEST_F(RealServerPipeWireTestTone, ComesBackByItselfWhenTheServerReturns) {
    ExpectToneBackWithoutRestart();
}

// PipeWire through SDL's own pipewire driver, which SDL prefers on
// PipeWire 1.0 and later.
class RealServerPipeWireNativeTestTone : public RealServerTestTone {
protected:
    RealServerPipeWireNativeTestTone() : RealServerTestTone(pulse::Kind::PipeWire, "pipewire") {}
};

TEST_F(RealServerPipeWireNativeTestTone, ArrivesCompleteAndInOrder) {
    PlayToneAndExpectItWhole();
}

TEST_F(RealServerPipeWireNativeTestTone, ComesBackByItselfWhenTheServerReturns) {
    ExpectToneBackWithoutRestart();
}

}  // namespace
