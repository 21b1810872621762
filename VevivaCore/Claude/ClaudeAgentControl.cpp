/*
 * Drives the Claude Code command-line tool to continue, stop or remove a background job, and
 * derives from a session's fields how a message could reach it. jobID is the gate: send, stop and
 * remove all take their id from it. send must first stop the job, then see its process gone from
 * the listing, and only then resume the session, because resuming too early can create a copy. The
 * tool runs in an environment based on the login shell's, which is captured by starting that shell
 * and parsing what it prints after a marker.
 */
#include "VevivaCore/Claude/ClaudeAgentControl.h"

#include "Platform/Log.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "VevivaCore/Sessions/ClaudeConfigDirectory.h"
#include "VevivaCore/Sessions/CodexActivityTracker.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// The explanation for unavailable below repeats this sentence; keep the two alike.
const char* const unconfirmed = "无法确认 Claude 后台任务的身份或状态，未发送消息。";
// The 5 seconds come from the polling loop in send, 20 pauses of 0.25 s; change them together.
const char* const notStopped = "这个后台任务没有在 5 秒内停下，未发送消息，以免生成副本。请稍后再试。";
const char* const startedCopy = "消息已发出，但 Claude 另开了一个副本任务来继续，原任务仍在列表中，可右键移除。";

std::string describe(ClaudeAgentControlError::Kind kind, const std::string& text) {
    using Kind = ClaudeAgentControlError::Kind;
    switch (kind) {
    case Kind::failed: return text;
    case Kind::unavailable: return "未找到可执行的 Claude Code CLI。";
    case Kind::notBackground: return "只有 Claude Code 后台任务可以在 Zadadizu 中继续或移除。";
    case Kind::busy: return "任务还在进行或等你处理，这一轮结束后才能继续对话。";
    case Kind::emptyMessage: return "请输入要发送给 Claude Code 的消息。";
    // The 30 seconds match the default of runTimeout, and the text does not follow when that field
    // is changed.
    case Kind::timedOut: return "Claude Code 没有在 30 秒内响应，请稍后在灵动岛中查看任务是否已开始。";
    }
    return text;
}

std::string joinedSearchPath() {
    std::string path;
    // The separator is left out before the first folder, since an empty PATH entry means the
    // current directory.
    for (const auto& folder : ClaudeAgentStateReader::searchDirectories()) path += (path.empty() ? "" : ":") + folder;
    return path;
}

}  // namespace

// MARK: - Capability

bool ClaudeMessageCapabilities::canSend(ClaudeMessageCapability capability) {
    return capability == ClaudeMessageCapability::readyBackground || capability == ClaudeMessageCapability::readyTerminal;
}

std::string_view ClaudeMessageCapabilities::explanation(ClaudeMessageCapability capability) {
    switch (capability) {
    case ClaudeMessageCapability::readyBackground:
        return "这一轮已结束，可以在 Zadadizu 发送后续消息，Claude 会沿用该后台任务的上下文。";
    case ClaudeMessageCapability::busyBackground:
        return "Claude 正在运行或等待处理。当前只能在这一轮结束后从 Zadadizu 继续；实时插嘴请连接原后台任务。";
    case ClaudeMessageCapability::readyTerminal:
        return "Claude Code 正在终端里等你输入。Zadadizu 会把消息直接输入它所在的终端窗格（tmux、kitty 或 WezTerm）并发送，不切换窗口。";
    case ClaudeMessageCapability::busyTerminal:
        return "Claude 正在执行或等你确认。此时往终端输入可能被当成对确认框的回答，这一轮结束后才能从 Zadadizu 直接发送。";
    case ClaudeMessageCapability::externalSession:
        return "这段 Claude 对话在编辑器里，或无法核对它所在的终端。Zadadizu 只能把消息输入 tmux、kitty 或 WezTerm 中核对过的窗格，请复制草稿后在原处发送。";
    case ClaudeMessageCapability::unavailable: return "无法确认 Claude 后台任务的身份或状态，未发送消息。";
    }
    return {};
}

