#include "Platform/Wayland/SwayBindings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace veviva::swayipc {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 8;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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
        {"shift", "shift"}, {"lock", "lock"},   {"caps", "lock"}, {"ctrl", "ctrl"}, {"control", "ctrl"},
        {"mod1", "mod1"},   {"alt", "mod1"},    {"mod2", "mod2"}, {"mod3", "mod3"}, {"mod4", "mod4"},
        {"super", "mod4"},  {"mod5", "mod5"}};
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
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) out.push_back(std::move(word));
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
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    return message + payload;
}

std::optional<FrameReader::Message> FrameReader::next() {
    if (broken_ || buffer_.size() < headerSize) return std::nullopt;
    if (std::memcmp(buffer_.data(), magic, sizeof magic) != 0) {
        broken_ = true;
        return std::nullopt;
    }
    std::uint32_t fields[2];
    std::memcpy(fields, buffer_.data() + sizeof magic, sizeof fields);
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
    if (keysym.empty() || !std::all_of(keysym.begin(), keysym.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
        return std::nullopt;
    if ((modifiers & (2 | 4 | 8)) == 0) return std::nullopt;
    std::string text;
    if (modifiers & 2) text += "Ctrl+";
    if (modifiers & 4) text += "Mod1+";
    if (modifiers & 8) text += "Mod4+";
    if (modifiers & 1) text += "Shift+";
    return text + keysym;
}

std::string normalized(const std::string& text) {
    const auto parts = splitAt(text, '+');
    if (parts.empty()) return lowered(text);
    std::set<std::string> modifiers;
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto modifier = modifierName(parts[i]);
        if (modifier && i + 1 < parts.size()) modifiers.insert(*modifier);
        else key = lowered(parts[i]);
    }
    std::string out;
    for (const auto& modifier : modifiers) out += modifier + "+";
    return out + key;
}

std::set<std::string> configuredCombinations(const std::string& configText) {
    std::set<std::string> out;
    std::map<std::string, std::string> variables;
    int modeDepth = 0;           // inside a mode block (and blocks within it)
    bool bindBlock = false;      // inside "bindsym { … }"
    std::istringstream in(configText);
    for (std::string line; std::getline(in, line);) {
        auto list = configWords(line);
        if (list.empty() || list[0].starts_with("#")) continue;
        if (modeDepth > 0) {
            for (const auto& word : list) {
                if (word == "{") ++modeDepth;
                if (word == "}") --modeDepth;
            }
            continue;
        }
        if (bindBlock) {
            if (list[0] == "}") bindBlock = false;
            else out.insert(normalized(substitute(list[0], variables)));
            continue;
        }
        if (list[0] == "set" && list.size() >= 3 && list[1].starts_with("$")) {
            std::string value;
            for (std::size_t i = 2; i < list.size(); ++i) value += (i > 2 ? " " : "") + list[i];
            variables[list[1]] = substitute(value, variables);
            continue;
        }
        if (list[0] == "mode") {
            if (list.back() == "{") modeDepth = 1;
            continue;
        }
        if (list[0] != "bindsym") continue;
        if (list.back() == "{") {
            bindBlock = true;
            continue;
        }
        if (const auto combo = lineCombination(list, 1)) out.insert(normalized(substitute(*combo, variables)));
    }
    return out;
}

std::optional<std::string> configText(const std::string& reply) {
    const auto value = nlohmann::json::parse(reply, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto config = value.find("config");
    if (config == value.end() || !config->is_string()) return std::nullopt;
    return config->get<std::string>();
}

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

bool isReload(const std::string& event) { return eventChange(event) == "reload"; }

}  // namespace veviva::swayipc
