#pragma once
// The island as the application runs it: the controller over the monitor model, its panel
// from the desktop platform hosting the root view, the attention section with the cards at
// the head of the expanded list, and the conversation composer. Main thread only.
#include "Platform/Clock.h"
#include "Platform/Lifetime.h"
#include "PlatformQt/QtDesktopServices.h"
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Island/IslandCardServices.h"
#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "ZizediZezi/Cards/AttentionSection.h"
#include "ZizediZezi/Island/IslandRootView.h"

#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace veviva {

class IslandRowDetails;
class SessionColorSlots;
class IslandViewActions;
class MainQueue;
class BackgroundExecutor;
class UserDefaults;
class IslandSoundPlayer;
class ProviderIconSource;
class ShortTitles;
struct TerminalServices;

class IslandWindow final : public ShellIsland {
public:
    struct Dependencies {
        std::shared_ptr<CodexMonitorModel> model;
        std::shared_ptr<AppServerRequestRegistry> registry;  // the one the monitor presents from
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Clock> clock;  // the time the attention cards count their waits from
        std::shared_ptr<BackgroundExecutor> executor;
        // The terminal check a card opens after, answers and messages sent; default: `executor`.
        std::shared_ptr<BackgroundExecutor> awaited;
        std::shared_ptr<UserDefaults> defaults;
        const DesktopPlatform* platform = nullptr;
        std::shared_ptr<IslandSoundPlayer> sounds;
        std::shared_ptr<const TerminalServices> terminals;
        CodexAppServerServices codex;
        std::function<bool()> voiceSpeaking;
        std::function<void()> openSettings;
        std::function<void()> openWorkMap;
        // Where the pocket's bar lies: the island lets the pointer through there.
        std::function<std::vector<Rect>()> pocketClaims;
        // The short titles of the rows, the strip and the cards; nothing: titles are cut.
        std::shared_ptr<ShortTitles> titles;
        // The agents' icons and host badges everywhere on the island; nothing: symbol tiles.
        std::shared_ptr<ProviderIconSource> icons;
        // The application hosting a process, for the rows' location notes.
        SessionLabels::HostAppName hostAppName;
        // The program's one rotation of session colours (rows, the speaking card, its wave).
        std::shared_ptr<SessionColorSlots> sessionColours;
    };

    explicit IslandWindow(Dependencies dependencies);
    ~IslandWindow() override;

    void setVisible(bool visible) override { controller_->setVisible(visible); }
    void stop() override;
    void scheduleAttentionSync() override { controller_->scheduleAttentionSync(); }
    void syncAttention() override { controller_->syncAttention(); }
    void setNewTaskVisible(bool visible) override { controller_->setNewTaskVisible(visible); }
    void switcherPressed(const HotKey& hotKey) override { controller_->switcherPressed(hotKey); }
    void expandFromKeyboard() override { controller_->expandFromKeyboard(); }
    void open(const CodingSession& session) override { controller_->open(session); }
    std::optional<std::string> attentionIdentity(const std::string& rowID) const override {
        return controller_->attentionIdentity(rowID);
    }
    void promoteAttention(const std::string& rowID, const std::string& identity) override {
        controller_->promoteAttention(rowID, identity);
    }
    bool isPanelVisible() const override { return controller_->isPanelVisible(); }

    CodexIslandController& controller() const { return *controller_; }
    IslandRootView* rootView() const { return root_; }
    cards::AttentionSection* attentionSection() const { return section_; }

private:
    std::shared_ptr<desktop::PanelWindow> makePanel();
    // The attention section follows the controller's attention row and the monitor's requests;
    // updates are gathered into one per turn of the main queue, which runs the controller's
    // scheduled sync first.
    void scheduleSectionUpdate();
    // `refreshList` false: the root view remakes the list itself right after.
    void updateSection(bool refreshList = true);
    bool handleKey(QWidget* content, QObject* receiver, QEvent* event);

    Dependencies d_;
    std::shared_ptr<MonitorModelIslandMonitor> monitor_;
    std::unique_ptr<MonitorModelCardMonitor> cardMonitor_;
    std::unique_ptr<IslandCardController> cardController_;
    std::unique_ptr<IslandRowDetails> details_;
    std::unique_ptr<IslandViewActions> actions_;
    std::unique_ptr<CodexIslandController> controller_;
    QPointer<IslandRootView> root_;
    QPointer<cards::AttentionSection> section_;
    std::unique_ptr<QObject> keyFilter_;
    Subscriptions subscriptions_;
    bool sectionUpdateScheduled_ = false;
    // The attention key whose card the list last scrolled to.
    std::optional<std::string> revealedKey_;
    bool stopped_ = false;
    Lifetime alive_;
};

}  // namespace veviva
