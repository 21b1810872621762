/*
 * Answers questions about installed and running applications, either from the real system or from
 * a fixture tree. An identifier becomes a path through applicationPath, and bundle turns a path
 * into an executable and an identifier; LinuxWorkspace::frameworks goes through bundle again to
 * reach the executable's real folder. The Linux backend holds only its folder list and window
 * helper, both set at construction, and looks at the disk and /proc anew on each call. The
 * simulated backend keeps its registered paths, running list and activation log behind one mutex.
 */
#include "Platform/Desktop/Workspace.h"

#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Files/FileIO.h"
#include "Platform/JsonText.h"
#include "Platform/Process/ProcessList.h"
#include "Platform/Process/SearchPath.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// `ok` tells a folder that cannot be opened from one that is empty, since both give no names. The
// error_code overloads keep a missing folder from throwing.
std::vector<std::string> listNames(const fs::path& folder, bool& ok) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    ok = !error;
    if (error) return names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so sorting makes the result repeatable; bundle relies on it
    // when it takes the first .desktop name.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<nlohmann::json> readJsonObject(const fs::path& file) {
    try {
        auto value = jsontext::parse(fileio::readFile(file));
        // Valid JSON of another kind, such as an array, counts as no information, so callers may
        // look up members without checking the type.
        if (value && value->is_object()) return value;
    } catch (...) {
        // A fixture bundle without a readable Info.json is one without information: the
        // simulated workspace then reports no identifier, as for a missing file.
    }
    return std::nullopt;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // A member of another type is treated as absent, because get<std::string> would throw on it.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<fs::path> findInPath(const std::string& program) {
    if (program.empty()) return std::nullopt;
    // A program with a slash is not searched for in PATH: an absolute path is taken as written,
    // without testing that it exists, and a relative one is refused because an entry names no
    // folder to resolve it against.
    if (program.find('/') != std::string::npos) {
        if (program[0] == '/') return fs::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    return searchpath::firstExecutable(searchpath::inFolders(searchpath::entries(path ? path : ""), program));
}

}  // namespace

bool Workspace::isExecutableFile(const fs::path& path) { return searchpath::isExecutableFile(path); }

std::shared_ptr<Workspace> Workspace::system() {
    // The local static is built on first use, safely even when several threads arrive together,
    // and every caller shares it. It is built without a window helper, so activate on it returns
    // false.
    static const auto workspace = std::make_shared<LinuxWorkspace>();
    return workspace;
}

// Linux

