/*
 * Finds and runs the Claude Code tool and merges the JSON it prints with the known history into a
 * snapshot of sessions. readSnapshot() drives the steps: resolve the tool, get the output from a
 * run or the cache, let parse() merge it, then drop terminal sessions that `ps` does not confirm.
 * The listing decides which sessions show and in what state, while history supplies prompts,
 * activity times and often the title. A field of the wrong type fails the whole listing, but an
 * entry with an unsupported kind or session id is only skipped with a diagnostic. Failures of the
 * tool and of decoding leave as ClaudeAgentStateReaderError, whereas a failed `ps` only removes
 * sessions.
 */
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Files/RegularFiles.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"
#include "VevivaCore/Claude/ClaudeAgentListingCache.h"
#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/Sessions/ClaudeConfigDirectory.h"
#include "VevivaCore/Sessions/CodexActivityTracker.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/TerminalTTYMatch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// "5", "2.5": the limit as the user reads it.
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string describe(ClaudeAgentStateReaderError::Kind kind, int status, double seconds) {
    using Kind = ClaudeAgentStateReaderError::Kind;
    switch (kind) {
    case Kind::commandFailed:
        return "Claude Code 状态查询失败（退出码 " + std::to_string(status) + "），此版本可能不支持 agents --json。";
    case Kind::unavailable: return "未找到可执行的 Claude Code CLI。";
    case Kind::launchFailed: return "无法启动 Claude Code 的只读状态查询。";
    case Kind::timedOut: return "Claude Code 状态查询超过 " + secondsText(seconds) + " 秒，已停止本次查询。";
    case Kind::outputTooLarge: return "Claude Code 状态输出超过读取上限。";
    case Kind::malformed: return "Claude Code 状态输出不是受支持的 JSON 会话列表。";
    }
    return {};
}

// Applied twice: as the limit on the child's output and again in parse(), which can be handed
// bytes that did not come from run().
constexpr std::size_t outputCap = 2'097'152;
constexpr std::size_t sessionFileLimit = 1'048'576;  // one small record per session file
const char* const skippedDiagnostic = "部分 Claude Code 条目没有受支持的会话 UUID 或类型，未显示。";
const char* const unknownEnumDetail = "Claude 状态枚举未知，无法确认当前状态";

// Stands for a missing start time. Far enough back to sort before every real time,
// near enough that subtracting it from now cannot overflow a Date.
const Date distantPast = dateFromSeconds(-2'208'988'800.0);  // 1900-01-01 UTC

// One entry of the listing, decoded strictly.
struct Record {
    std::optional<std::string> id;
    std::string cwd;
    std::string kind;
    // Milliseconds since the epoch, as is updatedAt. Decoding checks only that it is a number;
    // date() judges whether it is usable.
    double startedAt = 0;
    std::optional<std::string> sessionId;
    std::optional<std::string> name;
    std::optional<long long> pid;
    std::optional<std::string> state;
    std::optional<std::string> status;
    std::optional<std::string> waitingFor;
    std::optional<double> updatedAt;
};

// Thrown by the decoding helpers and caught in parse(), which turns it into the public malformed
// error.
struct Malformed {};

const Json* present(const Json& object, const char* key) {
    auto it = object.find(key);
    // An explicit null counts as a missing key, so "pid": null means no pid and not a wrong type.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    // Absent is allowed, a wrong type is not: the exception ends the decoding of all records, not
    // just this one.
    if (!value->is_string()) throw Malformed{};
    return value->get<std::string>();
}

std::optional<double> optionalNumber(const Json& object, const char* key) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) throw Malformed{};
    return value->get<double>();
}

