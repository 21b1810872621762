/*
 * Runs the Codex answer operations as blocking calls and turns client errors into returned
 * failures. A desktop reply's full receipt is remembered under the mutex, and
 * desktopReplyConfirmed finds it again by thread and turn, so confirmation has to follow the reply
 * on the same object. The panel dismissal expects a main queue and an executor; it gets a queue
 * that the waiting thread drains itself and an executor that works in place, until an outcome
 * arrives or the limit passes.
 */
#include "VevivaCore/Island/SystemCodexAnswerClients.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/CodexAppServer/CodexDaemonClient.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCClient.h"
#include "VevivaCore/CodexDesktop/CodexQuestionPanelSync.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace veviva {

namespace fs = std::filesystem;
using Error = CodexDesktopIPCError;

namespace {

// The flag is true only for submissionUnconfirmed; other kinds differ only in their text.
CodexAnswerClients::Failure failure(const Error& error) {
    return {error.kind() == Error::Kind::submissionUnconfirmed, error.what()};
}

// The panel job's steps, run on the thread that waits for its outcome: its timed waits and
// its completion come here instead of the application's main thread, which may be busy or
// already gone when a worker waits.
class CallerLoop final : public MainQueue {
public:
    using Moment = std::chrono::steady_clock::time_point;

    // A multimap keeps equal keys in insertion order, so posts made one after another also run in
    // that order.
    void post(std::function<void()> work) override { postAfter(0, std::move(work)); }
    void postAfter(double seconds, std::function<void()> work) override {
        // A negative delay counts as 0, so such work is due at once and not ahead of work posted
        // earlier.
        const auto due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                std::chrono::duration<double>(std::max(0.0, seconds)));
        std::lock_guard lock(mutex_);
        work_.emplace(due, std::move(work));
        // A waiting runUntil has to wake and work out its deadline again, since the new work may
        // be due before the one it sleeps towards.
        changed_.notify_all();
    }

    // Runs due work in order until `done` holds or `limit` passes; whether it held.
    bool runUntil(const std::function<bool()>& done, Moment limit) {
        for (;;) {
            // Tested before the limit, so an outcome set by the last step counts even if the limit
            // passed while that step ran.
            if (done()) return true;
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                const auto now = std::chrono::steady_clock::now();
                // Due work goes before the limit check: a limit of now still runs everything
                // already due, then returns without sleeping.
                if (!work_.empty() && work_.begin()->first <= now) {
                    // Taken out under the lock but called after it is released, because a step may
                    // post more work and the mutex is not recursive.
                    next = std::move(work_.begin()->second);
                    work_.erase(work_.begin());
                } else if (now >= limit) {
                    return false;
                } else {
                    const auto until = work_.empty() ? limit : std::min(limit, work_.begin()->first);
                    // The reason for waking does not matter: the loop starts over and looks at
                    // done, the queue and the time afresh.
                    changed_.wait_until(lock, until);
                    continue;
                }
            }
            try {
                next();
            } catch (...) {
                // A step that throws does not end the loop; the outcome must then come from
                // another step, or the limit ends the wait.
                Log::error("codex-answer", "a step of the question panel's dismissal failed");
            }
        }
    }

    // Drops what is left: the job's steps hold the job, which holds this queue.
    void clear() {
        // Declared outside the lock's scope so the dropped steps are destroyed after the mutex is
        // released; their destructors may run arbitrary code, posting included.
        std::multimap<Moment, std::function<void()>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(work_);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Moment, std::function<void()>> work_;
};

// The tree is read on the waiting thread itself: it is already off the main thread, and a
// pool it waited on could be the one it occupies.
class CallerExecutor final : public BackgroundExecutor {
public:
    // Returns only when the work is done, so a long reading delays the loop's next look at its
    // limit.
    void run(std::function<void()> work) override { work(); }
};

}  // namespace

SystemCodexAnswerClients::SystemCodexAnswerClients() : SystemCodexAnswerClients(Options{}) {}

SystemCodexAnswerClients::SystemCodexAnswerClients(Options options) : options_(std::move(options)) {}

fs::path SystemCodexAnswerClients::desktopSocket() const {
    return options_.desktopSocketURL ? *options_.desktopSocketURL : CodexDesktopIPCClient::defaultSocketURL();
}

std::optional<fs::path> SystemCodexAnswerClients::desktopFallback() const {
    // A configured socket is used alone; the legacy path is a fallback for the default one only.
    if (options_.desktopSocketURL) return std::nullopt;
    return CodexDesktopIPCClient::legacySocketURL();
}

// ---- The control socket ----

bool SystemCodexAnswerClients::controlSocketAvailable(const fs::path& codexHome) const {
    return CodexDaemonClient(codexHome, std::nullopt, 15).isAvailable();
}

