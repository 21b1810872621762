/*
 * Finds Codex processes that run in a terminal and pairs them with session threads. One filter,
 * terminalSession, serves both the one-off scan in running and RunningTerminals::read, which
 * remembers its verdict per process id under a mutex. attach then hands the found processes out in
 * two passes, by thread id and then by folder and time, removing each from a pool so that no
 * process goes to two sessions. createdAt supplies the thread times that the second pass sorts and
 * compares.
 */
#include "VevivaCore/Codex/CodexTerminals.h"

#include "VevivaCore/Hooks/HookMessage.h"

#include <algorithm>
#include <climits>

namespace veviva::CodexTerminals {

namespace {

using namespace std::chrono_literals;

bool isTerminalSource(const std::string& source) { return source == "cli" || source == "tui"; }
bool isAppSource(const std::string& source) { return source == "desktop" || source == "vscode" || source == "app"; }

// take fills in terminalProcessID, so a session matched in the first pass of attach drops out of
// the second.
bool isEligible(const CodingSession& session) {
    return session.provider == CodingProvider::codex && !session.terminalProcessID;
}

// `process` points into the pool, so its fields are copied before the erase. The erase shifts
// later indexes; callers must stop scanning the pool after a take.
void take(CodingSession& session, std::vector<TUI>& pool, std::size_t index) {
    const TUI& process = pool[index];
    session.terminalProcessID = static_cast<int>(process.pid);
    session.terminalProcessStartedAt = process.startedAt;
    session.source = "tui";
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

const std::set<std::string>& headless() {
    static const std::set<std::string> words{"exec", "e", "app-server", "mcp", "mcp-server", "proto", "cloud"};
    return words;
}

namespace {

std::optional<TUI> terminalSession(const ProcessTable& table, const ProcessInfo& process) {
    if (process.name != "codex" || !process.ttyPath) return std::nullopt;
    auto cwd = table.workingDirectory(process.pid);
    if (!cwd || cwd->empty()) return std::nullopt;
    auto arguments = table.arguments(process.pid);
    // "codex exec" yields "exec" and is rejected; a bare "codex" yields an empty string, which is
    // not in the set, and is accepted.
    std::string first = arguments.size() >= 2 ? arguments[1] : std::string();
    if (headless().count(first)) return std::nullopt;
    return TUI{.pid = process.pid, .cwd = *cwd, .startedAt = process.startedAt, .arguments = arguments};
}

}  // namespace

std::vector<TUI> running(const ProcessTable& table) {
    std::vector<TUI> out;
    for (const auto& process : table.all())
        if (auto tui = terminalSession(table, process)) out.push_back(std::move(*tui));
    return out;
}

RunningTerminals::Known RunningTerminals::look(int pid) const {
    const auto process = table_->info(pid);
    if (!process) return {};
    return {terminalSession(*table_, *process), process->ttyPath.has_value()};
}

std::vector<TUI> RunningTerminals::read() {
    std::lock_guard lock(mutex_);
    // With the default 20 this is true on the 21st read, the 41st and so on. A setting of 1 or
    // less means every read, and testing it first keeps zero away from the modulo.
    const bool revalidate = revalidateEvery_ <= 1 || (reads_ > 0 && reads_ % revalidateEvery_ == 0);
    ++reads_;
    // Rebuilt from the ids listed now, so ended processes are forgotten and an id that returns
    // later is looked up afresh.
    std::map<int, Known> now;
    std::vector<TUI> out;
    for (int pid : table_->pids()) {
        const auto known = known_.find(pid);
        Known entry;
        if (known == known_.end()) {
            entry = look(pid);
        } else if (const auto& session = known->second.session) {
            // Still the same process: running, still Codex, started when it was.
            const auto process = table_->info(pid);
            // The start time tells a reused id from the same process. If either check fails, the
            // process is classified again; if it is gone, `entry` stays empty.
            if (process && process->name == "codex" && process->startedAt == session->startedAt) entry = known->second;
            else if (process) entry = {terminalSession(*table_, *process), process->ttyPath.has_value()};
        } else if (known->second.terminal && revalidate) {
            entry = look(pid);
        } else {
            entry = known->second;
        }
        if (entry.session) out.push_back(*entry.session);
        now.emplace(pid, std::move(entry));
    }
    known_ = std::move(now);
    return out;
}

Date createdAt(const CodingSession& session) {
    std::string hex;
    for (char c : session.sessionID)
        if (c != '-') hex += c;
    // In a UUID without dashes the version is the 13th hex digit, index 12.
    if (hex.size() == 32 && hex[12] == '7') {
        long long milliseconds = 0;
        bool valid = true;
        // The first 12 digits are Unix milliseconds: 018f00000000 is 399 * 2^32 = 1713691951104,
        // in April 2024. A non-hex digit stops the loop and falls back to the last activity.
        for (std::size_t i = 0; i < 12 && valid; ++i) {
            char c = hex[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            valid = digit >= 0;
            milliseconds = milliseconds * 16 + digit;
        }
        // 48 bits of milliseconds reach the year 10889; a Date holds about ±292 years around 1970.
        if (valid && milliseconds < 9'000'000'000'000LL) return Date(std::chrono::milliseconds(milliseconds));
    }
    return session.lastActivityAt;
}

std::vector<CodingSession> attach(std::vector<CodingSession> sessions, const std::vector<TUI>& processes) {
    std::vector<TUI> pool = processes;

    // The thread id on the command line (as "codex resume <id>" gives it).
    for (auto& session : sessions) {
        if (!isEligible(session)) continue;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const auto& arguments = pool[i].arguments;
            if (std::find(arguments.begin(), arguments.end(), session.sessionID) != arguments.end()) {
                take(session, pool, i);
                break;
            }
        }
    }

    // Then the working folder and the start time, newest thread first.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (isEligible(sessions[i])) order.push_back(i);
    std::vector<Date> created(sessions.size());
    for (std::size_t i : order) created[i] = createdAt(sessions[i]);
    // Only indexes are sorted, so the sessions are returned in the order they came; equal times
    // keep that order too.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return created[a] > created[b]; });

    // Newest first matters when threads share a folder: with threads made at 10:00 and 11:00 and
    // processes started at 9:59 and 10:59, the later thread takes 10:59 and leaves 9:59 for the
    // earlier.
    for (std::size_t index : order) {
        auto& session = sessions[index];
        const Date c = created[index];
        std::optional<std::size_t> beforeCreation, latest;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            const TUI& process = pool[i];
            // A process started after the session's last activity cannot have produced that
            // activity.
            if (process.cwd != session.cwd || process.startedAt > session.lastActivityAt) continue;
            // App sources need a close match: for a process started at 12:00:00, a thread made at
            // 12:00:20 fits and one made at 12:00:31 does not. Any other source never fits.
            bool fits = isTerminalSource(session.source) ||
                        (isAppSource(session.source) && process.startedAt <= c && c <= process.startedAt + 30s);
            if (!fits) continue;
            if (!latest || process.startedAt > pool[*latest].startedAt) latest = i;
            if (process.startedAt <= c && (!beforeCreation || process.startedAt > pool[*beforeCreation].startedAt))
                beforeCreation = i;
        }
        // Prefers the last process started by the time the thread was made; without one, takes the
        // latest that fits, as when an older thread is resumed in a newer process.
        if (auto pick = beforeCreation ? beforeCreation : latest) take(session, pool, *pick);
    }
    return sessions;
}

std::map<std::string, std::string> terminalEnvironment(const ProcessTable& table, long long pid) {
    std::map<std::string, std::string> out;
    // Rejects ids that the narrowing to int below would change.
    if (pid <= 0 || pid > INT_MAX) return out;
    for (const auto& [key, value] : table.environment(static_cast<int>(pid))) {
        if (value.empty() || value.size() > 512) continue;
        const auto& keys = HookMessage::terminalEnvironmentKeys;
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) out[key] = value;
    }
    return out;
}

}  // namespace veviva::CodexTerminals