std::vector<Record> decodeRecords(std::string_view data) {
    auto parsed = json::parse(data);
    if (!parsed || !parsed->is_array()) throw Malformed{};
    std::vector<Record> records;
    for (const Json& element : *parsed) {
        if (!element.is_object()) throw Malformed{};
        Record record;
        record.id = optionalString(element, "id");
        auto cwd = optionalString(element, "cwd");
        auto kind = optionalString(element, "kind");
        auto startedAt = optionalNumber(element, "startedAt");
        // These three must be present, but an empty cwd passes; parse() then takes the folder from
        // history.
        if (!cwd || !kind || !startedAt) throw Malformed{};
        record.cwd = *cwd;
        record.kind = *kind;
        record.startedAt = *startedAt;
        record.sessionId = optionalString(element, "sessionId");
        record.name = optionalString(element, "name");
        if (const Json* pid = present(element, "pid")) {
            record.pid = json::asInteger(*pid);
            if (!record.pid) throw Malformed{};
        }
        record.state = optionalString(element, "state");
        record.status = optionalString(element, "status");
        record.waitingFor = optionalString(element, "waitingFor");
        record.updatedAt = optionalNumber(element, "updatedAt");
        records.push_back(std::move(record));
    }
    return records;
}

// Turns milliseconds into a Date and gives nothing for zero, negative or non-finite values. Up to
// 60 s ahead of now is accepted, to allow for small clock differences: with now at 1,000 s,
// 1,060,000 passes and 1,061,000 does not.
std::optional<Date> date(std::optional<double> milliseconds, Date now) {
    if (!milliseconds || !std::isfinite(*milliseconds) || *milliseconds <= 0) return std::nullopt;
    double seconds = *milliseconds / 1000;
    if (seconds - secondsSinceEpoch(now) > 60) return std::nullopt;
    return checkedDate(seconds);
}

std::string waitingDetail(const std::optional<std::string>& waitingFor) {
    // Never destroyed: a refresh still running on a worker at quit may read it during exit.
    static const auto* texts = new std::map<std::string, std::string>{{"permission prompt", "等待权限确认"},
                                                                      {"input needed", "等待回答"},
                                                                      {"sandbox request", "等待沙箱请求确认"},
                                                                      {"worker request", "等待工作进程请求"},
                                                                      {"dialog open", "等待关闭或处理对话框"}};
    // Stays in place when the reason is missing or not in the table, so a new reason still shows
    // as waiting.
    std::string text = "需要用户处理";
    if (waitingFor)
        if (auto it = texts->find(*waitingFor); it != texts->end()) text = it->second;
    return "Claude 官方状态：" + text;
}

std::pair<CodingSessionStatus, std::string> idleRule(const std::string& word, const std::optional<CodingSession>& prior) {
    // An idle process does not tell how its last turn ended, so a finished status known from
    // history is kept and only its text extended.
    if (prior && CodexActivityTracker::isFinished(prior->status)) {
        std::string suffix = word == "shell" ? "；本轮已结束，后台命令仍在运行" : "；Claude 进程当前空闲";
        std::string detail = prior->statusDetail;
        // The prior text may already carry the suffix from an earlier pass; the check keeps it
        // from growing with each read.
        if (!detail.ends_with(suffix)) detail += suffix;
        return {prior->status, detail};
    }
    // Depends on this exact wording in the history's statusDetail. If the text is changed where it
    // is written, this case stops matching.
    if (prior && prior->statusDetail.find("API 错误") != std::string::npos)
        return {CodingSessionStatus::idle, "Claude 进程当前空闲；最近记录了 API 错误，结果待确认"};
    return {CodingSessionStatus::idle, "Claude 进程当前空闲，未确认任务完成"};
}

