/*
 * Keeps the login item as a small desktop entry file and reads its state back from that file on
 * every call, so a change made by the desktop or the user shows at the next status(). Registering
 * turns the executable's path into an Exec value through execArgument(); status() takes it apart
 * again with execProgram() and compares the result with `executable_`. Those two must stay exact
 * inverses, or the program would not recognise its own entry.
 */
#include "Platform/XdgAutostart.h"

#include "Platform/FileIO.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// A value of the desktop entry format with its string escapes undone (\s \n \t \r \\).
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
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
        // An unknown escape keeps its backslash: `\$` stays `\$`, for execProgram() to undo at the
        // quoting level.
        default: out += '\\'; out += value[i];
        }
    }
    return out;
}

// The keys of the "[Desktop Entry]" group.
std::optional<std::map<std::string, std::string>> entryKeys(const fs::path& file) {
    std::string text;
    try {
        text = fileio::readFile(file);
    } catch (...) {
        // A missing file and an unreadable one give the same answer, which status() reports as not
        // registered.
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
            // Any other group header switches reading off, so an Exec line of a further group is
            // not mistaken for the entry's own.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // emplace does not overwrite: of a key given twice, the first value counts.
        keys.emplace(key, value);
    }
    return keys;
}

bool isTrue(const std::map<std::string, std::string>& keys, const char* key) {
    auto it = keys.find(key);
    return it != keys.end() && it->second == "true";
}

// Not the opposite of isTrue(): a missing key is neither, so an entry without
// X-GNOME-Autostart-enabled does not read as switched off.
bool isFalse(const std::map<std::string, std::string>& keys, const char* key) {
    auto it = keys.find(key);
    return it != keys.end() && it->second == "false";
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path folder, fs::path executable, std::string identifier)
    : folder_(std::move(folder)), executable_(std::move(executable)), identifier_(std::move(identifier)) {}

std::optional<fs::path> XdgAutostartLoginItem::defaultFolder(const char* xdgConfigHome, const char* home) {
    // A relative or empty value is passed over as if unset, and the home folder is tried next.
    if (xdgConfigHome && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "autostart";
    if (home && home[0] == '/') return fs::path(home) / ".config" / "autostart";
    return std::nullopt;
}

std::optional<fs::path> XdgAutostartLoginItem::currentExecutable() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero; the one byte held back leaves room for it.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    buffer[n] = '\0';
    return fs::path(buffer);
}

std::shared_ptr<XdgAutostartLoginItem> XdgAutostartLoginItem::forCurrentProgram() {
    auto folder = defaultFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    auto executable = currentExecutable();
    if (!folder || !executable) return nullptr;
    return std::make_shared<XdgAutostartLoginItem>(*folder, *executable);
}

std::string XdgAutostartLoginItem::execArgument(const std::string& argument) {
    // Quoted for the Exec line (", `, $ and \ escaped), then for the value format (\ doubled);
    // % is the field-code character.
    std::string quoted = "\"";
    // The order of the two passes matters: the second must also double the backslashes the first
    // one added. The path `/opt/a$b 50%` becomes `"/opt/a\$b 50%"` here and `"/opt/a\\$b 50%%"`
    // after the second pass; a single backslash in a path ends up as four.
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

std::optional<std::string> XdgAutostartLoginItem::execProgram(const std::string& value) {
    // Undoes execArgument() from the outside in: value escapes first, then the quotes, then the
    // doubled percent signs. Arguments after the first word are ignored.
    std::string line = unescapeValue(value);
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string word;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            word += line[i];
        }
        // The closing quote never came, so the line is malformed.
        if (i >= line.size()) return std::nullopt;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    std::string program;
    for (std::size_t k = 0; k < word.size(); ++k) {
        program += word[k];
        // `%%` gives one `%`, skipping the second; a single `%` stays as written.
        if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    if (program.empty()) return std::nullopt;
    return program;
}

std::string XdgAutostartLoginItem::entryText(const fs::path& executable) {
    // `--background` stands outside the quotes, so it reaches the program as an argument of its
    // own.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zadadizu\n"
           "Exec=" + execArgument(executable.string()) + " --background\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    auto keys = entryKeys(file());
    if (!keys) return LoginItemStatus::notRegistered;
    auto exec = keys->find("Exec");
    if (exec == keys->end()) return LoginItemStatus::notRegistered;
    auto program = execProgram(exec->second);
    // An entry under this name that starts another program is not ours, whatever its switches say;
    // that is why this comes before the check for being switched off.
    if (!program || fs::path(*program) != executable_) return LoginItemStatus::notRegistered;
    if (isTrue(*keys, "Hidden") || isFalse(*keys, "X-GNOME-Autostart-enabled")) return LoginItemStatus::requiresApproval;
    return LoginItemStatus::enabled;
}

std::optional<std::string> XdgAutostartLoginItem::registerItem() {
    // Checked before anything touches the disk: a newline in the path, for example, would end the
    // Exec line and let the rest be read as further keys.
    for (char c : executable_.string())
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "程序路径含有控制字符，无法写入自动启动项。";
    try {
        // The folder may not exist yet on a fresh account and has to be there before the file is
        // written.
        fileio::createFolders(folder_, 0700);
        // The whole entry is replaced. The new text has no Hidden key and sets the GNOME switch to
        // true, so registering over an entry that was switched off turns it on again.
        fileio::writeAtomically(file(), entryText(executable_), 0644);
    } catch (const std::system_error& error) {
        return std::string(std::strerror(error.code().value()));
    }
    return std::nullopt;
}

std::optional<std::string> XdgAutostartLoginItem::unregisterItem() {
    // A file that is already gone is the wanted result, so unregistering twice succeeds.
    if (::unlink(file().c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace veviva
