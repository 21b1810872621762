/*
 * Turns sessions, waiting requests and settings into the list's heights, rows and texts, through
 * functions that keep no state. For the height, scrollHeightLimit gives the base limit, and where
 * automaticHeightCap yields a value, automaticScrollHeight can raise that limit towards it. The
 * two orphan filters choose the requests that need rows of their own, and the orphan text
 * functions word those rows.
 */
#include "VevivaCore/Island/IslandListRules.h"

#include "VevivaCore/Island/IslandStatusStyle.h"
#include "VevivaCore/Support/VisibleText.h"

#include <algorithm>

namespace veviva::IslandListRules {

using Kind = CodexAppServerPendingRequest::Kind;

namespace {

// Takes 90 points off the screen's visible height but never goes below 120: 800 gives 710, and 200
// gives 120.
double screenCap(std::optional<double> visibleHeight) {
    return visibleHeight ? std::max(120.0, *visibleHeight - 90) : 510.0;
}

}  // namespace

// Tests the same two conditions as scrollHeightLimit, so both must change together or they would
// disagree on when the height is automatic.
std::optional<double> automaticHeightCap(std::optional<double> visibleHeight, int islandMaxHeight, bool hasAttentionRow) {
    if (islandMaxHeight > 0 || hasAttentionRow) return std::nullopt;
    return screenCap(visibleHeight);
}

double automaticScrollHeight(double limit, double cap, double sixRowsHeight) {
    // The cap is applied last and wins over both other values: limit 334 and six rows of 420 give
    // 420 under a cap of 710, but 390 under a cap of 390.
    return std::min(cap, std::max(limit, sixRowsHeight));
}

double scrollHeightLimit(std::optional<double> visibleHeight, int islandMaxHeight, bool hasAttentionRow,
                         double notchHeight) {
    const double cap = screenCap(visibleHeight);
    if (islandMaxHeight <= 0 && !hasAttentionRow) return std::min(cap, 334.0);
    // An attention row also leads here with no height chosen, hence the fallback of 600.
    const double island = islandMaxHeight >= 1 ? islandMaxHeight : 600;
    // With 800 visible, a height of 600 and a notch of 32, this gives 600 - 32 - 56 = 512. A
    // chosen height of 150 would leave 62, so the floor of 120 applies.
    return std::max(120.0, std::min(cap, island - notchHeight - 56));
}

EmptyState emptyState(bool readError, bool refreshing, const std::vector<std::string>& diagnostics) {
    EmptyState state{"sparkle.magnifyingglass", "还没有可显示的任务",
                     "在本机 Codex 或 Claude Code 中开始一个任务，进展会显示在这里。"};
    // A read error outranks a running refresh, so the title keeps reporting the failure while a
    // retry is under way.
    if (readError) state.title = "AI 任务状态暂时不可用";
    else if (refreshing) state.title = "正在读取 AI 任务…";
    if (!diagnostics.empty()) state.line = visibletext::escaped(diagnostics.front());
    return state;
}

// Positions count from 0: position 0 gets digit 1, position 8 gets 9, and later or negative
// positions get none.
std::optional<int> shortcut(bool keyboardActive, int position) {
    if (keyboardActive && position >= 0 && position < 9) return position + 1;
    return std::nullopt;
}

namespace {
std::string titleOf(const CodingSession& s) { return s.title.empty() ? std::string("未命名任务") : s.title; }

// The provider is compared too, so a session of another provider with the same id does not hide a
// Codex request.
bool listedCodexThread(const std::vector<CodingSession>& sessions, const std::string& threadID) {
    return std::any_of(sessions.begin(), sessions.end(), [&](const CodingSession& s) {
        return s.provider == CodingProvider::codex && s.sessionID == threadID;
    });
}
}  // namespace

std::string conversationHelp(const CodingSession& session, bool pendingRequest) {
    // Tested before the status, because a running Codex session can have a request waiting as
    // well.
    if (pendingRequest) return "处理这条 Codex 请求";
    if (session.status == CodingSessionStatus::running && session.provider == CodingProvider::codex)
        return "向此会话排队下一轮消息";
    return "在 Zadadizu 继续此会话";
}

std::string conversationAccessibility(const CodingSession& session) { return "在 Zadadizu 对话：" + titleOf(session); }

std::string rowAccessibility(const CodingSession& session, bool pendingRequest, bool hasHookApproval,
                             const std::string& openLabel) {
    const std::string word =
        pendingRequest ? std::string("等你处理") : std::string(IslandStatusStyle::of(session.status).word);
    // A prompt id or hook approval changes only the closing hint; the status word above is
    // replaced for pendingRequest alone.
    const bool pendingHint = session.codexPromptID().has_value() || hasHookApproval || pendingRequest;
    return std::string(label(session.provider)) + "，" + titleOf(session) + "，" + word + "，" +
           (pendingHint ? std::string("查看待处理请求") : openLabel);
}

std::vector<OrphanRequest> orphanedAppServerRows(const OrphanSources& sources) {
    std::vector<OrphanRequest> rows;
    for (const auto& request : sources.appServer) {
        // Without an attention row the optional is empty and equals no row id, so nothing is
        // skipped here.
        if (request.rowID == sources.attentionRowID) continue;
        if (listedCodexThread(sources.sessions, request.threadID)) continue;
        rows.push_back(request);
    }
    return rows;
}

std::vector<OrphanRequest> orphanedDesktopRows(const OrphanSources& sources) {
    std::vector<OrphanRequest> rows;
    for (const auto& approval : sources.desktop) {
        if (approval.rowID == sources.attentionRowID) continue;
        // Either callback may be unset, and its test is then passed over. When set, they keep a
        // thread that already has an app-server request or hook approval from getting a second
        // row.
        if (sources.hasAppServerRequest && sources.hasAppServerRequest(approval.threadID)) continue;
        if (sources.hasHookApproval && sources.hasHookApproval(approval.threadID)) continue;
        if (listedCodexThread(sources.sessions, approval.threadID)) continue;
        rows.push_back(approval);
    }
    return rows;
}

std::string orphanTitle(const OrphanRequest& request, bool desktop) {
    if (desktop) {
        // Each listed kind returns from here, so desktop wording never mixes with the app-server
        // wording below.
        switch (request.kind) {
        case Kind::commandApproval: return "正在请求审批：执行命令";
        case Kind::fileChangeApproval: return "正在请求审批：修改文件";
        case Kind::permissionsApproval: return "正在请求审批：访问权限";
        case Kind::userInput: return "正在请求审批：确认操作";
        }
    }
    switch (request.kind) {
    case Kind::commandApproval: return "正在请求权限：执行命令";
    case Kind::fileChangeApproval: return "正在请求权限：修改文件";
    case Kind::permissionsApproval: return "正在请求权限：本回合所请求的权限";
    case Kind::userInput:
        // A request without a question text still gets a readable title through the fallback.
        return "正在问你：" +
               visibletext::escaped(request.firstQuestion.value_or("Codex 提问"), visibletext::LineBreaks::escape);
    }
    return {};
}

std::string orphanDetail(const OrphanRequest& request) {
    return "Codex · " + visibletext::escaped(request.threadID, visibletext::LineBreaks::escape);
}

std::string orphanAccessibility(bool desktop) {
    return desktop ? "Codex 等待审批，查看待处理请求" : "Codex 任务等你处理，查看待处理请求";
}

// The vector's order is the order of the actions; leaving out the work map moves the later ones
// up. The sound symbol shows the present state while its text names what a press does: with sound
// on, the symbol has waves and the text offers to turn it off.
std::vector<HeaderAction> headerActions(bool soundEnabled, bool showsWorkMap) {
    using K = HeaderAction::Kind;
    std::vector<HeaderAction> actions;
    const std::string sound = soundEnabled ? "关闭提示音" : "开启提示音";
    actions.push_back({K::sound, soundEnabled ? "speaker.wave.2.fill" : "speaker.slash.fill", sound, sound});
    if (showsWorkMap)
        actions.push_back({K::workMap, "point.3.filled.connected.trianglepath.dotted", "今日图谱", "打开今日图谱"});
    actions.push_back({K::newTask, "plus", "新建任务", "新建任务"});
    actions.push_back({K::settings, "gearshape", "设置", "打开 Zadadizu 设置"});
    return actions;
}

// Returns a copy, or nothing when no session is waiting. The strict comparison replaces the
// candidate only for an earlier time, so activity at 10:00, 9:40 and 9:40 picks the second
// session.
std::optional<CodingSession> longestWait(const std::vector<CodingSession>& sessions) {
    std::optional<CodingSession> longest;
    for (const auto& s : sessions)
        if (s.status == CodingSessionStatus::waiting && (!longest || s.lastActivityAt < longest->lastActivityAt))
            longest = s;
    return longest;
}

}  // namespace veviva::IslandListRules
