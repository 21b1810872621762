/*
 * Speaks the byte format of sway's IPC socket and works out which key combinations sway's
 * configuration already binds. `frame` and `FrameReader` pack and unpack messages, and the JSON
 * helpers at the end pick single fields out of replies and events. `configPlaceOf` finds the main
 * file and environment of a running sway; `configuredCombinations` then walks the configuration
 * text and the files it includes, and returns the bound combinations. Both bindsym and bindcode
 * lines go through `normalized`, so a combination must be normalized too before it is looked up in
 * that set.
 */
#include "Platform/Wayland/SwayBindings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <glob.h>

namespace veviva::swayipc {

namespace fs = std::filesystem;

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// Six bytes of magic, then two 32-bit numbers, the payload's length and the message type: 14 bytes
// in all.
constexpr std::size_t headerSize = sizeof magic + 8;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// getline yields no empty part after a final separator: "Ctrl+" gives just "Ctrl", and an empty
// text gives no parts.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// sway's own modifier names and their aliases, in one spelling each.
std::optional<std::string> modifierName(const std::string& name) {
    static const std::map<std::string, std::string> names{
        {"shift", "shift"}, {"lock", "lock"}, {"caps", "lock"}, {"ctrl", "ctrl"}, {"control", "ctrl"}, {"mod1", "mod1"},
        {"alt", "mod1"},    {"mod2", "mod2"}, {"mod3", "mod3"}, {"mod4", "mod4"}, {"super", "mod4"},   {"mod5", "mod5"}};
    // Lowered before the lookup, so "Super" and "MOD4" both come out as "mod4".
    const auto it = names.find(lowered(name));
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// The words of a configuration line, quotes kept together.
std::vector<std::string> configWords(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            // The quotes themselves are dropped and a quoted piece joins what touches it: "a b"c
            // is the one word a bc. A quote left open runs to the end of the line.
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) out.push_back(std::move(word));
            // The word was moved from, which leaves its content unspecified; clearing makes it
            // usable again.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// Variables in, longest names first (as sway does).
std::string substitute(std::string text, const std::map<std::string, std::string>& variables) {
    std::vector<std::pair<std::string, std::string>> ordered(variables.begin(), variables.end());
    // With $mod and $mode both set, the shorter name would otherwise match the start of $mode and
    // leave a stray "e" behind. The names in the map include their $.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1))
        for (const auto& [name, value] : ordered)
            if (text.compare(at, name.size(), name) == 0) {
                text.replace(at, name.size(), value);
                break;
            }
    return text;
}

// The combination among a binding line's words (after the flags).
std::optional<std::string> lineCombination(const std::vector<std::string>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i)
        if (!list[i].starts_with("--")) return list[i];
    return std::nullopt;
}

}  // namespace

std::string frame(std::uint32_t type, const std::string& payload) {
    std::string message(magic, sizeof magic);
    // The numbers go out in the machine's own byte order, which is what the i3 IPC format uses.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    return message + payload;
}

// Takes one whole message off the front of the buffer. Nothing is returned both when more bytes
// are needed and when the stream is broken; `broken_` tells the two apart and stays set, because
// after a wrong magic or length there is no telling where the next message starts.
std::optional<FrameReader::Message> FrameReader::next() {
    if (broken_ || buffer_.size() < headerSize) return std::nullopt;
    if (std::memcmp(buffer_.data(), magic, sizeof magic) != 0) {
        broken_ = true;
        return std::nullopt;
    }
    std::uint32_t fields[2];
    std::memcpy(fields, buffer_.data() + sizeof magic, sizeof fields);
    // Tested before waiting for the payload, so an absurd length ends the stream at once and does
    // not make the buffer grow towards it.
    if (fields[0] > limit_) {
        broken_ = true;
        return std::nullopt;
    }
    if (buffer_.size() < headerSize + fields[0]) return std::nullopt;
    Message message{fields[1], buffer_.substr(headerSize, fields[0])};
    buffer_.erase(0, headerSize + fields[0]);
    return message;
}

