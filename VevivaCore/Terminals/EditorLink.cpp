/*
 * Builds the deep links handed to an editor and finds the editor window in which a process runs.
 * `windows` filters the files of the records folder and passes each parsed one to `decode`;
 * `window` then matches process ids against the resulting records, and `Window::target` names what
 * to open for the match. Nothing is cached: each call of `windows` reads the folder anew.
 */
#include "VevivaCore/Terminals/EditorLink.h"

#include "Platform/Files/FileIO.h"
#include "VevivaCore/Support/Uuid.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva::EditorLink {

std::optional<std::string> Window::target() const {
    if (workspaceFile) return workspaceFile;
    if (!folders.empty()) return folders.front();
    return std::nullopt;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty()) return false;
    for (unsigned char c : scheme) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> claudeSession(const std::string& sessionID, const std::string& scheme) {
    // Both values go into the link without escaping, so they are checked before it is put
    // together.
    if (!uuid::isCanonical(sessionID) || !isValidScheme(scheme)) return std::nullopt;
    return scheme + "://" + std::string(claudeExtensionID) + "/open?session=" + sessionID;
}

std::optional<std::string> codexThread(const std::string& threadID, const std::string& scheme) {
    if (!uuid::isCanonical(threadID) || !isValidScheme(scheme)) return std::nullopt;
    return scheme + "://" + std::string(codexExtensionID) + "/local/" + threadID;
}

// Ids of 1 and below are left out, since they name no terminal's process. With 812, 1 and 640 the
// query becomes "?pid=812&pid=640"; when no id remains there is no link at all.
std::optional<std::string> terminal(const std::vector<std::int64_t>& processIDs, const std::string& scheme) {
    std::string query;
    for (auto pid : processIDs) {
        if (pid <= 1) continue;
        query += query.empty() ? "?" : "&";
        query += "pid=" + std::to_string(pid);
    }
    if (query.empty() || !isValidScheme(scheme)) return std::nullopt;
    return scheme + "://" + std::string(extensionID) + "/focus-terminal" + query;
}

// The first record that matches wins, either by the window's own process or by one of its
// terminals, so the order of `windows` decides between several matches. No ids means no window.
std::optional<Window> window(const std::vector<std::int64_t>& processIDs, const std::vector<Window>& windows) {
    std::set<std::int64_t> wanted(processIDs.begin(), processIDs.end());
    if (wanted.empty()) return std::nullopt;
    for (const auto& candidate : windows) {
        if (wanted.count(candidate.pid)) return candidate;
        for (auto terminal : candidate.terminals)
            if (wanted.count(terminal)) return candidate;
    }
    return std::nullopt;
}

std::optional<Window> decode(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto scheme = object.find("scheme");
    auto pid = object.find("pid");
    auto folders = object.find("folders");
    auto terminals = object.find("terminals");
    if (scheme == object.end() || !scheme->is_string()) return std::nullopt;
    if (pid == object.end() || !pid->is_number_integer()) return std::nullopt;
    if (folders == object.end() || !folders->is_array()) return std::nullopt;
    if (terminals == object.end() || !terminals->is_array()) return std::nullopt;
    Window window{.scheme = scheme->get<std::string>()};
    // An unsigned JSON number can exceed the signed range: 9223372036854775808 would turn into a
    // negative id, so the record is refused before the conversion. The terminal ids below get the
    // same check.
    if (pid->is_number_unsigned()) {
        auto value = pid->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        window.pid = static_cast<std::int64_t>(value);
    } else {
        window.pid = pid->get<std::int64_t>();
    }
    // One element of the wrong type discards the whole record, not just that element.
    for (const auto& folder : *folders) {
        if (!folder.is_string()) return std::nullopt;
        window.folders.push_back(folder.get<std::string>());
    }
    // A missing key and an explicit null both mean that the window has no workspace file.
    if (auto file = object.find("workspaceFile"); file != object.end() && !file->is_null()) {
        if (!file->is_string()) return std::nullopt;
        window.workspaceFile = file->get<std::string>();
    }
    for (const auto& terminal : *terminals) {
        if (!terminal.is_number_integer()) return std::nullopt;
        if (terminal.is_number_unsigned() &&
            terminal.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        window.terminals.push_back(terminal.get<std::int64_t>());
    }
    return window;
}

std::filesystem::path recordsFolder(const std::filesystem::path& home) { return home / ".config/Veviva/editors"; }

namespace {

// Signal 0 is not delivered; it only asks whether the process could be signalled. Zero and
// negative ids must not reach `kill`, where they stand for process groups. A process that this
// user may not signal also counts as absent.
bool processExists(std::int64_t pid) {
    // A process id must fit the system's type; anything else is no process of this system.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace

std::vector<Window> windows(const std::string& scheme, const std::filesystem::path& folder) {
    std::vector<Window> out;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    // The names are collected first, so the directory is closed again before any record is read.
    std::vector<std::string> names;
    while (auto* entry = ::readdir(dir)) names.push_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        std::filesystem::path file = folder / name;
        if (file.extension() != ".json" || name == ".json") continue;
        struct stat fileStat {};
        if (::lstat(file.c_str(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode) || fileStat.st_uid != ::getuid()) continue;
        std::string text;
        // A file that can't be read, like one that doesn't parse or decode, costs only its own
        // record; the others are still returned.
        try {
            text = fileio::readFile(file);
        } catch (...) {
            continue;
        }
        auto parsed = json::parse(text);
        if (!parsed) continue;
        auto record = decode(*parsed);
        // The records of different editors can lie in the same folder, so the scheme picks out
        // those of the editor asked about.
        if (!record || record->scheme != scheme || !processExists(record->pid)) continue;
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace veviva::EditorLink
