/*
 * Starts, continues, steers and interrupts Codex threads through requests to an app-server. A new
 * connection gets a prepared environment, has to be initialized before other requests, and is
 * handed to services.liveSessions once its turn has started, where later calls look it up by
 * thread id. Failures are split into refusals by the server and cases where a request may have
 * arrived unconfirmed, since repeating those could send a message twice. Until a connection is
 * retained, the method that opened it stops it on failure.
 */
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"

#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Codex/CodexQueueSender.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <cmath>
#include <exception>
#include <system_error>

namespace veviva {

namespace {

using StarterError = CodexAppThreadStarterError;
using RPCError = CodexAppServerRPCError;

// The text is a failure detail for the first three kinds and the thread id for turnStartUncertain;
// the other kinds ignore it.
std::string describe(StarterError::Kind kind, const std::string& text) {
    switch (kind) {
    case StarterError::Kind::cliUnavailable: return "Codex CLI 不可用：" + text;
    case StarterError::Kind::launchFailed: return "无法启动 Codex 后台：" + text;
    case StarterError::Kind::serverError: return "Codex 后台拒绝请求：" + text;
    case StarterError::Kind::turnStartUncertain:
        return "Codex 会话 " + text + " 已创建，但发送确认失败；可能已发送，请先核对，避免重复发送。";
    case StarterError::Kind::emptyPrompt: return "请输入任务内容。";
    case StarterError::Kind::invalidCodexHome: return "Codex 数据目录无效，任务未发送。";
    case StarterError::Kind::invalidWorkingDirectory: return "工作目录无效，任务未发送。";
    case StarterError::Kind::invalidThreadID: return "Codex 会话 ID 无效，消息未发送。";
    case StarterError::Kind::startUncertain:
        return "创建 Codex 会话未得到确认；可能已创建，请先核对任务列表，避免重复发送。";
    case StarterError::Kind::activeTurnUnavailable: return "这个回合不由 Zadadizu 连接持有，无法实时插话。";
    case StarterError::Kind::threadBusy: return "原 Codex 客户端仍持有这个会话，Zadadizu 无法直接启动新回合。";
    case StarterError::Kind::steerUncertain: return "Codex 插话未得到确认；可能已收到，请先核对，避免重复发送。";
    case StarterError::Kind::invalidResponse: return "Codex 后台返回了无法识别的响应。";
    }
    return {};
}

// Only the message is lowercased, so the words must be given in lower case: "active writer" is
// found in "Active Writer exists", while "Active" would match nothing.
bool contains(const std::string& message, std::string_view words) {
    return text::lowercased(message).find(words) != std::string::npos;
}

// An existing folder, standardized; nothing otherwise.
std::optional<std::filesystem::path> existingFolder(const std::filesystem::path& url) {
    auto path = paths::standardized(url);
    // With an error_code, a folder that cannot be examined counts as absent instead of throwing a
    // filesystem error past the callers' own error kinds.
    std::error_code error;
    if (!path.is_absolute() || !std::filesystem::is_directory(path, error)) return std::nullopt;
    return path;
}

// The input is a list even for a single text: "hi" becomes [{"type": "text", "text": "hi"}].
Json textInput(const std::string& message) { return Json::array({Json{{"type", "text"}, {"text", message}}}); }

// What a failed step of opening a thread becomes: our own errors as they are, a refusal of
// the server as serverError, and anything else as uncertain, since the request may have
// reached Codex.
[[noreturn]] void throwStartupError(const std::exception_ptr& failure) {
    // Rethrowing brings back the type of the stored exception, so the handlers below can sort it.
    // Every path throws, which lets callers go on as if the step had succeeded.
    try {
        std::rethrow_exception(failure);
    } catch (const StarterError&) {
        throw;
    } catch (const RPCError& error) {
        if (error.kind() == RPCError::Kind::server) throw StarterError::serverError(error.message());
        throw StarterError::startUncertain();
    } catch (...) {
        throw StarterError::startUncertain();
    }
}

// Has to come first on each newly opened connection: the request, then the "initialized" notice
// once it has returned. A connection taken from the live-session table has been through this
// already.
void initialize(CodexAppServerConnection& connection, double timeout) {
    connection.request(
        "initialize",
        Json{{"clientInfo", {{"name", "veviva"}, {"version", "1.0"}}}, {"capabilities", {{"experimentalApi", true}}}},
        timeout);
    connection.notify("initialized", Json::object());
}

}  // namespace

// The base class is initialized before text_, so describe() reads the text before it is moved
// away.
CodexAppThreadStarterError::CodexAppThreadStarterError(Kind kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

// True for the kinds after which the message or thread may exist in Codex all the same, so a
// caller should not simply send again.
bool CodexAppThreadStarterError::isUncertain() const {
    return kind_ == Kind::startUncertain || kind_ == Kind::turnStartUncertain || kind_ == Kind::steerUncertain;
}

CodexAppThreadStarter::CodexAppThreadStarter(std::filesystem::path codexHome,
                                             std::optional<std::filesystem::path> executable, double timeout,
                                             ConfigStore store, CodexAppServerServices services)
    : codexHomeURL(std::move(codexHome)),
      executableURL(std::move(executable)),
      timeoutSeconds(timeout),
      configStore(std::move(store)),
      services(std::move(services)),
      processEnvironment(&ChildProcess::currentEnvironment) {}

// Sets a floor and no ceiling: 0.2 becomes 1, 30 stays 30.
double CodexAppThreadStarter::requestTimeout() const {
    return timeoutSeconds >= 1.0 ? timeoutSeconds : 1.0;  // NaN included
}

// Follows the keys through nested objects and reads the last one as a string. For the path result,
// thread, id the first two steps descend and the third reads the id. A line that is not a JSON
// object, a missing level or an empty path gives nothing.
std::optional<std::string> CodexAppThreadStarter::nestedString(std::string_view line,
                                                               std::initializer_list<std::string_view> path) {
    auto parsed = json::parseObject(line);
    if (!parsed || path.size() == 0) return std::nullopt;
    // Points into parsed, which therefore has to live until the walk ends.
    const Json* node = &*parsed;
    std::size_t step = 0;
    for (std::string_view key : path) {
        if (++step == path.size()) return json::string(*node, key);
        node = json::object(*node, key);
        if (!node) return std::nullopt;
    }
    return std::nullopt;
}

// A missing configuration file means no proxy, but one that cannot be read or validated stops the
// launch, so Codex is not started without a proxy the user may have set.
CodexAppThreadStarter::Environment CodexAppThreadStarter::makeEnvironment(const std::filesystem::path& home) const {
    LauncherConfiguration configuration;  // its proxy is off
    const auto url = configStore.configURL();
    std::error_code error;
    // When the check itself fails, the file is read anyway, so that the problem is reported
    // instead of passing for a missing file.
    if (std::filesystem::exists(url, error) || error) {
        try {
            configuration = configStore.read<LauncherConfiguration>(url);
            configuration.validate();
        } catch (const std::exception& failure) {
            throw StarterError::launchFailed(std::string("Zadadizu 网络配置不可读：") + failure.what());
        }
    }
    // An empty processEnvironment falls back to the real environment of this process.
    Environment environment = processEnvironment ? processEnvironment() : ChildProcess::currentEnvironment();
    if (configuration.proxy.enabled) environment = configuration.proxy.environment(environment);
    // Set last, so it replaces both an inherited value and one from the proxy step.
    environment["CODEX_HOME"] = home.string();
    return environment;
}

// Tells a CLI that was not found from one that would not start. Neither is uncertain, because no
// thread or turn has been requested yet.
std::shared_ptr<CodexAppServerConnection> CodexAppThreadStarter::openConnection(const Environment& environment) const {
    std::filesystem::path executable;
    try {
        // The lambda holds its own copy of the store and so does not refer to this object; the
        // profiles are loaded only if the resolver calls it.
        const ConfigStore store = configStore;
        executable =
            CodexQueueSender::resolveExecutable(executableURL, environment, [store] { return store.load().profiles; });
    } catch (const std::exception& failure) {
        throw StarterError::cliUnavailable(failure.what());
    }
    try {
        return CodexAppServerConnection::open(executable, environment, services.links());
    } catch (const std::exception& failure) {
        throw StarterError::launchFailed(failure.what());
    }
}

// Everything that can be checked locally comes before the launch, so bad input starts no process.
// After that there are two stages with different errors: creating the thread, then starting its
// first turn.
CodexAppThreadStartReceipt CodexAppThreadStarter::start(const std::string& prompt, const std::filesystem::path& cwd,
                                                        bool fullAccess) const {
    if (text::trim(prompt).empty()) throw StarterError::emptyPrompt();
    const auto home = existingFolder(codexHomeURL);
    if (!home) throw StarterError::invalidCodexHome();
    const auto folder = existingFolder(cwd);
    if (!folder) throw StarterError::invalidWorkingDirectory();
    const auto environment = makeEnvironment(*home);
    const auto connection = openConnection(environment);
    const double timeout = requestTimeout();

    std::string threadID;
    try {
        initialize(*connection, timeout);
        Json params{{"cwd", folder->string()}, {"ephemeral", false}};
        // Without full access neither key is sent, which leaves both settings to the server.
        if (fullAccess) {
            params["approvalPolicy"] = "never";
            params["sandbox"] = "danger-full-access";
        }
        auto id = nestedString(connection->request("thread/start", params, timeout), {"result", "thread", "id"});
        // The id becomes a key of the live-session table, so it must be a canonical uuid. It is
        // lowercased because continueThread() looks threads up in lower case. The error thrown
        // here passes through throwStartupError() unchanged.
        if (!id || !uuid::isCanonical(*id)) throw StarterError::invalidResponse();
        threadID = text::lowercasedASCII(*id);
    } catch (...) {
        connection->stop();
        throwStartupError(std::current_exception());
    }

    std::string turnID;
    // From here on every failure, even a refusal by the server, is reported with the thread id, so
    // the user can find the thread that was left behind.
    try {
        auto id = nestedString(
            connection->request("turn/start", Json{{"threadId", threadID}, {"input", textInput(prompt)}}, timeout),
            {"result", "turn", "id"});
        if (!id || !uuid::isCanonical(*id)) throw StarterError::turnStartUncertain(threadID);
        turnID = text::lowercasedASCII(*id);
    } catch (...) {
        // The thread exists now; the turn may have started.
        connection->stop();
        throw StarterError::turnStartUncertain(threadID);
    }
    // Hands the connection on for steering, interrupting and further turns; without this the local
    // pointer might be the last one to it.
    services.liveSessions->retain(threadID, turnID, connection);
    return {threadID, turnID};
}

// Sends a turn on a connection that is already initialized. It does not stop the connection on
// failure, because it may be a held one that others use; a caller that opened it has to do that.
CodexAppThreadStartReceipt CodexAppThreadStarter::startTurn(const std::shared_ptr<CodexAppServerConnection>& connection,
                                                            const std::string& threadID, const std::string& message) const {
    std::string turnID;
    try {
        auto id = nestedString(
            connection->request("turn/start", Json{{"threadId", threadID}, {"input", textInput(message)}}, requestTimeout()),
            {"result", "turn", "id"});
        // Thrown inside the try and let through by the first handler, so that it is not sorted a
        // second time.
        if (!id || !uuid::isCanonical(*id)) throw StarterError::turnStartUncertain(threadID);
        turnID = text::lowercasedASCII(*id);
    } catch (const StarterError&) {
        throw;
    } catch (const RPCError& error) {
        // Only an answer from the server proves that the turn was refused. A timeout or a broken
        // connection leaves it open, so those become uncertain.
        if (error.kind() != RPCError::Kind::server) throw StarterError::turnStartUncertain(threadID);
        // Tested before the general server error, so that a running turn is reported as a busy
        // thread.
        if (contains(error.message(), "active turn")) throw StarterError::threadBusy();
        throw StarterError::serverError(error.message());
    } catch (...) {
        throw StarterError::turnStartUncertain(threadID);
    }
    services.liveSessions->retain(threadID, turnID, connection);
    return {threadID, turnID};
}

// Prefers a connection already held for the thread and opens a new one, with a resume, only when
// there is none.
CodexAppThreadStartReceipt CodexAppThreadStarter::continueThread(const std::string& threadID,
                                                                 const std::string& message) const {
    if (!uuid::isCanonical(threadID)) throw StarterError::invalidThreadID();
    if (text::trim(message).empty()) throw StarterError::emptyPrompt();
    // The table is keyed in lower case, so an id pasted in capitals still finds its session.
    const std::string key = text::lowercasedASCII(threadID);

    // A held connection has the thread open, so it needs no launch, handshake or resume. If its
    // turn is still running, the message is refused before anything is sent.
    if (auto owned = services.liveSessions->ownedConnection(key)) {
        if (owned->activeTurnID) throw StarterError::threadBusy();
        return startTurn(owned->connection, key, message);
    }

    const auto home = existingFolder(codexHomeURL);
    if (!home) throw StarterError::invalidCodexHome();
    const auto environment = makeEnvironment(*home);
    const auto connection = openConnection(environment);
    try {
        initialize(*connection, requestTimeout());
        connection->request("thread/resume", Json{{"threadId", key}, {"excludeTurns", true}}, requestTimeout());
    } catch (...) {
        // Stopped first, whatever the cause, because each path below leaves by throwing.
        connection->stop();
        // Rethrown to pick out the writer conflict by type; all other failures get the same
        // mapping as in start().
        try {
            throw;
        } catch (const RPCError& error) {
            // Another Codex client still writes to this thread.
            if (error.kind() == RPCError::Kind::server && contains(error.message(), "active writer"))
                throw StarterError::threadBusy();
            throwStartupError(std::current_exception());
        } catch (...) {
            throwStartupError(std::current_exception());
        }
    }
    // This connection was opened here and is not retained if startTurn() throws, so it is stopped
    // and the error passed on as it is.
    try {
        return startTurn(connection, key, message);
    } catch (...) {
        connection->stop();
        throw;
    }
}

// Adds a message to a running turn. The connection is looked up by thread and turn together, so an
// outdated turn id finds none and nothing is sent.
CodexAppThreadSteerReceipt CodexAppThreadStarter::steerActive(const std::string& threadID, const std::string& expectedTurnID,
                                                              const std::string& message) const {
    if (text::trim(message).empty()) throw StarterError::emptyPrompt();
    const auto connection = services.liveSessions->connection(threadID, expectedTurnID);
    if (!connection) throw StarterError::activeTurnUnavailable();

    std::string line;
    try {
        line = connection->request(
            "turn/steer", Json{{"threadId", threadID}, {"expectedTurnId", expectedTurnID}, {"input", textInput(message)}},
            requestTimeout());
    } catch (const RPCError& error) {
        if (error.kind() != RPCError::Kind::server) throw StarterError::steerUncertain();
        // These refusals mean that the expected turn is no longer the running one, so they are
        // reported like a missing connection; other refusals keep the server's text.
        if (contains(error.message(), "no active turn") || contains(error.message(), "active turn id") ||
            contains(error.message(), "expected turn"))
            throw StarterError::activeTurnUnavailable();
        throw StarterError::serverError(error.message());
    } catch (...) {
        throw StarterError::steerUncertain();
    }
    // The reply has to name the same turn before the message counts as delivered. Case is ignored,
    // so "AB" and "ab" agree; another id or none at all leaves the outcome uncertain.
    auto turnID = nestedString(line, {"result", "turnId"});
    if (!turnID || text::lowercasedASCII(*turnID) != text::lowercasedASCII(expectedTurnID))
        throw StarterError::steerUncertain();
    return {text::lowercasedASCII(threadID), text::lowercasedASCII(*turnID)};
}

// The turn id and the connection come from two separate lookups, and the turn may end in between,
// so the second result is checked too.
void CodexAppThreadStarter::interruptActive(const std::string& threadID) const {
    const auto turnID = services.liveSessions->activeTurnID(threadID);
    if (!turnID) throw StarterError::activeTurnUnavailable();
    const auto connection = services.liveSessions->connection(threadID, *turnID);
    if (!connection) throw StarterError::activeTurnUnavailable();
    try {
        // The reply is not examined: returning without an exception counts as success.
        connection->request("turn/interrupt", Json{{"threadId", threadID}, {"turnId", *turnID}}, requestTimeout());
    } catch (const RPCError& error) {
        if (error.kind() == RPCError::Kind::server) throw StarterError::serverError(error.message());
        throw StarterError::steerUncertain();
    }
}

// Answered from the live-session table, so it knows of turns on held connections, not of those run
// by another client.
std::optional<std::string> CodexAppThreadStarter::activeTurnID(const std::string& threadID) const {
    return services.liveSessions->activeTurnID(threadID);
}

bool CodexAppThreadStarter::closeIdleSession(const std::string& threadID) const {
    return services.liveSessions->closeIdle(threadID);
}

}  // namespace veviva
