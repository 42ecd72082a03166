// The start in every build, the shipped ones too: S_Init refuses an import
// record with a null slot that the backend may call, and names it, before it
// calls anything.
#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "lifecycle/lifecycle.h"
#include "support/backend_fixture.h"

namespace {

// The record's slots as the engine lays them out; 13 and 14 are never used.
const char *const kSlotNames[26] = {
    "client",       "conn",          "client_entities",  "entity_ring", "Com_Error",
    "Com_Printf",   "Com_DevPrintf", "Cvar_Get",         "Cvar_Set",    "Cmd_Add",
    "Cmd_Remove",   "Cmd_ArgCount",  "Cmd_Arg",          nullptr,       nullptr,
    "FS_LoadFile",  "FS_FreeFile",   "FS_GameDirectory", "Mem_Alloc",   "Mem_Free",
    "CD_Init",      "CD_Shutdown",   "CD_Play",          "CD_Stop",     "CD_Update",
    "CD_IsEnabled",
};

sound_import_t WithNullSlots(sound_import_t import, std::initializer_list<int> nulled) {
    void *slots[26];
    static_assert(sizeof(slots) == sizeof(import));
    std::memcpy(slots, &import, sizeof(slots));
    for (int slot : nulled) slots[slot] = nullptr;
    std::memcpy(&import, slots, sizeof(slots));
    return import;
}

const std::string kNotStarted =
    "Sound not started: the import record must set every slot but 13 and 14.\n";

}  // namespace

TEST_F(BackendTest, EveryNullRequiredSlotIsNamedAndNothingStarts) {
    for (int slot = 0; slot < 26; slot++) {
        if (kSlotNames[slot] == nullptr) continue;
        SCOPED_TRACE(kSlotNames[slot]);
        engine.ClearConsole();
        GetSoundAPI(WithNullSlots(engine.Import(), {slot}));
        const std::string named =
            "S_Init: import slot " + std::to_string(slot) + " (" + kSlotNames[slot] + ") is null\n";

        testing::internal::CaptureStderr();
        S_Init();
        const std::string err = testing::internal::GetCapturedStderr();

        if (slot == 5) {  // no console: the host's standard error hears it
            EXPECT_EQ(err, named + kNotStarted);
            EXPECT_TRUE(engine.console.empty());
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(engine.Printed(), (std::vector<std::string>{named, kNotStarted}));
        }
        // Refused before any service or the device was touched.
        EXPECT_EQ(s_started, 0);
        EXPECT_TRUE(engine.cvar_gets.empty());
        EXPECT_TRUE(engine.commands_added.empty());
        EXPECT_TRUE(engine.cd_calls.empty());
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }
}

TEST_F(BackendTest, NullSlotsAreAllNamedAtOnce) {
    GetSoundAPI(WithNullSlots(engine.Import(), {1, 18, 25}));
    S_Init();
    EXPECT_EQ(engine.Printed(), (std::vector<std::string>{
                                    "S_Init: import slot 1 (conn) is null\n",
                                    "S_Init: import slot 18 (Mem_Alloc) is null\n",
                                    "S_Init: import slot 25 (CD_IsEnabled) is null\n",
                                    kNotStarted,
                                }));
    EXPECT_EQ(s_started, 0);
}

// Slots 13 and 14 are the engine's to fill or not.
TEST_F(BackendTest, UnusedSlotsMayBeNull) {
    GetSoundAPI(WithNullSlots(engine.Import(), {13, 14}));
    ASSERT_TRUE(StartBackend());
    EXPECT_EQ(engine.Printed().back(), "------------------------------------\n");
}