CodexAnswerClients::Delivery SystemCodexAnswerClients::replyThroughControlSocket(const fs::path& codexHome,
                                                                                 const std::string& threadID,
                                                                                 const CodexAnswerDraft& draft,
                                                                                 double timeoutSeconds) {
    const CodexDaemonClient client(codexHome, std::nullopt, timeoutSeconds, options_.controlSocket);
    try {
        const auto receipt = client.respondAsyncQuestionsNow(threadID, draft);
        return Receipt{receipt.threadID, receipt.turnID, receipt.confirmed};
    } catch (const Error& error) {
        return failure(error);
    } catch (const std::exception&) {
        // Only a message that is not JSON gets here (a steer that had started is already
        // unconfirmed); the library's text may quote the message, so it is not shown.
        Log::error("codex-answer", "control socket: a message was not valid JSON");
        return failure(Error::incompatibleProtocol());
    }
}

// ---- The desktop app ----

CodexAnswerClients::Delivery SystemCodexAnswerClients::replyThroughDesktop(const std::string& threadID,
                                                                           const CodexAnswerDraft& draft,
                                                                           double timeoutSeconds) {
    // A draft that yields no reply text is refused before a session is opened, so nothing is sent
    // for it.
    if (!draft.asyncReplyText()) return failure(Error::unavailableDecision());
    CodexAsyncReplyReceipt receipt;
    try {
        CodexDesktopIPCSession session(desktopSocket(), CodexDesktopIPCClient::clampedTimeout(timeoutSeconds),
                                       desktopFallback(), options_.desktopSession);
        receipt = session.respondAsyncQuestions(threadID, draft);
    } catch (const Error& error) {
        return failure(error);
    } catch (...) {
        return failure(Error::endpointUnavailable());
    }
    {
        // Reached only after a successful reply. The lock covers the list alone, not the blocking
        // exchange before it.
        std::lock_guard lock(mutex_);
        // With 64 receipts kept, the 65th pushes out the oldest, and a later confirmation of that
        // one answers false.
        owners_.push_back(receipt);
        while (owners_.size() > ownerLimit) owners_.pop_front();
    }
    // Reported as unconfirmed even on success; desktopReplyConfirmed settles that in a separate
    // session.
    return Receipt{receipt.threadID, receipt.turnID, false};
}

bool SystemCodexAnswerClients::desktopReplyConfirmed(const Receipt& receipt, const CodexAnswerDraft& draft,
                                                     double timeoutSeconds) {
    std::optional<CodexAsyncReplyReceipt> delivered;
    {
        std::lock_guard lock(mutex_);
        // Searched from the newest, so if a thread and turn were recorded twice the latest owner
        // is used.
        for (auto it = owners_.rbegin(); it != owners_.rend(); ++it)
            if (it->threadID == receipt.threadID && it->turnID == receipt.turnID) {
                // Copied, so the mutex is free during the socket exchange and another reply may
                // drop the entry meanwhile.
                delivered = *it;
                break;
            }
    }
    // A receipt this object did not deliver has no owner to check against.
    if (!delivered) return false;
    try {
        CodexDesktopIPCSession session(desktopSocket(), CodexDesktopIPCClient::clampedTimeout(timeoutSeconds),
                                       desktopFallback(), options_.desktopSession);
        return session.confirmsAsyncReply(*delivered, draft);
    } catch (...) {
        // A failed check and a reply not confirmed look the same to the caller: both are false.
        return false;
    }
}

CodexAnswerClients::PanelOutcome SystemCodexAnswerClients::dismissAnsweredPanel(const std::string& threadID,
                                                                                const CodexAnswerDraft& draft) {
    auto loop = std::make_shared<CallerLoop>();
    std::optional<CodexQuestionPanelSync::Outcome> outcome;
    CodexQuestionPanelSync::Services services{.tree = options_.tree,
                                              .locator = options_.locator,
                                              .executor = std::make_shared<CallerExecutor>(),
                                              .mainQueue = loop,
                                              .clock = options_.clock};
    // The completion comes back through the loop on this thread, so it can write the local by
    // reference without a lock.
    auto cancellation = CodexQuestionPanelSync::dismissAnsweredPanel(
        threadID, draft, std::move(services),
        [&outcome](CodexQuestionPanelSync::Outcome result) { outcome = std::move(result); });
    // Measured on the steady clock and not on options_.clock, so a substituted clock does not
    // change how long the caller is held.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                              std::chrono::duration<double>(options_.panelLimit));
    const bool ended = loop->runUntil([&] { return outcome.has_value(); }, limit);
    if (!ended) {
        // Cancel first, then drain with a limit of now: steps already due get their chance to
        // report, but nothing more is waited for.
        cancellation->cancel();
        // A step already under way may still finish it.
        loop->runUntil([&] { return outcome.has_value(); }, std::chrono::steady_clock::now());
    }
    loop->clear();
    // Still no outcome after the drain counts as cancelled.
    if (!outcome) return {false, CodexQuestionPanelSync::reasons::cancelled};
    if (outcome->kind == CodexQuestionPanelSync::Outcome::Kind::closed) return {true, {}};
    return {false, outcome->reason};
}

}  // namespace veviva