std::pair<CodingSessionStatus, std::string> status(const Record& record, const std::optional<CodingSession>& prior,
                                                   bool shell) {
    // For background jobs the state field decides before status. A state not named here falls
    // through to the status rules below.
    if (record.kind == "background" && record.state) {
        const std::string& state = *record.state;
        if (state == "done") return {CodingSessionStatus::completed, "Claude 官方状态：最近一轮已完成"};
        if (state == "failed") return {CodingSessionStatus::failed, "Claude 官方状态：任务失败"};
        if (state == "stopped") return {CodingSessionStatus::interrupted, "Claude 官方状态：任务已停止"};
        if (state == "blocked") return {CodingSessionStatus::waiting, waitingDetail(record.waitingFor)};
        if (state == "working") {
            // A job can be working as a whole while its process waits for the user; the waiting is
            // what gets shown. A missing status compares unequal and counts as running.
            if (record.status == "waiting") return {CodingSessionStatus::waiting, waitingDetail(record.waitingFor)};
            return {CodingSessionStatus::running, "Claude 官方状态：后台任务正在工作"};
        }
    }
    if (!record.status) return {CodingSessionStatus::unknown, unknownEnumDetail};
    std::string word = *record.status;
    // An open dialog alone is treated as idle here. The dialog text in waitingDetail() is
    // therefore reached only through the background states above.
    if (word == "waiting" && record.waitingFor == "dialog open") word = "idle";
    // The session file can mark as a shell what the listing calls busy. Then the turn itself is
    // over, and idleRule() decides with the text about a running background command.
    if (word == "busy" && shell) word = "shell";
    if (word == "busy") return {CodingSessionStatus::running, "Claude 官方状态：正在处理"};
    if (word == "waiting") return {CodingSessionStatus::waiting, waitingDetail(record.waitingFor)};
    if (word == "idle" || word == "shell") return idleRule(word, prior);
    return {CodingSessionStatus::unknown, unknownEnumDetail};
}

// Runs `ps` for the claimed terminal processes and keeps the sessions it confirms.
std::set<std::string> verifiedTerminalIDs(const std::vector<CodingSession>& sessions) {
    // A set, so a process claimed by two sessions is asked for once.
    std::set<int> ids;
    for (const auto& session : sessions)
        if (session.terminalProcessID) ids.insert(*session.terminalProcessID);
    if (ids.empty()) return {};
    std::string list;
    for (int id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    // The "=" after each column name suppresses the header line, and LC_ALL=C fixes the language
    // of the dates. terminalIDs() relies on the column order pid, tty, start.
    ChildProcess::Request request{
        .executable = ::access("/bin/ps", X_OK) == 0 ? "/bin/ps" : "/usr/bin/ps",
        .arguments = {"-p", list, "-o", "pid=", "-o", "tty=", "-o", "lstart="},
        .environment = {{"LC_ALL", "C"}},
        .directory = std::nullopt,
        .timeoutSeconds = 1.0,
    };
    auto outcome = ChildProcess::run(request);
    // An empty result confirms nothing, so after a failed or timed-out `ps` readSnapshot() drops
    // every session that claims a terminal process.
    if (!outcome.result || outcome.result->status != 0 || !text::isValidUTF8(outcome.result->output)) return {};
    return ClaudeAgentStateReader::terminalIDs(sessions, outcome.result->output);
}

}  // namespace

ClaudeAgentStateReaderError::ClaudeAgentStateReaderError(Kind kind, int status, double seconds)
    : std::runtime_error(describe(kind, status, seconds)), kind_(kind), status_(status), seconds_(seconds) {}

// MARK: - Finding and running the tool

