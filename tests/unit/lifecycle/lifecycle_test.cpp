// Start-up, shut-down, activation, output clearing and "soundinfo".
#include "lifecycle/lifecycle.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "mix/lowpass.h"
#include "mix/paint.h"
#include "output/ring.h"
#include "playback/queue.h"
#include "samples/registry.h"
#include "streams/music.h"
#include "streams/raw.h"
#include "support/backend_fixture.h"
#include "support/hand_sfx.h"
#include "support/wav_writer.h"

namespace {

using Lines = std::vector<std::string>;

// Walks the ring from the sentinel back to itself and counts the nodes between. The bound on n
// ends the walk on a ring that never closes: the result is then PLAYSOUND_POOL_SIZE + 1, which no
// expectation here matches. The list must already be built, since a sentinel whose next is still
// null would be followed through a null pointer.
int ListLength(const playsound_t &sentinel) {
    int n = 0;
    for (const playsound_t *p = sentinel.next; p != &sentinel && n <= PLAYSOUND_POOL_SIZE;
         p = p->next)
        n++;
    return n;
}

// The whole console output of a successful start, in order. It holds for the dummy driver and the
// default s_khz of 44 only; another driver or rate changes the third or fifth line.
const Lines kInitSuccess = {
    "\n------- Sound initialization -------\n",
    "Initializing SDL3 audio backend.\n",
    "SDL3 audio driver: 'dummy'.\n",
    "SDL3 audio backend initialized.\n",
    "Sound sampling rate: 44100\n",
    "------------------------------------\n",
};

}  // namespace

// Entries are compared by address, because several share a signature: S_StopAll and S_ClearOutput
// could trade places in the record and still compile.
TEST_F(BackendTest, ExportRecordHoldsTheEntriesInOrder) {
    EXPECT_EQ(api.api_version, 1);
    EXPECT_STREQ(api.name, "SDL3");
    EXPECT_EQ(api.S_Init, &S_Init);
    EXPECT_EQ(api.S_Shutdown, &S_Shutdown);
    EXPECT_EQ(api.S_StartSound, &S_StartSound);
    EXPECT_EQ(api.S_PlayLocalSound, &S_PlayLocalSound);
    EXPECT_EQ(api.S_StopAll, &S_StopAll);
    EXPECT_EQ(api.S_ClearOutput, &S_ClearOutput);
    EXPECT_EQ(api.S_Activate, &S_Activate);
    EXPECT_EQ(api.S_RegistrationBegin, &S_RegistrationBegin);
    EXPECT_EQ(api.S_RegisterSound, &S_RegisterSound);
    EXPECT_EQ(api.S_RegistrationEnd, &S_EndRegistration);  // stops what the window releases
    EXPECT_EQ(api.S_FindName, &S_FindName);
    EXPECT_EQ(api.OGG_PlayTrack, &OGG_PlayTrack);
    EXPECT_EQ(api.OGG_Stop, &OGG_Stop);
    EXPECT_EQ(api.OGG_GetState, &OGG_GetState);
    EXPECT_EQ(api.S_QueueRawSamples, &S_QueueRawSamples);
    EXPECT_EQ(api.reserved, nullptr);
}

TEST_F(BackendTest, StateRightAfterLoading) {
    EXPECT_EQ(s_started, 0);
    EXPECT_EQ(s_active, 0);
    EXPECT_EQ(s_reg_sequence, 0);
    EXPECT_EQ(s_reg_open, 0);
    EXPECT_EQ(sfx_count, 0);
    EXPECT_EQ(painted_time, 0);
    EXPECT_EQ(device_time, 0);
    EXPECT_EQ(raw_end, 0);
    EXPECT_EQ(s_output.buffer, nullptr);
    EXPECT_EQ(s_output.samplepos, 0);
    EXPECT_EQ(s_free_list.next, nullptr);  // lists are not built before S_StopAll's first run
    // Entries 1 to 3 equal the defaults that the start later gives s_attn_norm, s_attn_idle and
    // s_attn_static, so distances attenuate the same before those settings are read.
    const float expected[] = {0.0f, 0.0008f, 0.002f, 0.006f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < ATTENUATION_TABLE_SIZE; i++) EXPECT_EQ(attenuation_table[i], expected[i]);
}

