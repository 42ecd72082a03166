// Settings: a list in the order of creation, each setting at the same
// address from creation to Cvar_Shutdown, as the backend keeps pointers.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine.h"

namespace orlath {

namespace {

// Keeps the engine's named settings in one linked list of heap records that this code allocates
// and frees. Cvar_Get registers a setting with its default, Cvar_Set changes or creates one, and
// both store text through Assign, which keeps string, number and modified mark in step. A null
// default_string marks a setting that was set before its owner registered it. Lookups walk the
// list and compare names exactly.
cvar_t *cvar_list;

char *CopyText(const char *text) {
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

// The copy is made before the old text is freed, so when memory runs out the setting keeps its old
// string, value and mark.
void Assign(cvar_t *var, const char *value) {
    char *copy = CopyText(value);
    if (copy == nullptr) return;
    std::free(var->string);
    var->string = copy;
    // Text with no leading number counts as 0, and trailing text is ignored: "0.5x" gives 0.5.
    var->value = static_cast<float>(std::atof(value));
    var->modified = 1;
}

void Cmd_Set() {
    if (Cmd_ArgCount() != 3) {
        Com_Printf("usage: set <variable> <value>\n");
        return;
    }
    // A setting nobody registered is most often a typing error.
    if (Cvar_Find(Cmd_Arg(1)) == nullptr && Setting_Meaning(Cmd_Arg(1)) == nullptr)
        Com_Printf("set: \"%s\" is no known setting; made a new one\n", Cmd_Arg(1));
    // Has to follow the check above, because it creates the setting and Cvar_Find would then
    // always find it.
    Cvar_SetFromConsole(Cmd_Arg(1), Cmd_Arg(2));
}

void Cmd_CvarList() {
    if (Cmd_ArgCount() > 2) return Cmd_Usage("cvarlist [prefix]");
    const char *prefix = Cmd_Arg(1);
    // An empty prefix has length 0, and strncmp over 0 characters matches every name.
    const size_t prefix_len = std::strlen(prefix);
    int count = 0;
    for (cvar_t *v = cvar_list; v != nullptr; v = v->next) {
        if (std::strncmp(v->name, prefix, prefix_len) != 0) continue;
        count++;
        std::string line =
            std::string((v->flags & CVAR_SAVED) ? "* " : "  ") + v->name + " \"" + v->string + "\"";
        // The parenthesis stays open here so that the range can join it: s_volume set to 0.7 ends
        // in (default "0.5", 0..2): volume of sound effects.
        line += v->default_string != nullptr
                    ? std::string(" (default \"") + v->default_string + "\""
                    : std::string(" (made by set");
        if (const char *range = Setting_Range(v->name)) line += std::string(", ") + range;
        line += ')';
        if (const char *meaning = Setting_Meaning(v->name)) line += std::string(": ") + meaning;
        Com_Printf("%s\n", line.c_str());
    }
    if (prefix_len == 0)
        Com_Printf("%i settings\n", count);
    else
        Com_Printf("%i settings starting with \"%s\"\n", count, prefix);
}

}  // namespace

cvar_t *Cvar_Find(const char *name) {
    for (cvar_t *v = cvar_list; v != nullptr; v = v->next)
        if (std::strcmp(v->name, name) == 0) return v;
    return nullptr;
}

int TruncToInt(float value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // The bound is 2 to the power 31, which a float holds exactly; INT_MAX itself would be rounded
    // up to it.
    if (value >= 2147483648.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

int Cvar_Int(const char *name) {
    const cvar_t *v = Cvar_Find(name);
    return v != nullptr ? TruncToInt(v->value) : 0;
}

void Cvar_SetFromConsole(const char *name, const char *value) {
    const cvar_t *v = Cvar_Find(name);
    // Compared before Cvar_Set replaces the text. The comparison is textual, so going from "1" to
    // "1.0" counts as a change.
    const bool changes = v == nullptr || std::strcmp(v->string, value) != 0;
    Cvar_Set(name, value);
    // Before the first start every setting is read anyway.
    if (changes && backend_running && Setting_ReadAtStart(name))
        Com_Printf("%s will take effect at the next snd_restart\n", name);
}

std::vector<std::string> Cvar_Names() {
    std::vector<std::string> names;
    for (const cvar_t *v = cvar_list; v != nullptr; v = v->next) names.emplace_back(v->name);
    return names;
}

// The pointer lasts only until the setting's text is next replaced or Cvar_Shutdown runs, so copy
// the text to keep it.
const char *Cvar_String(const char *name) {
    const cvar_t *v = Cvar_Find(name);
    return v != nullptr ? v->string : "";
}

cvar_t *Cvar_Get(const char *name, const char *value, int flags) {
    if (name == nullptr || value == nullptr) return nullptr;
    if (cvar_t *v = Cvar_Find(name)) {
        // An existing setting keeps its value, so one given on the command line wins over the
        // owner's default. Flags are only added.
        v->flags |= flags;
        // A setting made on the command line before anyone asked for it
        // learns its default now.
        if (v->default_string == nullptr) v->default_string = CopyText(value);
        return v;
    }
    // Zeroed memory gives Assign a null string to free and the list its null end.
    auto *v = static_cast<cvar_t *>(std::calloc(1, sizeof(cvar_t)));
    if (v == nullptr) return nullptr;
    v->name = CopyText(name);
    v->default_string = CopyText(value);
    v->flags = flags;
    Assign(v, value);
    if (v->name == nullptr || v->string == nullptr) {
        std::free(v->name);
        std::free(v->default_string);
        std::free(v->string);
        std::free(v);
        return nullptr;
    }
    // Appended, so cvarlist shows the order of creation.
    cvar_t **tail = &cvar_list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = v;
    return v;
}

cvar_t *Cvar_Set(const char *name, const char *value) {
    if (name == nullptr || value == nullptr) return nullptr;
    cvar_t *v = Cvar_Find(name);
    if (v == nullptr) {
        v = Cvar_Get(name, value, 0);
        if (v != nullptr) {
            // Cvar_Get took the value as the default; dropping it lets the owner's later Cvar_Get
            // supply the real one.
            std::free(v->default_string);
            v->default_string = nullptr;
        }
        return v;
    }
    if (std::strcmp(v->string, value) != 0) Assign(v, value);
    return v;
}

void Cvar_Init() {
    Cmd_Add("set", Cmd_Set);
    Cmd_Add("cvarlist", Cmd_CvarList);
}

void Cvar_Shutdown() {
    while (cvar_list != nullptr) {
        cvar_t *v = cvar_list;
        // The head moves on before the record is freed, since next lies inside it. The list ends
        // up null, ready for another run.
        cvar_list = v->next;
        std::free(v->name);
        std::free(v->string);
        std::free(v->default_string);
        std::free(v);
    }
}

}  // namespace orlath