std::vector<std::string> ClaudeAgentStateReader::searchDirectories(const fs::path& userHome,
                                                                   const std::optional<std::string>& pathVariable) {
    std::vector<std::string> entries{
        (userHome / ".local/bin").string(), "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
    if (pathVariable)
        for (auto& entry : searchpath::entries(*pathVariable)) entries.push_back(std::move(entry));
    std::vector<std::string> kept;
    for (auto& entry : entries) {
        // Relative entries are dropped because their meaning would change with the working folder.
        // With PATH "/opt/x:/usr/bin:." only /opt/x is added: /usr/bin is already in the fixed
        // part and keeps its earlier place.
        if (entry.empty() || entry[0] != '/') continue;
        if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
        kept.push_back(entry);
    }
    return kept;
}

std::vector<std::string> ClaudeAgentStateReader::searchDirectories() {
    const char* path = std::getenv("PATH");
    return searchDirectories(paths::accountHome(), path ? std::optional<std::string>(path) : std::nullopt);
}

std::optional<fs::path> ClaudeAgentStateReader::resolveExecutable() const {
    // An explicit path is the only candidate; if it cannot be run, the search folders are not
    // tried.
    if (executable) return searchpath::firstExecutable({*executable});
    return searchpath::firstExecutable(searchpath::inFolders(searchDirectories(), "claude"));
}

ClaudeAgentStateReader::RunResult ClaudeAgentStateReader::run(const fs::path& executable,
                                                              const std::vector<std::string>& arguments,
                                                              const std::map<std::string, std::string>& environment,
                                                              const fs::path& directory, double timeout) {
    ChildProcess::Request request{
        .executable = executable,
        .arguments = arguments,
        .environment = environment,
        .directory = directory,
        .timeoutSeconds = timeout,
        .outputLimit = outputCap,
        .errorKeep = 16'384,
    };
    auto outcome = ChildProcess::run(request);
    // No result means the program did not run to its end within the limits. A non-zero exit is a
    // result and is left to the caller to judge.
    if (!outcome.result) {
        switch (outcome.failure) {
        case ChildProcess::Failure::timedOut: throw ClaudeAgentStateReaderError::timedOut(timeout);
        case ChildProcess::Failure::outputTooLarge: throw ClaudeAgentStateReaderError::outputTooLarge();
        case ChildProcess::Failure::launchFailed: break;
        }
        // Reached by launchFailed and by any failure value the switch does not name.
        throw ClaudeAgentStateReaderError::launchFailed();
    }
    return RunResult{outcome.result->status, std::move(outcome.result->output), std::move(outcome.result->error)};
}

std::set<long long> ClaudeAgentStateReader::shellPIDs(const fs::path& folder) {
    std::set<long long> pids;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A missing or unreadable folder means no known shells, not an error.
    if (error) return pids;
    // This increment reports through error instead of throwing; if it fails, the pids gathered so
    // far are returned.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        if (path.extension() != ".json" || path.stem().empty()) continue;
        // A named pipe or a link to a device among them must not hold up or flood the listing.
        auto bytes = regularfile::read(path, sessionFileLimit);
        // A file that cannot be read or parsed is passed over, as one bad record must not hide the
        // other shells.
        if (!bytes) continue;
        auto object = json::parseObject(*bytes);
        if (!object || json::string(*object, "status") != "shell") continue;
        const Json* pid = json::member(*object, "pid");
        if (!pid || !pid->is_number()) continue;
        if (auto value = json::asInteger(*pid)) pids.insert(*value);
    }
    return pids;
}

// MARK: - Listing to sessions