std::optional<std::string> combination(const std::string& keysym, std::uint32_t modifiers) {
    // Only names made of letters, digits and underscores: nothing else may reach a command.
    if (keysym.empty() ||
        !std::all_of(keysym.begin(), keysym.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
        return std::nullopt;
    // Shift (bit 1) alone is not enough: without Ctrl (2), Mod1 (4) or Mod4 (8) the combination
    // would take a key used for plain typing. Modifiers 3 with "x" give "Ctrl+Shift+x".
    if ((modifiers & (2 | 4 | 8)) == 0) return std::nullopt;
    std::string text;
    if (modifiers & 2) text += "Ctrl+";
    if (modifiers & 4) text += "Mod1+";
    if (modifiers & 8) text += "Mod4+";
    if (modifiers & 1) text += "Shift+";
    return text + keysym;
}

// Brings spellings of one combination to the same text. The set removes duplicate modifiers and
// sorts them, so "Shift+Super+Return" and "Mod4+Shift+Return" both become "mod4+shift+return".
std::string normalized(const std::string& text) {
    const auto parts = splitAt(text, '+');
    if (parts.empty()) return lowered(text);
    std::set<std::string> modifiers;
    std::string key;  // every key that is not a modifier, in order
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto modifier = modifierName(parts[i]);
        // The last part is taken as the key even when it names a modifier, so a binding on a
        // modifier key itself keeps a key part.
        if (modifier && i + 1 < parts.size()) modifiers.insert(*modifier);
        else key += (key.empty() ? "" : "+") + lowered(parts[i]);
    }
    std::string out;
    for (const auto& modifier : modifiers) out += modifier + "+";
    return out + key;
}

std::optional<std::string> codeCombination(std::uint32_t keyCode, std::uint32_t modifiers) {
    if (keyCode == 0 || keyCode > 255) return std::nullopt;
    // The placeholder key "x" borrows the modifier rules and spelling of `combination` and is then
    // cut off again. Key code 38 with modifier 2 gives "Ctrl+#38"; the # keeps key codes apart
    // from the keysyms named by digits.
    const auto text = combination("x", modifiers);
    if (!text) return std::nullopt;
    return text->substr(0, text->size() - 1) + "#" + std::to_string(keyCode);
}

namespace {

std::optional<std::string> variable(const std::map<std::string, std::string>& environment, const std::string& name) {
    const auto it = environment.find(name);
    // An empty variable counts as unset.
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// An include's word as sway's shell expansion reads it: ~ and environment variables put in.
// Commands are never run (sway's expansion would run one).
std::string expandWord(const std::string& word, const std::map<std::string, std::string>& environment) {
    std::string out;
    std::size_t at = 0;
    if (word == "~" || word.starts_with("~/")) {
        // Without a HOME the tilde vanishes, so "~/x" becomes "/x".
        out = variable(environment, "HOME").value_or("");
        at = 1;
    }
    while (at < word.size()) {
        if (word[at] != '$') {
            out += word[at++];
            continue;
        }
        std::string name;
        std::size_t next = at + 1;
        if (next < word.size() && word[next] == '{') {
            const auto close = word.find('}', next);
            // An unclosed brace makes the whole word empty, and `includedFiles` skips empty
            // patterns.
            if (close == std::string::npos) return {};
            name = word.substr(next + 1, close - next - 1);
            next = close + 1;
        } else {
            while (next < word.size() && (std::isalnum(static_cast<unsigned char>(word[next])) || word[next] == '_'))
                name += word[next++];
        }
        // A $ with no name after it, as in "$(", is kept as a plain character.
        if (name.empty()) {
            out += word[at++];
            continue;
        }
        out += variable(environment, name).value_or("");
        at = next;
    }
    return out;
}

std::string globEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The files an include line names, in the order sway reads them.
std::vector<fs::path> includedFiles(const std::vector<std::string>& words, const fs::path& folder,
                                    const std::map<std::string, std::string>& environment) {
    std::vector<fs::path> out;
    for (const auto& word : words) {
        std::string pattern = expandWord(word, environment);
        if (pattern.empty()) continue;
        if (pattern[0] != '/') {
            if (folder.empty()) continue;
            pattern = globEscaped(folder.string()) + "/" + pattern;
        }
        glob_t found{};
        // glob returns its matches sorted, and a pattern that matches nothing adds no file.
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
            for (std::size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
        globfree(&found);
    }
    return out;
}

std::optional<std::string> fileText(const fs::path& path) {
    constexpr std::uintmax_t limit = 1u << 20;
    std::error_code error;
    // Only regular files up to 1 MiB are read, so a pipe cannot block the reader. Files under
    // /proc report size 0 and pass this test; their text is then read to its real end.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > limit || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Walks a configuration depth first. Variables, bindings and the visited files are shared across
// includes, so a variable set in an included file holds for the lines after the include. It keeps
// a reference to the place, which must outlive it.
class ConfigReader {
public:
    explicit ConfigReader(const ConfigPlace& place) : place_(place) {}

    void read(const std::string& text, const fs::path& file) {
        const fs::path folder = file.empty() ? fs::path() : file.parent_path();
        std::vector<std::vector<std::string>> blocks;  // the words of each open "… {" line
        std::vector<std::string> previous;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // A line ending in a backslash goes on in the next.
            while (!line.empty() && line.back() == '\\') {
                line.pop_back();
                std::string more;
                if (!std::getline(in, more)) break;
                line += more;
            }
            auto list = configWords(line);
            // A # starts a comment only at the beginning of a line; later in the line it is part
            // of a word.
            if (list.empty() || list[0].starts_with("#")) continue;
            if (list.size() == 1 && list[0] == "}") {
                if (!blocks.empty()) blocks.pop_back();
                previous.clear();
                continue;
            }
            if (list.size() == 1 && list[0] == "{") {
                // The brace on a line of its own opens the block of the line before.
                blocks.push_back(previous);
                previous.clear();
                continue;
            }
            std::vector<std::string> whole;
            // Each line is completed with the words of the blocks around it, outermost first.
            // Inside "bindsym {" the line "Mod4+x exec foo" becomes "bindsym Mod4+x exec foo", so
            // `command` needs no knowledge of blocks.
            for (const auto& block : blocks) whole.insert(whole.end(), block.begin(), block.end());
            if (list.back() == "{") {
                list.pop_back();
                blocks.push_back(list);
                whole.insert(whole.end(), list.begin(), list.end());
                command(whole, folder, true);
                previous.clear();
                continue;
            }
            whole.insert(whole.end(), list.begin(), list.end());
            command(whole, folder, false);
            // Kept without the block words, since a lone brace on the next line pushes it onto
            // `blocks`, which already holds those.
            previous = list;
        }
    }

    void readFile(const fs::path& path) {
        std::error_code error;
        const fs::path real = fs::canonical(path, error);
        // A resolved path enters the set before its text is read, which ends include cycles and
        // reads each file at most once. The set is never emptied, so the limit covers the whole
        // walk, not its depth.
        if (error || !chain_.insert(real).second || chain_.size() > maxFiles) return;
        if (const auto text = fileText(real)) read(*text, real);
    }

    // The main text comes from the caller, not from disk; marking its file as visited keeps an
    // include that leads back to it from reading it again.
    void noteMain(const fs::path& file) {
        std::error_code error;
        const fs::path real = fs::canonical(file, error);
        if (!error) chain_.insert(real);
    }

    std::set<std::string> bound;

private:
    static constexpr std::size_t maxFiles = 256;

    void command(std::vector<std::string> words, const fs::path& folder, bool opensBlock) {
        if (words.size() >= 3 && words[0] == "set" && words[1].starts_with("$")) {
            // The value as written, variables known so far put in.
            std::string value;
            for (std::size_t i = 2; i < words.size(); ++i) value += (i > 2 ? " " : "") + words[i];
            variables_[words[1]] = substitute(value, variables_);
            return;
        }
        // Done after the set branch, which needs the variable's name still unreplaced.
        for (auto& word : words) word = substitute(word, variables_);
        std::size_t at = 0;
        // A mode's own bindings count as the default mode's: any mode may be active.
        if (at < words.size() && words[at] == "mode") {
            ++at;
            while (at < words.size() && words[at].starts_with("--")) ++at;
            ++at;  // the mode's name
        }
        if (at >= words.size()) return;
        const std::string& verb = words[at];
        if (verb == "include" && at == 0 && !opensBlock) {
            const std::vector<std::string> paths(words.begin() + 1, words.end());
            for (const auto& file : includedFiles(paths, folder, place_.environment)) readFile(file);
            return;
        }
        // A line that opens a block names no binding of its own; its words come back in front of
        // each line inside.
        if (opensBlock || (verb != "bindsym" && verb != "bindcode")) return;
        const auto combo = lineCombination(words, at + 1);
        if (!combo) return;
        if (verb == "bindsym") {
            bound.insert(normalized(*combo));
            return;
        }
        // bindcode: the key is a number; its modifiers as bindsym's.
        const auto plus = combo->rfind('+');
        const std::string key = plus == std::string::npos ? *combo : combo->substr(plus + 1);
        const std::string modifiers = plus == std::string::npos ? "" : combo->substr(0, plus + 1);
        // "Mod4+38" is stored as "mod4+#38", the form `codeCombination` has once normalized.
        bound.insert(normalized(modifiers + "#" + key));
    }

    const ConfigPlace& place_;
    std::map<std::string, std::string> variables_;
    std::set<fs::path> chain_;
};

std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // Text that ends in a NUL gives no extra empty piece, while empty pieces in between are kept,
    // so command line arguments hold their positions.
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

}  // namespace

std::set<std::string> configuredCombinations(const std::string& configText, const ConfigPlace& place) {
    ConfigReader reader(place);
    if (!place.mainFile.empty()) reader.noteMain(place.mainFile);
    reader.read(configText, place.mainFile);
    // A member is not moved out by a plain return, so the move is spelled out; the reader ends
    // here.
    return std::move(reader.bound);
}

ConfigPlace configPlace(const std::vector<std::string>& commandLine, const fs::path& workingDirectory,
                        std::map<std::string, std::string> environment) {
    ConfigPlace place;
    place.environment = std::move(environment);
    // Starts after the program's name. Separate and attached values are both understood ("-c
    // file", "--config=file", "-cfile"), the last one given wins, and a relative path is taken
    // from sway's working directory.
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        const std::string& word = commandLine[i];
        std::optional<std::string> file;
        if ((word == "-c" || word == "--config") && i + 1 < commandLine.size()) file = commandLine[++i];
        else if (word.starts_with("--config=")) file = word.substr(9);
        else if (word.starts_with("-c") && word.size() > 2 && word[2] != '-') file = word.substr(2);
        if (file && !file->empty()) place.mainFile = (*file)[0] == '/' ? fs::path(*file) : workingDirectory / *file;
    }
    if (!place.mainFile.empty()) return place;
    // sway's own search, in its order.
    const auto home = variable(place.environment, "HOME");
    const auto configHome = variable(place.environment, "XDG_CONFIG_HOME").value_or(home ? *home + "/.config" : "");
    std::vector<fs::path> candidates;
    if (home) candidates.push_back(fs::path(*home) / ".sway/config");
    if (!configHome.empty()) candidates.push_back(fs::path(configHome) / "sway/config");
    if (home) candidates.push_back(fs::path(*home) / ".i3/config");
    if (!configHome.empty()) candidates.push_back(fs::path(configHome) / "i3/config");
    // With neither HOME nor XDG_CONFIG_HOME known, the system-wide files are the only candidates
    // left.
    candidates.push_back("/etc/sway/config");
    candidates.push_back("/etc/i3/config");
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            place.mainFile = candidate;
            break;
        }
    }
    return place;
}

