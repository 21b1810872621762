/*
 * Turns the text of a desktop entry into a key map, and splits an Exec value into a program and
 * its arguments. An Exec value passes through two layers: unescapeValue undoes the string escapes,
 * then words applies the quoting to the result. read stores values still escaped, so an Exec value
 * can go from its map straight to the Exec functions; unescaping it beforehand would undo one
 * layer too many. Nothing is kept between calls.
 */
#include "Platform/Desktop/DesktopEntry.h"

#include "Platform/Files/FileIO.h"

#include <sstream>
#include <string_view>
#include <vector>

namespace veviva::desktopentry {

namespace fs = std::filesystem;

std::optional<std::map<std::string, std::string>> read(const fs::path& file) {
    std::string text;
    try {
        text = fileio::readFile(file);
    } catch (...) {
        // Whatever readFile throws ends up here, so an unreadable file stays distinct from a
        // readable one without keys, which gives an empty map.
        return std::nullopt;
    }
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Each header line sets the flag anew, so the keys of any other group are skipped
            // until the wanted header appears.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // emplace leaves a key that is already there alone; assigning through keys[key] would let
        // a later duplicate win.
        keys.emplace(key, value);
    }
    return keys;
}

std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept, which also keeps the ++i
        // below inside the string.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown pair keeps its backslash, so \" reaches words intact and can still escape the
        // quote there.
        default: out += '\\'; out += value[i];
        }
    }
    return out;
}

namespace {

// The words of an Exec value with the escapes undone, at most `limit` of them: double quotes
// group a word and a backslash escapes inside them; "%%" stays as written. Nothing when a
// quote is left open.
std::optional<std::vector<std::string>> words(const std::string& value, std::size_t limit) {
    std::string line = unescapeValue(value);
    std::vector<std::string> out;
    std::size_t i = 0;
    while (out.size() < limit) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i];
            }
            if (i >= line.size()) return std::nullopt;  // unterminated quote
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        out.push_back(std::move(word));
    }
    return out;
}

bool isFieldCode(const std::string& word) {
    return word.size() == 2 && word[0] == '%' && std::string_view("fFuUdDnNickvm").find(word[1]) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> execProgram(const std::string& value) {
    // Splitting stops after one word, so a quote left open further on does not hide the program,
    // while execArguments gives nothing for the same line.
    auto first = words(value, 1);
    if (!first || first->empty()) return std::nullopt;
    const std::string& word = first->front();
    std::string program;
    for (std::size_t k = 0; k < word.size(); ++k) {
        program += word[k];
        // Skips the second sign of a pair: "a%%b" becomes "a%b". A single "%" stays, together with
        // what follows it.
        if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    // A quoted empty word ("") does count as a word, so it has to be refused here.
    if (program.empty()) return std::nullopt;
    return program;
}

std::vector<std::string> execArguments(const std::string& value) {
    auto all = words(value, std::string::npos);
    if (!all || all->size() < 2) return {};
    std::vector<std::string> out;
    for (std::size_t k = 1; k < all->size(); ++k) {
        const std::string& word = (*all)[k];
        // A word that is only a field code vanishes instead of leaving an empty argument; a
        // written "" is still passed on as one.
        if (isFieldCode(word)) continue;
        std::string argument;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] == '%' && i + 1 < word.size()) {
                // Thus "--file=%f" becomes "--file=".
                if (word[++i] == '%') argument += '%';  // any other code inside a word is dropped
                continue;
            }
            argument += word[i];
        }
        out.push_back(std::move(argument));
    }
    return out;
}

bool startsProgramAlone(const std::string& value) {
    auto all = words(value, std::string::npos);
    // The execProgram check also turns away a value whose first word is an empty pair of quotes.
    if (!all || all->empty() || !execProgram(value)) return false;
    for (std::size_t k = 1; k < all->size(); ++k)
        if (!isFieldCode((*all)[k])) return false;
    return true;
}

}  // namespace veviva::desktopentry
