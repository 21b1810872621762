/*
 * Links running processes to installed desktop entries by comparing executable paths. An entry's
 * program is resolved to a real file, and a process of the same user whose /proc exe link names
 * that file counts as the application. The folders are fixed at construction and searched in
 * order, the first holder of an identifier deciding, while entries and processes are read anew at
 * each call. A full listing goes through all entries and processes, whereas questions about one
 * identifier read just its file. The simulated variant answers from values set beforehand, under
 * one mutex.
 */
#include "Platform/Desktop/DesktopApplications.h"

#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Process/ProcessList.h"
#include "Platform/Process/SearchPath.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// An absolute path is checked as it stands and a bare name is looked up in PATH. A relative path
// with a slash, such as "bin/tool", finds nothing.
std::optional<fs::path> resolveProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    std::optional<fs::path> found;
    if (program[0] == '/') {
        if (Workspace::isExecutableFile(program)) found = fs::path(program);
    } else if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        for (const auto& folder : searchpath::entries(path ? path : "")) {
            // Relative PATH folders are skipped, since what they name depends on the working
            // directory.
            if (folder[0] != '/') continue;
            fs::path candidate = fs::path(folder) / program;
            if (Workspace::isExecutableFile(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    if (!found) return std::nullopt;
    std::error_code error;
    // The exe link in /proc names the real file, so links must be followed here for the two to
    // compare equal. If /usr/bin/tool links to /opt/tool/tool, the latter is kept. When resolving
    // fails, the path as found is used.
    fs::path real = fs::canonical(*found, error);
    return error ? *found : real;
}

}  // namespace

std::shared_ptr<DesktopApplications> DesktopApplications::system() {
    // Built at the first call and shared from then on, so later changes to the XDG variables or
    // HOME do not alter its folders.
    static const auto applications = std::make_shared<LinuxDesktopApplications>();
    return applications;
}

LinuxDesktopApplications::LinuxDesktopApplications(std::vector<fs::path> applicationFolders)
    : folders_(std::move(applicationFolders)) {
    // Folders passed in replace the environment's altogether. Otherwise the order of the pushes
    // below sets precedence, the user's own folder coming before the system's.
    if (!folders_.empty()) return;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') folders_.push_back(fs::path(dataHome) / "applications");
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        folders_.push_back(fs::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS counts as unset and gives the two default folders.
    for (const auto& folder : searchpath::entries(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share"))
        if (folder[0] == '/') folders_.push_back(fs::path(folder) / "applications");
}

namespace {

// An entry that names a program found on disk.
std::optional<LinuxDesktopApplications::Entry> readEntry(const fs::path& file, const std::string& identifier) {
    // A file that cannot be read becomes an empty map and is rejected like one without keys. A
    // missing Type is accepted, but one other than "Application" is not.
    auto keys = desktopentry::read(file).value_or(std::map<std::string, std::string>{});
    if (keys.empty() || (keys.count("Type") && keys["Type"] != "Application")) return std::nullopt;
    if (!keys.count("Exec")) return std::nullopt;
    auto program = desktopentry::execProgram(keys["Exec"]);
    if (!program) return std::nullopt;
    auto executable = resolveProgram(*program);
    if (!executable) return std::nullopt;
    LinuxDesktopApplications::Entry entry{
        .identifier = identifier, .name = keys.count("Name") ? keys["Name"] : identifier, .executable = *executable};
    if (keys.count("Icon") && !keys["Icon"].empty()) entry.icon = keys["Icon"];
    return entry;
}

}  // namespace

std::vector<LinuxDesktopApplications::Entry> LinuxDesktopApplications::entries() const {
    std::vector<Entry> out;
    std::vector<std::string> seen;
    for (const auto& folder : folders_) {
        std::error_code error;
        std::vector<fs::path> files;
        // A folder that is missing or cannot be opened sets the error and adds no files. An error
        // midway ends the walk, but the files gathered so far are still used.
        for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        // Directory order is unspecified; sorting makes the listing repeatable, and with it the
        // entry that running() picks when several share an executable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string identifier = file.stem().string();
            // An earlier folder's entry of the same id hides the later ones.
            if (std::find(seen.begin(), seen.end(), identifier) != seen.end()) continue;
            // Marked before the file is read, so an entry that proves unusable still hides the
            // same identifier in later folders. A user's file without Exec thus removes the
            // system's entry from the listing.
            seen.push_back(identifier);
            if (auto entry = readEntry(file, identifier)) out.push_back(std::move(*entry));
        }
    }
    return out;
}

// Only the file of that id is read: the pane asks for several ids every second.
std::optional<LinuxDesktopApplications::Entry> LinuxDesktopApplications::entry(const std::string& identifier) const {
    // A slash would let the identifier lead to a file outside the folder itself, which entries()
    // does not list.
    if (identifier.empty() || identifier.find('/') != std::string::npos) return std::nullopt;
    for (const auto& folder : folders_) {
        const fs::path file = folder / (identifier + ".desktop");
        // The link itself is examined, not its target, so a dangling link still decides for its
        // identifier, just as the directory walk in entries() would meet it.
        std::error_code error;
        // The first folder holding the id decides, as in the full listing.
        if (fs::symlink_status(file, error).type() != fs::file_type::not_found && !error) return readEntry(file, identifier);
    }
    return std::nullopt;
}

bool DesktopApplications::runs(int pid, const std::string& bundleIdentifier) const {
    for (const auto& application : running())
        if (application.pid == pid) return application.bundleIdentifier == bundleIdentifier;
    return false;
}

bool LinuxDesktopApplications::runs(int pid, const std::string& bundleIdentifier) const {
    if (pid <= 0) return false;
    const auto found = entry(bundleIdentifier);
    if (!found) return false;
    const fs::path proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    // The owner of the /proc folder is the process's user; processes of other users are not
    // counted, here or in running().
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    std::error_code error;
    const fs::path exe = fs::read_symlink(proc / "exe", error);
    return !error && exe == found->executable;
}

std::vector<DesktopApplication> LinuxDesktopApplications::running() const {
    auto known = entries();
    std::vector<DesktopApplication> out;
    // Without entries nothing can match, so the process list is not asked for.
    if (known.empty()) return out;
    const std::vector<int> pids = listedProcessIDs();
    for (int pid : pids) {
        fs::path proc = "/proc/" + std::to_string(pid);
        struct stat st {};
        if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        std::error_code error;
        fs::path exe = fs::read_symlink(proc / "exe", error);
        // The process may have ended since it was listed, or its link may be unreadable; it is
        // passed over and the listing goes on.
        if (error) continue;
        for (const auto& entry : known) {
            if (entry.executable != exe) continue;
            out.push_back(DesktopApplication{.pid = pid,
                                             .bundleIdentifier = entry.identifier,
                                             .localizedName = entry.name,
                                             .bundlePath = exe.parent_path(),
                                             .icon = entry.icon});
            // The first matching entry wins, so a process is listed once even when several entries
            // start the same program.
            break;
        }
    }
    return out;
}

std::optional<fs::path> LinuxDesktopApplications::applicationPath(const std::string& bundleIdentifier) const {
    // The folder of the resolved executable, not of the desktop file: /opt/tool/tool gives
    // /opt/tool.
    if (auto found = entry(bundleIdentifier)) return found->executable.parent_path();
    return std::nullopt;
}

std::optional<std::string> LinuxDesktopApplications::icon(const std::string& bundleIdentifier) const {
    if (auto found = entry(bundleIdentifier)) return found->icon;
    return std::nullopt;
}

// Simulated

std::vector<DesktopApplication> SimulatedDesktopApplications::running() const {
    std::lock_guard lock(mutex_);
    ++listings_;
    return running_;
}

bool SimulatedDesktopApplications::runs(int pid, const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    // Searches running_ directly; calling running() here would lock mutex_ a second time.
    for (const auto& application : running_)
        if (application.pid == pid) return application.bundleIdentifier == bundleIdentifier;
    return false;
}

int SimulatedDesktopApplications::listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
}

std::optional<fs::path> SimulatedDesktopApplications::applicationPath(const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    auto it = installed_.find(bundleIdentifier);
    if (it == installed_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> SimulatedDesktopApplications::icon(const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(bundleIdentifier);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

bool SimulatedDesktopApplications::activate(int pid) {
    std::lock_guard lock(mutex_);
    // The attempt is recorded even when activation is set to fail, and frontmost_ stays as it was.
    activations_.push_back(pid);
    return activates_;
}

void SimulatedDesktopApplications::setActivates(bool activates) {
    std::lock_guard lock(mutex_);
    activates_ = activates;
}

std::optional<int> SimulatedDesktopApplications::frontmostPID() const {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

void SimulatedDesktopApplications::setRunning(std::vector<DesktopApplication> applications) {
    std::lock_guard lock(mutex_);
    running_ = std::move(applications);
}

void SimulatedDesktopApplications::install(const std::string& bundleIdentifier, fs::path path,
                                           std::optional<std::string> icon) {
    std::lock_guard lock(mutex_);
    // Installing again without an icon keeps the one given earlier, while the path is replaced.
    if (icon) icons_[bundleIdentifier] = *icon;
    installed_[bundleIdentifier] = std::move(path);
}

void SimulatedDesktopApplications::setFrontmost(std::optional<int> pid) {
    std::lock_guard lock(mutex_);
    frontmost_ = pid;
}

std::vector<int> SimulatedDesktopApplications::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

}  // namespace veviva