// Reads sway's own command line, folder and environment from /proc, since they may differ from
// this process's. What cannot be read counts as empty, and the search then falls back to the files
// under /etc.
ConfigPlace configPlaceOf(int pid) {
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    std::map<std::string, std::string> environment;
    for (const auto& entry : splitNul(fileText(process / "environ").value_or("")))
        if (const auto equals = entry.find('='); equals != std::string::npos && equals > 0)
            environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    std::error_code error;
    const fs::path cwd = fs::read_symlink(process / "cwd", error);
    return configPlace(splitNul(fileText(process / "cmdline").value_or("")), cwd, std::move(environment));
}

std::optional<std::string> configText(const std::string& reply) {
    // Parsing without exceptions gives a discarded value for malformed text, which is not an
    // object and so ends in nothing on the next line.
    const auto value = nlohmann::json::parse(reply, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto config = value.find("config");
    if (config == value.end() || !config->is_string()) return std::nullopt;
    return config->get<std::string>();
}

// Gives the command of a binding event, and only when its change is "run" and the command is a
// string; other events give nothing.
std::optional<std::string> ranCommand(const std::string& event) {
    const auto value = nlohmann::json::parse(event, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto change = value.find("change");
    const auto binding = value.find("binding");
    if (change == value.end() || !change->is_string() || change->get<std::string>() != "run" || binding == value.end() ||
        !binding->is_object())
        return std::nullopt;
    const auto command = binding->find("command");
    if (command == binding->end() || !command->is_string()) return std::nullopt;
    return command->get<std::string>();
}

std::optional<std::string> eventChange(const std::string& event) {
    const auto value = nlohmann::json::parse(event, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto change = value.find("change");
    if (change == value.end() || !change->is_string()) return std::nullopt;
    return change->get<std::string>();
}

// An event without a readable change is an empty optional, which equals no string, so the answer
// is false.
bool isReload(const std::string& event) { return eventChange(event) == "reload"; }

}  // namespace veviva::swayipc
