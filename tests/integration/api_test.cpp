// The shipped backend library, loaded by path as the engine loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/sound_api.h"
#include "support/fake_engine.h"

namespace {

// Takes the third column of nm's output, in nm's order. If the pipe cannot be opened the list is
// empty, which fails the comparison with the one expected name.
std::vector<std::string> DynamicSymbols(const char *library) {
    std::vector<std::string> names;
    const std::string command = std::string("nm -D --defined-only ") + library;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], kind[8], name[400];
        // Each width is one less than its buffer, leaving room for the terminator. A line with
        // fewer than three fields is skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) != 3) continue;
#if defined(TONEWELL_SANITIZED)
        // The sanitizer build adds type information for function types.
        if (std::string(name).rfind("_ZTI", 0) == 0 || std::string(name).rfind("_ZTS", 0) == 0)
            continue;
#endif
        names.emplace_back(name);
    }
    pclose(pipe);
    return names;
}

}  // namespace

TEST(BackendLibrary, ExportsOnlyGetSoundApi) {
    EXPECT_EQ(DynamicSymbols(TONEWELL_LIBRARY), (std::vector<std::string>{"GetSoundAPI"}));
}

TEST(BackendLibrary, ExportRecordAndServiceReplacement) {
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load and not a later
    // call.
    void *library = dlopen(TONEWELL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto get_api = reinterpret_cast<GetSoundAPI_t>(dlsym(library, "GetSoundAPI"));
    ASSERT_NE(get_api, nullptr);

    fake::Engine first;
    sound_import_t import = first.Import();
    import.unused13 = reinterpret_cast<void *>(0x1);  // never looked at
    import.unused14 = nullptr;
    const sound_export_t api = get_api(import);
    EXPECT_EQ(api.api_version, 1);
    EXPECT_STREQ(api.name, "SDL3");
    // Walks the record as an array of pointers, which needs the entries to lie without gaps from
    // S_Init on: indexes 0 to 15 are set, 16 is null.
    void *const *entries = reinterpret_cast<void *const *>(&api.S_Init);
    for (int i = 0; i < 16; i++) EXPECT_NE(entries[i], nullptr) << "entry " << i + 1;
    EXPECT_EQ(entries[16], nullptr);

    // Every later call goes through the services handed over last.
    {
        fake::Engine second;
        second.SetCvar("s_initsound", "0");
        get_api(second.Import());
        // Called through the record from the first call, yet the output must reach second.
        api.S_Init();
        EXPECT_EQ(second.Printed().size(), 3u);
        EXPECT_TRUE(first.console.empty());
    }
    // The entries in api point into the library, so no call through them may follow.
    dlclose(library);
}
