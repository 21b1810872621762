/*
 * Keeps one autostart entry in step with the program's executable. The object holds only the
 * folder, the executable and the identifier; the entry file itself is the state, so `status` and
 * `mendMovedProgram` read it anew on every call. Registering and mending both build the text with
 * `entryText` and hand it to `writeEntry`, which turns thrown system errors into a returned
 * description. Whether an entry belongs to this program is decided by the program its Exec line
 * names, not by the file's name.
 */
#include "Platform/System/XdgAutostart.h"

#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Files/FileIO.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// The match is exact: a missing key, or "True", is neither true here nor false in `isFalse`. An
// entry without X-GNOME-Autostart-enabled therefore counts as switched on.
bool isTrue(const std::map<std::string, std::string>& keys, const char* key) {
    auto it = keys.find(key);
    return it != keys.end() && it->second == "true";
}

bool isFalse(const std::map<std::string, std::string>& keys, const char* key) {
    auto it = keys.find(key);
    return it != keys.end() && it->second == "false";
}

bool switchedOff(const std::map<std::string, std::string>& keys) {
    return isTrue(keys, "Hidden") || isFalse(keys, "X-GNOME-Autostart-enabled");
}

// The program an entry starts, when it has an Exec line that names one.
std::optional<fs::path> entryProgram(const std::map<std::string, std::string>& keys) {
    auto exec = keys.find("Exec");
    if (exec == keys.end()) return std::nullopt;
    auto program = desktopentry::execProgram(exec->second);
    if (!program) return std::nullopt;
    return fs::path(*program);
}

// Equal paths match even when nothing exists there; otherwise both must lead to the same file on
// disk. An error, such as a missing file, reads as not the same.
bool sameProgram(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code error;
    return fs::equivalent(a, b, error);
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path folder, fs::path executable, std::string identifier)
    : folder_(std::move(folder)), executable_(std::move(executable)), identifier_(std::move(identifier)) {}

std::optional<fs::path> XdgAutostartLoginItem::defaultFolder(const char* xdgConfigHome, const char* home) {
    // An unset, empty or relative value fails this test and falls through to the home folder.
    if (xdgConfigHome && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "autostart";
    if (home && home[0] == '/') return fs::path(home) / ".config" / "autostart";
    return std::nullopt;
}

std::optional<fs::path> XdgAutostartLoginItem::currentExecutable() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is kept back for it.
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

// Two passes, and their order matters: the backslashes added by the first are doubled by the
// second. For example /opt/50%/a$b becomes "/opt/50%%/a\\$b", quotes included.
std::string XdgAutostartLoginItem::execArgument(const std::string& argument) {
    // Quoted for the Exec line (", `, $ and \ escaped), then for the value format (\ doubled);
    // % is the field-code character.
    std::string quoted = "\"";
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
    return desktopentry::execProgram(value);
}

std::string XdgAutostartLoginItem::entryText(const fs::path& executable) {
    // TryExec is a plain string: only the value format's escape of \ applies.
    std::string tryExec;
    for (char c : executable.string()) tryExec += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zadadizu\n"
           "TryExec=" +
           tryExec +
           "\n"
           "Exec=" +
           execArgument(executable.string()) +
           " --background\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    auto keys = desktopentry::read(file());
    if (!keys) return LoginItemStatus::notRegistered;
    auto program = entryProgram(*keys);
    // Checked before the switches: an entry that starts another program reads as not registered
    // even when it is hidden.
    if (!program || !sameProgram(*program, executable_)) return LoginItemStatus::notRegistered;
    if (switchedOff(*keys)) return LoginItemStatus::requiresApproval;
    return LoginItemStatus::enabled;
}

std::optional<std::string> XdgAutostartLoginItem::mendMovedProgram() {
    auto keys = desktopentry::read(file());
    if (!keys) return std::nullopt;
    auto program = entryProgram(*keys);
    if (!program || !program->is_absolute()) return std::nullopt;
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still counts as present. An
    // error such as a forbidden folder gives another type than not_found, and the entry is then
    // not taken for a moved one.
    const bool gone = fs::symlink_status(*program, error).type() == fs::file_type::not_found;
    const auto name = program->filename();
    const bool ourName = name == executable_.filename() || name == installedlayout::formerExecutableName;
    // Another program's entry under our name is left alone, and so is one whose program is
    // still there (another copy of this program, which the user may run).
    const bool moved = gone && ourName;
    const bool withoutTryExec = !gone && sameProgram(*program, executable_) && !keys->contains("TryExec");
    if (!moved && !withoutTryExec) return std::nullopt;
    // Switched off as it was, the way the desktop did it; an entry that only lacks TryExec
    // keeps the path it names (a link the user may have chosen).
    const fs::path named = moved ? executable_ : *program;
    auto text = entryText(named);
    if (isFalse(*keys, "X-GNOME-Autostart-enabled")) {
        const std::string on = "X-GNOME-Autostart-enabled=true";
        // `entryText` writes this line into every entry, so the search finds it; a change to that
        // line there must be made here too.
        text.replace(text.find(on), on.size(), "X-GNOME-Autostart-enabled=false");
    }
    if (isTrue(*keys, "Hidden")) text += "Hidden=true\n";
    return writeEntry(named, text);
}

std::optional<std::string> XdgAutostartLoginItem::registerItem() { return writeEntry(executable_, entryText(executable_)); }

std::optional<std::string> XdgAutostartLoginItem::writeEntry(const fs::path& named, const std::string& text) {
    // A line break in the path would end the Exec line and start a new key, so control characters
    // are refused before anything is written.
    for (char c : named.string())
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "程序路径含有控制字符，无法写入自动启动项。";
    try {
        // The folder may not exist yet on a fresh account; it has to be there before the file can
        // be written.
        fileio::createFolders(folder_, 0700);
        fileio::writeAtomically(file(), text, 0644);
    } catch (const std::system_error& error) {
        return std::string(std::strerror(error.code().value()));
    }
    return std::nullopt;
}

std::optional<std::string> XdgAutostartLoginItem::unregisterItem() {
    // An entry that is already gone counts as removed, so unregistering twice succeeds.
    if (::unlink(file().c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace veviva