// The arguments are chosen to leave a trace if an entry went ahead: the update would move
// listener_origin to 1, the raw samples would advance raw_end, and S_StopAll would link up the
// free list.
TEST_F(BackendTest, EntriesDoNothingWhileNotStarted) {
    const float v[3] = {1, 2, 3};
    const unsigned char pcm[8] = {};
    sfx_t sfx{};
    std::strcpy(sfx.name, "x.wav");
    api.S_Shutdown();
    api.S_StartSound(v, 1, 1, &sfx, 1.0f, 1, 0.0f);
    api.S_PlayLocalSound("x.wav");
    api.S_StopAll();
    api.S_ClearOutput();
    api.S_Update(v, v, v, v);
    api.S_QueueRawSamples(2, 44100, 2, 2, pcm, 1.0f);
    EXPECT_EQ(api.S_RegisterSound("x.wav"), nullptr);
    // Starting from -1 shows that OGG_GetState writes all three results even when not started,
    // rather than leaving the caller's values in place.
    int track = -1, position = -1, looping = -1;
    api.OGG_GetState(&track, &position, &looping);
    EXPECT_EQ(track, 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(looping, 0);

    EXPECT_TRUE(engine.console.empty());
    EXPECT_TRUE(engine.cvar_gets.empty());
    EXPECT_TRUE(engine.cd_calls.empty());
    EXPECT_EQ(sfx_count, 0);
    EXPECT_EQ(raw_end, 0);
    EXPECT_EQ(s_free_list.next, nullptr);
    EXPECT_EQ(listener_origin[0], 0.0f);
    EXPECT_EQ(attenuation_table[1], 0.0008f);
}

TEST_F(BackendTest, InitAtDefaults) {
    ASSERT_TRUE(StartBackend());
    EXPECT_EQ(engine.Printed(), kInitSuccess);

    // Order counts as well as content, since the loop below compares by index. A setting added to
    // the start, or fetched earlier or later, has to be entered at the same place here.
    const std::vector<fake::CvarGet> expected = {
        {"s_initsound", "1", 0},
        {"s_volume", "0.5", CVAR_SAVED},
        {"s_sounddir", "sound", CVAR_SAVED},
        {"s_khz", "44", CVAR_SAVED},
        {"s_loadas8bit", "0", CVAR_SAVED},
        {"s_mixahead", "0.14", CVAR_SAVED},
        {"s_show", "0", 0},
        {"s_testsound", "0", 0},
        {"s_underwater_gain_hf", "0.25", CVAR_SAVED},
        {"cl_camera_under_surface", "0.0", 0},
        {"s_attn_norm", "0.0008", 0},
        {"s_attn_idle", "0.002", 0},
        {"s_attn_static", "0.006", 0},
        {"paused", "0", 0},
        {"s_resample", "0", CVAR_SAVED},
        {"s_lowlatency", "0", CVAR_SAVED},
        {"m_volume", "0.5", CVAR_SAVED},
    };
    // Fatal on a mismatch, because the loop indexes both vectors by the expected size.
    ASSERT_EQ(engine.cvar_gets.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(engine.cvar_gets[i].name, expected[i].name) << i;
        EXPECT_EQ(engine.cvar_gets[i].default_value, expected[i].default_value) << i;
        EXPECT_EQ(engine.cvar_gets[i].flags, expected[i].flags) << i;
    }
    EXPECT_EQ(engine.commands_added, (Lines{"play", "stopsound", "soundlist", "soundinfo"}));
    EXPECT_EQ(engine.commands["stopsound"], &S_StopAll);

    EXPECT_EQ(s_started, 1);
    EXPECT_EQ(s_active, 1);
    // After a start the whole pool is free and nothing is pending.
    EXPECT_EQ(ListLength(s_free_list), PLAYSOUND_POOL_SIZE);
    EXPECT_EQ(ListLength(s_pending_list), 0);
    EXPECT_EQ(engine.cd_calls, (Lines{"Init"}));

    // The device start-up prepared the filter and the volume table.
    EXPECT_EQ(engine.FindCvar("s_underwater_gain_hf")->modified, 1);
    EXPECT_EQ(engine.FindCvar("s_volume")->modified, 0);
}

// Records the engine creates may start modified or not: the start and the
// first frame put both watched settings in force either way, and clear
// their flags.
TEST_F(BackendTest, SettingsTakeEffectWhateverTheirFirstModifiedFlag) {
    for (int modified : {0, 1}) {
        SCOPED_TRACE(modified);
        cvar_t *volume = engine.SetCvar("s_volume", "1.5");
        cvar_t *gain = engine.SetCvar("s_underwater_gain_hf", "0.5");
        // Written after both SetCvar calls, so that the flags hold the loop's value whatever
        // setting the text did to them.
        volume->modified = gain->modified = modified;
        ASSERT_TRUE(StartBackend());
        const float v[3] = {0, 0, 0};
        api.S_Update(v, v, v, v);
        EXPECT_EQ(volume->modified, 0);
        EXPECT_EQ(gain->modified, 0);
        EXPECT_EQ(scale_table[1][1], 3072);  // 1 x 8 x 256 x 1.5
        EXPECT_EQ(s_lowpass.gain, 0.5f);
        // Needed for the second pass: S_Init ignores a call while sound is started, so the other
        // flag value would otherwise never meet a fresh start.
        api.S_Shutdown();
    }
}

TEST_F(BackendTest, InitSoundZeroStartsNothing) {
    engine.SetCvar("s_initsound", "0.5");  // a flag is its value truncated: off
    S_Init();
    EXPECT_EQ(engine.Printed(),
              (Lines{"\n------- Sound initialization -------\n", "Not initializing.\n",
                     "------------------------------------\n"}));
    // Only s_initsound itself has been fetched: the start turns back before it reads any other
    // setting or adds a command, so the shut-down below has nothing to undo.
    EXPECT_EQ(engine.cvar_gets.size(), 1u);
    EXPECT_TRUE(engine.commands_added.empty());
    EXPECT_EQ(s_started, 0);
    engine.ClearConsole();
    S_Shutdown();
    EXPECT_TRUE(engine.console.empty());
    EXPECT_TRUE(engine.commands_removed.empty());
}

// Settings arrive from the console as any text: a flag is the value
// truncated toward zero, saturating past the int range, NaN off.
TEST_F(BackendTest, SettingsTestedAsIntegersTruncateTowardZero) {
    // The values tell truncation from its neighbours: "-3.7" would be -4 if floored, and "-0.9"
    // would be -1 if floored or rounded. "1e10" is past 2147483647, where a plain float-to-int
    // conversion is undefined in C++, hence the saturation.
    struct Case {
        const char *value;
        int expected;
    } cases[] = {{"0.5", 0},          {"-0.9", 0},          {"3.7", 3},         {"-3.7", -3},
                 {"1e10", INT32_MAX}, {"-1e10", INT32_MIN}, {"inf", INT32_MAX}, {"nan", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(CvarInt(engine.SetCvar("s_show", c.value)), c.expected) << c.value;
}

TEST_F(BackendTest, AudioSubsystemFailureLeavesCommandsAndReportsNotStarted) {
    // Must come before S_Init, as SDL reads the driver hint when the audio subsystem starts.
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "no-such-driver");
    S_Init();
    const Lines printed = engine.Printed();
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_EQ(printed[1], "Initializing SDL3 audio backend.\n");
    // rfind with position 0 tests for a prefix. Only the fixed start and end of the line are
    // compared, because the text between is SDL's own error message.
    EXPECT_EQ(printed[2].rfind("Couldn't initialize SDL3 audio: ", 0), 0u) << printed[2];
    EXPECT_EQ(printed[2].substr(printed[2].size() - 2), ".\n");
    EXPECT_EQ(printed[3], "------------------------------------\n");
    EXPECT_EQ(s_started, 0);
    // The commands are added before the device is tried and stay after the failure, which is why
    // "soundinfo" can still be run below and answer that sound is not started.
    EXPECT_EQ(engine.commands_added.size(), 4u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

    engine.ClearConsole();
    EXPECT_TRUE(Run({"soundinfo"}));
    EXPECT_EQ(engine.Printed(), (Lines{"SDL3 sound system not started\n"}));
    engine.ClearConsole();
    EXPECT_TRUE(Run({"stopsound"}));
    EXPECT_TRUE(engine.console.empty());
    S_Shutdown();
    // Shut-down returns early when nothing was started, so the four commands of the failed start
    // remain registered.
    EXPECT_TRUE(engine.commands_removed.empty());
}

TEST_F(BackendTest, StreamOpenFailureShutsTheSubsystemDown) {
    // Someone else started the audio subsystem on the disk driver, with an
    // output file that cannot be created: the device cannot open.
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
    SDL_SetHint("SDL_AUDIO_DISK_OUTPUT_FILE", "/nonexistent-dir/out.raw");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO));
    S_Init();
    const Lines printed = engine.Printed();
    // One line more than when the subsystem itself fails: the driver is already running and gets
    // named before the stream fails to open.
    ASSERT_EQ(printed.size(), 5u);
    EXPECT_EQ(printed[2], "SDL3 audio driver: 'disk'.\n");
    EXPECT_EQ(printed[3].rfind("SDL_OpenAudioDeviceStream() failed: ", 0), 0u) << printed[3];
    EXPECT_EQ(printed[4], "------------------------------------\n");
    EXPECT_EQ(s_started, 0);
    EXPECT_EQ(s_stream, nullptr);
    // SDL counts the starts of a subsystem, so 0 means that none is outstanding, the test's own
    // start above included.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(engine.commands_added.size(), 4u);
}

// One s_khz text and the ring it must give. samples counts single values over both channels, so
// 32768 is 16384 stereo frames, or 65536 bytes at 16 bits.
struct RateCase {
    const char *khz;
    int samples;
    int speed;
};

class SoundInfoTest : public BackendTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SoundInfoTest, PrintsTheOutputDescription) {
    engine.SetCvar("s_khz", GetParam().khz);
    ASSERT_TRUE(StartBackend());
    EXPECT_EQ(s_output.bytes, GetParam().samples * 2);
    engine.ClearConsole();
    ASSERT_TRUE(Run({"soundinfo"}));
    // The buffer's address is known only after the start and the look of %p depends on the C
    // library, so the expected line is formatted at run time.
    char pointer[64];
    std::snprintf(pointer, sizeof pointer, "%p sound buffer\n",
                  static_cast<void *>(s_output.buffer));
    char samples[32], speed[32];
    std::snprintf(samples, sizeof samples, "%5d samples\n", GetParam().samples);
    std::snprintf(speed, sizeof speed, "%5d speed\n", GetParam().speed);
    EXPECT_EQ(engine.Printed(),
              (Lines{"sounddir: sound\n", "    1 stereo\n", samples, "    0 samplepos\n",
                     "   16 samplebits\n", "    1 submission_chunk\n", speed, pointer}));
}

