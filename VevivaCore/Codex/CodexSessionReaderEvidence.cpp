// The traces one Codex thread leaves, folded into a status and a status line.
#include "VevivaCore/Codex/CodexSessionReaderDetail.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "VevivaCore/Support/Text.h"

namespace veviva {

namespace {

using namespace std::chrono_literals;

// Decides how dated traces of one thread replace or cancel each other, and what status remains.
// The parsers feed in events through the record and set methods, merge folds a second source over
// the first, and resolved judges the result against the current time. Lifecycle and prompt each
// carry their own time: an older one is ignored, and on equal times the later call wins. Because
// merge compares against state it has just changed, the order of its steps matters.
bool isFinal(const std::optional<std::string>& word) {
    return word == "completed" || word == "failed" || word == "interrupted";
}

// Lets a missing date lose against a real one, so the first dated value is accepted without a
// special case.
Date orPast(const std::optional<Date>& date) { return date.value_or(CodexSessionReader::distantPast()); }

}  // namespace

void CodexSessionReader::SessionEvidence::recordActivity(Date date) {
    if (!lastActivity || date > *lastActivity) lastActivity = date;
}

void CodexSessionReader::SessionEvidence::recordPrompt(const std::string& text, Date date) {
    if (date < orPast(lastPromptAt)) return;
    lastPrompt = text;
    lastPromptAt = date;
}

void CodexSessionReader::SessionEvidence::setLifecycle(const std::string& word, Date date,
                                                       const std::optional<std::string>& turn) {
    // Events may arrive out of order. One older than the known state is dropped completely and
    // leaves the pending inputs alone.
    if (lifecycleAt && date < *lifecycleAt) return;
    lifecycle = word;
    lifecycleAt = date;
    pendingInputs.clear();  // any accepted state change closes the open input requests
    // A turn that started after the question was asked has moved past it. The comparison is
    // strict, so a question with the same time as the start stays open.
    if (word == "inProgress" && openQuestionAt && date > *openQuestionAt) {
        openQuestions.reset();
        openQuestionAt.reset();
    }
    // A start without a turn ID clears the old one, so the new turn does not inherit the ID of the
    // last. A final word without an ID keeps the one its start gave.
    if (word == "inProgress" || turn) turnID = turn;
}

// Anything the user says counts as the response to what was open before it. Here an equal time is
// enough to close a question or a plan.
void CodexSessionReader::SessionEvidence::recordUserMessage(Date date) {
    if (!lastUserMessageAt || date > *lastUserMessageAt) lastUserMessageAt = date;
    if (openQuestionAt && date >= *openQuestionAt) {
        openQuestions.reset();
        openQuestionAt.reset();
    }
    if (planAt && date >= *planAt) {
        plan.reset();
        planAt.reset();
    }
}

void CodexSessionReader::SessionEvidence::merge(const SessionEvidence& other) {
    if (other.lastActivity) recordActivity(*other.lastActivity);

    // A stale "running" of the same turn never reopens a finished one.
    bool staleRunning =
        isFinal(lifecycle) && turnID && other.turnID && *turnID == *other.turnID && other.lifecycle == "inProgress";
    // On equal times the other evidence wins. setLifecycle also empties pendingInputs, which the
    // end of this method fills again.
    if (!staleRunning && other.lifecycleAt && other.lifecycle && *other.lifecycleAt >= orPast(lifecycleAt))
        setLifecycle(*other.lifecycle, *other.lifecycleAt, other.turnID);

    if (!other.preview.empty()) preview = other.preview;

    // The other question replaces ours without comparing the two times. It is refused only when
    // the turn now running began after it was asked, and the second branch then applies the same
    // test to our own question.
    if (other.openQuestionAt && !(lifecycle == "inProgress" && orPast(lifecycleAt) > *other.openQuestionAt)) {
        openQuestions = other.openQuestions;
        openQuestionAt = other.openQuestionAt;
    } else if (lifecycle == "inProgress" && openQuestionAt && orPast(lifecycleAt) > *openQuestionAt) {
        openQuestions.reset();
        openQuestionAt.reset();
    }

    if (other.planAt && *other.planAt >= orPast(planAt)) {
        plan = other.plan;
        planAt = other.planAt;
    }

    // Comes after questions and plan were taken over, so that a later user message in the other
    // evidence can close them too.
    if (other.lastUserMessageAt) recordUserMessage(*other.lastUserMessageAt);
    if (other.lastPromptAt) recordPrompt(other.lastPrompt, *other.lastPromptAt);

    // Pending inputs come only from the folded-in evidence.
    std::map<std::string, Date> kept;
    bool bothTurns = turnID && other.turnID;
    if (!(bothTurns && *turnID != *other.turnID)) {
        bool sameTurn = bothTurns && *turnID == *other.turnID;
        // Requests of a different turn are all dropped and those of the same turn all kept. When a
        // turn ID is missing, time decides: with a state change at 10:00, a request from 09:59 is
        // dropped and one from 10:01 is kept.
        for (const auto& [call, opened] : other.pendingInputs)
            if (sameTurn || opened >= orPast(lifecycleAt)) kept.emplace(call, opened);
    }
    pendingInputs = std::move(kept);
}

std::optional<CodexPlan> CodexSessionReader::SessionEvidence::pendingPlan(Date now) const {
    // A plan counts only for the turn that has just completed, so a plan from an earlier turn is
    // not offered again.
    if (lifecycle != "completed" || !plan || !turnID || *turnID != plan->turnID) return std::nullopt;
    // Two hours counted from the turn's completion.
    if (!lifecycleAt || *lifecycleAt < now - 7200s) return std::nullopt;
    return plan;
}

std::pair<CodingSessionStatus, std::string> CodexSessionReader::SessionEvidence::resolved(Date now) const {
    using S = CodingSessionStatus;
    // Up to a minute in the future still counts (clock skew).
    bool fresh = lastActivity && *lastActivity >= now - std::chrono::seconds(static_cast<int>(activityFreshness)) &&
                 *lastActivity <= now + 60s;
    // The order of these tests is the priority. Final states come first, so a completed turn is
    // not reported as waiting for questions or inputs, only for its plan.
    if (lifecycle == "completed" && pendingPlan(now)) return {S::waiting, "Codex 写好了计划，等你确认"};
    if (lifecycle == "completed") return {S::completed, "最近一轮已完成"};
    if (lifecycle == "failed") return {S::failed, "最近一轮失败，请到 Codex 查看"};
    if (lifecycle == "interrupted") return {S::interrupted, "最近一轮已中断"};
    // A pending input needs recent activity to count, while the open questions tested next keep
    // the thread waiting however old they are.
    if (fresh && !pendingInputs.empty()) return {S::waiting, "日志中有尚未返回的用户输入请求"};
    if ((!lifecycle || lifecycle == "inProgress") && openQuestions && !openQuestions->empty())
        return {S::waiting, "Codex 在问你：" + openQuestions->front().title};
    if (lifecycle == "inProgress" && fresh) return {S::running, "最近 5 分钟有执行记录"};
    if (lifecycle == "inProgress") return {S::unknown, "超过 5 分钟未更新，无法确认是否仍在运行"};
    return {S::unknown, "没有足够的本地记录确认状态"};
}

std::optional<std::string> CodexSessionReader::promptText(const Json& value) {
    std::string text = text::trim(codexdetail::joinedTexts(value).value_or(""));
    // The empty test has to come first because front() needs a character. Text that starts with
    // one of these markers is not taken as something the user typed.
    if (text.empty() || text.front() == '<' || text.starts_with("# AGENTS.md")) return std::nullopt;
    return text;
}

std::optional<std::string> CodexSessionReader::planText(const Json& value) {
    auto raw = json::asString(value);
    if (!raw) return std::nullopt;
    std::string text = text::trim(*raw);
    // The limit counts bytes after trimming: 65536 are accepted, and one more rejects the plan as
    // a whole instead of cutting it.
    if (text.empty() || text.size() > 65536) return std::nullopt;
    return text;
}

std::string CodexSessionReader::source(const std::string& source, const std::string& originator) {
    // A known originator takes precedence over the stored source, and an unknown or empty one
    // leaves the source as it is.
    if (originator == "Codex Desktop") return "desktop";
    if (originator == "veviva") return "veviva";
    if (originator.starts_with("codex_vscode")) return "editor";
    if (originator == "codex-tui") return "tui";
    return source;
}

}  // namespace veviva
