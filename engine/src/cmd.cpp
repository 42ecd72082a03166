// Commands: the table of names and handlers, the running command's words,
// and the splitting of text into commands and words.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "engine.h"

namespace orlath {

namespace {

// Turns console text into calls: text is split into commands, each command into words, and the
// first word is looked up here, then among the settings. The running command's words sit in one
// shared vector, which handlers read through Cmd_Arg and the checked readers built on it.
// Cmd_ExecuteWords swaps that vector around each call, so nested commands do not disturb the outer
// one.
std::map<std::string, void (*)()> commands;
std::vector<std::string> args;  // the running command's words

void Cmd_Echo() {
    std::string text;
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        if (i > 1) text += ' ';
        text += Cmd_Arg(i);
    }
    Com_Printf("%s\n", text.c_str());
}

void Cmd_CmdList() {
    for (const auto &c : commands) Com_Printf("%s\n", c.first.c_str());
    Com_Printf("%i commands\n", static_cast<int>(commands.size()));
}

void Cmd_Help() {
    for (const auto &c : commands) {
        const char *text = Command_Help(c.first.c_str());
        Com_Printf("  %s\n", text != nullptr ? text : c.first.c_str());
    }
    Com_Printf("A setting's name alone prints it; NAME VALUE sets it. \"cvarlist\" lists them.\n");
}

}  // namespace

void Cmd_Add(const char *name, void (*handler)()) {
    if (name == nullptr || handler == nullptr) return;
    // insert leaves an existing entry as it is, so a second handler for the same name has to be
    // stored by hand.
    auto [it, added] = commands.insert({name, handler});
    if (!added) {
        Com_DevPrintf("Cmd_Add: %s replaced\n", name);
        it->second = handler;
    }
}

void Cmd_Remove(const char *name) {
    if (name == nullptr || commands.erase(name) == 0)
        Com_DevPrintf("Cmd_Remove: %s not added\n", name != nullptr ? name : "(null)");
}

std::vector<std::string> Cmd_Names() {
    std::vector<std::string> names;
    for (const auto &c : commands) names.push_back(c.first);
    return names;
}

// The text must be a number to its very end, so "12x" and "" fail. Parsing goes through long long,
// so a value too big for int is still compared with the bounds, not cut short. On failure out is
// untouched, which lets callers preset a default.
bool ParseIntInRange(const char *text, int lo, int hi, int &out) {
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
    out = static_cast<int>(n);
    return true;
}

// Like ParseIntInRange, writes out only on success. "inf", "nan" and "1e50" are refused as not
// finite, while "1e-60" underflows to 0 and is accepted.
bool ParseNumber(const char *text, float &out) {
    char *end = nullptr;
    errno = 0;
    const float f = std::strtof(text, &end);
    // Out of float's range is no position or volume anyone meant; a value
    // too small to hold is near enough to zero.
    if (end == text || *end != '\0' || !std::isfinite(f) || (errno == ERANGE && f != 0.0f))
        return false;
    out = f;
    return true;
}

void Cmd_Usage(const char *usage) {
    Com_Printf("usage: %s\n", usage);
}

// Prints both the reason and the usage line on failure, so a handler that gets false only has to
// return.
bool Cmd_ArgNumber(int index, float &out, const char *usage) {
    if (ParseNumber(Cmd_Arg(index), out)) return true;
    Com_Printf("%s: \"%s\" is not a number\n", Cmd_Arg(0), Cmd_Arg(index));
    Cmd_Usage(usage);
    return false;
}

bool Cmd_ArgInt(int index, int lo, int hi, int &out, const char *usage) {
    if (ParseIntInRange(Cmd_Arg(index), lo, hi, out)) return true;
    // INT_MIN and INT_MAX stand for "no bound", and the message names only real bounds: 0 to
    // INT_MAX reads "of 0 or more", 0 to 7 reads "in 0..7".
    if (lo == INT_MIN && hi == INT_MAX)
        Com_Printf("%s: \"%s\" is not a whole number\n", Cmd_Arg(0), Cmd_Arg(index));
    else if (hi == INT_MAX)
        Com_Printf("%s: \"%s\" is not a whole number of %d or more\n", Cmd_Arg(0), Cmd_Arg(index),
                   lo);
    else
        Com_Printf("%s: \"%s\" is not a whole number in %d..%d\n", Cmd_Arg(0), Cmd_Arg(index), lo,
                   hi);
    Cmd_Usage(usage);
    return false;
}

int Cmd_ArgCount() {
    return static_cast<int>(args.size());
}

// An index outside the words gives an empty string, not null. Otherwise the pointer leads into the
// command's own words and must not be kept after the handler returns.
const char *Cmd_Arg(int index) {
    if (index < 0 || index >= static_cast<int>(args.size())) return "";
    return args[static_cast<size_t>(index)].c_str();
}

// A quote mark toggles quoting anywhere in a word and is itself dropped: a"b c"d is the one word
// ab cd, and "" is an empty word. An unclosed quote runs to the end of the text.
std::vector<std::string> Tokenize(std::string_view command) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = command.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (true) {
        while (i < n && blank(command[i])) i++;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        while (i < n && (quoted || !blank(command[i]))) {
            if (command[i] == '"') {
                quoted = !quoted;
            } else {
                word += command[i];
            }
            i++;
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Semicolons and // count only outside quotes, while a newline ends the command and an open quote
// with it. Quote marks stay in for Tokenize to read. The text echo "a;b"; wait // x gives two
// commands, echo "a;b" and wait; blank ones are dropped.
std::vector<std::string> SplitCommands(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    auto flush = [&]() {
        if (current.find_first_not_of(" \t\r") != std::string::npos) out.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\n') {
            quoted = false;
            flush();
        } else if (!quoted && c == ';') {
            flush();
        } else if (!quoted && c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i + 1 < text.size() && text[i + 1] != '\n') i++;
        } else {
            if (c == '"') quoted = !quoted;
            current += c;
        }
    }
    // The last command need not end in a newline.
    flush();
    return out;
}

// Quotes each word so that blanks, semicolons and empty words come through SplitCommands and
// Tokenize unchanged. There is no escape, so a word must not contain a quote mark or a newline.
std::string QuoteWords(const std::vector<std::string> &words) {
    std::string line;
    for (size_t i = 0; i < words.size(); i++) {
        if (i > 0) line += ' ';
        line += '"';
        line += words[i];
        line += '"';
    }
    return line;
}

void Cmd_ExecuteWords(const std::vector<std::string> &words) {
    if (words.empty()) return;
    // A handler may run further commands; the words it reads stay its own.
    std::vector<std::string> saved = std::move(args);
    args = words;
    const std::string &name = args[0];
    // A command hides a setting of the same name.
    if (auto it = commands.find(name); it != commands.end()) {
        it->second();
    } else if (cvar_t *v = Cvar_Find(name.c_str())) {
        // Only the first word after the name is used as the value, so one with blanks must be
        // quoted.
        if (args.size() == 1)
            Com_Printf("\"%s\" is \"%s\"\n", v->name, v->string);
        else
            Cvar_SetFromConsole(v->name, args[1].c_str());
    } else {
        Com_Printf("Unknown command \"%s\"\n", name.c_str());
    }
    // Gives an outer handler its words back, so it can go on calling Cmd_Arg after running another
    // command.
    args = std::move(saved);
}

void Cmd_Init() {
    Cmd_Add("echo", Cmd_Echo);
    Cmd_Add("cmdlist", Cmd_CmdList);
    Cmd_Add("help", Cmd_Help);
}

void Cmd_Shutdown() {
    commands.clear();
    args.clear();
}

}  // namespace orlath
