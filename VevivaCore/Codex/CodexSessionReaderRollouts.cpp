// Codex's rollout files: one JSON Lines log per thread under sessions/YYYY/MM/DD.
// Read in bounded windows (head for the header, tail for the state) and cached.
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "VevivaCore/Codex/CodexSessionReaderDetail.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace veviva {

using codexdetail::valueOf;

namespace {

// Finds rollout logs, checks their paths and parses them into evidence, also building sessions
// from the logs alone. parseRollout takes the header from the start of a file and folds the events
// of its end, in line order, into one Rollout, while readRollout puts a cache in front of it.
// safeRolloutURL resolves a path and accepts it only inside the sessions folder.
// readRecentRollouts walks the day folders from today backwards and keeps one session per thread.
// The path cache and the two rollout caches are shared by the process, each behind its own mutex.
constexpr std::size_t headBytes = 524288;
// Only events within this window shape the state. If a turn's start lies further back, its
// lifecycle stays unset unless a later event sets it.
constexpr std::size_t tailBytes = 262144;

// A rollout path's real form, kept while the file keeps its inode and time: resolving every
// folder of every listed rollout on each refresh cost more than reading them.
struct CanonicalPaths {
    struct Entry {
        ino_t inode = 0;
        timespec modified{};
        std::filesystem::path canonical;
    };
    std::mutex lock;
    std::unordered_map<std::string, Entry> entries;

