#pragma once
// The expanded island's content: the header (what waits, what runs, the usage meters, the
// action buttons) over one scroll area with the session rows, the rows of waiting Codex
// requests that belong to no listed session, or the empty state. Everything comes in one
// model made from the controller's and the monitor's published state; actions go out
// through callbacks.
#include "Platform/Date.h"
#include "VevivaCore/AgentUsage.h"
#include "VevivaCore/Island/IslandListRules.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace veviva {

class UserDefaults;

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
    double scrollHeightLimit = 334;
    double notchWidth = 0;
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
    };

    IslandExpandedView(std::shared_ptr<UserDefaults> defaults, Actions actions = {}, QWidget* parent = nullptr);

    void setModel(const IslandExpandedModel& model);
    // The block at the head of the list for the row that holds the user's attention (hidden:
    // none); it stays the caller's across rebuilds.
    void setAttentionSection(QWidget* section);
    QWidget* attentionSection() const { return attentionSection_; }
    void setActions(Actions actions) { actions_ = std::move(actions); }
    // The height the content wants: header, gap and the scroll area at its limited height.
    int contentHeight() const;
    std::vector<IslandSessionRowView*> rows() const { return rows_; }
    QWidget* header() const { return header_; }
    QScrollArea* scrollArea() const { return scroll_; }
    bool scrollIndicatorsShown() const;

private:
    void rebuildHeader();
    void rebuildList();

    std::shared_ptr<UserDefaults> defaults_;
    Actions actions_;
    IslandExpandedModel model_;
    QWidget* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* listContent_ = nullptr;
    std::vector<IslandSessionRowView*> rows_;
    QWidget* attentionSection_ = nullptr;
};

}  // namespace veviva
