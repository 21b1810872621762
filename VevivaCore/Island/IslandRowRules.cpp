/*
 * Turns one row's inputs into what the row draws: headline, colours, age, height, warning and
 * menu. One order of precedence runs through it: an app-server request comes first, then a desktop
 * approval, then a hook question, then what the session itself says. `hasPendingRequest` covers
 * the first two and overrides the session's status in the activity, age wording, icon colour and
 * chip, so these agree while a request is open. `headline` relies on `asking` for questions and
 * falls back to summary, preview or title. The functions hold no state, and the current time is
 * passed in where it matters.
 */
#include "VevivaCore/Island/IslandRowRules.h"

#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Island/IslandStatusStyle.h"
#include "VevivaCore/Support/VisibleText.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace veviva {

using Kind = CodexAppServerPendingRequest::Kind;

std::string RowHeadline::plainText() const {
    std::string text;
    for (const auto& run : runs) text += run.text;
    return text;
}

namespace IslandRowRules {

namespace {

constexpr Rgb amber = IslandColors::amber;

// Escapes line breaks, so text from a session or tool cannot spread a headline or help text over
// several lines.
std::string oneLine(const std::string& text) { return visibletext::escaped(text, visibletext::LineBreaks::escape); }

// After an erase the search goes on from the same position, so back-to-back copies all go. `what`
// must not be empty: an empty pattern matches everywhere and the loop would never end.
std::string removeAll(std::string text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

// User input has no word here because `headline` words only the other kinds this way; a question
// goes through `asking`.
const char* appServerWord(Kind kind) {
    switch (kind) {
    case Kind::commandApproval: return "执行命令";
    case Kind::fileChangeApproval: return "修改文件";
    case Kind::permissionsApproval: return "本回合所请求的权限";
    case Kind::userInput: return "";
    }
    return "";
}

// Unlike the app-server words, user input needs one here: `headline` shows a desktop approval of
// whatever kind as an approval.
const char* desktopWord(Kind kind) {
    switch (kind) {
    case Kind::commandApproval: return "执行命令";
    case Kind::fileChangeApproval: return "修改文件";
    case Kind::permissionsApproval: return "访问权限";
    case Kind::userInput: return "确认操作";
    }
    return "";
}

Rgb statusColour(CodingSessionStatus status) { return IslandStatusStyle::of(status).colour.value_or(secondary); }

}  // namespace

bool hasPendingRequest(const IslandRowInputs& in) { return in.appServerRequest || in.desktopApproval; }

// An open request silences the lower sources even when it has no question to show, so a row never
// pairs one request with another source's question. Codex's own questions count only while the
// session is waiting, and only the first is shown.
std::optional<std::string> asking(const IslandRowInputs& in) {
    if (in.appServerRequest) {
        if (in.appServerRequest->kind == Kind::userInput && in.appServerRequest->firstQuestion)
            return in.appServerRequest->firstQuestion;
        return std::nullopt;
    }
    if (in.desktopApproval) return std::nullopt;
    if (in.hookFirstQuestion) return in.hookFirstQuestion;
    if (in.session.status == CodingSessionStatus::waiting && !in.session.codexQuestions.empty())
        return in.session.codexQuestions.front().title;
    return std::nullopt;
}

std::optional<ToolActivity> activity(const IslandRowInputs& in) {
    if (hasPendingRequest(in) || in.session.status != CodingSessionStatus::running || !in.toolActivity) return std::nullopt;
    // A tool call more than ten minutes older than the session's last activity is stale: with
    // activity at 12:00:00, a call at 11:50:00 still shows and one at 11:49:59 does not.
    if (in.toolActivity->at < in.session.lastActivityAt - std::chrono::seconds(600)) return std::nullopt;
    ToolActivity shown = *in.toolActivity;
    shown.tool = oneLine(shown.tool);
    shown.detail = oneLine(shown.detail);
    return shown;
}

// While a request is open the age counts from its arrival, so later session activity does not
// reset the waiting time.
Date ageSince(const IslandRowInputs& in) {
    if (in.appServerRequest) return in.appServerRequest->receivedAt;
    if (in.desktopApproval) return in.desktopApproval->receivedAt;
    return in.session.lastActivityAt;
}

std::string ageHelp(const IslandRowInputs& in, Date now) {
    return std::string(hasPendingRequest(in) ? "已等待" : "距最近活动") + " " + IslandGlance::ageLabel(ageSince(in), now);
}

// The order of the returns is the precedence. An app-server user-input request without a question
// passes all three and gets the ordinary text below, with the raised hand unless a summary brings
// its own symbol.
RowHeadline headline(const IslandRowInputs& in, const std::string& shortTitle) {
    if (in.appServerRequest && in.appServerRequest->kind != Kind::userInput)
        return {"hand.raised.fill", {{std::string("正在请求权限：") + appServerWord(in.appServerRequest->kind), amber}}};
    if (in.desktopApproval)
        return {"hand.raised.fill", {{std::string("正在请求审批：") + desktopWord(in.desktopApproval->kind), amber}}};
    if (const auto question = asking(in)) return {"questionmark.bubble", {{"正在问你：" + oneLine(*question), amber}}};

    const auto& s = in.session;
    std::optional<std::string> line;
    // A summary wins even when previews are off. A preview equal to the last prompt is skipped,
    // since it would only repeat what the user typed.
    if (in.summary) line = oneLine(*in.summary);
    else if (in.showPreviews && !s.preview.empty() && s.preview != s.lastPrompt) line = oneLine(s.preview);

    std::string symbol;
    if (in.summary) symbol = in.summaryIcon.value_or("sparkle");
    else if (hasPendingRequest(in)) symbol = "hand.raised.fill";
    else symbol = std::string(IslandStatusStyle::of(s.status).symbol);

    // A waiting row leads with the amber status detail and adds the summary or preview after a
    // dot; the short title is not used here, even when there is no such line.
    if (s.status == CodingSessionStatus::waiting) {
        const auto detail = oneLine(removeAll(s.statusDetail, "Claude 官方状态："));
        if (!line) return {symbol, {{detail, amber}}};
        return {symbol, {{detail + " · ", amber}, {*line, white(0.94)}}};
    }
    return {symbol, {{line.value_or(shortTitle), white(0.94)}}};
}

Rgb iconColour(const IslandRowInputs& in) { return hasPendingRequest(in) ? amber : statusColour(in.session.status); }

CodingSessionStatus chipStatus(const IslandRowInputs& in) {
    return hasPendingRequest(in) ? CodingSessionStatus::waiting : in.session.status;
}

// A row with a result has no help text unless a request is open.
std::string headlineHelp(const IslandRowInputs& in) {
    if (in.hasResult && !hasPendingRequest(in)) return {};
    if (in.appServerRequest) return oneLine(in.appServerRequest->detail);
    return oneLine(in.session.preview.empty() ? in.session.statusDetail : in.session.preview);
}

double rowHeight(const IslandRowInputs& in) {
    const bool twoLines = in.showsPrompt || in.secondaryStatusDetail.has_value();
    // The base height depends on whether there is a second line, and each font step adds 4 points:
    // two lines at a delta of 2 give 68 + 8 = 76.
    return (twoLines ? 68 : 54) + 4 * in.fontDelta;
}

std::optional<ContextWarning> contextWarning(const IslandRowInputs& in) {
    // Written as a negated "less than" so that a NaN also gives no warning; exactly 15 gives none
    // either.
    if (!in.contextRemaining || !(*in.contextRemaining < 15)) return std::nullopt;
    const double value = *in.contextRemaining;
    const auto rounded = std::to_string(static_cast<long long>(std::round(value)));
    // The colour follows the unrounded value while the text is rounded: 9.6 reads "ctx 10%" but is
    // already red, and 14.7 reads "ctx 15%" in amber.
    return ContextWarning{"ctx " + rounded + "%", value >= 10 ? amber : red,
                          "这个会话的上下文窗口只剩 " + rounded + "%，快满时 Claude 会自动压缩"};
}

std::string titleOrUntitled(const CodingSession& session) {
    return session.title.empty() ? std::string("未命名任务") : session.title;
}

PlaceLine placeLine(const std::string& projectName, const std::optional<std::string>& locationNote, bool headlineIsTitle,
                    const std::string& shortTitle) {
    PlaceLine line;
    line.place = locationNote ? projectName + " · " + *locationNote : projectName;
    // The suffix carries its own two leading spaces, so place and suffix can be drawn one after
    // the other. It stays empty when the headline already is the title.
    if (!headlineIsTitle) line.suffix = "  " + shortTitle;
    return line;
}

// Defined by exclusion: a status other than running or waiting counts as finished, failures
// included.
bool isFinished(CodingSessionStatus status) {
    return status != CodingSessionStatus::running && status != CodingSessionStatus::waiting;
}

std::vector<MenuItem> contextMenu(const CodingSession& session, const std::string& openLabel, int finishedSessions,
                                  bool canRemove) {
    using A = MenuItem::Action;
    std::vector<MenuItem> items{{A::open, openLabel}, {A::converse, "在 Zadadizu 对话…"}, {A::markRead, "标为已读"}};
    if (isFinished(session.status)) items.push_back({A::archive, "归档"});
    // Offered from two finished sessions up, whatever the status of this row's own session; the
    // title states how many will be archived.
    if (finishedSessions >= 2)
        items.push_back({A::archiveFinished, "归档全部已结束的任务（" + std::to_string(finishedSessions) + "）"});
    items.push_back({A::copyID, "复制会话 ID"});
    if (session.provider == CodingProvider::claude)
        items.push_back({A::copyCommand, session.claudeJobID ? "复制连接命令" : "复制恢复命令"});
    // Last, below a divider and marked destructive. The title says that a session still running or
    // waiting will be stopped as well.
    if (canRemove) items.push_back({A::remove, isFinished(session.status) ? "移除…" : "停止并移除…", true, true});
    return items;
}

// The two do not add up: a selected row goes from 0.1 to 0.08 while the pointer is on it.
double highlightOpacity(bool selected, bool hovering) {
    if (hovering) return 0.08;
    return selected ? 0.1 : 0;
}

double plateOpacity(const HoverStyle& style, bool hovering, bool pressed) {
    // A press wins over hover and adds to the hover level, not the rest level: a hover of 0.08
    // becomes 0.13.
    if (pressed) return style.hover + 0.05;
    return hovering ? style.hover : style.rest;
}

double labelOpacity(const HoverStyle& style, bool hovering) { return style.dims && !hovering ? 0.75 : 1; }

double hoverFade(bool arriving) { return arriving ? 0.15 : 0.25; }

}  // namespace IslandRowRules
}  // namespace veviva
