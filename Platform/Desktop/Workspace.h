#pragma once
// What the launcher needs of the desktop: finding applications, reading their
// bundles, and the running applications. On Linux an "application bundle" is a
// .desktop entry, an executable, or a folder that holds an executable AppRun
// (an AppDir); the simulated backend reads fixture trees laid out like bundles.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class DesktopApplications;

struct BundleInfo {
    std::optional<std::string> identifier;
    std::optional<std::filesystem::path> executable;
    // The image a running instance shows (/proc/PID/exe), when a process running it is this
    // application: a desktop entry that starts its program alone; nothing otherwise.
    std::optional<std::filesystem::path> runningImage;
    // What a desktop entry's Exec line passes its program (field codes left out).
    std::vector<std::string> arguments;
    bool operator==(const BundleInfo&) const = default;
};

// One entry of a bundle's frameworks folder, with what opening it as a bundle gave.
struct FrameworkEntry {
    struct Info {
        std::optional<std::string> packageType;  // the information dictionary's package type
        std::optional<std::string> identifier;
        std::optional<std::vector<std::string>> resourceNames;  // nothing when the resource folder cannot be listed
        bool operator==(const Info&) const = default;
    };
    std::string name;          // file name, extension included
    std::optional<Info> info;  // nothing when it does not open as a bundle with an information dictionary
    bool operator==(const FrameworkEntry&) const = default;
};

struct RunningApplication {
    int pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::filesystem::path> bundleURL;
    bool isTerminated = false;
    bool isFinishedLaunching = true;
    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    // The application the desktop knows for an identifier.
    virtual std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const = 0;
    // Nothing when `path` does not open as a bundle.
    virtual std::optional<BundleInfo> bundle(const std::filesystem::path& path) const = 0;
    // The entries of the bundle's frameworks folder; empty when it cannot be listed.
    virtual std::vector<FrameworkEntry> frameworks(const std::filesystem::path& bundlePath) const = 0;
    // In the order the system lists them.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    virtual std::optional<RunningApplication> runningApplication(int pid) const = 0;
    // Brings every window of the application forward, whatever application is active.
    virtual bool activate(int pid) = 0;

    // A regular file (links followed) the current user may execute.
    static bool isExecutableFile(const std::filesystem::path& path);

    static std::shared_ptr<Workspace> system();
};

// Linux: XDG application folders, .desktop entries, /proc for running programs.
// Raising another program's windows needs the window system: `windows` (the X11 desktop's
// applications) does it; without it, activation is refused.
class LinuxWorkspace final : public Workspace {
public:
    // `applicationFolders` empty: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS.
    explicit LinuxWorkspace(std::vector<std::filesystem::path> applicationFolders = {},
                            std::shared_ptr<DesktopApplications> windows = nullptr);

    std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const override;
    std::optional<BundleInfo> bundle(const std::filesystem::path& path) const override;
    std::vector<FrameworkEntry> frameworks(const std::filesystem::path& bundlePath) const override;
    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> runningApplication(int pid) const override;
    bool activate(int pid) override;

    // The program an Exec line starts (its first word, unquoted), for tests.
    static std::optional<std::string> execProgram(const std::string& execLine);

private:
    std::vector<std::filesystem::path> folders_;
    std::shared_ptr<DesktopApplications> windows_;
};

// Fixture trees: a bundle is a folder with "Contents/Info.json" ({"CFBundleIdentifier",
// "CFBundleExecutable", "CFBundlePackageType"}, all optional) and its executable in
// "Contents/MacOS"; frameworks lie in "Contents/Frameworks/<name>", each with
// "Resources/Info.json" and its resource files in "Resources".
class SimulatedWorkspace final : public Workspace {
public:
    std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const override;
    std::optional<BundleInfo> bundle(const std::filesystem::path& path) const override;
    std::vector<FrameworkEntry> frameworks(const std::filesystem::path& bundlePath) const override;
    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> runningApplication(int pid) const override;
    bool activate(int pid) override;

    void registerApplication(const std::string& bundleIdentifier, std::filesystem::path path);
    void setRunning(std::vector<RunningApplication> applications);
    void setActivationAllowed(bool allowed);
    std::vector<int> activations() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::filesystem::path> known_;
    std::vector<RunningApplication> running_;
    bool activationAllowed_ = true;
    std::vector<int> activations_;
};

}  // namespace veviva