bool ClaudeAgentStateReader::isGeneratedName(std::string_view name, std::string_view cwd) {
    std::string folder = fs::path(std::string(cwd)).filename().string();
    if (folder.empty()) {
        // "/a/b/" names b as well.
        std::string trimmed(cwd);
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        folder = fs::path(trimmed).filename().string();
        if (folder == "/") folder.clear();
    }
    if (folder.empty()) return false;
    // For the folder /work/app, "app-3f2a" counts as generated. "app-server" does not, since s is
    // no hex digit, and neither does "app-" or a tail of nine digits.
    std::string prefix = folder + "-";
    if (name.substr(0, prefix.size()) != prefix) return false;
    // The prefix matched, so name is at least that long and substr cannot throw.
    std::string_view rest = name.substr(prefix.size());
    if (rest.empty() || rest.size() > 8) return false;
    // Names can hold UTF-8 bytes, and isxdigit is undefined for negative values, hence the
    // unsigned char.
    return std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

CodexSessionSnapshot ClaudeAgentStateReader::parse(std::string_view data, const std::optional<CodexSessionSnapshot>& history,
                                                   int limit, Date now, const std::set<long long>& shellPIDs) {
    if (data.size() > outputCap) throw ClaudeAgentStateReaderError::outputTooLarge();
    std::vector<Record> records;
    try {
        records = decodeRecords(data);
    } catch (const Malformed&) {
        throw ClaudeAgentStateReaderError::malformed();
    }

    // Holds history sessions and merged ones under their lower-case id. Being in the table does
    // not show a session; only the keys in `visible` reach the snapshot.
    std::map<std::string, CodingSession> table;
    if (history) {
        for (const auto& session : history->sessions) {
            if (session.provider != CodingProvider::claude || !uuid::isCanonical(session.sessionID)) continue;
            std::string key = text::lowercasedASCII(session.sessionID);
            auto held = table.find(key);
            // Of two history entries for one session the later activity wins; at equal times the
            // one that comes later in the list replaces the first.
            if (held != table.end() && session.lastActivityAt < held->second.lastActivityAt) continue;
            CodingSession copy = session;
            copy.sessionID = key;
            table.insert_or_assign(key, std::move(copy));
        }
    }

    // Oldest first, so when a session is listed more than once its newest record is applied last
    // and decides. The stable sort leaves ties in listing order.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.updatedAt.value_or(a.startedAt) < b.updatedAt.value_or(b.startedAt);
    });

    std::set<std::string> visible;
    bool skipped = false;
    for (const Record& record : records) {
        bool background = record.kind == "background";
        bool interactive = record.kind == "interactive";
        if ((!background && !interactive) || !record.sessionId || !uuid::isCanonical(*record.sessionId)) {
            skipped = true;
            continue;
        }
        std::string key = text::lowercasedASCII(*record.sessionId);
        std::optional<CodingSession> prior;
        // A copy, since the table entry is replaced further down. It can come from history or from
        // an earlier record of this same listing.
        if (auto it = table.find(key); it != table.end()) prior = it->second;

        // Without a usable start the session sorts as very old and gets no
        // terminalProcessStartedAt, so terminalIDs() cannot confirm it.
        Date started = date(record.startedAt, now).value_or(distantPast);
        std::optional<Date> updated = date(record.updatedAt, now);
        // Activity time comes from history when there is any; a newer updatedAt in the listing
        // does not move the session up.
        Date baseline = prior ? prior->lastActivityAt : started;
        std::string state = record.state.value_or("");
        // A background job that claims to be working or blocked, has no process and has been
        // silent for over a day (86,400 s) is taken as abandoned. The latest of its known times
        // counts: 90,000 s ago is stale, 80,000 s ago is not.
        bool stale = background && (!record.pid || *record.pid < 1) && (state == "working" || state == "blocked") &&
                     secondsSinceEpoch(now) - secondsSinceEpoch(std::max(updated.value_or(started), baseline)) > 86'400;

        auto [sessionStatus, detail] = stale ? std::pair{CodingSessionStatus::unknown, std::string()}
                                             : status(record, prior, shellPIDs.count(record.pid.value_or(0)) > 0);

        std::string name = text::clean(record.name.value_or(""), 120);
        // A made-up name such as "app-3f2a" must not replace a real title from history. Clearing
        // it makes the title below fall back to the prior one.
        if (prior && isGeneratedName(name, record.cwd) && !prior->title.empty() &&
            prior->title != ClaudeSessionReader::untitled)
            name.clear();

        // History can give an interactive session a source other than "cli". Such a session gets a
        // hostProcessID but no terminalProcessID, and so is not subject to the `ps` check.
        std::string source = background ? "background" : (prior ? prior->source : "cli");
        // The range is checked before the casts to int below, which would otherwise cut a larger
        // value down to another pid.
        bool hasPID = record.pid && *record.pid >= 1 && *record.pid <= INT32_MAX;
        bool terminal = interactive && source == "cli";
        Date priorUpdated = prior ? prior->updatedAt : distantPast;
        Date recordUpdated = updated.value_or(started);

        // What the listing does not carry, such as prompts, preview and rollout path, is taken
        // from the prior session or left empty. updatedAt takes the later of both sides, so it
        // never moves back.
        CodingSession session{
            .sessionID = key,
            .provider = CodingProvider::claude,
            .claudeJobID = background ? record.id : std::nullopt,
            .terminalProcessID = terminal && hasPID ? std::optional<int>(static_cast<int>(*record.pid)) : std::nullopt,
            .terminalProcessStartedAt = terminal && started != distantPast ? std::optional<Date>(started) : std::nullopt,
            .hostProcessID = interactive && hasPID ? std::optional<int>(static_cast<int>(*record.pid)) : std::nullopt,
            .contextTokens = prior ? prior->contextTokens : std::nullopt,
            .title = !name.empty() ? name : (prior ? prior->title : std::string(ClaudeSessionReader::untitled)),
            .preview = prior ? prior->preview : "",
            .lastPrompt = prior ? prior->lastPrompt : "",
            .cwd = !record.cwd.empty() ? record.cwd : (prior ? prior->cwd : ""),
            .isProjectless = false,
            .source = source,
            .updatedAt = recordUpdated >= priorUpdated ? recordUpdated : priorUpdated,
            .lastActivityAt = baseline,
            .status = sessionStatus,
            .statusDetail = detail,
            .codexQuestions = {},
            .codexPlan = std::nullopt,
            .rolloutPath = prior ? prior->rolloutPath : std::nullopt,
        };
        // Stored even when the session ends up hidden, so that a later record with the same id
        // finds it as its prior.
        table.insert_or_assign(key, std::move(session));

        if (stale) {
            // Erasing matters because an older record of the same session may have made it visible
            // in an earlier round.
            visible.erase(key);
        } else if (background) {
            static const auto* shown = new std::set<std::string>{"working", "blocked", "done", "failed", "stopped"};
            // A background job with a missing or unknown state stays hidden, even if status()
            // found a status for it.
            if (record.state && shown->count(*record.state)) visible.insert(key);
            else visible.erase(key);
        } else if (record.pid && *record.pid >= 1) {
            // An interactive session shows only with a process id; without one it is hidden below.
            visible.insert(key);
        } else {
            visible.erase(key);
        }
    }

    CodexSessionSnapshot snapshot;
    if (history) snapshot.diagnostics = history->diagnostics;
    // Added once, however many entries were skipped, after the diagnostics carried over from
    // history.
    if (skipped) snapshot.diagnostics.push_back(skippedDiagnostic);
    // at() cannot throw: a key enters `visible` only after its session was stored in the table.
    for (const auto& key : visible) snapshot.sessions.push_back(table.at(key));
    // Most recent activity first. The id breaks ties, so equal times give the same order on every
    // read.
    std::stable_sort(snapshot.sessions.begin(), snapshot.sessions.end(), [](const CodingSession& a, const CodingSession& b) {
        if (a.lastActivityAt != b.lastActivityAt) return a.lastActivityAt > b.lastActivityAt;
        return a.sessionID < b.sessionID;
    });
    // The clamp comes before the cast because a negative limit would become a huge size. More than
    // 100 sessions are never returned.
    std::size_t keep = static_cast<std::size_t>(std::clamp(limit, 0, 100));
    if (snapshot.sessions.size() > keep) snapshot.sessions.resize(keep);
    return snapshot;
}