    static CanonicalPaths& shared() {
        static auto* paths = new CanonicalPaths;  // lives until the process ends
        return *paths;
    }
    std::optional<std::filesystem::path> find(const std::string& path, const struct stat& info) {
        std::lock_guard guard(lock);
        auto it = entries.find(path);
        // All parts must match, down to the nanoseconds. A file replaced under the same name has
        // another inode, and a log that has grown has another time, so in both cases the path is
        // resolved again.
        if (it == entries.end() || it->second.inode != info.st_ino || it->second.modified.tv_sec != info.st_mtim.tv_sec ||
            it->second.modified.tv_nsec != info.st_mtim.tv_nsec)
            return std::nullopt;
        return it->second.canonical;
    }
    void keep(const std::string& path, const struct stat& info, const std::filesystem::path& canonical) {
        std::lock_guard guard(lock);
        // Bounds the memory without tracking use: at 4000 entries everything goes, and later calls
        // fill the map again.
        if (entries.size() >= 4000) entries.clear();
        entries[path] = Entry{info.st_ino, info.st_mtim, canonical};
    }
};

// Names a question source that came without an ID. A date 1.5 seconds after the epoch gives
// "rollout:1500", the same each time the file is parsed.
std::string fallbackSourceID(Date date) {
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return "rollout:" + std::to_string(milliseconds);
}

// Applies one event line to the evidence. Types not handled here change nothing, though
// parseRollout has already counted the line as activity.
void readEvent(const Json& payload, const std::string& type, Date date, CodexSessionReader::Rollout& rollout) {
    auto& evidence = rollout.evidence;
    auto turn = json::string(payload, "turn_id");
    if (type == "task_started") {
        evidence.setLifecycle("inProgress", date, turn);
    } else if (type == "task_complete" || type == "task_completed") {
        // Only an error that is an object makes the turn failed. A missing one, or one of another
        // type, still means completed.
        evidence.setLifecycle(json::object(payload, "error") ? "failed" : "completed", date, turn);
        if (auto message = json::string(payload, "last_agent_message")) evidence.preview = *message;
    } else if (type == "turn_aborted") {
        evidence.setLifecycle("interrupted", date, turn);
    } else if (type == "agent_message") {
        if (auto message = json::string(payload, "message")) evidence.preview = *message;
    } else if (type == "item_completed") {
        const Json* item = json::object(payload, "item");
        if (!item) return;
        if (json::string(*item, "delivery") == "async") {
            auto itemID = json::string(*item, "id");
            std::string source = itemID && !itemID->empty() ? *itemID : fallbackSourceID(date);
            auto questions = CodexSessionReader::parseQuestions(valueOf(*item, "questions"), source);
            // A later question replaces an earlier one, while an item without parsable questions
            // leaves the earlier one open.
            if (!questions.empty()) {
                evidence.openQuestions = std::move(questions);
                evidence.openQuestionAt = date;
            }
        } else if (json::string(*item, "type") == "UserMessage") {
            evidence.recordUserMessage(date);
        } else if (json::string(*item, "type") == "Plan") {
            auto text = CodexSessionReader::planText(valueOf(*item, "text"));
            // A plan without a turn ID could not be matched with a completed turn in pendingPlan,
            // so it is not kept.
            if (turn && text) {
                evidence.plan = CodexPlan{*turn, *text};
                evidence.planAt = date;
            }
        }
    }
}

// Applies one response item. The tests are separate rather than a chain because one user message
// has several effects: it closes questions and may supply both the prompt and the title.
void readResponseItem(const Json& payload, const std::string& type, Date date, CodexSessionReader::Rollout& rollout) {
    auto& evidence = rollout.evidence;
    auto name = json::string(payload, "name");
    auto role = json::string(payload, "role");
    auto callID = json::string(payload, "call_id");

    if (type == "function_call" && (name == "request_user_input_async" || name == "functions.request_user_input_async")) {
        std::optional<Json> arguments;
        if (const Json* raw = json::member(payload, "arguments")) {
            // The arguments may come as JSON text or directly as an object. Anything else leaves
            // them unset, so parseQuestions receives a null value.
            if (raw->is_string()) {
                arguments = json::parseObject(raw->get<std::string>());
            } else if (raw->is_object()) {
                arguments = *raw;
            }
        }
        std::string source = callID && !callID->empty() ? *callID : fallbackSourceID(date);
        auto questions = CodexSessionReader::parseQuestions(arguments ? valueOf(*arguments, "questions") : Json(), source);
        if (!questions.empty()) {
            evidence.openQuestions = std::move(questions);
            evidence.openQuestionAt = date;
        }
    }
    if (type == "message" && role == "user") {
        // Called for each user message, even when promptText rejects its text, so such a message
        // also closes an open question or plan.
        evidence.recordUserMessage(date);
        if (auto text = CodexSessionReader::promptText(valueOf(payload, "content"))) evidence.recordPrompt(*text, date);
    }
    // Requests that block the turn are tracked by call ID, unlike the asynchronous ones above. The
    // matching output removes them, and so does an accepted lifecycle change.
    if (type == "function_call" && (name == "request_user_input" || name == "functions.request_user_input") && callID)
        evidence.pendingInputs[*callID] = date;
    // Runs for the output of every function, and erasing an ID that is not pending does nothing.
    // The output of an asynchronous request does not close its questions.
    if (type == "function_call_output" && callID) evidence.pendingInputs.erase(*callID);
    if (type == "message" && role == "assistant") {
        auto text = codexdetail::joinedTexts(valueOf(payload, "content"));
        if (text && !text->empty()) evidence.preview = *text;
    }
    // The first user text within the window becomes the title, without promptText's filter. A
    // message with no text leaves the title empty, so the next one gets its turn.
    if (type == "message" && role == "user" && rollout.title.empty()) {
        if (auto text = codexdetail::joinedTexts(valueOf(payload, "content"))) rollout.title = *text;
    }
}

std::string dayFolder(std::chrono::sys_days day) {
    std::chrono::year_month_day date(day);
    char text[32];
    // The zero padding is part of the folder name: 5 March 2024 gives "2024/03/05".
    std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace

// Checked against the result of source(), not the raw header, which is why mapped names such as
// "tui" and "editor" are listed.
const std::set<std::string>& CodexSessionReader::allowedSources() {
    static const std::set<std::string> sources{"cli", "tui", "vscode", "app", "desktop", "veviva", "editor"};
    return sources;
}

CodexSessionReader::RolloutCache& CodexSessionReader::rolloutCache() {
    static RolloutCache cache;
    return cache;
}

// Reads with a time bound may go through many more files. With a cache of their own they do not
// push out the entries an ordinary refresh uses.
CodexSessionReader::RolloutCache& CodexSessionReader::historyRolloutCache() {
    static RolloutCache cache;
    return cache;
}

CodexSessionReader::Rollout CodexSessionReader::RolloutCache::rollout(const std::filesystem::path& url, bool includeMetadata,
                                                                      const std::function<Rollout()>& read) {
    struct stat info {};
    // A file without readable properties, or a directory, has nothing to key an entry by, so it is
    // read without being cached.
    if (::stat(url.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return read();
    return rollout(url, includeMetadata, info, read);
}

CodexSessionReader::Rollout CodexSessionReader::RolloutCache::rollout(const std::filesystem::path& url, bool includeMetadata,
                                                                      const struct stat& info,
                                                                      const std::function<Rollout()>& read) {
    const long long size = info.st_size, seconds = info.st_mtim.tv_sec, nanoseconds = info.st_mtim.tv_nsec;
    // The flag is part of the key because a parse without metadata leaves ID, folder and source
    // unset. Such a result must not be returned to a caller that needs them.
    std::string key = std::string(includeMetadata ? "true" : "false") + "|" + url.string();
    {
        std::lock_guard guard(lock_);
        auto it = entries_.find(key);
        // A hit needs the same size and the same time down to the nanoseconds, so a log that has
        // been appended to is parsed again.
        if (it != entries_.end() && it->second.size == size && it->second.modifiedSeconds == seconds &&
            it->second.modifiedNanoseconds == nanoseconds)
            return it->second.rollout;
    }
    Rollout parsed = read();  // outside the lock: two readers of one file may both parse it
    std::lock_guard guard(lock_);
    // As with the paths, a full cache is emptied completely, here at 400 entries.
    if (entries_.size() >= 400) entries_.clear();
    // Stored under the properties taken before the parse. If the file grows meanwhile, the next
    // lookup sees other values and parses it again.
    entries_[key] = Entry{size, seconds, nanoseconds, parsed};
    return parsed;
}

std::size_t CodexSessionReader::RolloutCache::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

// An empty path stands for failure, and safeRolloutURL then accepts no path at all. Resolving the
// root matters because candidates are compared with it in their resolved form.
std::filesystem::path CodexSessionReader::resolvedSessionsFolder() const {
    std::error_code error;
    auto root = std::filesystem::weakly_canonical(std::filesystem::absolute(home / "sessions", error), error);
    return error ? std::filesystem::path() : root;
}

// Resolves the root on every call, so code that checks many paths resolves it once and uses the
// overload below.
std::optional<std::filesystem::path> CodexSessionReader::safeRolloutURL(std::string_view path) const {
    return safeRolloutURL(path, resolvedSessionsFolder());
}

std::optional<std::filesystem::path> CodexSessionReader::safeRolloutURL(std::string_view path,
                                                                        const std::filesystem::path& root,
                                                                        struct stat* info) const {
    // Cleared before any return, so a link count of 0 reliably tells the caller that no properties
    // were obtained.
    if (info) *info = {};
    if (path.empty() || root.empty()) return std::nullopt;
    // A regular file named by its absolute path: its real form is kept by its inode and time.
    const std::string named(path);
    struct stat own {};
    // lstat does not follow a link in the last part of the path, so a link is not plain. Links and
    // relative paths are resolved on every call and not kept.
    const bool plain = named.front() == '/' && ::lstat(named.c_str(), &own) == 0 && S_ISREG(own.st_mode);
    std::optional<std::filesystem::path> kept = plain ? CanonicalPaths::shared().find(named, own) : std::nullopt;
    std::filesystem::path candidate;
    if (kept) {
        candidate = std::move(*kept);
    } else {
        std::error_code error;
        candidate = std::filesystem::weakly_canonical(std::filesystem::absolute(std::filesystem::path(path), error), error);
        if (error) return std::nullopt;
        // Kept before the folder test, so an entry says nothing about whether the path is
        // accepted. The tests below run on every call, for kept paths too.
        if (plain) CanonicalPaths::shared().keep(named, own, candidate);
    }
    std::string prefix = root.string();
    // Without the closing slash, a root of "/h/sessions" would also match
    // "/h/sessions-old/a.jsonl".
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    const std::string text = candidate.string();
    // Compares the resolved path, so "..", or a linked folder on the way, cannot make a file
    // elsewhere look as if it were inside.
    if (text.rfind(prefix, 0) != 0 || candidate.extension() != ".jsonl") return std::nullopt;
    // A link left unresolved points nowhere yet; it must not lead outside later. The one
    // lstat also gives the caller the file's size and time.
    struct stat status {};
    // A path that resolves to itself was already examined above, which saves a second lstat.
    if (plain && text == named) {
        status = own;
    } else if (::lstat(candidate.c_str(), &status) != 0) {
        // A path without a file is still returned, with info left cleared. readRollout then parses
        // it without caching, and readDatabase treats its time as distant past.
        return candidate;
    }
    if (S_ISLNK(status.st_mode)) return std::nullopt;
    if (info) *info = status;
    return candidate;
}

CodexSessionReader::Rollout CodexSessionReader::readRollout(const std::filesystem::path& url, bool includeMetadata) const {
    return rolloutCache().rollout(url, includeMetadata, [&] { return parseRollout(url, includeMetadata); });
}

// The caller's info must describe the file at url, because it becomes the cache entry's key data.
// The history flag selects the cache and does not change how the file is parsed.
CodexSessionReader::Rollout CodexSessionReader::readRollout(const std::filesystem::path& url, bool includeMetadata,
                                                            const struct stat* info, bool history) const {
    auto& cache = history ? historyRolloutCache() : rolloutCache();
    auto read = [&] { return parseRollout(url, includeMetadata); };
    // No properties (the file is gone) or no regular file: parsed, never kept.
    if (!info || info->st_nlink == 0 || !S_ISREG(info->st_mode)) return read();
    return cache.rollout(url, includeMetadata, *info, read);
}

CodexSessionReader::Rollout CodexSessionReader::parseRollout(const std::filesystem::path& url, bool includeMetadata) {
    Rollout rollout;
    if (includeMetadata) {
        for (const auto& line : lines(url, headBytes, std::nullopt)) {
            auto object = json::parseObject(line);
            // Other lines before the header are passed over, and the first session_meta line with
            // a payload ends the search. If there is none, the ID stays unset and
            // readRecentRollouts leaves the file out.
            if (!object || json::string(*object, "type") != "session_meta") continue;
            const Json* payload = json::object(*object, "payload");
            if (!payload) continue;
            rollout.id = json::string(*payload, "id");
            rollout.cwd = json::string(*payload, "cwd").value_or("");
            rollout.source =
                source(json::string(*payload, "source").value_or(""), json::string(*payload, "originator").value_or(""));
            // Either sign is enough: a parent thread ID, or a source that is an object instead of
            // a word. For such a source the text read above is empty.
            rollout.isSubagent =
                json::string(*payload, "parent_thread_id").has_value() || json::object(*payload, "source") != nullptr;
            rollout.createdAt = timestamp(json::string(*payload, "timestamp"));
            break;
        }
    }

    // The lines are applied in file order, which matters for values without a time check: the last
    // preview and the last open question win.
    for (const auto& line : lines(url, std::nullopt, tailBytes)) {
        auto object = json::parseObject(line);
        if (!object) continue;
        auto lineType = json::string(*object, "type");
        const Json* payload = json::object(*object, "payload");
        if (!lineType || !payload) continue;
        auto date = timestamp(json::string(*object, "timestamp"));
        // The evidence is ordered by time, so a line without a usable timestamp is skipped instead
        // of being given a made-up date.
        if (!date) continue;
        if (*lineType != "event_msg" && *lineType != "response_item") continue;
        std::string type = json::string(*payload, "type").value_or("");
        // Comes before the type is looked at, so event types without a handler still show that the
        // thread is active.
        rollout.evidence.recordActivity(*date);
        if (*lineType == "event_msg") {
            readEvent(*payload, type, *date, rollout);
        } else {
            readResponseItem(*payload, type, *date, rollout);
        }
    }
    return rollout;
}

std::vector<CodingSession> CodexSessionReader::readRecentRollouts(int limit, Date now, std::optional<Date> since) const {
    const auto sessionsFolder = home / "sessions";
    std::error_code error;
    if (!std::filesystem::exists(sessionsFolder, error))
        throw CodexSessionReaderError::unavailable("未找到受支持的 Codex 会话数据库或 sessions 日志目录。");
    // A folder that exists but cannot be read gets its own message, which tells missing permission
    // apart from a missing Codex installation or log folder.
    if (::access(sessionsFolder.c_str(), R_OK) != 0)
        throw CodexSessionReaderError::unavailable("没有读取 Codex sessions 日志目录的权限。");

    // Takes more files than asked for, because some are dropped below. A limit of 5 gives 30 files
    // and a limit of 20 gives 60. A limit of 100 gives 300 with a time bound but only 120 without
    // one, and a negative limit counts as 0.
    std::size_t cap = std::max<std::size_t>(3 * static_cast<std::size_t>(std::max(limit, 0)), 30);
    cap = std::min<std::size_t>(cap, since ? 6000 : 120);

    // Day folders are named by UTC dates.
    using std::chrono::days;
    const auto today = std::chrono::floor<days>(now);
    std::optional<std::chrono::sys_days> earliest;
    // One extra day is included, since a thread begun the day before may still have been active
    // after the bound. With a bound on 5 March, the walk stops below 4 March.
    if (since) earliest = std::chrono::floor<days>(*since) - days(1);

    std::vector<std::filesystem::path> files;
    for (int d = 0; d < 14; ++d) {
        stopIfCancelled(cancellation);
        const std::chrono::sys_days day = today - days(d);
        if (earliest && day < *earliest) break;
        std::vector<std::filesystem::path> entries;
        std::error_code listError;
        // A day without a folder sets listError instead of throwing, so it simply counts as a day
        // without files.
        std::filesystem::directory_iterator it(sessionsFolder / dayFolder(day), listError), end;
        for (; !listError && it != end; it.increment(listError))
            if (it->path().extension() == ".jsonl") entries.push_back(it->path());
        // Directory order is unspecified, so names are sorted in descending order. With the days
        // also running backwards, the cap cuts off the lowest names of the last day reached.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.filename().string() > b.filename().string(); });
        for (const auto& entry : entries) {
            if (files.size() >= cap) break;
            files.push_back(entry);
        }
        if (files.size() >= cap) break;
    }

    // All names are fetched, because the thread IDs are known only after the files have been
    // parsed.
    const auto names = readSessionNames(std::nullopt);
    const auto root = resolvedSessionsFolder();
    std::map<std::string, CodingSession> byID;
    for (const auto& file : files) {
        stopIfCancelled(cancellation);
        struct stat info {};
        // Serves as the path check and supplies the file's properties. The resolved path itself is
        // not used further: the path found in the folder is the one parsed and reported.
        auto url = safeRolloutURL(file.string(), root, &info);
        if (!url) continue;
        // The lstat was of the resolved path; `file` itself may be reached through a linked folder.
        Rollout rollout = readRollout(file, true, &info, since.has_value());
        // These tests need the header, so they come after the parse. Subagent threads and sources
        // not on the list are left out without a diagnostic.
        if (!rollout.id || !uuid::isCanonical(*rollout.id) || !allowedSources().count(rollout.source) || rollout.isSubagent)
            continue;
        const auto& evidence = rollout.evidence;
        auto [status, detail] = evidence.resolved(now);
        auto named = names.find(*rollout.id);
        std::string title = clean(named != names.end() ? named->second : rollout.title, 120);
        if (title.empty()) title = "未命名 Codex 任务";
        // A log without dated events falls back to its creation time, then to distant past. In the
        // last case a time bound later than that drops it.
        Date when = evidence.lastActivity ? *evidence.lastActivity : rollout.createdAt.value_or(distantPast());
        if (since && when < *since) continue;

        // As in readDatabase, questions and plan accompany only a waiting session.
        bool waiting = status == CodingSessionStatus::waiting;
        CodingSession session{
            .sessionID = *rollout.id,
            .provider = CodingProvider::codex,
            .title = title,
            .preview = clean(evidence.preview, 280),
            .lastPrompt = clean(evidence.lastPrompt, 200),
            .cwd = rollout.cwd,
            .isProjectless = false,
            .source = rollout.source,
            .updatedAt = when,
            .lastActivityAt = when,
            .status = status,
            .statusDetail = detail,
            .codexQuestions =
                waiting ? evidence.openQuestions.value_or(std::vector<CodexQuestion>{}) : std::vector<CodexQuestion>{},
            .codexPlan = waiting ? evidence.pendingPlan(now) : std::nullopt,
            .rolloutPath = file.string(),
        };
        // Two files of one thread: the one with the later activity speaks for it (newest file on a tie).
        auto known = byID.find(*rollout.id);
        if (known == byID.end() || when > known->second.lastActivityAt) byID[*rollout.id] = std::move(session);
    }

    std::vector<CodingSession> sessions;
    // The map is ordered by thread ID, which says nothing about time, so the final order has to
    // come from sorted.
    for (auto& [id, session] : byID) sessions.push_back(std::move(session));
    return sorted(std::move(sessions), static_cast<std::size_t>(std::max(limit, 0)));
}

}  // namespace veviva
