// The sound registry: names, slots, registration windows, per-player names
// and the "soundlist" command.
#include "samples/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "lifecycle/lifecycle.h"
#include "samples/cache.h"
#include "samples_support.h"
#include "support/backend_fixture.h"
#include "support/flood_names.h"
#include "support/wav_writer.h"

namespace {

using samples_test::Console;
using wav::CanonicalWav16;

// Drives the sound registry through a fake engine and checks it by entry address, table index,
// console text and the lists of files tested and loaded. Names registered between
// S_RegistrationBegin and S_RegistrationEnd carry the window's sequence number; the end of the
// window loads them and releases entries with an older number. The table, its count and the
// sequence are globals, so tests that loop over cases call S_Shutdown and StartBackend between
// rounds to get an empty table.
class Registry : public StartedBackendTest {
protected:
    // Starting may print, and several tests compare the whole console, so each begins with it
    // empty.
    void SetUpStarted() override { engine.ClearConsole(); }
    // Pointer subtraction, so sfx must point into sfx_table; where null is a possible result, as
    // in IndexAnswersAsTheLinearWalk, it is tested for first.
    int Index(const sfx_t *sfx) const { return static_cast<int>(sfx - sfx_table.data()); }
    // Adds a 44100 Hz mono 16-bit file, so 1000 values take 2000 bytes once loaded, as the
    // soundlist test expects.
    void AddSound(const std::string &path, int values = 3) {
        engine.AddFile(
            path, CanonicalWav16(44100, 1, std::vector<int16_t>(static_cast<size_t>(values), 1)));
    }
};

TEST_F(Registry, SameNameTwice) {
    sfx_t *a = S_FindName("a.wav", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(S_FindName("a.wav", 1), a);
    EXPECT_EQ(S_RegisterSound("a.wav"), a);
    // A second argument of 0 only looks up: the miss returns null and adds no entry, which is why
    // the count below is still 1.
    EXPECT_EQ(S_FindName("A.wav", 0), nullptr);  // case matters
    EXPECT_EQ(sfx_count, 1);
}

TEST_F(Registry, NameChecks) {
    // 63 characters is the longest name accepted; 64 is the first length refused.
    const std::string longest(63, 'n'), too_long(64, 'n');
    EXPECT_NE(S_FindName(longest.c_str(), 1), nullptr);
    EXPECT_EQ(S_FindName(too_long.c_str(), 1), nullptr);
    EXPECT_EQ(S_FindName("", 1), nullptr);
    EXPECT_EQ(S_FindName(nullptr, 1), nullptr);
    EXPECT_EQ(S_FindName("absent.wav", 0), nullptr);
    EXPECT_EQ(S_RegisterSound(too_long.c_str()), nullptr);
    EXPECT_EQ(sfx_count, 1);
    // One line for each of the four refusals, in call order. Null and the empty string share a
    // message, while the plain miss on "absent.wav" prints nothing.
    EXPECT_EQ(Console(engine),
              (std::vector<std::string>{
                  "error0: Sound name too long: " + too_long, "error0: S_FindName: empty name\n",
                  "error0: S_FindName: empty name\n", "error0: Sound name too long: " + too_long}));
}

TEST_F(Registry, TableFull) {
    // Fills slots 0 to 1535 with s0 to s1535, so that the next new name has nowhere to go.
    for (int i = 0; i < SFX_TABLE_SIZE; i++)
        ASSERT_NE(S_FindName(("s" + std::to_string(i)).c_str(), 1), nullptr);
    engine.ClearConsole();
    EXPECT_EQ(S_FindName("one.more", 1), nullptr);
    EXPECT_EQ(Console(engine), std::vector<std::string>{"error0: S_FindName: out of sfx_t"});
    // A full table refuses new names only; the entry in the last slot is still found.
    EXPECT_EQ(Index(S_FindName("s1535", 0)), 1535);
    EXPECT_EQ(sfx_count, SFX_TABLE_SIZE);
}

TEST_F(Registry, OutsideAWindowLoadsAtOnce) {
    AddSound("sound/now.wav");
    // No window is open, so the file is read within this call rather than at a later
    // S_RegistrationEnd.
    sfx_t *sfx = S_RegisterSound("now.wav");
    ASSERT_NE(sfx, nullptr);
    EXPECT_NE(sfx->cache, nullptr);
    // A failed load still gives the entry, without a cache.
    sfx_t *missing = S_RegisterSound("missing.wav");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->cache, nullptr);
}

TEST_F(Registry, WindowLoadsAtItsEnd) {
    AddSound("sound/a.wav");
    AddSound("sound/b.wav");
    AddSound("sound/found.wav");

    S_RegistrationBegin();
    // The sequence is 0 after a start, and the first window raises it to 1.
    EXPECT_EQ(s_reg_sequence, 1);
    sfx_t *a = S_RegisterSound("a.wav");
    sfx_t *b = S_RegisterSound("b.wav");
    // An entry created by S_FindName inside the window is loaded at its end too, just like a
    // registered one.
    sfx_t *found = S_FindName("found.wav", 1);
    // A name with a leading star stands for a per-player sound and has no file of its own, so it
    // is missing from the list of loaded files below.
    S_RegisterSound("*step.wav");
    // Inside the window names are only recorded; file reads wait for S_RegistrationEnd.
    EXPECT_TRUE(engine.files_loaded.empty());
    EXPECT_EQ(a->reg_sequence, 1);

    S_RegistrationEnd();
    EXPECT_EQ(s_reg_open, 0);
    EXPECT_NE(a->cache, nullptr);
    EXPECT_NE(b->cache, nullptr);
    EXPECT_NE(found->cache, nullptr);
    EXPECT_EQ(engine.files_loaded,
              (std::vector<std::string>{"sound/a.wav", "sound/b.wav", "sound/found.wav"}));
}

TEST_F(Registry, StaleEntriesReleasedAndLowestSlotReused) {
    for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        AddSound(std::string("sound/") + name);
    S_RegistrationBegin();
    for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav"}) S_RegisterSound(name);
    S_RegistrationEnd();
    // One block for each of the four caches; the count falls to two when b.wav and d.wav are
    // released.
    ASSERT_EQ(engine.blocks.size(), 4u);

    S_RegistrationBegin();
    sfx_t *a = S_RegisterSound("a.wav");
    sfx_t *c = S_RegisterSound("c.wav");
    // Taken before the window ends, so that the comparison below can tell a kept cache from one
    // freed and loaded again.
    samplecache_t *a_cache = a->cache;
    S_RegistrationEnd();

    EXPECT_EQ(a->cache, a_cache);  // kept, not reloaded
    EXPECT_NE(c->cache, nullptr);
    EXPECT_EQ(engine.blocks.size(), 2u);
    EXPECT_EQ(S_FindName("b.wav", 0), nullptr);
    // Release blanks the slot in place. The other entries do not move, so pointers to a.wav and
    // c.wav stay valid.
    EXPECT_EQ(sfx_table[1].name[0], '\0');
    EXPECT_EQ(sfx_table[1].cache, nullptr);
    // sfx_count is the number of slots ever taken, not of names in use: two slots are free here
    // and it still reads 4.
    EXPECT_EQ(sfx_count, 4);

    // Registered again, a released name comes back in the lowest free slot.
    EXPECT_EQ(Index(S_FindName("new.wav", 1)), 1);
    // Slots 0 and 2 are held by a.wav and c.wav and slot 1 has just gone to new.wav, which leaves
    // 3 as the lowest free one.
    EXPECT_EQ(Index(S_RegisterSound("d.wav")), 3);
    EXPECT_EQ(sfx_count, 4);
}

TEST_F(Registry, SequenceZeroEntries) {
    AddSound("sound/early.wav");
    AddSound("sound/kept.wav");
    sfx_t *early = S_RegisterSound("early.wav");
    sfx_t *kept = S_RegisterSound("kept.wav");
    // Registered before the first window, so the entry carries sequence 0.
    EXPECT_EQ(early->reg_sequence, 0);

    engine.ClearConsole();
    S_Cmd_SoundList();
    // Both sounds are loaded, yet soundlist counts neither, because it passes over entries with
    // sequence 0.
    EXPECT_EQ(Console(engine), std::vector<std::string>{
                                   "Used 0 of 1536 sounds. Total resident: 0 bytes (0.00 MB).\n"});

    // Registering kept.wav again moves it to the new sequence; early.wav stays at 0 and is
    // released as stale.
    S_RegistrationBegin();
    S_RegisterSound("kept.wav");
    S_RegistrationEnd();
    EXPECT_EQ(S_FindName("early.wav", 0), nullptr);
    EXPECT_EQ(S_FindName("kept.wav", 0), kept);
    EXPECT_NE(kept->cache, nullptr);
}

TEST_F(Registry, RegistrationIgnoresStarted) {
    S_Shutdown();
    // While stopped, S_RegisterSound refuses and adds nothing, but S_FindName two lines below
    // still creates an entry.
    EXPECT_EQ(S_RegisterSound("a.wav"), nullptr);
    EXPECT_EQ(sfx_count, 0);
    EXPECT_NE(S_FindName("a.wav", 1), nullptr);
    const int sequence = s_reg_sequence;
    S_RegistrationBegin();
    // An entry made inside a window while stopped is not loaded at its end:
    // the next S_Init forgets the table, so its cache could never be freed.
    AddSound("sound/b.wav");
    sfx_t *made_while_stopped = S_FindName("b.wav", 1);
    S_RegistrationEnd();
    // The window counts even while stopped; only the loading is left out.
    EXPECT_EQ(s_reg_sequence, sequence + 1);
    ASSERT_NE(made_while_stopped, nullptr);
    EXPECT_EQ(made_while_stopped->cache, nullptr);
    EXPECT_TRUE(engine.files_loaded.empty());
}

// With "s_initsound" 0 the settings never exist, yet the engine still runs
// registration windows: nothing may be loaded, nothing may break.
class RegistryNeverStarted : public BackendTest {};

TEST_F(RegistryNeverStarted, WindowLoadsNothing) {
    // Set before S_Init, which reads it; this fixture therefore does not start the backend for the
    // test.
    engine.SetCvar("s_initsound", "0");
    S_Init();
    ASSERT_EQ(s_started, 0);
    engine.AddFile("sound/a.wav", CanonicalWav16(44100, 1, {1, 2, 3}));
    S_RegistrationBegin();
    EXPECT_EQ(S_RegisterSound("a.wav"), nullptr);
    sfx_t *sfx = S_FindName("a.wav", 1);
    S_RegistrationEnd();
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ(sfx->cache, nullptr);
    EXPECT_TRUE(engine.files_loaded.empty());
}

// One player entry string and the name that "*step.wav" must become for it. For entities outside
// the table the entry is not stored anywhere, so it is left empty.
struct PlayerCase {
    const char *label;
    int entity;
    const char *entry;
    const char *resolved;
};

TEST_F(Registry, PlayerModels) {
    // The model is the text between the first backslash and the first slash after it; if either is
    // missing or nothing lies between them, it is "male". In "A/na\cy\borg/x/y" the slash before
    // the first backslash does not count, and the model is "cy\borg".
    const std::vector<PlayerCase> cases = {
        {"model and skin", 1, "Ana\\female/athena", "#players/female/step.wav"},
        {"empty entry", 1, "", "#players/male/step.wav"},
        {"no backslash", 1, "Ana", "#players/male/step.wav"},
        {"no slash after the backslash", 1, "Ana\\female", "#players/male/step.wav"},
        {"empty model", 1, "Ana\\/athena", "#players/male/step.wav"},
        {"first backslash, first slash", 1, "A/na\\cy\\borg/x/y", "#players/cy\\borg/step.wav"},
        {"highest entity", 1023, "Ana\\female/athena", "#players/female/step.wav"},
        {"negative entity reads as empty", -1, "", "#players/male/step.wav"},
        {"entity past the table reads as empty", 1024, "", "#players/male/step.wav"},
        {"largest 16-bit entity", 32767, "", "#players/male/step.wav"},
    };
    for (const PlayerCase &c : cases) {
        SCOPED_TRACE(c.label);
        // A name with a leading "#" is a path from the game root, so these files lie outside the
        // "sound/" directory that other names are looked up in.
        AddSound("players/female/step.wav");
        AddSound("players/male/step.wav");
        AddSound("players/cy\\borg/step.wav");
        // Entities -1, 1024 and 32767 have no config string, so writing one would run outside the
        // array.
        if (c.entity >= 0 && c.entity < MAX_ENTITIES)
            std::strcpy(engine.client.config_strings[CS_PlayerEntry(c.entity)], c.entry);
        entity_state_t state{};
        state.number = static_cast<int16_t>(c.entity);
        sfx_t *placeholder = S_FindName("*step.wav", 1);

        sfx_t *sfx = S_RegisterPlayerSound(&state, placeholder);
        ASSERT_NE(sfx, nullptr);
        EXPECT_STREQ(sfx->name, c.resolved);
        EXPECT_NE(sfx->cache, nullptr);

        // Once registered, the lookup alone answers.
        const size_t tests = engine.files_tested.size();
        EXPECT_EQ(S_RegisterPlayerSound(&state, placeholder), sfx);
        EXPECT_EQ(engine.files_tested.size(), tests);

        // Both resets matter: a surviving entry would answer the next case without a file test,
        // and a surviving config string would give the next player this one's model.
        S_Shutdown();
        engine.client = client_state_t{};
        ASSERT_TRUE(StartBackend());
    }
}

// A host's existence test may answer anything but -1 for a file that is
// there: the backend looks for -1 only.
int exists_answer;
// The engine's own FS_LoadFile, kept so that the wrapper can pass calls on and the test can put it
// back.
int (*real_load_file)(const char *, void **);
// A null buffer asks only whether the file exists. Such a call gets exists_answer if the file is
// there; a missing file still gives -1, and real loads pass through unchanged.
int LoadFileAnswering(const char *path, void **buffer) {
    const int n = real_load_file(path, buffer);
    return buffer == nullptr && n != -1 ? exists_answer : n;
}

TEST_F(Registry, ExistenceTestTakesAnyAnswerButMinusOne) {
    std::strcpy(engine.client.config_strings[CS_PlayerEntry(5)], "Ana\\female/athena");
    AddSound("players/female/pain.wav");
    AddSound("sound/player/male/pain.wav");
    // Must be saved before the wrapper is installed, or the wrapper would call itself without end.
    real_load_file = s_import.FS_LoadFile;
    s_import.FS_LoadFile = LoadFileAnswering;
    entity_state_t state{};
    state.number = 5;
    for (int answer : {0, 7, INT_MAX, -2, -1}) {
        SCOPED_TRACE(answer);
        exists_answer = answer;
        sfx_t *sfx = S_RegisterPlayerSound(&state, S_FindName("*pain.wav", 1));
        ASSERT_NE(sfx, nullptr);
        // Both files exist, so the answer alone decides. With -1 the player file counts as missing
        // and the name falls back to the male one under "sound/"; 0 and -2 still count as found.
        EXPECT_STREQ(sfx->name, answer == -1 ? "player/male/pain.wav" : "#players/female/pain.wav");
        S_Shutdown();
        ASSERT_TRUE(StartBackend());
        // Installed again after each start, so that the next answer goes through the wrapper
        // whichever import table the start set up.
        s_import.FS_LoadFile = LoadFileAnswering;
    }
    s_import.FS_LoadFile = real_load_file;
}

TEST_F(Registry, MissingPlayerFileFallsBack) {
    std::strcpy(engine.client.config_strings[CS_PlayerEntry(5)], "Ana\\female/athena");
    entity_state_t state{};
    state.number = 5;
    // With a window open nothing is loaded, so the test sees which name is chosen apart from any
    // loading.
    S_RegistrationBegin();
    sfx_t *placeholder = S_RegisterSound("*pain.wav");
    AddSound("sound/player/male/pain.wav");

    sfx_t *sfx = S_RegisterPlayerSound(&state, placeholder);
    ASSERT_NE(sfx, nullptr);
    EXPECT_STREQ(sfx->name, "player/male/pain.wav");
    // The fallback carries the current sequence, so the end of this window would keep it.
    EXPECT_EQ(sfx->reg_sequence, s_reg_sequence);
    EXPECT_EQ(sfx->cache, nullptr);
    // The failed attempt leaves no entry behind. One left here would answer the next lookup and
    // hide a file that arrives later.
    EXPECT_EQ(S_FindName("#players/female/pain.wav", 0), nullptr);

    // The player file is looked for again on every start, so one that
    // arrives during the level plays from its next start on.
    EXPECT_EQ(S_RegisterPlayerSound(&state, placeholder), sfx);
    // One test of the player path for each call; the fallback's own path is not tested.
    EXPECT_EQ(engine.files_tested,
              (std::vector<std::string>{"players/female/pain.wav", "players/female/pain.wav"}));
    EXPECT_TRUE(engine.files_loaded.empty());
    AddSound("players/female/pain.wav");
    sfx_t *own = S_RegisterPlayerSound(&state, placeholder);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->name, "#players/female/pain.wav");
}

