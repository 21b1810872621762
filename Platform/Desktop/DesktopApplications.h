#pragma once
// The desktop's applications as the terminal and editor control sees them: which running
// processes are applications (with their identifier, name and installation), where an
// application is installed, which one is in front, and bringing one forward.
// On Linux an application is a running process of ours whose executable is the program of
// an installed desktop entry; bringing windows forward and knowing the frontmost one need
// the window system, which this backend does not have (it answers false and nothing).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

enum class ActivationPolicy { regular, accessory, prohibited };

struct DesktopApplication {
    int pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    // The application's installation: a bundle, or the folder of its executable.
    std::optional<std::filesystem::path> bundlePath;
    // An image file (absolute path) or an icon theme name.
    std::optional<std::string> icon;
    ActivationPolicy policy = ActivationPolicy::regular;
    bool operator==(const DesktopApplication&) const = default;
};

class DesktopApplications {
public:
    virtual ~DesktopApplications() = default;

    // The running applications, in the order the system lists them.
    virtual std::vector<DesktopApplication> running() const = 0;
    // Where the application with this identifier is installed; nothing when it is not.
    virtual std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const = 0;
    // The icon of an installed application: an image file (absolute path) or an icon theme name.
    virtual std::optional<std::string> icon(const std::string& bundleIdentifier) const = 0;
    // Brings the application's windows forward; false when that cannot be done here.
    virtual bool activate(int pid) = 0;
    // Whether `activate` can bring a window forward in this session at all (a window manager
    // that honours the request is running).
    virtual bool canActivate() const { return false; }
    // The process of the application in front, when the system can tell.
    virtual std::optional<int> frontmostPID() const = 0;
    // Whether that process runs as the application with this identifier (as `running` lists it).
    virtual bool runs(int pid, const std::string& bundleIdentifier) const;

    static std::shared_ptr<DesktopApplications> system();
};

// A desktop's own way of raising windows laid over another source of applications: what the
// desktop does not answer itself comes from `inner`.
class LayeredDesktopApplications : public DesktopApplications {
public:
    explicit LayeredDesktopApplications(std::shared_ptr<DesktopApplications> inner) : inner_(std::move(inner)) {}

    std::vector<DesktopApplication> running() const override { return inner_->running(); }
    std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const override {
        return inner_->applicationPath(bundleIdentifier);
    }
    std::optional<std::string> icon(const std::string& bundleIdentifier) const override {
        return inner_->icon(bundleIdentifier);
    }
    bool activate(int pid) override { return inner_->activate(pid); }
    std::optional<int> frontmostPID() const override { return inner_->frontmostPID(); }
    bool runs(int pid, const std::string& bundleIdentifier) const override { return inner_->runs(pid, bundleIdentifier); }

protected:
    std::shared_ptr<DesktopApplications> inner_;
};

class LinuxDesktopApplications final : public DesktopApplications {
public:
    // `applicationFolders` empty: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS.
    explicit LinuxDesktopApplications(std::vector<std::filesystem::path> applicationFolders = {});

    std::vector<DesktopApplication> running() const override;
    std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const override;
    std::optional<std::string> icon(const std::string& bundleIdentifier) const override;
    bool activate(int) override { return false; }
    std::optional<int> frontmostPID() const override { return std::nullopt; }
    // Reads that id's entry and that process only, not every process.
    bool runs(int pid, const std::string& bundleIdentifier) const override;

    struct Entry {
        std::string identifier;  // the desktop file id
        std::string name;
        std::filesystem::path executable;  // resolved, links followed
        std::optional<std::string> icon;
        bool operator==(const Entry&) const = default;
    };
    // The installed entries that name a program found on disk; exposed for tests.
    std::vector<Entry> entries() const;
    // The entry of one id, as `entries` would list it.
    std::optional<Entry> entry(const std::string& identifier) const;

private:
    std::vector<std::filesystem::path> folders_;
};

class SimulatedDesktopApplications final : public DesktopApplications {
public:
    std::vector<DesktopApplication> running() const override;
    std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const override;
    std::optional<std::string> icon(const std::string& bundleIdentifier) const override;
    bool activate(int pid) override;
    std::optional<int> frontmostPID() const override;
    // Not a listing: `listings` does not count it.
    bool runs(int pid, const std::string& bundleIdentifier) const override;

    void setRunning(std::vector<DesktopApplication> applications);
    void install(const std::string& bundleIdentifier, std::filesystem::path path,
                 std::optional<std::string> icon = std::nullopt);
    void setFrontmost(std::optional<int> pid);
    // Whether activation succeeds (as where the session lets us raise windows; default true).
    void setActivates(bool activates);
    std::vector<int> activations() const;
    // How many times `running` was asked: each is a walk over every process on a real system.
    int listings() const;

private:
    mutable std::mutex mutex_;
    mutable int listings_ = 0;
    std::vector<DesktopApplication> running_;
    std::map<std::string, std::filesystem::path> installed_;
    std::map<std::string, std::string> icons_;
    std::optional<int> frontmost_;
    std::vector<int> activations_;
    bool activates_ = true;
};

}  // namespace veviva
