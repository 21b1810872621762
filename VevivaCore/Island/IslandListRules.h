#pragma once
// The rules of the expanded island's list: how high its scroll area may grow, what the
// empty state says, which waiting Codex requests get rows of their own, and the texts and
// shortcuts of the rows and of the header's buttons.
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veviva::IslandListRules {

// The tallest the scroll area may be. visibleHeight: the island screen's visible height,
// nothing without a screen.
double scrollHeightLimit(std::optional<double> visibleHeight, int islandMaxHeight, bool hasAttentionRow, double notchHeight);
// The automatic height promises six rows ("最多 6 行"); 334 points hold six rows only while
// none shows a prompt line. At the automatic height this is the screen's cap the list may grow
// to for its first six rows; nothing at a height the user chose or with a card at the head.
inline constexpr int automaticRows = 6;
std::optional<double> automaticHeightCap(std::optional<double> visibleHeight, int islandMaxHeight, bool hasAttentionRow);
// The tallest the scroll area may be at the automatic height: at least `limit`, and as far as
// the sixth row's bottom edge (`sixRowsHeight`) within the cap.
double automaticScrollHeight(double limit, double cap, double sixRowsHeight);

struct EmptyState {
    std::string symbol;
    std::string title;
    std::string line;
    bool operator==(const EmptyState&) const = default;
};
EmptyState emptyState(bool readError, bool refreshing, const std::vector<std::string>& diagnostics);

// Digits 1 to 9 on the first nine rows while the keyboard leads.
std::optional<int> shortcut(bool keyboardActive, int position);

std::string conversationHelp(const CodingSession& session, bool pendingRequest);
std::string conversationAccessibility(const CodingSession& session);
std::string rowAccessibility(const CodingSession& session, bool pendingRequest, bool hasHookApproval,
                             const std::string& openLabel);

// Waiting requests whose thread no listed Codex session has.
struct OrphanRequest {
    std::string rowID;
    std::string threadID;
    CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval;
    std::optional<std::string> firstQuestion;  // app-server questions only
    bool operator==(const OrphanRequest&) const = default;
};
struct OrphanSources {
    std::optional<std::string> attentionRowID;
    std::vector<OrphanRequest> appServer;  // in the monitor's order, only those still pending
    std::vector<OrphanRequest> desktop;
    std::function<bool(const std::string& threadID)> hasAppServerRequest;
    std::function<bool(const std::string& threadID)> hasHookApproval;
    std::vector<CodingSession> sessions;
};
std::vector<OrphanRequest> orphanedAppServerRows(const OrphanSources& sources);
std::vector<OrphanRequest> orphanedDesktopRows(const OrphanSources& sources);
std::string orphanTitle(const OrphanRequest& request, bool desktop);
std::string orphanDetail(const OrphanRequest& request);
std::string orphanAccessibility(bool desktop);

// The header's buttons after the voice chip.
struct HeaderAction {
    enum class Kind { sound, workMap, newTask, settings };
    Kind kind;
    std::string symbol;
    std::string help;
    std::string accessibility;
    bool operator==(const HeaderAction&) const = default;
};
std::vector<HeaderAction> headerActions(bool soundEnabled, bool showsWorkMap);

// The header's attention chip opens the longest wait first: of the sessions waiting for the
// user, the one whose last activity lies furthest back (the first listed of equals).
std::optional<CodingSession> longestWait(const std::vector<CodingSession>& sessions);

}  // namespace veviva::IslandListRules
