/*
 * Turns the end of a session's transcript into a published sentence and symbol. update() picks the
 * sessions that need a new line, start() reads the transcript on the executor and posts the text
 * back to the main queue, and from there digestRead() asks the model and answered() stores the
 * reply and publishes. An id stays in inFlight_ from update() until digestRead() gets no text or
 * answered() runs, which keeps a second request for the same session from starting.
 */
#include "VevivaCore/AI/SessionSummarizer.h"

#include "Platform/Log.h"
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/AI/SummaryLine.h"

namespace veviva {

namespace {
constexpr std::string_view summaryLog = "summary";
}

SessionSummarizer::SessionSummarizer(Dependencies dependencies, Publish publish)
    : dependencies_(std::move(dependencies)), publish_(std::move(publish)) {}

std::string_view SessionSummarizer::statusLabel(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::running: return "进行中";
    case CodingSessionStatus::waiting: return "等待用户";
    case CodingSessionStatus::completed: return "已完成";
    case CodingSessionStatus::failed: return "失败";
    case CodingSessionStatus::interrupted: return "已中断";
    case CodingSessionStatus::idle:
    case CodingSessionStatus::unknown: return "空闲";
    }
    // Reached only by a value outside the cases above; without it such a value would run off the
    // end of the function.
    return "空闲";
}

std::string SessionSummarizer::systemPrompt() {
    std::string tags;
    for (const auto& [tag, symbol] : SummaryLine::symbols()) {  // a sorted map
        if (!tags.empty()) tags += ' ';
        tags += tag;
    }
    // The tags come from the table that SummaryLine::parse() searches, so a tag added there is
    // both offered to the model and recognised in its reply.
    return "你是开发者的任务副驾。根据 AI 编程助手会话的最近片段，用一句中文写出这个任务的现状：正在做什么、做到哪一步、有无阻塞（"
           "测试失败、报错、等用户确认等）。助手最后如果在问用户（要不要继续、选哪个方案），就写成在等用户决定什么，关键词用 "
           "wait。这句话前面先写一个最贴切的活动类型关键词，再空一格。关键词只能从这些里选一个：" +
           tags + "。摘要不超过 40 个字。只输出「关键词 摘要」这一行，不要任何其他前缀、引号或解释。";
}

ChatRequest SessionSummarizer::request(const std::string& transcript, std::string_view statusLabel) {
    return ChatRequest{
        .system = systemPrompt(),
        .user = "当前状态：" + std::string(statusLabel) + "\n\n会话片段：\n" + transcript,
        .maxTokens = 120,
        .temperature = 0.3,
    };
}

void SessionSummarizer::update(const std::vector<CodingSession>& sessions, Date now) {
    AISummaryConfig config = AISummaryConfig::load(dependencies_.store);
    if (!config.isUsable()) {
        // answered() fills icons_ and summarized_ only together with summaries_, so an empty
        // summaries_ means nothing is left to clear and repeated passes do not publish again.
        if (summaries_.empty()) return;
        summaries_.clear();
        icons_.clear();
        summarized_.clear();
        publish_(summaries_, icons_);
        return;
    }
    if (sessions.empty()) return;
    prune(sessions);

    const auto spacing = std::chrono::duration_cast<Date::duration>(Seconds(spacingSeconds));
    for (const auto& session : sessions) {
        std::string id = session.id();
        if (inFlight_.contains(id) || !session.rolloutPath) continue;
        auto record = summarized_.find(id);
        if (record != summarized_.end()) {
            // The record holds what the last successful answer was based on. A failed request
            // leaves no new record, so an unchanged session can still be asked about again.
            if (record->second.activity == session.lastActivityAt && record->second.status == session.status) continue;
        }
        // False for a session without a record, so one whose first request failed also waits:
        // asked at 12:00:00, it is next asked on a pass at 12:00:15 or later.
        bool statusChanged = record != summarized_.end() && record->second.status != session.status;
        if (!statusChanged) {
            auto last = requestedAt_.find(id);
            // Compared without subtracting, so far-apart dates cannot overflow.
            if (last != requestedAt_.end() && last->second <= Date::max() - spacing && now < last->second + spacing)
                continue;
        }
        inFlight_.insert(id);
        requestedAt_[id] = now;
        // The job keeps the status and activity seen in this pass. answered() records these, so a
        // change that happens during the request still counts as new afterwards.
        start(Job{.id = id,
                  .path = *session.rolloutPath,
                  .config = config,
                  .status = session.status,
                  .activity = session.lastActivityAt});
    }
}

// Lines of sessions that left the list go with them, so the maps never outgrow the list.
void SessionSummarizer::prune(const std::vector<CodingSession>& sessions) {
    std::set<std::string> live;
    for (const auto& session : sessions) live.insert(session.id());
    bool published = false;
    // Only the two published maps set the flag; dropping bookkeeping entries alone causes no
    // publish.
    auto dropGone = [&](auto& map, bool visible) {
        for (auto it = map.begin(); it != map.end();) {
            if (live.contains(it->first)) {
                ++it;
            } else {
                it = map.erase(it);
                published |= visible;
            }
        }
    };
    dropGone(summaries_, true);
    dropGone(icons_, true);
    dropGone(summarized_, false);
    dropGone(requestedAt_, false);
    if (published) publish_(summaries_, icons_);
}

void SessionSummarizer::start(Job job) {
    auto alive = alive_.watch();
    auto queue = dependencies_.mainQueue;
    dependencies_.executor->run([this, alive, queue, job = std::move(job)]() mutable {
        std::string digest;
        // Any failure becomes an empty digest, so digestRead() still runs and releases the id.
        // Otherwise the session would stay in inFlight_ and be skipped from then on.
        try {
            digest = SessionDigest::recent(job.path, digestBytes, digestChars);
        } catch (...) {
            digest.clear();
        }
        queue->post([this, alive, job = std::move(job), digest = std::move(digest)]() mutable {
            // The object may have been destroyed while the transcript was read, so no member is
            // touched before this check. That is also why the queue was captured separately.
            if (!alive) return;
            digestRead(std::move(job), std::move(digest));
        });
    });
}

void SessionSummarizer::digestRead(Job job, std::string digest) {
    if (digest.empty()) {
        inFlight_.erase(job.id);
        return;
    }
    auto alive = alive_.watch();
    auto chatRequest = request(digest, statusLabel(job.status));
    dependencies_.chat->chat(chatRequest, job.config, [this, alive, job](ChatOutcome outcome) {
        if (!alive) return;
        answered(job, std::move(outcome));
    });
}

void SessionSummarizer::answered(const Job& job, ChatOutcome outcome) {
    // Released before the outcome is looked at, so a failed request does not block the session.
    inFlight_.erase(job.id);
    if (!outcome.ok()) {
        Log::error(summaryLog, job.id + ": " + outcome.error->description());
        return;
    }
    summarized_[job.id] = Summarized{.activity = job.activity, .status = job.status};
    auto parsed = SummaryLine::parse(outcome.text);
    Log::info(summaryLog, job.id + " [" + parsed.symbol.value_or("-") + "] " + parsed.text);
    summaries_[job.id] = parsed.text;
    if (parsed.symbol) {
        icons_[job.id] = *parsed.symbol;
    } else {
        // A reply without a known tag must not keep the symbol of an earlier sentence.
        icons_.erase(job.id);
    }
    publish_(summaries_, icons_);
}

}  // namespace veviva