std::set<std::string> ClaudeAgentStateReader::terminalIDs(const std::vector<CodingSession>& sessions,
                                                          std::string_view psOutput) {
    std::map<long long, std::string> lines;
    std::size_t start = 0;
    while (start < psOutput.size()) {
        // Either line ending splits; the empty piece between a CR and an LF has no first field and
        // is skipped below.
        auto end = psOutput.find_first_of("\n\r", start);
        if (end == std::string_view::npos) end = psOutput.size();
        std::string_view line = psOutput.substr(start, end - start);
        start = end + 1;
        std::size_t i = 0;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t fieldStart = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == fieldStart || i >= line.size()) continue;
        std::string_view field = line.substr(fieldStart, i - fieldStart);
        // Any number of 18 digits fits in a long long, so stoll below cannot throw for overflow.
        if (field.size() > 18 ||
            !std::all_of(field.begin(), field.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        // From "  4321 ttys001 Mon ..." the key is 4321 and the value the text from ttys001 on,
        // which is what the observation is parsed from.
        lines[std::stoll(std::string(field))] = std::string(line.substr(i + 1));
    }
    std::set<std::string> verified;
    for (const auto& session : sessions) {
        // Without a listed start there is nothing to compare, and the session stays unconfirmed.
        if (!session.terminalProcessID || !session.terminalProcessStartedAt) continue;
        auto it = lines.find(*session.terminalProcessID);
        if (it == lines.end()) continue;
        auto observed = TerminalTTYMatch::observation(it->second);
        if (!observed) continue;
        double difference = secondsSinceEpoch(observed->start) - secondsSinceEpoch(*session.terminalProcessStartedAt);
        // A pid alone proves little, as the system reuses them; the start time must match too.
        // Listed at 1,000 s and seen at 1,090 s is accepted, seen at 1,130 s is another process.
        // The limit holds in both directions.
        if (std::abs(difference) <= 120) verified.insert(CodingSession::identity(CodingProvider::claude, session.sessionID));
    }
    return verified;
}

CodexSessionSnapshot ClaudeAgentStateReader::readSnapshot(const std::optional<CodexSessionSnapshot>& history, int limit,
                                                          Date now) const {
    // Returns before the tool is looked up, so a caller that wants no sessions gets no error for a
    // missing tool.
    if (limit < 1) return {};
    auto tool = resolveExecutable();
    if (!tool) throw ClaudeAgentStateReaderError::unavailable();

    auto environment = ChildProcess::currentEnvironment();
    ClaudeConfigDirectory::apply(home, environment);
    // The tool's own folder leads the PATH, so a tool that is a script finds an interpreter
    // installed beside it first. The inherited PATH is still included through searchDirectories().
    std::string path = tool->parent_path().string();
    for (const auto& folder : searchDirectories()) path += ":" + folder;
    environment["PATH"] = path;

    auto runListing = [&] {
        RunResult result = run(*tool, {"agents", "--json", "--all"}, environment, paths::accountHome(), listingTimeout);
        // Throwing here keeps the output of a failed command out of the cache, which stores only
        // what runListing returns.
        if (result.status != 0) throw ClaudeAgentStateReaderError::commandFailed(result.status);
        return std::move(result.output);
    };
    // The fingerprint is taken before the run: a change during it makes the next read run again.
    std::string output = listingCache
                             ? listingCache->output(ClaudeAgentListingCache::fingerprint(home, *tool), runListing, now)
                             : runListing();

    // Read anew on every call, also when the listing itself comes from the cache.
    auto shells = shellPIDs(home / "sessions");
    // The limit is applied in here, before the terminal check, so the result can hold fewer
    // sessions than limit allows.
    CodexSessionSnapshot snapshot = parse(output, history, limit, now, shells);

    bool anyTerminal = std::any_of(snapshot.sessions.begin(), snapshot.sessions.end(),
                                   [](const CodingSession& s) { return s.terminalProcessID.has_value(); });
    // Spares the `ps` run when there is nothing to confirm.
    if (!anyTerminal) return snapshot;
    auto verified = verifiedTerminalIDs(snapshot.sessions);
    // Sessions without a terminal process pass untouched. The identity must be built as in
    // terminalIDs(), or no terminal session would be found in the set.
    std::erase_if(snapshot.sessions, [&](const CodingSession& s) {
        return s.terminalProcessID && !verified.count(CodingSession::identity(CodingProvider::claude, s.sessionID));
    });
    return snapshot;
}

}  // namespace veviva
