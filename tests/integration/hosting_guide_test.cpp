// The hosting guide's numbers against the headers a host compiles with: its
// constants, the import record's slots by number and the export record's
// entries, read out of docs/hosting.md, so that neither changes alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "api/sound_api.h"
#include "support/run_process.h"

namespace {

// Each test reads the guide afresh and searches its text for values the compiler derives from the
// API header, so they share no state and can run in any order. For constants and import slots, a
// regex pulls out name and number pairs, which are looked up in a map; the names met are
// collected, so an omission fails as well as a wrong number. The export test goes the other way,
// from a list of names to their table rows.
std::string Guide() {
    return testproc::ReadAll(std::filesystem::path(SOURCE_DIR) / "docs/hosting.md");
}

TEST(HostingGuide, StatesEveryConstantWithTheHeadersValue) {
    const std::map<std::string, long> values = {
        {"SOUND_API_VERSION", SOUND_API_VERSION},
        {"CVAR_SAVED", CVAR_SAVED},
        {"ERR_LEVEL0", ERR_LEVEL0},
        {"ERR_LEVEL1", ERR_LEVEL1},
        {"MAX_ENTITIES", MAX_ENTITIES},
        {"ENTITY_RING_SIZE", ENTITY_RING_SIZE},
        {"MAX_SOUNDS", MAX_SOUNDS},
        {"CONFIG_STRING_SIZE", CONFIG_STRING_SIZE},
        {"CS_PLAYERS", CS_PLAYERS},
        {"MAX_CONFIG_STRINGS", MAX_CONFIG_STRINGS},
        {"CONN_ACTIVE", CONN_ACTIVE},
    };
    const std::string guide = Guide();
    // Matches a name in backquotes followed by its value in parentheses, with an optional minus
    // sign.
    const std::regex stated("`([A-Z][A-Z0-9_]+)` \\((-?[0-9]+)\\)");
    std::set<std::string> seen;
    for (auto m = std::sregex_iterator(guide.begin(), guide.end(), stated);
         m != std::sregex_iterator(); ++m) {
        const auto value = values.find((*m)[1]);
        // Other constants may be stated in the same form; only those in the map are checked, and
        // at every place they are stated.
        if (value == values.end()) continue;
        EXPECT_EQ(std::stol((*m)[2]), value->second) << (*m)[0];
        seen.insert(value->first);
    }
    for (const auto &v : values) EXPECT_TRUE(seen.count(v.first)) << v.first << " not stated";
}

// The name is both stringized and used as a member, so renaming a member breaks the build here.
// Slots count from zero: with 8-byte pointers, a member at byte 120 is slot 15.
#define SLOT(name) \
    { #name, offsetof(sound_import_t, name) / sizeof(void *) }

TEST(HostingGuide, NumbersTheImportSlotsAsTheRecordLaysThemOut) {
    const std::map<std::string, size_t> slots = {
        SLOT(client),    SLOT(conn),        SLOT(client_entities), SLOT(entity_ring),
        SLOT(Com_Error), SLOT(Com_Printf),  SLOT(Com_DevPrintf),   SLOT(Cvar_Get),
        SLOT(Cvar_Set),  SLOT(Cmd_Add),     SLOT(Cmd_Remove),      SLOT(Cmd_ArgCount),
        SLOT(Cmd_Arg),   SLOT(FS_LoadFile), SLOT(FS_FreeFile),     SLOT(FS_GameDirectory),
        SLOT(Mem_Alloc), SLOT(Mem_Free),    SLOT(CD_Init),         SLOT(CD_Shutdown),
        SLOT(CD_Play),   SLOT(CD_Stop),     SLOT(CD_Update),       SLOT(CD_IsEnabled),
        SLOT(unused13),  SLOT(unused14),
    };
    const std::string guide = Guide();
    // Holds as a slot count only while each member is pointer-sized.
    const size_t count = sizeof(sound_import_t) / sizeof(void *);
    EXPECT_NE(guide.find(std::to_string(count) + " pointer-sized slots"), std::string::npos);
    // A member added to the record raises count but not the map, so it fails here until it is
    // listed above.
    ASSERT_EQ(slots.size(), count);
    // "| 15 | `FS_LoadFile` |"; the two unused slots share the row "| 13, 14 | — |".
    const std::regex row("\n\\| ([0-9]+) \\| `([A-Za-z_]+)` \\|");
    std::set<std::string> seen;
    for (auto m = std::sregex_iterator(guide.begin(), guide.end(), row);
         m != std::sregex_iterator(); ++m) {
        const auto slot = slots.find((*m)[2]);
        // Stricter than the constants test: a row of this shape anywhere in the guide must name an
        // import slot.
        ASSERT_NE(slot, slots.end()) << (*m)[0];
        EXPECT_EQ(std::stoul((*m)[1]), slot->second) << (*m)[0];
        seen.insert(slot->first);
    }
    EXPECT_NE(guide.find("\n| " + std::to_string(slots.at("unused13")) + ", " +
                         std::to_string(slots.at("unused14")) + " | — |"),
              std::string::npos);
    // The two unused slots are missing from seen because their names end in digits, which the row
    // pattern does not accept; their shared row was checked just above.
    EXPECT_EQ(seen.size(), count - 2);
}

TEST(HostingGuide, DescribesEveryEntryOfTheExportRecord) {
    const std::string guide = Guide();
    const char *entries[] = {
        "S_Init",
        "S_Shutdown",
        "S_StartSound",
        "S_PlayLocalSound",
        "S_StopAll",
        "S_ClearOutput",
        "S_Update",
        "S_Activate",
        "S_RegistrationBegin",
        "S_RegisterSound",
        "S_RegistrationEnd",
        "S_FindName",
        "OGG_PlayTrack",
        "OGG_Stop",
        "OGG_GetState",
        "S_QueueRawSamples",
    };
    // Every pointer after the version and the name is an entry but the last.
    const size_t count =
        (sizeof(sound_export_t) - offsetof(sound_export_t, S_Init)) / sizeof(void *) - 1;
    // A pointer added to the record makes count differ from this list, and from the number the
    // guide spells out in words.
    EXPECT_EQ(std::size(entries), count);
    EXPECT_NE(guide.find("sixteen entry points"), std::string::npos);
    EXPECT_EQ(count, 16u);
    const size_t from = guide.find("\n## The export record");
    // Searching from one past the heading keeps it from finding itself. If no later section
    // follows, the length is huge and substr stops at the end of the text.
    const std::string table = guide.substr(from, guide.find("\n## ", from + 1) - from);
    for (const char *entry : entries) {
        // At the start of a row, or the second of a row of two.
        const size_t at = table.find(std::string("`") + entry + "(");
        // The position is that of the backquote, so the row start is the three characters before
        // it; requiring at least 3 keeps the subtraction from wrapping.
        const bool in_a_row =
            at != std::string::npos && at >= 3 &&
            (table.compare(at - 3, 3, "\n| ") == 0 || table.compare(at - 2, 2, ", ") == 0);
        EXPECT_TRUE(in_a_row) << entry << " has no row in the export table";
    }
}

}  // namespace
