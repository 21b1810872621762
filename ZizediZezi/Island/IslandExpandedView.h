#pragma once
// The expanded island's content: the header (what waits, what runs, the usage meters, the
// action buttons) over one scroll area with the session rows, the rows of waiting Codex
// requests that belong to no listed session, or the empty state. Everything comes in one
// model made from the controller's and the monitor's published state; actions go out
// through callbacks.
#include "Platform/Date.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Hooks/UsageOrder.h"
#include "VevivaCore/Island/IslandListRules.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veviva {

class UserDefaults;
class ReorderableMeter;
class ProviderIconSource;

struct IslandExpandedModel {
    int attentionCount = 0;
    int runningCount = 0;
    std::optional<CodingSession> longestWaiting;
    std::string longestWaitAge;
    std::string providerBreakdown;
    std::vector<AgentUsage> usage;  // already in the user's order
    std::vector<IslandRowModel> rows;
    std::vector<IslandListRules::OrphanRequest> orphanedAppServer;
    std::vector<IslandListRules::OrphanRequest> orphanedDesktop;
    bool nothingToList = false;  // no sessions, requests or attention row
    bool readError = false;
    bool refreshing = false;
    std::vector<std::string> diagnostics;
    bool soundEnabled = true;
    bool showsWorkMap = false;
    // The voice's mute while it runs: the header's actions begin with its chip.
    std::optional<Date> voiceMutedUntil;
    double scrollHeightLimit = 334;
    // At the automatic height, how far the list may grow to show its first six rows whole.
    std::optional<double> automaticHeightCap;
    double notchWidth = 0;
    double notchHeight = 0;  // the menu-bar strip beside the notch
    Date now{};
};

class IslandExpandedView : public QWidget {
public:
    struct Actions {
        std::function<void(const CodingSession&)> openRow;
        std::function<void(const CodingSession&)> openConversation;
        std::function<void(const CodingSession&, bool)> headlineHovered;
        std::function<void(const std::string& rowID)> openOrphan;
        std::function<void()> attentionPressed;
        std::function<void(IslandListRules::HeaderAction::Kind)> headerAction;
        std::function<void(const CodingSession&, IslandRowRules::MenuItem::Action)> menu;
        // A meter was dropped; `moved`: it changed place (the drop sound plays).
        std::function<void(bool moved)> meterDropped;
        std::function<void(const CodingSession&)> copyFallback;
        std::function<void()> stopVoice;
        // The mute chip: the voice speaks again at once.
        std::function<void()> resumeVoice;
        std::function<void(const CodingSession&, bool)> filesHovered;
        std::function<void(const CodingSession&)> toggleFiles;
        std::function<void(const std::vector<CodingSession>&)> archive;
        // A row's context menu opened (true) or closed (false).
        std::function<void(bool open)> menuShown;
    };

    IslandExpandedView(std::shared_ptr<UserDefaults> defaults, Actions actions = {}, QWidget* parent = nullptr);

    void setModel(const IslandExpandedModel& model);
    // The same place, for the application's attention section, which it hides while no request waits.
    void setAttentionSection(QWidget* section) { setAttentionWidget(section); }
    QWidget* attentionSection() const { return attention_; }
    void setActions(Actions actions) { actions_ = std::move(actions); }
    // The agents' icons and host badges of the rows and meters; kept, not owned.
    void setIconSource(ProviderIconSource* icons) { icons_ = icons; }
    // The height the content wants: header, gap and the scroll area at its limited height.
    int contentHeight() const;
    std::vector<IslandSessionRowView*> rows() const { return rows_; }
    QWidget* header() const { return header_; }
    QScrollArea* scrollArea() const { return scroll_; }
    bool scrollIndicatorsShown() const;
    // A widget shown at the head of the list, above the rows (the attention cards); it stays
    // across models. The view owns it (a replaced one is deleted).
    void setAttentionWidget(QWidget* widget);
    QWidget* attentionWidget() const { return attention_; }
    // Scrolls the list back to its head, where the attention cards are, when they show.
    void revealAttention();
    // The part of the attention cards inside the list's viewport, in this view's coordinates;
    // empty while they do not show.
    QRect attentionFrame() const;
    // The part of the first session row inside the list's viewport, in this view's coordinates;
    // empty when no row shows.
    QRect firstRowFrame() const;
    // The header's meters, in the order shown.
    const std::vector<ReorderableMeter*>& headerMeters() const { return meters_; }
    // With a notch: whether the header sits in the strip beside it.
    bool headerInStrip() const;
    // Closes a row's context menu that is open (the island is closing).
    void closeMenu();
    QMenu* openMenu() const;
    // Whether the status symbols and chips of the header and the rows may animate (the root
    // view's rule: only once the open island has settled).
    void setCanAnimate(bool canAnimate);
    bool canAnimate() const { return canAnimate_; }
    // The header's height changed with the width (the notch row moved in or out of the strip).
    std::function<void()> onHeightChanged;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildHeader();
    void fitHeader();
    void meterDropped(CodingProvider provider, const UsageOrder::DragResult& result, double droppedAt);
    void rebuildList();
    bool listStands() const;
    QWidget* listedAttention() const;
    bool metersStand() const;
    IslandSessionRowView::Actions rowActions(const IslandRowModel& rowModel);
    QWidget* makeEmptyState(const IslandListRules::EmptyState& state);

    std::shared_ptr<UserDefaults> defaults_;
    Actions actions_;
    IslandExpandedModel model_;
    QWidget* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* listContent_ = nullptr;
    std::vector<IslandSessionRowView*> rows_;
    std::vector<QWidget*> orphans_;  // the rows of requests no listed session shows
    QWidget* empty_ = nullptr;
    IslandListRules::EmptyState emptyShown_;
    std::vector<ReorderableMeter*> meters_;
    QWidget* lead_ = nullptr;
    QWidget* actionsRow_ = nullptr;
    QWidget* muteChip_ = nullptr;
    struct HeaderButton {
        IslandListRules::HeaderAction action;
        QPushButton* button = nullptr;
    };
    std::map<IslandListRules::HeaderAction::Kind, HeaderButton> actionButtons_;
    QPointer<QWidget> attention_;
    ProviderIconSource* icons_ = nullptr;
    bool canAnimate_ = false;
    QPointer<QMenu> menu_;  // a row's context menu while it is open
    // What the list was laid out with last.
    bool listed_ = false;
    QWidget* listedAttention_ = nullptr;
    int listedHeight_ = 0;
};

}  // namespace veviva
