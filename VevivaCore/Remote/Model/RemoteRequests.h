#pragma once
// Everything that waits for the owner, as the phone sees it: blocked hook requests,
// Codex app-server requests and Codex desktop-app requests folded into one list (rebuilt
// from the monitor on every call, never stored), and the short texts that cards, help,
// the board and the scan put around them. Agent text in them stays data: Markdown comes
// out as Mate::Markdown with every outside piece neutralised, and headers are one line.
#include "Platform/Date.h"
#include "VevivaCore/Cards/ToolPreview.h"
#include "VevivaCore/Monitor/AgentQuestion.h"
#include "VevivaCore/Monitor/PushKind.h"
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

class CodexMonitorModel;
class CodexAppServerLiveSessions;
struct TerminalServices;

// Where a request lives, for answering it.
struct RemoteRequestSource {
    struct Hook {
        std::string rowID;
        std::string id;  // the approval's id
        bool operator==(const Hook&) const = default;
    };
    struct AppServer {
        std::string rowID;
        bool operator==(const AppServer&) const = default;
    };
    struct Desktop {
        std::string rowID;
        std::string identity;  // the presentation identity the user saw
        bool operator==(const Desktop&) const = default;
    };
    std::variant<Hook, AppServer, Desktop> place;
    bool operator==(const RemoteRequestSource&) const = default;
};

// One request that waits for the user, known by a key that stays the same while it waits
// ("hook:", "app:" or "desktop:" and the request's own id).
struct RemoteRequest {
    std::string key;
    std::optional<CodingSession> session;
    bool actionable = false;  // can be answered from the phone
    std::string tool;         // what is asked: the tool's name or a fixed label
    std::string detail;       // command, path or reason; may be empty
    RemoteRequestSource source;
    PushKind kind = PushKind::approval;  // approval, question or plan
    CodingProvider provider = CodingProvider::codex;
    std::vector<AgentQuestion> questions;
    std::optional<std::string> command;  // the shell command, when known
    std::optional<ToolPreview> preview;  // hook requests only
    std::vector<std::string> risks;

    // "question", "plan" or "approval".
    std::string_view label() const;
};

namespace RemoteRequests {

// Hook requests by row id in byte order, then app-server requests and desktop requests in
// the monitor's own order (rows missing from their map are skipped).
std::vector<RemoteRequest> requests(const CodexMonitorModel& monitor);

// "要你同意：…", "问你：…" or "计划等你批"; one line.
std::string requestLine(const RemoteRequest& request);
// "⚠ " and the risk labels, then a blank line; empty without risks.
std::string riskLine(const RemoteRequest& request);
// What the agent wants to run or change: a one-line bold header and a quote.
Mate::Markdown action(const RemoteRequest& request);
// The ids of the sessions that have a waiting request.
std::set<std::string> pendingSessions(const std::vector<RemoteRequest>& requests);

// Whether the session's running turn may be stopped from the phone. A Codex turn counts when
// this program holds it (`live`, may be null); otherwise a running session whose agent's
// terminal `ps` confirms. Blocks for `ps`: call off the main thread.
bool canStop(const CodingSession& session, const CodexAppServerLiveSessions* live, const TerminalServices& terminals);

// The session's group chat name within 20 characters; `shorten(text, limit)` gives a title of
// at most `limit` characters (the program's short titles).
std::string groupTitle(const CodingSession& session, const std::function<std::string(std::string_view, int)>& shorten);

// The text as one line: line breaks and control characters become blanks, runs of blanks one.
std::string oneLine(std::string_view text);

}  // namespace RemoteRequests

}  // namespace veviva
