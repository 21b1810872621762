/*
 * Holds the state of a task being written and carries it to one of two launch paths. The stored
 * preferences fill the choices at construction, show() picks a project, and submit() checks the
 * input before it remembers the folder. The terminal path closes the panel at once and puts the
 * prompt back on failure; the app path keeps the panel open until the answer arrives. Answers and
 * posted work check the model's lifetime before they touch it. The free functions at the end turn
 * this state into display text.
 */
#include "VevivaCore/Terminals/NewTaskPanelModel.h"

#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"

#include <set>

namespace veviva {

namespace fs = std::filesystem;

NewTaskPanelModel::NewTaskPanelModel(std::shared_ptr<NewTaskMonitor> monitor, std::shared_ptr<UserDefaults> preferences,
                                     std::shared_ptr<CodexThreadStarter> starter, std::shared_ptr<MainQueue> queue,
                                     std::function<void()> beep)
    : monitor_(std::move(monitor)),
      preferences_(std::move(preferences)),
      starter_(std::move(starter)),
      queue_(std::move(queue)),
      beep_(std::move(beep)) {
    // Restored without writing them back.
    auto stored = preferences_->stringValue(targetKey);
    // An absent or unknown stored name falls back to claudeITerm, and absent full access counts as
    // off.
    target.set(stored ? TaskTargets::fromRawValue(*stored).value_or(TaskTarget::claudeITerm) : TaskTarget::claudeITerm);
    fullAccess.set(preferences_->boolValue(fullAccessKey).value_or(false));
}

// Ends the lifetime watched by the callbacks of show() and submit(), so one that runs later leaves
// the destroyed model alone.
NewTaskPanelModel::~NewTaskPanelModel() { alive_.end(); }

void NewTaskPanelModel::setTarget(TaskTarget value) {
    target.set(value);
    preferences_->set(targetKey, std::string(rawValue(value)));
}

void NewTaskPanelModel::setFullAccess(bool value) {
    fullAccess.set(value);
    preferences_->set(fullAccessKey, value);
}

// Each pair of target and access has its own stored command, for example
// "newTaskCommand.codexITerm.fullAccess", so editing one leaves the others as they were.
std::string NewTaskPanelModel::commandKey(TaskTarget target, bool fullAccess) {
    return "newTaskCommand." + std::string(rawValue(target)) + (fullAccess ? ".fullAccess" : "");
}

std::optional<std::string> NewTaskPanelModel::command() const {
    // A stored command of only blanks counts as absent. With nothing stored, codexApp has no
    // default either and gives nothing.
    if (auto stored = preferences_->stringValue(commandKey(target(), fullAccess()))) {
        std::string trimmed = text::trim(*stored);
        if (!trimmed.empty()) return trimmed;
    }
    return defaultCommand(target(), fullAccess());
}

std::vector<fs::path> NewTaskPanelModel::recentProjects() const {
    std::vector<fs::path> candidates;
    for (const auto& path : preferences_->stringArrayValue(projectsKey).value_or(std::vector<std::string>{}))
        candidates.emplace_back(path);
    if (monitor_)
        for (auto& folder : monitor_->recentProjects()) candidates.push_back(folder);
    std::vector<fs::path> out;
    std::set<std::string> seen;
    for (const auto& folder : candidates) {
        // Only accepted folders count towards the limit, so missing or repeated ones don't use up
        // places.
        if (out.size() >= projectLimit) break;
        std::error_code error;
        if (folder.empty() || !fs::exists(folder, error)) continue;
        // Duplicates are recognised by their standardized path, but the folder is returned as it
        // was written. Stored folders come before the monitor's, so their spelling and position
        // win.
        if (!seen.insert(paths::standardized(folder).string()).second) continue;
        out.push_back(folder);
    }
    return out;
}

// Moves the folder to the front of the stored list. With ten others stored, the list grows to
// eleven and the last is dropped. Only identical text is removed here; recentProjects() merges
// different spellings when it reads the list.
void NewTaskPanelModel::remember(const fs::path& folder) {
    std::vector<std::string> list{folder.string()};
    for (auto& path : preferences_->stringArrayValue(projectsKey).value_or(std::vector<std::string>{}))
        if (path != folder.string()) list.push_back(path);
    if (list.size() > projectLimit) list.resize(projectLimit);
    preferences_->set(projectsKey, list);
}

void NewTaskPanelModel::show() {
    if (onVisibilityChanged) onVisibilityChanged(true);
    projects.set(recentProjects());
    const auto& list = projects();
    bool listed = false;
    if (project())
        for (const auto& folder : list)
            if (folder == *project()) listed = true;
    // A selection that is still listed is kept; otherwise the first recent folder replaces it, or
    // nothing when the list is empty.
    if (!listed) project.set(list.empty() ? std::nullopt : std::optional<fs::path>(list.front()));
    if (presentPanel) presentPanel();
    auto alive = alive_.watch();
    // Focus is requested in a later turn of the queue, after the panel was presented, and only if
    // it is still the key window by then. The request is a rising count, so asking twice gives two
    // different values.
    queue_->post([this, alive] {
        if (!alive) return;
        if (panelIsKey && panelIsKey()) focusRequest.set(focusRequest() + 1);
    });
}

void NewTaskPanelModel::close() {
    if (dismissPanel) dismissPanel();
    if (onVisibilityChanged) onVisibilityChanged(false);
}

NewTaskPanelModel::KeyAction NewTaskPanelModel::keyAction(Key key, bool shift, bool option, bool composing) {
    switch (key) {
    case Key::returnKey:
    case Key::keypadEnter:
        // While an input method is composing, Return belongs to it and confirms its text; this
        // check comes before the modifiers so that neither a submit nor a line break interrupts
        // it.
        if (composing) return KeyAction::passOn;
        if (shift || option) return KeyAction::insertLineBreak;
        return KeyAction::submit;
    case Key::escape: return KeyAction::close;
    case Key::other: break;
    }
    return KeyAction::passOn;
}

// Selects the folder and puts it first in the shown list unless it is there already. The stored
// list changes only when submit() calls remember().
void NewTaskPanelModel::folderChosen(const fs::path& folder) {
    project.set(folder);
    auto list = projects();
    for (const auto& existing : list)
        if (existing == folder) return;
    list.insert(list.begin(), folder);
    projects.set(std::move(list));
}

// Lifts the block that submit() applies after an uncertain failure, so the prompt can be sent
// again.
void NewTaskPanelModel::acknowledgeUncertainDelivery() {
    deliveryUncertain.set(false);
    launchError.set(std::nullopt);
}

void NewTaskPanelModel::submit() {
    // A second submit is ignored while one is running, and also after an uncertain failure, where
    // sending again could create the same task twice.
    if (isSubmitting() || deliveryUncertain()) return;
    std::string prompt = text::trim(draft());
    auto fail = [this] {
        if (beep_) beep_();
    };
    // The three checks run before anything changes: an empty prompt, no project or a vanished
    // folder only beeps, and the panel and draft stay as they are.
    if (prompt.empty()) return fail();
    if (!project()) return fail();
    std::error_code error;
    if (!fs::exists(*project(), error)) return fail();
    fs::path folder = *project();
    remember(folder);

    auto alive = alive_.watch();
    auto stillHere = [alive] { return static_cast<bool>(alive); };

    if (target() == TaskTarget::codexApp) {
        // Set before start() is called, so the flag is already up if the answer comes back during
        // the call.
        isSubmitting.set(true);
        launchError.set(std::nullopt);
        if (!starter_) {
            isSubmitting.set(false);
            launchError.set(std::string("Codex App Server 暂不可用。"));
            return;
        }
        starter_->start(prompt, folder, fullAccess(), monitor_ ? monitor_->codexHome() : fs::path(),
                        [this, stillHere, prompt](std::optional<CodexStartFailure> failure) {
                            // This must come first: the answer can arrive after the model is gone,
                            // and every line below uses its members.
                            if (!stillHere()) return;
                            isSubmitting.set(false);
                            if (!failure) {
                                // If the draft was changed while the prompt was being sent, the
                                // new text is kept and the panel stays open.
                                if (draft() == prompt) {
                                    draft.set(std::string());
                                    close();
                                }
                            } else {
                                launchError.set(failure->description);
                                if (failure->uncertain) deliveryUncertain.set(true);
                            }
                            // The new thread shows up in the lists with the next refresh.
                            if (!failure && monitor_) monitor_->refresh();
                        });
        return;
    }

    // The terminal launch reports only failure, so the panel closes and the draft empties right
    // away; both failure paths below put the prompt back.
    close();
    draft.set(std::string());
    auto stored = preferences_->stringValue(commandKey(target(), fullAccess()));
    auto line = TaskLaunch::terminalCommand(target(), prompt, folder, monitor_ ? monitor_->claudeHome() : std::nullopt,
                                            stored, fullAccess());
    if (!line || !monitor_) {
        draft.set(prompt);
        return;
    }
    monitor_->startInTerminal(*line, [this, stillHere, prompt] {
        if (stillHere()) draft.set(prompt);
    });
}

namespace NewTaskViewRules {

// The order sets the priority: an error hides the sending note, and that hides the key hints.
StatusLine statusLine(const std::optional<std::string>& launchError, bool isSubmitting, TaskTarget target) {
    if (launchError) return {*launchError, Tone::orange};
    if (isSubmitting) return {"正在发送给 Codex…", Tone::ink3};
    if (target == TaskTarget::codexApp) return {"↩ 自动发送 · 运行时可在 Zadadizu 插话", Tone::ink3};
    return {"↩ 开始   Shift+↩ 换行   esc 关闭", Tone::ink3};
}

std::string abbreviated(const fs::path& path, const fs::path& home) {
    std::string text = path.string();
    std::string prefix = paths::standardized(home).string();
    // With "/" as home every absolute path would lie inside it, so nothing is shortened then.
    if (prefix.empty() || prefix == "/") return text;
    if (text == prefix) return "~";
    // The slash keeps the match to whole folder names: with home "/home/u", "/home/u/code" becomes
    // "~/code" while "/home/u2" stays as it is.
    if (text.starts_with(prefix + "/")) return "~" + text.substr(prefix.size());
    return text;
}

std::string menuName(const fs::path& folder, const fs::path& home) {
    auto standardized = paths::standardized(folder);
    return standardized.filename().string() + "  \u2014  " + abbreviated(standardized.parent_path(), home);
}

std::string projectTitle(const std::optional<fs::path>& project) {
    if (!project) return "选择项目";
    return paths::standardized(*project).filename().string();
}

std::string projectTooltip(const std::optional<fs::path>& project, const fs::path& home) {
    if (!project) return "选择任务的项目文件夹";
    return abbreviated(*project, home);
}

std::string targetTitle(TaskTarget target, const std::string& terminalName) {
    std::string text(label(target));
    // The 5 is the length of "iTerm". A label without that word, such as that of codexApp, is
    // returned unchanged.
    if (auto at = text.find("iTerm"); at != std::string::npos) text.replace(at, 5, terminalName);
    return text;
}

std::string targetTooltip(const std::optional<std::string>& command) {
    return command ? *command : "由 Zadadizu 通过 Codex App Server 启动";
}

std::string permissionTitle(bool fullAccess) { return fullAccess ? "完全访问权限" : "默认权限"; }

std::string permissionTooltip(bool fullAccess, TaskTarget target) {
    if (fullAccess) return "不再询问权限，也不使用沙箱";
    return std::string("按 ") + (target == TaskTarget::claudeITerm ? "Claude Code" : "Codex") + " 自己的设置请求权限";
}

}  // namespace NewTaskViewRules

}  // namespace veviva
