#pragma once
// The model of the new-task panel: prompt, project folder, target and full access, the
// remembered choices and recent folders, the keys, and the submit that either hands a
// terminal command line to the monitor or starts a Codex thread through the app-server.
// Main thread only; the window around it is the view's.
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Terminals/TaskLaunch.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// What the panel needs of the session monitor.
class NewTaskMonitor {
public:
    virtual ~NewTaskMonitor() = default;
    virtual std::optional<std::filesystem::path> claudeHome() const = 0;
    virtual std::filesystem::path codexHome() const = 0;
    // The sessions' folders in display order, each once, only existing ones.
    virtual std::vector<std::filesystem::path> recentProjects() const = 0;
    // Runs the command line in a new terminal off the main thread; `failed` runs on the main
    // thread after the monitor has shown why it could not.
    virtual void startInTerminal(const std::string& line, std::function<void()> failed) = 0;
    virtual void refresh() = 0;
};

struct CodexStartFailure {
    std::string description;
    // The thread may have been created or the prompt sent all the same.
    bool uncertain = false;
    bool operator==(const CodexStartFailure&) const = default;
};

// Starting a Codex thread with its first turn through a Codex app-server.
class CodexThreadStarter {
public:
    virtual ~CodexThreadStarter() = default;
    // `done` runs on the main thread: nothing on success, else the failure.
    virtual void start(const std::string& prompt, const std::filesystem::path& cwd, bool fullAccess,
                       const std::filesystem::path& codexHome,
                       std::function<void(std::optional<CodexStartFailure>)> done) = 0;
};

class NewTaskPanelModel {
public:
    static constexpr const char* targetKey = "newTaskTarget";
    static constexpr const char* fullAccessKey = "newTaskFullAccess";
    static constexpr const char* projectsKey = "newTaskProjects";
    static constexpr std::size_t projectLimit = 10;

    enum class Key { returnKey, keypadEnter, escape, other };
    enum class KeyAction { passOn, submit, insertLineBreak, close };

    NewTaskPanelModel(std::shared_ptr<NewTaskMonitor> monitor, std::shared_ptr<UserDefaults> preferences,
                      std::shared_ptr<CodexThreadStarter> starter, std::shared_ptr<MainQueue> queue,
                      std::function<void()> beep);
    ~NewTaskPanelModel();
    NewTaskPanelModel(const NewTaskPanelModel&) = delete;
    NewTaskPanelModel& operator=(const NewTaskPanelModel&) = delete;

    Published<std::string> draft;
    Published<std::optional<std::filesystem::path>> project;
    Published<TaskTarget> target;
    Published<bool> fullAccess;
    Published<bool> isSubmitting{false};
    Published<std::optional<std::string>> launchError;
    Published<bool> deliveryUncertain{false};
    Published<std::vector<std::filesystem::path>> projects;
    Published<int> focusRequest{0};

    std::function<void(bool)> onVisibilityChanged;
    std::function<void()> onEditCommands;
    // Set by the panel window: bring it up (placed and key), and order it out.
    std::function<void()> presentPanel;
    std::function<void()> dismissPanel;
    // Whether the panel is still up and the key window, for the focus request after showing.
    std::function<bool()> panelIsKey;

    void setDraft(std::string text) { draft.set(std::move(text)); }
    void setProject(std::optional<std::filesystem::path> folder) { project.set(std::move(folder)); }
    void setTarget(TaskTarget value);
    void setFullAccess(bool value);

    void show();
    void close();
    void submit();
    // A folder the user picked in the chooser.
    void folderChosen(const std::filesystem::path& folder);
    // The retry button: the user has looked at the task list.
    void acknowledgeUncertainDelivery();

    static KeyAction keyAction(Key key, bool shift, bool option, bool composing);

    // The start command of the current target and access, without the Claude home prefix.
    std::optional<std::string> command() const;
    static std::string commandKey(TaskTarget target, bool fullAccess);

    std::vector<std::filesystem::path> recentProjects() const;
    void remember(const std::filesystem::path& folder);

private:
    std::shared_ptr<NewTaskMonitor> monitor_;
    std::shared_ptr<UserDefaults> preferences_;
    std::shared_ptr<CodexThreadStarter> starter_;
    std::shared_ptr<MainQueue> queue_;
    std::function<void()> beep_;
    Lifetime alive_;
};

// What the new-task card shows for the model's state.
namespace NewTaskViewRules {

enum class Tone { ink3, orange };
struct StatusLine {
    std::string text;
    Tone tone = Tone::ink3;
    bool operator==(const StatusLine&) const = default;
};

// The error of the last Codex app start, the sending note, or the key hints of the target.
StatusLine statusLine(const std::optional<std::string>& launchError, bool isSubmitting, TaskTarget target);
// A recent folder in the project menu: "app  —  ~/code" (its name, then its parent with ~ for home).
std::string menuName(const std::filesystem::path& folder, const std::filesystem::path& home);
std::string projectTitle(const std::optional<std::filesystem::path>& project);
std::string projectTooltip(const std::optional<std::filesystem::path>& project, const std::filesystem::path& home);
// The target's label with "iTerm" replaced by the name of the terminal in use.
std::string targetTitle(TaskTarget target, const std::string& terminalName);
std::string targetTooltip(const std::optional<std::string>& command);
std::string permissionTitle(bool fullAccess);
std::string permissionTooltip(bool fullAccess, TaskTarget target);
// A path with the home folder written as "~".
std::string abbreviated(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace NewTaskViewRules

}  // namespace veviva
