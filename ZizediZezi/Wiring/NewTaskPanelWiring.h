#pragma once
// The new-task panel as the application runs it: the panel's model over the session
// monitor, its Codex starts through this program's own app-server, and its window, made on
// a show and dropped a moment after it closes. The shell shows it from the island's header,
// the tray menu and the new-task chord. Main thread only.
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "VevivaCore/Terminals/NewTaskPanelModel.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace veviva {

class NewTaskPanelWindow;
class ProviderIconSource;

// What the panel asks of the session monitor, over the monitor model.
class MonitorNewTaskMonitor final : public NewTaskMonitor {
public:
    explicit MonitorNewTaskMonitor(std::shared_ptr<CodexMonitorModel> model) : model_(std::move(model)) {}
    std::optional<std::filesystem::path> claudeHome() const override { return model_->claudeHome(); }
    std::filesystem::path codexHome() const override { return model_->codexHome(); }
    std::vector<std::filesystem::path> recentProjects() const override { return model_->recentProjects(); }
    void startInTerminal(const std::string& line, std::function<void()> failed) override {
        model_->startInTerminal(line, std::move(failed));
    }
    void refresh() override { model_->refresh(); }

private:
    std::shared_ptr<CodexMonitorModel> model_;
};

class NewTaskPanel final : public ShellNewTaskPanel {
public:
    struct Dependencies {
        std::shared_ptr<NewTaskMonitor> monitor;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<CodexThreadStarter> starter;
        std::shared_ptr<MainQueue> mainQueue;
        std::function<void()> beep;
        std::filesystem::path home;                 // written "~" in the folder names
        std::shared_ptr<ProviderIconSource> icons;  // the agents' icons; nothing: symbol tiles
        // The terminal new tasks open in, as the apps pane chose it ("终端", "tmux", …).
        std::function<std::string()> terminalName;
    };

    explicit NewTaskPanel(Dependencies dependencies);
    ~NewTaskPanel() override;

    void show() override;
    void close() override;
    bool isVisible() const override;

    NewTaskPanelModel& model() { return *model_; }
    NewTaskPanelWindow* window() const { return window_.get(); }

private:
    void dropWindowLater();

    Dependencies d_;
    std::unique_ptr<NewTaskPanelModel> model_;
    std::unique_ptr<NewTaskPanelWindow> window_;
    Lifetime alive_;
};

}  // namespace veviva
