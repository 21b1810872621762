#pragma once
// The apps page of the settings window: where agents run (the terminals and editors found
// here, the terminal new agent commands open in, the start commands with their
// shortcuts), what the launcher starts (other apps and tools, added by hand or dropped
// desktop entries), and the proxy handed to what it starts. It stores nothing itself:
// everything goes through the launcher model, two user defaults and the monitor's chords.
#include "Platform/Desktop/Workspace.h"
#include "Platform/Files/UserDefaults.h"
#include "PlatformQt/QtKeyCodes.h"
#include "VevivaCore/Launcher/LaunchHosts.h"
#include "VevivaCore/Launcher/LauncherModel.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "VevivaCore/Terminals/Editors.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Launcher/AppRow.h"
#include "ZizediZezi/Launcher/LaunchSheets.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veviva {

class CodexMonitorModel;
class ProviderIconSource;
class ShortcutRecorder;

class AppsPane final : public QWidget {
public:
    struct Services {
        std::shared_ptr<LauncherModel> model;
        CodexMonitorModel* monitor = nullptr;  // the start commands' chords; may be null
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Workspace> workspace;
        // The agents' icons beside the start commands; their symbol tiles without it.
        ProviderIconSource* icons = nullptr;
        // The editors of the VS Code family installed here.
        std::function<std::vector<Editor>()> editors;
        // Installs the program's extension into one editor; `done(ok)` on the main thread.
        std::function<void(const Editor&, std::function<void(bool ok)>)> installExtension;
        // Whether the desktop lets the program outline a pane.
        std::function<bool()> canFrame;
        // Whether tmux can be found here.
        std::function<bool()> hasTmux;
        std::function<void(const std::filesystem::path&)> reveal;
        ProfileEditor::PathChooser choosePath;
        std::shared_ptr<const QtKeyCodes> keyCodes;
        std::string extensionID;
        // Recording a shortcut: the launcher suspends every chord meanwhile.
        std::function<void(bool)> recording;
    };

    static constexpr const char* tabKey = "appsTab";

    explicit AppsPane(Services services, QWidget* parent = nullptr);
    ~AppsPane() override;

    AppsTab tab() const { return tab_; }
    void setTab(AppsTab tab);
    // The widgets tests and renders reach.
    QAbstractButton* tabButton(AppsTab tab) const;
    Pane* page() const { return page_; }
    QWidget* problemSection() const { return problem_; }
    QLabel* problemText() const { return problemText_; }
    QPushButton* revealConfigButton() const { return revealConfig_; }
    QPushButton* reloadButton() const { return reload_; }
    QCheckBox* proxySwitch() const { return proxySwitch_; }
    QLabel* proxySummaryLabel() const { return proxySummary_; }
    QLineEdit* addressField() const { return address_; }
    QComboBox* protocolPicker() const { return protocol_; }
    QPushButton* checkButton() const { return check_; }
    QPushButton* addButton() const { return add_; }
    QLabel* emptyLabel() const { return empty_; }
    QComboBox* terminalPicker() const { return terminalPicker_; }
    std::vector<AppRow*> rows() const;
    AppRow* row(const std::string& profileID) const;
    ProfileEditor* editor() const { return editor_; }
    ConnectionDetails* details() const { return details_; }
    const std::vector<Host>& hosts() const { return hosts_; }

    // What a drop or the add button does, for tests.
    bool dropFiles(const std::vector<std::filesystem::path>& files);
    void openEditor(const AppProfile& profile);
    void openDetails();
    void setDropping(bool dropping);
    // The once-a-second refresh (hosts and whether framing works).
    void tick();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildPage();
    void buildTerminalTab();
    void buildAppTab();
    void buildProxyTab();
    void refresh();
    void refreshRows();
    void loadProxy();
    bool proxyChanged() const;
    std::string chosenTerminal() const;
    void addHostRows(QVBoxLayout* column, Host::Kind kind);
    AppRow* makeRow(const AppProfile& profile, bool saved, std::optional<std::string> carries, const Host* host);
    std::vector<AbilityChips::Chip> chips(const Host& host);
    void install(const Host& host);
    // A signature of what the row lists show, to rebuild them only when it changes.
    std::string rowsSignature() const;

    Services s_;
    AppsTab tab_ = AppsTab::terminal;
    QButtonGroup* tabs_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QPointer<Pane> page_;
    QWidget* problem_ = nullptr;
    QLabel* problemText_ = nullptr;
    QWidget* problemMessageRow_ = nullptr;
    QWidget* problemButtonsRow_ = nullptr;
    QPushButton* revealConfig_ = nullptr;
    QPushButton* reload_ = nullptr;
    QCheckBox* proxySwitch_ = nullptr;
    QLabel* proxySummary_ = nullptr;
    QLabel* proxyDot_ = nullptr;
    QLabel* proxyOff_ = nullptr;
    QWidget* proxyRows_ = nullptr;
    QLineEdit* address_ = nullptr;
    QComboBox* protocol_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* empty_ = nullptr;
    QComboBox* terminalPicker_ = nullptr;
    QLabel* commandsFooter_ = nullptr;
    QWidget* rowsBox_ = nullptr;  // the current tab's rebuilt lists
    std::vector<QPointer<AppRow>> rows_;
    std::vector<ShortcutRecorder*> commandRecorders_;
    QPointer<ProfileEditor> editor_;
    QPointer<ConnectionDetails> details_;
    QWidget* overlay_ = nullptr;
    std::vector<Host> hosts_;
    std::set<Host::Kind> showMissing_;
    std::set<std::string> installing_;
    std::set<std::string> failed_;
    bool canFrame_ = false;
    bool dropping_ = false;
    int recordings_ = 0;
    std::string signature_;
    std::optional<ProxyConfiguration> loadedProxy_;
    QTimer timer_;
    CoalescedUpdate update_;
    Subscription subscription_;
    Subscriptions monitorSubscriptions_;
};

}  // namespace veviva