// Only exactly 44 selects 44100 Hz; other values, higher or lower, fall to 22050. "44.5" shows
// that the setting is compared as a fraction: truncated to 44 it would have picked the higher
// rate.
INSTANTIATE_TEST_SUITE_P(Rates, SoundInfoTest,
                         ::testing::Values(RateCase{"44", 32768, 44100},
                                           RateCase{"22", 16384, 22050},
                                           RateCase{"48", 16384, 22050},
                                           RateCase{"11", 16384, 22050},
                                           RateCase{"44.5", 16384, 22050}));

TEST_F(BackendTest, ShutdownReleasesEverythingOnceAndInitWorksAgain) {
    ASSERT_TRUE(StartBackend());
    // Two registered entries with caches, and a released one between them.
    hand::Sfx("s0.wav", 8);
    // Points into the sound table, so it stays usable after the release and shows the emptied
    // entry.
    const sfx_t *released = hand::Sfx("s1.wav", 8);
    hand::Sfx("s2.wav", 8);
    // Whatever is not registered again between begin and end is released at the end; s1.wav is
    // left out on purpose.
    S_RegistrationBegin();
    S_RegisterSound("s0.wav");
    S_RegisterSound("s2.wav");
    S_RegistrationEnd();
    ASSERT_EQ(released->name[0], '\0');
    // The released entry leaves a hole and the count stays at 3, so shut-down has to step over an
    // empty name in the middle of the table. Its cache is gone already, leaving two blocks.
    ASSERT_EQ(sfx_count, 3);
    ASSERT_EQ(engine.blocks.size(), 2u);
    engine.ClearConsole();

    S_Shutdown();
    EXPECT_EQ(engine.commands_removed, (Lines{"play", "stopsound", "soundlist", "soundinfo"}));
    EXPECT_EQ(engine.Printed(),
              (Lines{"Closing SDL audio device...\n", "SDL audio device shut down.\n"}));
    EXPECT_TRUE(engine.blocks.empty());
    EXPECT_EQ(sfx_count, 0);
    for (const sfx_t &sfx : sfx_table) ASSERT_EQ(sfx.name[0], '\0');
    EXPECT_EQ(s_started, 0);
    EXPECT_EQ(s_active, 1);  // shut-down leaves activation alone
    EXPECT_EQ(s_output.buffer, nullptr);
    EXPECT_EQ(s_output.bytes, 0);
    ASSERT_FALSE(engine.cd_calls.empty());
    EXPECT_EQ(engine.cd_calls.back(), "Shutdown");

    engine.ClearConsole();
    // A second shut-down finds sound not started and prints nothing, so nothing is released twice.
    S_Shutdown();
    EXPECT_TRUE(engine.console.empty());

    engine.SetCvar("s_volume", "0.8");
    cvar_t *volume = engine.FindCvar("s_volume");
    ASSERT_TRUE(StartBackend());
    // The engine owns the settings: the restart gets the same record back with its 0.8, and the
    // default of 0.5 passed when fetching it does not overwrite that.
    EXPECT_EQ(s_volume, volume);
    EXPECT_EQ(s_volume->value, 0.8f);
    EXPECT_NE(s_output.buffer, nullptr);
}