// The base class is initialised first, so describe reads the text before it is moved into text_.
ClaudeAgentControlError::ClaudeAgentControlError(Kind kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

// The environment is wrapped in a function so that constructing a control does not start a login
// shell; the first run of the tool does.
ClaudeAgentControl::ClaudeAgentControl(fs::path home, std::optional<fs::path> executable)
    : home(std::move(home)),
      executable(std::move(executable)),
      pause([](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }),
      baseEnvironment([] { return LoginShellEnvironment::current(); }) {}

// The id becomes an argument of the tool and cwd its working directory, hence the strict checks.
// Only hex digits pass, so an id cannot begin with a dash and be read as an option. "1a2b3c4d"
// passes, while "1a2b3c" is too short with 6 characters.
std::optional<std::string> ClaudeAgentControl::jobID(const CodingSession& session) {
    if (session.provider != CodingProvider::claude || session.source != "background") return std::nullopt;
    if (session.cwd.empty() || session.cwd[0] != '/' || !session.claudeJobID) return std::nullopt;
    const std::string& id = *session.claudeJobID;
    if (id.size() < 8 || id.size() > 64) return std::nullopt;
    // The unsigned char matters: isxdigit is undefined for negative values, which a plain char can
    // hold.
    if (!std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) return std::nullopt;
    return id;
}

ClaudeMessageCapability ClaudeAgentControl::messageCapability(const CodingSession& session) {
    using Status = CodingSessionStatus;
    if (session.provider != CodingProvider::claude) return ClaudeMessageCapability::unavailable;
    // Both the process id and its start time are needed. A "cli" session that lacks either falls
    // through to externalSession below.
    if (session.source == "cli" && session.terminalProcessID && session.terminalProcessStartedAt) {
        bool ready = CodexActivityTracker::isFinished(session.status) || session.status == Status::idle;
        return ready ? ClaudeMessageCapability::readyTerminal : ClaudeMessageCapability::busyTerminal;
    }
    if (session.source != "background") return ClaudeMessageCapability::externalSession;
    if (!jobID(session)) return ClaudeMessageCapability::unavailable;
    if (!uuid::isCanonical(session.sessionID)) return ClaudeMessageCapability::unavailable;
    if (CodexActivityTracker::isFinished(session.status)) return ClaudeMessageCapability::readyBackground;
    if (session.status == Status::running || session.status == Status::waiting)
        return ClaudeMessageCapability::busyBackground;
    // Reached by a background job whose status is neither finished, running nor waiting.
    return ClaudeMessageCapability::unavailable;
}

bool ClaudeAgentControl::canContinue(const CodingSession& session) {
    return messageCapability(session) == ClaudeMessageCapability::readyBackground;
}

// Status plays no part: a running job can be removed too, because remove stops it first.
bool ClaudeAgentControl::canRemove(const CodingSession& session) { return jobID(session).has_value(); }

std::optional<std::vector<std::string>> ClaudeAgentControl::resumeArguments(const std::string& message,
                                                                            const CodingSession& session) {
    if (!jobID(session) || !uuid::isCanonical(session.sessionID)) return std::nullopt;
    // By convention "--" ends the options, so a message such as "-h" is taken as text.
    return std::vector<std::string>{"--resume", text::lowercasedASCII(session.sessionID), "--bg", "--", message};
}

bool ClaudeAgentControl::hasProcess(std::string_view jobID, std::string_view listing) {
    auto parsed = json::parse(listing);
    if (!parsed || !json::isArrayOfObjects(*parsed)) return false;
    for (const Json& entry : *parsed) {
        auto id = json::string(entry, "id");
        // A listed job counts as live only with a positive integer pid: {"id": "1a2b3c4d", "pid":
        // 0} does not, the same entry with pid 4711 does.
        const Json* pid = json::member(entry, "pid");
        if (id && *id == jobID && pid && pid->is_number_integer() && pid->get<long long>() > 0) return true;
    }
    return false;
}

// MARK: - Running the tool

ClaudeAgentControl::Output ClaudeAgentControl::run(const std::vector<std::string>& arguments,
                                                   const fs::path& directory) const {
    auto tool = ClaudeAgentStateReader(home, executable).resolveExecutable();
    if (!tool) throw ClaudeAgentControlError::unavailable();
    auto environment = baseEnvironment();
    ClaudeConfigDirectory::apply(home, environment);
    ClaudeAgentStateReader::RunResult result;
    try {
        result = ClaudeAgentStateReader::run(*tool, arguments, environment, directory, runTimeout);
    } catch (const ClaudeAgentStateReaderError& error) {
        // Only the time-out is translated. Other reader errors pass through unchanged, so callers
        // have to expect both error types.
        if (error.kind() == ClaudeAgentStateReaderError::Kind::timedOut) throw ClaudeAgentControlError::timedOut();
        throw;
    }
    // The error stream is kept on success as well, because send looks for a notice in it.
    if (result.status == 0) return Output{std::move(result.output), std::move(result.error)};
    std::string text;
    // The first stream with readable, non-blank text explains the failure, the error stream before
    // the output. If neither has any, the exit code stands in, as "退出码 1" for status 1.
    for (const std::string* stream : {&result.error, &result.output}) {
        if (!text::isValidUTF8(*stream)) continue;
        std::string trimmed = text::trim(*stream);
        if (!trimmed.empty()) {
            text = trimmed;
            break;
        }
    }
    if (text.empty()) text = "退出码 " + std::to_string(result.status);
    throw ClaudeAgentControlError::failed("Claude Code：" + text::prefix(text, 400));
}

void ClaudeAgentControl::send(const std::string& message, const CodingSession& session) const {
    if (text::trim(message).empty()) throw ClaudeAgentControlError::emptyMessage();
    // Terminal sessions are refused here even when canSend is true for them; this path serves
    // background jobs only.
    switch (messageCapability(session)) {
    case ClaudeMessageCapability::readyBackground: break;
    case ClaudeMessageCapability::busyBackground: throw ClaudeAgentControlError::busy();
    case ClaudeMessageCapability::readyTerminal:
    case ClaudeMessageCapability::busyTerminal:
    case ClaudeMessageCapability::externalSession: throw ClaudeAgentControlError::notBackground();
    case ClaudeMessageCapability::unavailable: throw ClaudeAgentControlError::failed(unconfirmed);
    }
    auto job = jobID(session);
    auto arguments = resumeArguments(message, session);
    // readyBackground already implies both values; the check guards the dereferences below if
    // those rules ever drift apart.
    if (!job || !arguments) throw ClaudeAgentControlError::failed(unconfirmed);
    fs::path directory = session.cwd;

    try {
        run({"stop", *job}, directory);
    } catch (...) {
        // Best effort: an already stopped job shows no process below.
    }
    bool stopped = false;
    // Up to 20 polls with 0.25 s after each unsuccessful one make 5 s of waiting. The listing runs
    // come on top, each with its own time limit, so the call can block far longer.
    for (int poll = 0; poll < 20 && !stopped; ++poll) {
        try {
            Output listing = run({"agents", "--json", "--all"}, directory);
            stopped = !hasProcess(*job, listing.output);
        } catch (...) {
            // A listing that fails proves nothing, so the job counts as still running and is
            // polled again.
            stopped = false;
        }
        if (!stopped) pause(0.25);
    }
    if (!stopped) throw ClaudeAgentControlError::failed(notStopped);
    pause(2.5);
    Output resumed = run(*arguments, directory);
    // The tool can report a copy although it exits with 0, so the status alone is not enough. The
    // message has already gone out by then, and sending it again would deliver it twice.
    if (text::validUTF8(resumed.error).find("started a copy") != std::string::npos)
        throw ClaudeAgentControlError::failed(startedCopy);
}

void ClaudeAgentControl::stop(const CodingSession& session) const {
    auto job = jobID(session);
    if (!job) throw ClaudeAgentControlError::notBackground();
    // Unlike in send and remove, a failing "stop" reaches the caller, since stopping is the whole
    // request.
    run({"stop", *job}, session.cwd);
}

void ClaudeAgentControl::remove(const CodingSession& session) const {
    auto job = jobID(session);
    if (!job) throw ClaudeAgentControlError::notBackground();
    try {
        run({"stop", *job}, session.cwd);
    } catch (...) {
        // A job that has already stopped refuses "stop"; "rm" below fails with the reason
        // when the job cannot be removed.
    }
    // If this run fails, the job may already have been stopped by the step above.
    run({"rm", *job}, session.cwd);
}

// MARK: - Login shell

std::optional<LoginShellEnvironment::Environment> LoginShellEnvironment::parse(std::string_view output) {
    // "hi\0VEVIVA_ENV\0PATH=/bin\0A=b=c\0" splits into five pieces, the last one empty. The marker
    // is piece 1, PATH becomes "/bin" and A becomes "b=c", as only the first "=" separates. The
    // empty piece has no "=" and is skipped.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        auto end = output.find('\0', start);
        if (end == std::string_view::npos) {
            pieces.push_back(text::validUTF8(output.substr(start)));
            break;
        }
        pieces.push_back(text::validUTF8(output.substr(start, end - start)));
        start = end + 1;
    }
    std::optional<std::size_t> marker;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i] == "VEVIVA_ENV") marker = i;
    if (!marker) return std::nullopt;
    Environment environment;
    for (std::size_t i = *marker + 1; i < pieces.size(); ++i) {
        auto eq = pieces[i].find('=');
        if (eq == std::string::npos || eq == 0) continue;
        environment[pieces[i].substr(0, eq)] = pieces[i].substr(eq + 1);
    }
    if (!environment.count("PATH")) return std::nullopt;
    return environment;
}