LinuxWorkspace::LinuxWorkspace(std::vector<fs::path> applicationFolders, std::shared_ptr<DesktopApplications> windows)
    : folders_(std::move(applicationFolders)), windows_(std::move(windows)) {
    // Folders given by the caller replace the XDG ones completely. Otherwise the user's folder is
    // added before the system ones, and that order matters because applicationPath stops at the
    // first match.
    if (!folders_.empty()) return;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored just like an unset one, and HOME is then tried.
    if (dataHome && dataHome[0] == '/') folders_.push_back(fs::path(dataHome) / "applications");
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        folders_.push_back(fs::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    for (const auto& folder : searchpath::entries(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share"))
        if (folder[0] == '/') folders_.push_back(fs::path(folder) / "applications");
}

std::optional<std::string> LinuxWorkspace::execProgram(const std::string& execLine) {
    return desktopentry::execProgram(execLine);
}

std::optional<fs::path> LinuxWorkspace::applicationPath(const std::string& bundleIdentifier) const {
    // The identifier becomes a file name, so a slash is refused to keep the lookup inside the
    // folder: "../x" must not reach a neighbouring directory.
    if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string::npos) return std::nullopt;
    for (const auto& folder : folders_) {
        // "viewer" is looked for as viewer.desktop in each folder in turn, so a user's entry hides
        // a system entry of the same name. The error_code makes an unreadable folder count as no
        // match.
        fs::path candidate = folder / (bundleIdentifier + ".desktop");
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<BundleInfo> LinuxWorkspace::bundle(const fs::path& path) const {
    std::error_code error;
    // Links are resolved first, so the identifier comes from the name of the real file and not of
    // a link to it. A path that does not exist fails here.
    fs::path target = fs::canonical(path, error);
    if (error) return std::nullopt;
    if (fs::is_directory(target, error)) {
        fs::path appRun = target / "AppRun";
        if (!isExecutableFile(appRun)) return std::nullopt;
        BundleInfo info{.executable = appRun};
        bool ok = false;
        for (const auto& name : listNames(target, ok)) {
            if (name.ends_with(".desktop")) {
                // Drops the 8 characters of ".desktop": "viewer.desktop" has 14, which leaves
                // "viewer". With several entries the alphabetically first one wins; with none the
                // bundle has no identifier.
                info.identifier = name.substr(0, name.size() - 8);
                break;
            }
        }
        return info;
    }
    if (target.filename().string().ends_with(".desktop")) {
        auto keys = desktopentry::read(target).value_or(std::map<std::string, std::string>{});
        // An unreadable file and one without keys both end here. An entry with no Type is
        // accepted, while a Type such as Link is not an application.
        if (keys.empty() || (keys.count("Type") && keys["Type"] != "Application")) return std::nullopt;
        std::string name = target.filename().string();  // the desktop file id
        BundleInfo info{.identifier = name.substr(0, name.size() - 8)};
        if (keys.count("Exec")) {
            // When the program is not found the bundle is still returned, with its identifier and
            // arguments but no executable.
            if (auto program = execProgram(keys["Exec"])) info.executable = findInPath(*program);
            info.arguments = desktopentry::execArguments(keys["Exec"]);
            if (info.executable && desktopentry::startsProgramAlone(keys["Exec"])) {
                // /proc/PID/exe shows a path with its links resolved, so the executable must be
                // made canonical before the two can be compared.
                info.runningImage = fs::canonical(*info.executable, error);
                if (error) info.runningImage.reset();
            }
        }
        return info;
    }
    // Reached only by files whose name does not end in .desktop; a bare executable has no
    // identifier.
    if (isExecutableFile(target)) return BundleInfo{.executable = target};
    return std::nullopt;
}

std::vector<FrameworkEntry> LinuxWorkspace::frameworks(const fs::path& bundlePath) const {
    // The runtime files of a Chromium-based program lie beside its executable.
    auto info = bundle(bundlePath);
    if (!info || !info->executable) return {};
    std::error_code error;
    // A launcher in a shared folder is often a link. Following it to the real program lists that
    // program's own folder and not everything in, say, /usr/bin.
    fs::path executable = fs::canonical(*info->executable, error);
    if (error) return {};
    fs::path folder = executable.parent_path();
    bool ok = false;
    auto names = listNames(folder, ok);
    if (!ok) return {};
    // Presents the folder as a single framework: for /opt/viewer/run the name is
    // "viewer.framework", and the resources are the names of all entries in /opt/viewer.
    return {FrameworkEntry{.name = folder.filename().string() + ".framework",
                           .info = FrameworkEntry::Info{.packageType = "FMWK", .resourceNames = names}}};
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() const {
    std::vector<RunningApplication> out;
    const std::vector<int> pids = listedProcessIDs();
    for (int pid : pids) {
        // A process may exit between the listing and this lookup, or belong to another user; it is
        // then left out.
        if (auto app = runningApplication(pid)) out.push_back(*app);
    }
    return out;
}

std::optional<RunningApplication> LinuxWorkspace::runningApplication(int pid) const {
    if (pid <= 0) return std::nullopt;
    fs::path proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    // The owner of /proc/PID is normally the process's effective user, so this keeps the list to
    // programs of the current user. A pid that has gone makes stat fail.
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
    std::error_code error;
    // Exited processes and kernel threads have no readable exe link. The identifier stays unset,
    // since the link only gives a path.
    fs::path exe = fs::read_symlink(proc / "exe", error);
    if (error) return std::nullopt;
    return RunningApplication{.pid = pid, .bundleURL = exe};
}

// Without a window helper this is false and nothing is raised.
bool LinuxWorkspace::activate(int pid) { return windows_ && windows_->activate(pid); }

// Simulated

std::optional<fs::path> SimulatedWorkspace::applicationPath(const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    auto it = known_.find(bundleIdentifier);
    if (it == known_.end()) return std::nullopt;
    return it->second;
}

std::optional<BundleInfo> SimulatedWorkspace::bundle(const fs::path& path) const {
    std::error_code error;
    if (!fs::is_directory(path, error)) return std::nullopt;
    // Any directory counts as a bundle here, even with no Info.json; both members are then empty.
    // The executable's path is only put together, not checked to exist.
    BundleInfo info;
    if (auto plist = readJsonObject(path / "Contents/Info.json")) {
        info.identifier = stringMember(*plist, "CFBundleIdentifier");
        if (auto executable = stringMember(*plist, "CFBundleExecutable"))
            info.executable = path / "Contents/MacOS" / *executable;
    }
    return info;
}

std::vector<FrameworkEntry> SimulatedWorkspace::frameworks(const fs::path& bundlePath) const {
    std::vector<FrameworkEntry> out;
    fs::path folder = bundlePath / "Contents/Frameworks";
    bool ok = false;
    // A missing folder and an empty one both give an empty result, so `ok` is not looked at. Plain
    // files are listed too, as entries without info.
    for (const auto& name : listNames(folder, ok)) {
        FrameworkEntry entry{.name = name};
        std::error_code error;
        if (fs::is_directory(folder / name, error)) {
            if (auto plist = readJsonObject(folder / name / "Resources/Info.json")) {
                FrameworkEntry::Info info{.packageType = stringMember(*plist, "CFBundlePackageType"),
                                          .identifier = stringMember(*plist, "CFBundleIdentifier")};
                bool listed = false;
                auto names = listNames(folder / name / "Resources", listed);
                // Left unset when the folder cannot be listed, which keeps that case apart from an
                // empty list.
                if (listed) info.resourceNames = names;
                entry.info = info;
            }
        }
        out.push_back(entry);
    }
    return out;
}

std::vector<RunningApplication> SimulatedWorkspace::runningApplications() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while another thread calls
    // setRunning.
    return running_;
}

std::optional<RunningApplication> SimulatedWorkspace::runningApplication(int pid) const {
    std::lock_guard lock(mutex_);
    for (const auto& app : running_)
        if (app.pid == pid) return app;
    return std::nullopt;
}

bool SimulatedWorkspace::activate(int pid) {
    std::lock_guard lock(mutex_);
    // The request is logged even when activation is refused, so activations() shows the attempts
    // in order, repeats included.
    activations_.push_back(pid);
    return activationAllowed_;
}

void SimulatedWorkspace::registerApplication(const std::string& bundleIdentifier, fs::path path) {
    std::lock_guard lock(mutex_);
    // Registering an identifier again replaces its path.
    known_[bundleIdentifier] = std::move(path);
}

void SimulatedWorkspace::setRunning(std::vector<RunningApplication> applications) {
    std::lock_guard lock(mutex_);
    running_ = std::move(applications);
}

void SimulatedWorkspace::setActivationAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    activationAllowed_ = allowed;
}

std::vector<int> SimulatedWorkspace::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

}  // namespace veviva
