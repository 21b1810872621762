/*
 * Turns a stream of hook messages into one row per agent session, kept in a map in memory. apply
 * finds or makes the row of a message, edits a copy and puts it back, so each event adds to what
 * earlier ones left. snapshot first prunes that map, then copies out one provider's rows. Both
 * lean on the process table: apply notes an agent's process id together with its start time, and
 * snapshot compares that pair with what runs now.
 */
#include "VevivaCore/Hooks/HookSessions.h"

#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>

namespace veviva {

namespace {

namespace Events = AgentHookAdapter::Events;

// The text before the first line break.
std::string firstLine(std::string_view value) {
    std::u32string points = text::codePoints(value);
    // Without a line break the search ends at the end of the text, so a one-line prompt comes back
    // whole.
    auto end = std::find_if(points.begin(), points.end(), text::isLineBreak);
    return text::fromCodePoints(std::u32string_view(points.data(), static_cast<std::size_t>(end - points.begin())));
}

// The first workspace root stands in for a missing cwd, and only when every root is a string. An
// empty result means the folder is unknown: apply then keeps the one the row already has.
std::string workingFolder(const Json& payload) {
    if (auto cwd = json::string(payload, "cwd"); cwd && !cwd->empty()) return *cwd;
    if (const Json* roots = json::array(payload, "workspace_roots"); roots && !roots->empty()) {
        bool allStrings = std::all_of(roots->begin(), roots->end(), [](const Json& root) { return root.is_string(); });
        if (allStrings) return (*roots)[0].get<std::string>();
    }
    return {};
}

// An empty string counts as absent, so an empty answer does not wipe the preview a row already
// shows.
std::optional<std::string> nonEmptyString(const Json& payload, std::string_view key) {
    auto value = json::string(payload, key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

HookSessionStore::HookSessionStore(std::shared_ptr<const ProcessTable> processes) : processes_(std::move(processes)) {}

std::optional<Date> HookSessionStore::startTime(int pid) { return startTime(*ProcessTable::system(), pid); }

std::optional<Date> HookSessionStore::startTime(const ProcessTable& processes, int pid) {
    if (pid <= 0) return std::nullopt;
    auto process = processes.info(pid);
    if (!process || process->pid != pid) return std::nullopt;
    return process->startedAt;
}

void HookSessionStore::apply(const HookMessage& message, Date at) {
    if (message.provider != CodingProvider::gemini && message.provider != CodingProvider::cursor) return;
    std::string sessionID = message.sessionID();
    if (sessionID.empty()) return;
    Json payload = message.object();
    std::string rowID = message.rowID();
    std::string event = message.event();

    // Handled before a row is looked up or made, so the end of an unknown session leaves no row
    // behind.
    if (event == Events::sessionEnd) {
        rows_.erase(rowID);
        return;
    }
    std::string folder = workingFolder(payload);

    CodingSession row;
    if (auto it = rows_.find(rowID); it != rows_.end()) {
        row = it->second;
    } else {
        row = CodingSession{
            .sessionID = sessionID,
            .provider = message.provider,
            .isProjectless = false,
            .source = message.provider == CodingProvider::cursor ? "cursor" : "cli",
            .updatedAt = at,
            .lastActivityAt = at,
            .status = CodingSessionStatus::idle,
        };
    }
    if (!folder.empty()) row.cwd = folder;

    // The start time is looked up only when the process id is new to the row. Refreshing it for
    // the same id would hide from processIsGone that the id has passed to another process. Id and
    // start time are stored together or not at all.
    if (message.provider == CodingProvider::gemini && message.parentPID &&
        row.terminalProcessID != std::optional<int>(*message.parentPID)) {
        if (auto started = startTime(*processes_, *message.parentPID)) {
            row.terminalProcessID = *message.parentPID;
            row.terminalProcessStartedAt = started;
        }
    }

    if (event == Events::userPromptSubmit) {
        std::string prompt = text::trim(json::string(payload, "prompt").value_or(""));
        if (!prompt.empty()) {
            row.lastPrompt = prompt;
            // The first non-blank prompt names the session; later prompts change only lastPrompt.
            if (row.title.empty()) row.title = text::prefix(firstLine(prompt), 80);
        }
        row.status = CodingSessionStatus::running;
        row.statusDetail.clear();
    } else if (event == Events::preToolUse || event == Events::postToolUse) {
        row.status = CodingSessionStatus::running;
        row.statusDetail.clear();
    } else if (event == Events::notification) {
        // Other notifications leave the status alone and only count as activity.
        if (json::string(payload, "notification_type") == "ToolPermission") {
            row.status = CodingSessionStatus::waiting;
            row.statusDetail = "等待权限确认";
        }
    } else if (event == Events::agentResponse) {
        if (auto text = nonEmptyString(payload, "text")) row.preview = text::prefix(*text, 500);
    } else if (event == Events::stop) {
        if (auto response = nonEmptyString(payload, "prompt_response")) row.preview = text::prefix(*response, 500);
        auto status = json::string(payload, "status");
        // A stop with no status, or with any other word, counts as completed.
        if (status == "aborted") row.status = CodingSessionStatus::interrupted;
        else if (status == "error") row.status = CodingSessionStatus::failed;
        else row.status = CodingSessionStatus::completed;
        row.statusDetail.clear();
    }

    row.updatedAt = at;
    row.lastActivityAt = at;
    rows_[rowID] = std::move(row);
}

// A row without a process id is never gone by this test; only its age removes it in snapshot.
bool HookSessionStore::processIsGone(const CodingSession& row) const {
    if (!row.terminalProcessID) return false;
    auto started = startTime(*processes_, *row.terminalProcessID);
    // A process id the kernel handed to a newer process no longer names the agent.
    return !started || (row.terminalProcessStartedAt && *started != *row.terminalProcessStartedAt);
}

CodexSessionSnapshot HookSessionStore::snapshot(CodingProvider provider, Date at) {
    // Pruning covers all providers, not just the one asked for. The bound is inclusive: a row idle
    // for exactly 7200 seconds goes, one idle for 7199 stays.
    std::erase_if(rows_, [&](const auto& entry) {
        const CodingSession& row = entry.second;
        return processIsGone(row) || at - row.lastActivityAt >= retention;
    });
    CodexSessionSnapshot result;
    for (const auto& [rowID, row] : rows_)
        if (row.provider == provider) result.sessions.push_back(row);
    // Rows with the same activity time keep the map's order, by row id, so equal rows do not swap
    // between snapshots.
    std::stable_sort(result.sessions.begin(), result.sessions.end(),
                     [](const CodingSession& a, const CodingSession& b) { return a.lastActivityAt > b.lastActivityAt; });
    return result;
}

}  // namespace veviva