LoginShellEnvironment::Environment LoginShellEnvironment::capture(const fs::path& shell,
                                                                  const Environment& processEnvironment,
                                                                  const fs::path& directory, double timeout) {
    // Startup files may print text of their own; the NUL before the marker cuts that text off.
    // "env -0" ends entries with NUL, so values containing line breaks survive.
    try {
        auto result =
            ClaudeAgentStateReader::run(shell, {"-l", "-i", "-c", "/usr/bin/printf '\\0VEVIVA_ENV\\0'; /usr/bin/env -0"},
                                        processEnvironment, directory, timeout);
        // A failing status and output without a marker or PATH both end in the logged fallback.
        if (result.status == 0)
            if (auto parsed = parse(result.output)) return *parsed;
        Log::error("claude", "login shell " + shell.string() + " gave no environment (status " +
                                 std::to_string(result.status) + "); using the program's own");
    } catch (const ClaudeAgentStateReaderError& error) {
        Log::error("claude",
                   "login shell " + shell.string() + ": " + error.what() + "; using the program's own environment");
    }
    Environment fallback = processEnvironment;
    fallback["PATH"] = joinedSearchPath();
    return fallback;
}

const LoginShellEnvironment::Environment& LoginShellEnvironment::current() {
    // Initialised once, by the first caller, who waits for the shell while concurrent callers
    // block. A fallback result is kept too, so a failed capture is not retried until the program
    // restarts.
    static const Environment environment = [] {
        auto processEnvironment = ChildProcess::currentEnvironment();
        // SHELL first; without it the login shell the password database names (on Linux
        // zsh is rarely installed), and zsh as the last resort.
        std::string shell = "/bin/zsh";
        const passwd* entry = ::getpwuid(::getuid());
        if (entry && entry->pw_shell && entry->pw_shell[0] == '/') shell = entry->pw_shell;
        // Only an absolute path is accepted: with SHELL set to "zsh" the choice made above stays.
        if (auto it = processEnvironment.find("SHELL");
            it != processEnvironment.end() && !it->second.empty() && it->second[0] == '/')
            shell = it->second;
        return capture(shell, processEnvironment, paths::accountHome());
    }();
    return environment;
}

}  // namespace veviva