TEST_F(BackendTest, SecondInitWhileStartedSaysSoAndChangesNothing) {
    ASSERT_TRUE(StartBackend());
    engine.AddFile("sound/tone.wav",
                   wav::CanonicalWav16(44100, 1, std::vector<int16_t>(5000, 900)));
    sfx_t *tone = api.S_RegisterSound("tone.wav");
    ASSERT_NE(tone, nullptr);
    api.S_StartSound(nullptr, 1, 0, tone, 1.0f, 1, 0.0f);
    const float v[3] = {0, 0, 0};
    // The mix waits until the device has moved, so the read position is advanced by hand: 2048
    // values are 1024 stereo frames.
    s_output.read_pos.store(2048);
    api.S_Update(v, v, v, v);
    // Without a running clock the comparisons below would prove little, as a reset would leave
    // painted_time at the same 0.
    ASSERT_GT(painted_time, 0);

    const sndbuffer_t output = s_output;
    SDL_AudioStream *const stream = s_stream;
    // A copy of the contents, not just the pointer: a second start that cleared the ring in place
    // would keep the same address.
    const std::vector<uint8_t> ring(s_output.buffer, s_output.buffer + s_output.bytes);
    const auto channels = s_mix_channels;
    const int painted = painted_time, count = sfx_count;
    const size_t gets = engine.cvar_gets.size(), added = engine.commands_added.size(),
                 cd = engine.cd_calls.size(), blocks = engine.blocks.size();
    engine.ClearConsole();

    api.S_Init();
    EXPECT_EQ(engine.Printed(), Lines{"S_Init: sound already started, ignored\n"});
    EXPECT_EQ(std::memcmp(&s_output, &output, sizeof(output)), 0);
    EXPECT_EQ(s_stream, stream);
    EXPECT_EQ(std::vector<uint8_t>(s_output.buffer, s_output.buffer + s_output.bytes), ring);
    EXPECT_EQ(std::memcmp(&s_mix_channels, &channels, sizeof(channels)), 0);
    EXPECT_EQ(painted_time, painted);
    EXPECT_EQ(sfx_count, count);
    EXPECT_NE(tone->cache, nullptr);
    EXPECT_EQ(engine.cvar_gets.size(), gets);
    EXPECT_EQ(engine.commands_added.size(), added);
    EXPECT_EQ(engine.cd_calls.size(), cd);
    EXPECT_EQ(engine.blocks.size(), blocks);

    // The one shut-down still undoes the one start.
    api.S_Shutdown();
    // Starts are not counted: one shut-down is enough after two calls of S_Init.
    EXPECT_EQ(s_started, 0);
    EXPECT_TRUE(engine.blocks.empty());
}

