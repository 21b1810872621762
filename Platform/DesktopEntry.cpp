/*
 * Parses .desktop files and finds the program an Exec line starts. read returns the values of the
 * main group still escaped, and execProgram undoes the escapes itself through unescapeValue, so it
 * must be given the raw value; otherwise escapes would be undone twice.
 */
#include "Platform/DesktopEntry.h"

#include "Platform/FileIO.h"

#include <sstream>

namespace veviva::desktopentry {

namespace fs = std::filesystem;

std::optional<std::map<std::string, std::string>> read(const fs::path& file) {
    std::string text;
    try {
        text = fileio::readFile(file);
    } catch (...) {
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
            // Any other header, such as "[Desktop Action new]", stops the collecting, so an
            // action's Exec cannot be taken for the application's.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // emplace keeps the first value when a key is repeated. A localized key like Name[de] is
        // stored under that full name, apart from Name.
        keys.emplace(key, value);
    }
    return keys;
}

std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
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
        // Unknown escapes keep their backslash, so \" reaches the quote handling in execProgram
        // intact.
        default: out += '\\'; out += value[i];
        }
    }
    return out;
}

std::optional<std::string> execProgram(const std::string& value) {
    std::string line = unescapeValue(value);
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string word;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the word.
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            word += line[i];
        }
        if (i >= line.size()) return std::nullopt;  // unterminated quote
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    std::string program;
    for (std::size_t k = 0; k < word.size(); ++k) {
        program += word[k];
        // "%%" stands for one percent sign: "a%%b" gives "a%b". A single "%" is copied unchanged.
        if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    if (program.empty()) return std::nullopt;
    return program;
}

}  // namespace veviva::desktopentry