TEST_F(Registry, PerPlayerPathThatWouldBeCutIsRefused) {
    // Cut to 63 characters these paths would name other files (the first
    // exists); they are refused as any over-long name is.
    const std::string cut_base = std::string(45, 'p') + ".wav_other.wav";
    // "#players/male/" has 14 characters, so with 45 more and ".wav" this name is exactly 63 long:
    // just what cutting the first case's name would give.
    AddSound("players/male/" + std::string(45, 'p') + ".wav");
    // "#players/" and this model make 67 characters, too long even before the file name is added.
    const std::string long_model(58, 'm');
    // "#players/f/" is 11 characters and fits with 63 in total, but "player/male/" is 12 and makes
    // 64. The player file is therefore tested for first, and only the fallback is refused.
    const std::string fallback_base(52, 'b');  // its player path just fits
    // The errors expected, and the paths tested for existence before the refusal.
    struct Case {
        const char *label;
        std::string entry, base;
        std::vector<std::string> errors, tested;
    };
    const Case cases[] = {
        {"long name", "", cut_base, {"Sound name too long: #players/male/" + cut_base}, {}},
        {"long model",
         "A\\" + long_model + "/skin",
         "pain.wav",
         {"Sound name too long: #players/" + long_model + "/pain.wav"},
         {}},
        {"long fallback",
         "A\\f/skin",
         fallback_base,
         {"Sound name too long: player/male/" + fallback_base},
         {"players/f/" + fallback_base}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::strcpy(engine.client.config_strings[CS_PlayerEntry(2)], c.entry.c_str());
        entity_state_t state{};
        state.number = 2;
        // The placeholder itself must fit; the longest here is the star and 59 characters.
        sfx_t *placeholder = S_FindName(("*" + c.base).c_str(), 1);
        ASSERT_NE(placeholder, nullptr);
        // Cleared after the placeholder is made, so that what is compared comes from
        // S_RegisterPlayerSound alone.
        engine.ClearConsole();
        engine.files_tested.clear();
        const int count = sfx_count;
        EXPECT_EQ(S_RegisterPlayerSound(&state, placeholder), nullptr);
        EXPECT_EQ(engine.Errors(), c.errors);
        EXPECT_EQ(engine.files_tested, c.tested);
        EXPECT_TRUE(engine.files_loaded.empty());
        // A refused name must not use up a slot.
        EXPECT_EQ(sfx_count, count);
    }
}

// The index must answer exactly as a walk of the table in index order does:
// the same entry for a name, the same free slot for a new one, the same
// entries kept and released by each window.
TEST_F(Registry, IndexAnswersAsTheLinearWalk) {
    // A plain model of the table: a position in the vectors is a slot number and an empty name is
    // a free slot. The vectors never shrink, as sfx_count does not.
    struct Reference {
        std::vector<std::string> name;
        std::vector<int> sequence;
        int current = 0;
        // -1: not found, -2: table full.
        int Find(const std::string &n, bool create) {
            for (size_t i = 0; i < name.size(); i++)
                if (name[i] == n) return static_cast<int>(i);
            if (!create) return -1;
            size_t slot = 0;
            while (slot < name.size() && !name[slot].empty()) slot++;
            // With no gap left the table grows by one slot, up to SFX_TABLE_SIZE.
            if (slot == name.size()) {
                if (name.size() == SFX_TABLE_SIZE) return -2;
                name.emplace_back();
                sequence.push_back(0);
            }
            name[slot] = n;
            sequence[slot] = current;
            return static_cast<int>(slot);
        }
        // Blanks names that the closing window did not register, leaving their slots as gaps for
        // Find to fill.
        void End() {
            for (size_t i = 0; i < name.size(); i++)
                if (!name[i].empty() && sequence[i] != current) name[i].clear();
        }
    };
    struct Level {
        int first, count, stride;  // registers s<first + i * stride>
    };
    struct Case {
        const char *label;
        std::vector<Level> levels;
    };
    // A window releases old entries only at its end. With 1536 names held, the next level's 600
    // new names are therefore all refused, and the table is emptied only afterwards.
    const Case cases[] = {
        {"releases and reuse", {{0, 40, 1}, {0, 40, 2}, {100, 30, 1}, {0, 40, 1}}},
        {"a full table, then smaller levels", {{0, 1536, 1}, {2000, 600, 1}, {0, 1536, 3}}},
        {"growing levels", {{0, 10, 1}, {5, 700, 1}, {3, 1500, 1}}},
        {"full while the old level is still held", {{0, 1536, 1}, {5000, 40, 1}, {7, 9, 5}}},
    };
    auto Name = [](int k) { return "s" + std::to_string(k) + ".wav"; };
    auto Got = [this](const sfx_t *sfx) { return sfx == nullptr ? -1 : Index(sfx); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Reference ref;
        for (const Level &level : c.levels) {
            S_RegistrationBegin();
            // Read from the backend rather than counted here, so that both sides compare the same
            // number.
            ref.current = s_reg_sequence;
            for (int i = 0; i < level.count; i++) {
                const std::string n = Name(level.first + i * level.stride);
                const int want = ref.Find(n, true);
                // No files are added, so the loads fail and leave entries without caches; only the
                // choice of slot is compared. A full table, -2 in the model, shows as a null
                // pointer.
                ASSERT_EQ(Got(S_RegisterSound(n.c_str())), want < 0 ? -1 : want) << n;
                // Find stamps only new names, but registering a known one must renew its sequence
                // too, or End would release it.
                if (want >= 0) ref.sequence[static_cast<size_t>(want)] = ref.current;
            }
            S_RegistrationEnd();
            ref.End();
            // Lookups after the window: every kept name, some released or
            // never seen, and sounds first met during play.
            for (int k = 0; k < 8000; k += 7) {
                const std::string n = Name(k);
                ASSERT_EQ(Got(S_FindName(n.c_str(), 0)), ref.Find(n, false)) << n;
            }
            // These names take the sequence of the window just closed, so they hold their slots
            // until the next one ends. After the level of 600, 75 of them leave room for 1461 of
            // the 1536 names that follow.
            for (int k = 9000; k < 9000 + level.count / 8; k++) {
                const int want = ref.Find(Name(k), true);
                ASSERT_EQ(Got(S_FindName(Name(k).c_str(), 1)), want < 0 ? -1 : want);
            }
            ASSERT_EQ(sfx_count, static_cast<int>(ref.name.size()));
            for (size_t i = 0; i < ref.name.size(); i++) {
                ASSERT_EQ(sfx_table[i].name, ref.name[i]) << i;
                // A free slot's sequence has no meaning, so it is compared for used slots only.
                if (!ref.name[i].empty()) {
                    ASSERT_EQ(sfx_table[i].reg_sequence, ref.sequence[i]) << i;
                }
            }
        }
        S_Shutdown();
        ASSERT_TRUE(StartBackend());
    }
}

// Names a server chose to share one home bucket of an index whose hash is
// known in advance spread over the buckets like any other names, and are
// still found exactly. Each start draws another key.
TEST_F(Registry, NamesChosenForOneBucketSpreadOut) {
    const std::vector<std::string> names = flood::Names(64);
    // The size of the fullest bucket under the current key; it reads the hash alone and needs no
    // entries.
    auto MostInOneBucket = [&names] {
        std::map<uint32_t, int> per_bucket;
        int most = 0;
        for (const std::string &n : names)
            most = std::max(most, ++per_bucket[S_NameBucket(n.c_str())]);
        return most;
    };
    // 64 names in 4096 buckets: five in one bucket comes about once in 10^7 keys.
    EXPECT_LE(MostInOneBucket(), 4);

    std::vector<uint32_t> buckets;
    for (const std::string &n : names) {
        buckets.push_back(S_NameBucket(n.c_str()));
        ASSERT_NE(S_FindName(n.c_str(), 1), nullptr);
    }
    for (size_t i = 0; i < names.size(); i++) {
        // Slots go in order of creation, whatever bucket a name falls in, so name i must be found
        // in slot i.
        ASSERT_EQ(Index(S_FindName(names[i].c_str(), 0)), static_cast<int>(i));
        // A near miss must give null: sharing a bucket or a prefix is not enough for a match.
        ASSERT_EQ(S_FindName((names[i] + "x").c_str(), 0), nullptr);
    }

    S_Shutdown();
    ASSERT_TRUE(StartBackend());
    std::vector<uint32_t> again;
    for (const std::string &n : names) again.push_back(S_NameBucket(n.c_str()));
    // The same 64 buckets in the same order would mean that the key had not changed.
    EXPECT_NE(again, buckets);
    EXPECT_LE(MostInOneBucket(), 4);
}

TEST_F(Registry, SoundListLinesAndTotals) {
    AddSound("sound/mono.wav", 1000);
    // 600000 bytes at 22050 doubled to 44100: 1.2e6 bytes resident.
    engine.AddFile("sound/big.wav", CanonicalWav16(22050, 1, std::vector<int16_t>(300000, 3)));
    engine.AddFile(
        "sound/loop.wav",
        wav::WavBuilder().Fmt(44100, 8, 1).Cue(0).Data(std::vector<uint8_t>(9, 128)).Bytes());

    // The window gives the entries a sequence other than 0, without which soundlist would leave
    // them out.
    S_RegistrationBegin();
    S_RegisterSound("mono.wav");
    S_RegisterSound("*step.wav");
    S_RegisterSound("missing.wav");
    S_RegisterSound("loop.wav");
    S_RegisterSound("big.wav");
    // There is no such file, so the window's end leaves the cache null and the one made below can
    // take its place.
    sfx_t *hand = S_RegisterSound("hand.wav");
    S_RegistrationEnd();

    // A two-channel cache made by hand counts both channels.
    auto *sc = static_cast<samplecache_t *>(
        s_import.Mem_Alloc(static_cast<int>(sizeof(samplecache_t)) + 4000));
    // 1000 samples of 2 bytes in two channels fill the 4000 bytes allocated after the header.
    sc->length = 1000;
    sc->loopstart = -1;
    sc->speed = 44100;
    sc->width = 2;
    sc->stereo = 1;
    hand->cache = sc;

    engine.ClearConsole();
    ASSERT_TRUE(Run({"soundlist"}));
    // Lines follow table order. A loaded sound takes two prints, first "L" if it loops or a space
    // if not, then the rest; the other kinds take one. The total is 2000 + 9 + 1200000 + 4000 =
    // 1206009 bytes, and the six used entries include the placeholder and the sound that did not
    // load.
    EXPECT_EQ(Console(engine),
              (std::vector<std::string>{
                  " ", "(16b)   2000 : mono.wav\n", "  placeholder : *step.wav\n",
                  "  not loaded  : missing.wav\n", "L", "( 8b)      9 : loop.wav\n", " ",
                  "(16b) 1200000 : big.wav\n", " ", "(16b)   4000 : hand.wav\n",
                  "Used 6 of 1536 sounds. Total resident: 1206009 bytes (1.15 MB).\n"}));
}

}  // namespace
