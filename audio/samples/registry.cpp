#include "samples/registry.h"

#include <cstring>

#include "samples/cache.h"
#include "state/thread_check.h"
#include "zarv_common.h"

namespace {

constexpr int kPathSize = 64;

bool Used(const sfx_t &sfx) {
    return sfx.name[0] != '\0';
}

// The model part of a player entry "name\model/skin"; "male" whenever the
// entry does not spell one out. The entry is read only inside its own
// bytes, terminated or not.
void PlayerModel(const char *entry, char (&model)[kPathSize]) {
    model[0] = '\0';
    if (entry != nullptr) {
        const size_t n = strnlen(entry, CONFIG_STRING_SIZE);
        const char *backslash = static_cast<const char *>(std::memchr(entry, '\\', n));
        if (backslash != nullptr) {
            const size_t rest = n - static_cast<size_t>(backslash + 1 - entry);
            const size_t copy = rest < kPathSize - 1 ? rest : kPathSize - 1;
            std::memcpy(model, backslash + 1, copy);
            model[copy] = '\0';
            char *slash = std::strchr(model, '/');
            if (slash != nullptr)
                *slash = '\0';
            else
                model[0] = '\0';
        }
    }
    if (model[0] == '\0') std::strcpy(model, "male");
}

}  // namespace

sfx_t *S_FindName(const char *name, int create) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (name == nullptr || name[0] == '\0') {
        s_import.Com_Error(ERR_LEVEL0, "S_FindName: empty name\n");
        return nullptr;
    }
    if (std::strlen(name) >= kMaxSfxName) {
        s_import.Com_Error(ERR_LEVEL0, "Sound name too long: %s", name);
        return nullptr;
    }

    for (int i = 0; i < sfx_count; i++)
        if (std::strcmp(sfx_table[i].name, name) == 0) return &sfx_table[i];

    if (!create) return nullptr;

    int slot = 0;
    while (slot < sfx_count && Used(sfx_table[slot])) slot++;
    if (slot == sfx_count) {
        if (sfx_count == SFX_TABLE_SIZE) {
            s_import.Com_Error(ERR_LEVEL0, "S_FindName: out of sfx_t");
            return nullptr;
        }
        sfx_count++;
    }

    sfx_t *sfx = &sfx_table[slot];
    std::memset(sfx, 0, sizeof(*sfx));
    std::strcpy(sfx->name, name);
    sfx->reg_sequence = s_reg_sequence;
    return sfx;
}

sfx_t *S_RegisterSound(const char *name) {
    TONEWELL_ASSERT_ENGINE_THREAD();
    if (!s_started) return nullptr;

    sfx_t *sfx = S_FindName(name, 1);
    if (sfx == nullptr) return nullptr;

    sfx->reg_sequence = s_reg_sequence;
    if (!s_reg_open) S_LoadSound(sfx);
    return sfx;
}

void S_RegistrationBegin() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    s_reg_sequence++;
    s_reg_open = 1;
}

void S_RegistrationEnd() {
    TONEWELL_ASSERT_ENGINE_THREAD();
    for (int i = 0; i < sfx_count; i++) {
        sfx_t &sfx = sfx_table[i];
        if (!Used(sfx) || sfx.reg_sequence == s_reg_sequence) continue;
        if (sfx.cache != nullptr) s_import.Mem_Free(sfx.cache);
        sfx.cache = nullptr;
        sfx.name[0] = '\0';
    }

    for (int i = 0; i < sfx_count; i++)
        if (Used(sfx_table[i])) S_LoadSound(&sfx_table[i]);

    s_reg_open = 0;
}

sfx_t *S_RegisterPlayerSound(const entity_state_t *state, sfx_t *placeholder) {
    // The number comes off the network as a signed 16-bit field; outside
    // the engine's entities it has no entry of its own, and reads as an
    // empty one.
    const int number = state->number;
    const char *entry = nullptr;
    if (number >= 0 && number < MAX_ENTITIES)
        entry = s_import.client->config_strings[CS_PlayerEntry(number)];

    char model[kPathSize];
    PlayerModel(entry, model);

    const char *base = placeholder->name + 1;
    char path[kPathSize];
    Com_sprintf(path, sizeof(path), "#players/%s/%s", model, base);

    sfx_t *sfx = S_FindName(path, 0);
    if (sfx != nullptr) return sfx;

    if (s_import.FS_LoadFile(path + 1, nullptr) != -1) return S_RegisterSound(path);

    char fallback[kPathSize];
    Com_sprintf(fallback, sizeof(fallback), "player/male/%s", base);
    return S_FindName(fallback, 1);
}

void S_Cmd_SoundList() {
    int count = 0;
    // Unsigned so that a sum past 2 GB wraps as 32 bits do, without
    // undefined behaviour.
    uint32_t total = 0;

    for (int i = 0; i < sfx_count; i++) {
        const sfx_t &sfx = sfx_table[i];
        if (sfx.reg_sequence == 0 || !Used(sfx)) continue;
        const samplecache_t *sc = sfx.cache;
        if (sc != nullptr) {
            const int size = (sc->stereo + 1) * sc->length * sc->width;
            total += static_cast<uint32_t>(size);
            s_import.Com_Printf(sc->loopstart >= 0 ? "L" : " ");
            s_import.Com_Printf("(%2db) %6i : %s\n", sc->width * 8, size, sfx.name);
        } else if (sfx.name[0] == '*') {
            s_import.Com_Printf("  placeholder : %s\n", sfx.name);
        } else {
            s_import.Com_Printf("  not loaded  : %s\n", sfx.name);
        }
        count++;
    }

    const int resident = static_cast<int>(total);
    const float megabytes = static_cast<float>(resident) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
    s_import.Com_Printf("Used %i of %i sounds. Total resident: %i bytes (%.2f MB).\n", count,
                        SFX_TABLE_SIZE, resident, static_cast<double>(megabytes));
}
