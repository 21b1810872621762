#pragma once
// The agents pane: the switch that installs or removes the program's hooks in every agent,
// which files it changes, and one section per watched agent with its state, its live-hooks
// row (with the one-click trust of the Codex hooks) and its data-folder row. Everything is
// read from the monitor; the event ages are drawn again every minute while shown.
#include "Platform/Clock.h"
#include "VevivaCore/Settings/AgentsPaneRules.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <map>
#include <memory>

class QCheckBox;
class QToolButton;

namespace veviva {

class CodexMonitorModel;
class ProviderIconSource;

class AgentsPane : public Pane {
public:
    struct Services {
        CodexMonitorModel* monitor = nullptr;
        std::shared_ptr<Clock> clock;
        std::filesystem::path userHome;  // shown as "~"
        ProviderIconSource* icons = nullptr;
    };

    static constexpr const char* filesDetail =
        "Zadadizu 在 ~/.claude/settings.json、~/.codex/hooks.json，以及已安装时的 ~/.gemini/settings.json、~/.cursor/hooks.json "
        "末尾追加带「# veviva-managed」标记的条目，不改动其他 hooks，首次修改前备份为 *.veviva-backup；关闭即移除。Zadadizu "
        "未运行时这些 hooks 直接放行。终端里的确认框照常可用，先回答的一方生效。Gemini CLI 和 Cursor "
        "只同步状态，审批仍在原客户端完成。";

    explicit AgentsPane(Services services, QWidget* parent = nullptr);

    QCheckBox* hooksSwitch() const { return hooks_; }
    QToolButton* filesDisclosure() const { return disclosure_; }
    QLabel* filesText() const { return files_; }
    QLabel* footerLabel() const { return footer_; }
    // The section of a listed agent, its state word and its rows (null when absent).
    QWidget* section(CodingProvider provider) const;
    QLabel* stateWord(CodingProvider provider) const;
    SetupRow* hooksRow(CodingProvider provider) const;
    SetupRow* dataRow(CodingProvider provider) const;

    void refresh();

private:
    struct Agent {
        QWidget* box = nullptr;
        QLabel* word = nullptr;
        SetupRow* hooks = nullptr;
        SetupRow* data = nullptr;
    };
    Agent& agent(CodingProvider provider);
    void perform(CodingProvider provider, AgentsPaneRules::Row::Action action);

    Services services_;
    QCheckBox* hooks_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    QLabel* files_ = nullptr;
    QLabel* footer_ = nullptr;
    std::map<CodingProvider, Agent> agents_;
    CoalescedUpdate update_;
    QTimer minute_;
    Subscription willChange_;
};

}  // namespace veviva
