/*
 * Runs each request to the desktop app's IPC socket as a background job with its own session and
 * posts the outcome to the main queue. Every operation goes through call, where withSession turns
 * whatever is thrown into an error value; answer adds the form used for decisions, which report
 * only an error or nothing. A decision that the caller's approval does not permit is refused
 * before a session is opened, and the others act on the request the session returns from
 * verifiedRequest. Jobs share ownership of the common state, in which only the first-seen times
 * change after construction.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopIPCClient.h"

#include "VevivaCore/Support/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace veviva {

namespace fs = std::filesystem;
using Error = CodexDesktopIPCError;

// What the client's operations share: where results go, where they run and the
// first-seen times. Each operation runs as its own job with its own session and deadline,
// so a slow one never holds back the next.
struct CodexDesktopIPCClient::Shared {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<BackgroundExecutor> executor;
    CodexDesktopIPCSession::Options sessionOptions;

    mutable std::mutex mutex;  // guards firstSeen
    std::map<std::string, Date> firstSeen;

    static void enqueue(const std::shared_ptr<Shared>& shared, std::function<void()> work) {
        shared->executor->run(std::move(work));
    }
};

namespace {

// Plain copies of the client's settings, so a job running in the background need not touch the
// client, which may be gone by then.
struct Location {
    fs::path socketURL;
    std::optional<fs::path> fallbackSocketURL;
    double timeoutSeconds;
    CodexDesktopIPCSession::Options options;
};

// Where and how long every session of the client goes.
Location location(const CodexDesktopIPCClient& client, const CodexDesktopIPCClient::Shared& shared) {
    return {client.socketURL(), client.fallbackSocketURL(), client.timeoutSeconds(), shared.sessionOptions};
}

// Runs `operation` on a fresh session and turns every failure into the client's error.
template <class T, class Operation>
CodexDesktopIPCResult<T> withSession(const Location& location, Operation operation) {
    // The constructor is inside the try as well, so a session that cannot be set up becomes an
    // error value just like a failing operation.
    try {
        CodexDesktopIPCSession session(location.socketURL, location.timeoutSeconds, location.fallbackSocketURL,
                                       location.options);
        return operation(session);  // the session closes as it goes, on success and failure alike
    } catch (const Error& error) {
        return error;
    } catch (...) {
        // Anything that is not the client's own error type is reported as an unavailable endpoint,
        // so no exception of the operation reaches the executor.
        return Error::endpointUnavailable();
    }
}

// Nothing means success: the empty alternative carries no information of its own.
std::optional<Error> errorOf(const CodexDesktopIPCResult<std::monostate>& result) {
    if (const auto* error = std::get_if<Error>(&result)) return *error;
    return std::nullopt;
}

// One call of the client: `operation` on a session of its own, off the main thread, and its
// result handed to `completion` on the main queue.
template <class T, class Operation, class Completion>
void call(const std::shared_ptr<CodexDesktopIPCClient::Shared>& shared, Location location, Operation operation,
          Completion completion) {
    // The job is stored in a std::function, which needs a copyable target, so whatever operation
    // and completion capture must be copyable too.
    CodexDesktopIPCClient::Shared::enqueue(shared, [shared, location = std::move(location), operation = std::move(operation),
                                                    completion = std::move(completion)] {
        auto result = withSession<T>(location, operation);
        // The lambda is not mutable, which makes its captures const; completion is therefore
        // copied into the posted job, while the local result can be moved.
        shared->mainQueue->post([completion, result = std::move(result)] { completion(result); });
    });
}

}  // namespace

CodexDesktopIPCClient::CodexDesktopIPCClient(std::optional<fs::path> socketURL, double timeoutSeconds, Services services)
    : timeoutSeconds_(clampedTimeout(timeoutSeconds)), shared_(std::make_shared<Shared>()) {
    // A path given by the caller is used alone. Only the default path gets the legacy socket as
    // its fallback.
    if (socketURL) {
        socketURL_ = *socketURL;
    } else {
        socketURL_ = defaultSocketURL();
        fallbackSocketURL_ = legacySocketURL();
    }
    // There is no fallback here, unlike for the executor. Completions and refusals are posted
    // through this pointer, so it must not be null.
    shared_->mainQueue = std::move(services.mainQueue);
    shared_->executor = services.executor ? std::move(services.executor) : BackgroundExecutor::system();
    shared_->sessionOptions = std::move(services.sessionOptions);
}

// Does not cancel jobs already queued: they hold the shared state and a copied location, so a
// completion can still run after the client is gone.
CodexDesktopIPCClient::~CodexDesktopIPCClient() = default;

fs::path CodexDesktopIPCClient::defaultSocketURL() { return paths::accountHome() / ".codex/ipc/ipc.sock"; }

// The first variable that holds an absolute path wins; unset, empty and relative values are passed
// over. With neither usable, user id 1000 gets "/tmp/codex-ipc/ipc-1000.sock".
fs::path CodexDesktopIPCClient::legacySocketURL() {
    fs::path temporary;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value && value[0] == '/') {
            temporary = value;
            break;
        }
    }
    if (temporary.empty()) temporary = "/tmp";
    return temporary / "codex-ipc" / ("ipc-" + std::to_string(::getuid()) + ".sock");
}

// NaN and the infinities become 3 seconds before the comparisons, which NaN would upset. Other
// values are held within 0.1 to 15, so 0 gives 0.1 and 60 gives 15.
double CodexDesktopIPCClient::clampedTimeout(double seconds) {
    if (!std::isfinite(seconds)) return 3;
    return std::max(0.1, std::min(15.0, seconds));
}

// Returns a copy made under the lock, as a snapshot job may be changing the map at the same time.
std::map<std::string, Date> CodexDesktopIPCClient::firstSeen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->firstSeen;
}

void CodexDesktopIPCClient::snapshot(std::vector<std::string> threadIDs,
                                     ResultCompletion<CodexDesktopIPCSnapshot> completion) {
    auto shared = shared_;
    call<CodexDesktopIPCSnapshot>(
        shared, location(*this, *shared_),
        [shared, threadIDs = std::move(threadIDs)](CodexDesktopIPCSession& session) {
            // The session's work is done before the lock is taken, so a slow socket does not block
            // others that need the first-seen times.
            auto snapshot = session.snapshot(threadIDs);
            std::lock_guard lock(shared->mutex);
            for (auto& approval : snapshot.approvals) {
                auto seen = shared->firstSeen.find(approval.identity());
                // The first time recorded for an identity sticks: an approval seen at second 10
                // and again at second 50 is reported with 10 both times. An unknown identity
                // starts with the time the approval itself carries.
                Date first = seen != shared->firstSeen.end() ? seen->second : approval.receivedAt();
                shared->firstSeen[approval.identity()] = first;
                approval = approval.withReceivedAt(first);
            }
            // Trims the map to its limit by dropping the oldest times; with three entries too
            // many, the three oldest go. The approvals being returned already have their times,
            // but a trimmed identity that turns up again is treated as new.
            if (shared->firstSeen.size() > firstSeenLimit) {
                std::vector<std::pair<Date, std::string>> byTime;
                for (const auto& [identity, date] : shared->firstSeen) byTime.emplace_back(date, identity);
                std::sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
                for (std::size_t i = firstSeenLimit; i < byTime.size(); ++i) shared->firstSeen.erase(byTime[i].second);
            }
            return snapshot;
        },
        std::move(completion));
}

namespace {

// A decision: `operation` sends it, and `completion` gets nothing, or the error.
template <class Operation>
void answer(const std::shared_ptr<CodexDesktopIPCClient::Shared>& shared, Location location, Operation operation,
            CodexDesktopIPCClient::Completion completion) {
    call<std::monostate>(
        shared, std::move(location),
        [operation = std::move(operation)](CodexDesktopIPCSession& session) {
            operation(session);
            // A placeholder value, since call needs a result to tell success from an error.
            return std::monostate{};
        },
        [completion = std::move(completion)](const CodexDesktopIPCResult<std::monostate>& result) {
            completion(errorOf(result));
        });
}

// Posts the refusal instead of calling completion directly, so it arrives through the main queue
// like the outcome of a real attempt.
void refuse(MainQueue& queue, CodexDesktopIPCClient::Completion completion) {
    queue.post([completion = std::move(completion)] { completion(Error::unavailableDecision()); });
}

}  // namespace

void CodexDesktopIPCClient::respond(CodexDesktopIPCApproval approval, bool allow, Completion completion) {
    // Only approvals of the local host can be answered, and only with a decision they offer.
    // Failing this costs no connection.
    if (approval.hostID() != "local" || !(allow ? approval.canAllow() : approval.canDeny()))
        return refuse(*shared_->mainQueue, std::move(completion));
    answer(
        shared_, location(*this, *shared_),
        [approval, allow](CodexDesktopIPCSession& session) {
            CodexDesktopIPCApproval current = session.verifiedRequest(approval);
            // Tested again on the current request, because the choices may have changed since the
            // caller's copy was made. The throw ends up as the completion's error.
            if (!(allow ? current.canAllow() : current.canDeny())) throw Error::unavailableDecision();
            session.respond(current, allow);
        },
        std::move(completion));
}

void CodexDesktopIPCClient::respondForSession(CodexDesktopIPCApproval approval, Completion completion) {
    // Requires that the approval offers a decision for the session; canAllow is not consulted
    // here.
    if (approval.hostID() != "local" || !approval.sessionDecision())
        return refuse(*shared_->mainQueue, std::move(completion));
    answer(
        shared_, location(*this, *shared_),
        [approval](CodexDesktopIPCSession& session) { session.respondForSession(session.verifiedRequest(approval)); },
        std::move(completion));
}

void CodexDesktopIPCClient::respondQuestions(CodexDesktopIPCApproval approval,
                                             std::map<std::string, std::vector<std::string>> answers,
                                             Completion completion) {
    // The answers are tested against the caller's copy here and against the current request inside
    // the job, so answers that no longer fit are not sent.
    if (approval.hostID() != "local" || !approval.acceptsAnswers(answers))
        return refuse(*shared_->mainQueue, std::move(completion));
    answer(
        shared_, location(*this, *shared_),
        [approval, answers](CodexDesktopIPCSession& session) {
            CodexDesktopIPCApproval current = session.verifiedRequest(approval);
            if (!current.acceptsAnswers(answers)) throw Error::unavailableDecision();
            session.respondQuestions(current, answers);
        },
        std::move(completion));
}

void CodexDesktopIPCClient::respondAsyncQuestions(std::string threadID, CodexAnswerDraft draft,
                                                  ResultCompletion<CodexAsyncReplyReceipt> completion) {
    // A draft that yields no reply text is turned away without a connection. This completion takes
    // a result and not an optional error, so refuse cannot be used.
    if (!draft.asyncReplyText()) {
        shared_->mainQueue->post([completion] { completion(Error::unavailableDecision()); });
        return;
    }
    call<CodexAsyncReplyReceipt>(
        shared_, location(*this, *shared_),
        [threadID = std::move(threadID), draft = std::move(draft)](CodexDesktopIPCSession& session) {
            return session.respondAsyncQuestions(threadID, draft);
        },
        std::move(completion));
}

void CodexDesktopIPCClient::confirmsAsyncReply(CodexAsyncReplyReceipt receipt, CodexAnswerDraft draft,
                                               ResultCompletion<bool> completion) {
    // The bool is the answer itself: false is a completed check, whereas a failed session arrives
    // as an error.
    call<bool>(
        shared_, location(*this, *shared_),
        [receipt = std::move(receipt), draft = std::move(draft)](CodexDesktopIPCSession& session) {
            return session.confirmsAsyncReply(receipt, draft);
        },
        std::move(completion));
}

}  // namespace veviva
