/*
 * Shortens long titles through the model while callers get an immediate cut. title() tries the
 * text itself, then the cache, and otherwise returns the cut and may queue a job; startNext()
 * sends it, and firstAnswer() may send one more request if the answer is too long. Each job ends
 * in store() or failed(), which release its key in asking_, clear running_ and start the next job.
 * running_ stays set across both requests of a job.
 */
#include "VevivaCore/AI/ShortTitles.h"

#include "Platform/Log.h"
#include "VevivaCore/AI/SummaryLine.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>

namespace veviva {
namespace {

constexpr std::string_view remoteLog = "remote";

}  // namespace

ShortTitles::ShortTitles(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    // A stored value of another shape is ignored; the next write replaces it.
    if (auto stored = dependencies_.defaults->objectValue(defaultsKey)) {
        // Read into a separate map first, so one value that is not text leaves the cache empty
        // instead of half filled.
        std::map<std::string, std::string> read;
        bool allTexts = true;
        for (const auto& [key, value] : stored->items()) {
            if (!value.is_string()) {
                allTexts = false;
                break;
            }
            read[key] = value.get<std::string>();
        }
        if (allTexts) cache_ = std::move(read);
    }
}

std::string ShortTitles::normalized(std::string_view text) {
    std::string joined;
    for (const auto& line : text::splitLines(text)) {
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return text::trim(joined);
}

std::string ShortTitles::fallback(std::string_view normalized, int limit) {
    // The ellipsis takes one place: a limit of 10 gives 9 characters and "…". The lower bound of 1
    // also keeps a limit of 0 from becoming a huge unsigned length.
    return text::prefix(normalized, static_cast<std::size_t>(std::max(limit - 1, 1))) + "…";
}

ChatRequest ShortTitles::request(const std::string& userText, int limit) {
    return ChatRequest{
        .system = "你是新闻编辑。把用户给的 AI 编程会话标题改写成不超过 " + std::to_string(limit) +
                  " 个字的中文短标题：像新闻标题一样直接点出在做什么，保留关键的名词，不要标点、引号和解释。只输出标题。",
        .user = userText,
        .maxTokens = 60,
        .temperature = 0.2,
    };
}

std::string ShortTitles::retryText(const std::string& normalized, const std::string& firstAnswer, int limit) {
    return normalized + "\n\n（上次写成「" + firstAnswer + "」，" + std::to_string(text::characterCount(firstAnswer)) +
           " 个字，超了，必须在 " + std::to_string(limit) + " 个字以内）";
}

std::string ShortTitles::title(std::string_view text, int limit) {
    std::string title = normalized(text);
    if (static_cast<long long>(text::characterCount(title)) <= limit) return title;
    // The limit is part of the key because the same title can be needed at several lengths, each
    // with its own answer.
    std::string key = std::to_string(limit) + "|" + title;
    if (auto cached = cache_.find(key); cached != cache_.end()) return cached->second;
    std::string cut = fallback(title, limit);

    AISummaryConfig config = AISummaryConfig::load(dependencies_.store);
    // Nothing is remembered here, so the title is queued on a later call once a model is
    // configured.
    if (!config.hasModel()) return cut;
    if (auto until = retry_.find(key); until != retry_.end()) {
        if (dependencies_.clock->now() < until->second) return cut;
        retry_.erase(until);
    }
    // A title drawn repeatedly is queued once; the key stays in the set until store() or failed()
    // removes it.
    if (!asking_.insert(key).second) return cut;
    queue_.push_back(Job{.key = key, .normalized = title, .fallback = cut, .limit = limit, .config = config});
    startNext();
    return cut;
}

// One request at a time, in the order they were queued.
void ShortTitles::startNext() {
    if (running_ || queue_.empty()) return;
    running_ = true;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    auto alive = alive_.watch();
    dependencies_.chat->chat(request(job.normalized, job.limit), job.config, [this, alive, job](ChatOutcome outcome) {
        if (!alive) return;
        firstAnswer(job, std::move(outcome));
    });
}

void ShortTitles::firstAnswer(const Job& job, ChatOutcome outcome) {
    if (!outcome.ok()) return failed(job, *outcome.error);
    std::string answer = SummaryLine::headline(outcome.text);
    // An empty answer also passes this test for any limit of 0 or more; store() then replaces it
    // with the cut.
    if (static_cast<long long>(text::characterCount(answer)) <= job.limit) return store(job, answer);
    auto alive = alive_.watch();
    // The only second try. If this answer is too long as well, store() keeps the cut.
    dependencies_.chat->chat(request(retryText(job.normalized, answer, job.limit), job.limit), job.config,
                             [this, alive, job](ChatOutcome second) {
                                 if (!alive) return;
                                 if (!second.ok()) return failed(job, *second.error);
                                 store(job, SummaryLine::headline(second.text));
                             });
}

void ShortTitles::store(const Job& job, const std::string& answer) {
    asking_.erase(job.key);
    // With a limit of 10, a 12-character answer is not good, so the cut is cached under the key
    // and the model is not asked again while that entry lasts.
    bool good = !answer.empty() && static_cast<long long>(text::characterCount(answer)) <= job.limit;
    // Checked before the insert, so the map can reach 301 entries; the next store empties it and
    // starts again with one. Dropped titles are asked for anew when next shown.
    if (cache_.size() > cacheLimit) {
        cache_.clear();
        writeCache();
    }
    cache_[job.key] = good ? answer : job.fallback;
    writeCache();
    // Raised after the cache is filled, so a view that redraws in response finds the new title
    // there.
    revision.set(revision.current() + 1);
    Log::notice(remoteLog, std::string("short title ") + (good ? "by model" : "cut"));
    // Must be cleared before startNext(), which returns at once while it is set and would leave
    // the queue standing.
    running_ = false;
    startNext();
}

// Nothing is cached on failure: title() keeps returning the cut, and the first call after the 300
// seconds queues the title again.
void ShortTitles::failed(const Job& job, const ChatError& error) {
    Log::error(remoteLog, "short title: " + error.description());
    asking_.erase(job.key);
    Date now = dependencies_.clock->now();
    // Waits that are over are dropped, so the map holds only titles still resting.
    std::erase_if(retry_, [&](const auto& entry) { return entry.second <= now; });
    retry_[job.key] = now + std::chrono::duration_cast<Date::duration>(Seconds(retrySeconds));
    running_ = false;
    startNext();
}

void ShortTitles::writeCache() {
    Json object = Json::object();
    for (const auto& [key, value] : cache_) object[key] = value;
    dependencies_.defaults->set(defaultsKey, std::move(object));
}

}  // namespace veviva