TEST_F(BackendTest, DeactivationStopsEverythingAndSilencesTheRing) {
    ASSERT_TRUE(StartBackend());
    // One mark for each thing deactivation has to clear: a busy channel, a sounding byte in the
    // ring and queued raw samples. The table entry is empty; only its being non-null matters.
    s_mix_channels[3].sfx = &sfx_table[0];
    s_output.buffer[100] = 7;
    raw_end = 500;
    S_Activate(0);
    EXPECT_EQ(s_active, 0);
    EXPECT_EQ(s_mix_channels[3].sfx, nullptr);
    EXPECT_EQ(s_output.buffer[100], 0);
    EXPECT_EQ(raw_end, 0);
    S_Activate(1);
    EXPECT_EQ(s_active, 1);
}

TEST_F(BackendTest, ClearOutputFillsTheRingWithSilenceOfItsFormat) {
    S_ClearOutput();  // before start: nothing, not even raw_end
    raw_end = 42;
    S_ClearOutput();
    EXPECT_EQ(raw_end, 42);

    ASSERT_TRUE(StartBackend());
    std::memset(s_output.buffer, 0x55, static_cast<size_t>(s_output.bytes));
    raw_end = 42;
    S_ClearOutput();
    EXPECT_EQ(raw_end, 0);
    for (int i = 0; i < s_output.bytes; i++) ASSERT_EQ(s_output.buffer[i], 0) << i;

    // An 8-bit description is silenced with 0x80 over samples x bits / 8 bytes.
    const sndbuffer_t saved = s_output;
    // Only the description changes, the ring keeps its size. 1000 samples x 8 bits / 8 gives 1000
    // bytes, so byte 1000 keeping its 0x55 proves that the length comes from the description and
    // not from s_output.bytes. 0x80 is the midpoint of unsigned 8-bit audio, as 0 is for signed
    // 16-bit.
    s_output.samplebits = 8;
    s_output.samples = 1000;
    std::memset(s_output.buffer, 0x55, static_cast<size_t>(s_output.bytes));
    S_ClearOutput();
    for (int i = 0; i < 1000; i++) ASSERT_EQ(s_output.buffer[i], 0x80) << i;
    EXPECT_EQ(s_output.buffer[1000], 0x55);
    // Puts the real description back, so that what runs after the test sees the ring as it was
    // opened.
    static_cast<sndbuffer_t &>(s_output) = saved;
}

TEST_F(BackendTest, GetSoundApiAgainReplacesTheServices) {
    ASSERT_TRUE(StartBackend());
    fake::Engine other;  // now the current engine
    GetSoundAPI(other.Import());
    S_Cmd_SoundInfo();
    // Eight lines are the full description, where a backend not started prints a single one:
    // replacing the services leaves the running sound alone and only redirects its calls.
    EXPECT_EQ(other.Printed().size(), 8u);
    EXPECT_EQ(s_import.client, &other.client);
    GetSoundAPI(engine.Import());  // hand back, so tear-down talks to the first engine
}
