/*
 * These test doubles stand in for the services the monitor talks to: some record what they are
 * told, others give back answers the test set up beforehand. A test fills a double's public
 * fields, lets the monitor run, then reads the recordings. The hook, log and IPC fakes can be
 * scripted to throw, and lock their own mutex during a call. They are reached through thin
 * forwarding wrappers, which share the fake by shared pointer, so the test still holds it after
 * the monitor has taken or destroyed the wrapper.
 */
#pragma once
// Recording neighbours for the monitor's request rows, meters, hooks and navigation.
#include "VevivaCore/Monitor/MonitorServices.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace monitortest {

using namespace veviva;

// The defaulted equality compares the four fields, so a test can match a whole list of pushes at
// once. A missing session title does not equal an empty one.
struct Pushed {
    PushKind kind;
    std::string title;
    std::string detail;
    std::optional<std::string> sessionTitle;
    bool operator==(const Pushed&) const = default;
};

class RecordingPush final : public PushService {
public:
    std::vector<Pushed> pushes;
    void notify(PushKind kind, const std::string& title, const std::string& detail,
                const std::optional<std::string>& sessionTitle) override {
        pushes.push_back({kind, title, detail, sessionTitle});
    }
};

class RecordingInterfaceSounds final : public InterfaceSoundPlayer {
public:
    std::vector<AlertSound::Interface> played;
    void play(AlertSound::Interface sound) override { played.push_back(sound); }
};

// The hook trust reader and writer, answering what the test queued (or throwing its text).
class FakeHookTrust final : public CodexHookStatusReading, public CodexHookTrustWriting {
public:
    struct Answer {
        std::optional<CodexHookRuntimeStatus> status;  // nothing: throw `failure`
        std::string failure;
    };
    // Held inside `read` and `trust` only. A test that touches the queues or recordings while
    // another thread may be calling has to lock it too.
    std::mutex mutex;
    std::deque<Answer> reads;
    std::deque<std::optional<std::string>> trusts;  // nothing: success
    std::vector<std::filesystem::path> readHomes;
    std::vector<std::optional<std::string>> trustCommands;

    CodexHookRuntimeStatus read(const std::filesystem::path& home) override {
        std::lock_guard lock(mutex);
        readHomes.push_back(home);
        // An empty queue means a default status, not a failure. Answers are used up: with one
        // queued, the first read gets it and the second gets the default.
        Answer answer = reads.empty() ? Answer{CodexHookRuntimeStatus{}, {}} : reads.front();
        if (!reads.empty()) reads.pop_front();
        // The answer has already left the queue, so a scripted failure hits one read and the next
        // moves on.
        if (!answer.status) throw std::runtime_error(answer.failure);
        return *answer.status;
    }
    // The home is ignored and not recorded; only the command filter is, with nothing kept as
    // nothing.
    int trust(const std::filesystem::path&, const std::optional<std::string>& onlyCommand) override {
        std::lock_guard lock(mutex);
        trustCommands.push_back(onlyCommand);
        // Copied out before the pop, which destroys the queued element. An empty queue counts as
        // success.
        auto failure = trusts.empty() ? std::nullopt : trusts.front();
        if (!trusts.empty()) trusts.pop_front();
        if (failure) throw std::runtime_error(*failure);
        return 1;
    }
};

// The model owns what its factories make: these hand the calls on to the test's object.
class ForwardingStatusReader final : public CodexHookStatusReading {
public:
    explicit ForwardingStatusReader(std::shared_ptr<FakeHookTrust> fake) : fake_(std::move(fake)) {}
    CodexHookRuntimeStatus read(const std::filesystem::path& home) override { return fake_->read(home); }

private:
    std::shared_ptr<FakeHookTrust> fake_;
};
class ForwardingTrustWriter final : public CodexHookTrustWriting {
public:
    explicit ForwardingTrustWriter(std::shared_ptr<FakeHookTrust> fake) : fake_(std::move(fake)) {}
    int trust(const std::filesystem::path& home, const std::optional<std::string>& only) override {
        return fake_->trust(home, only);
    }

private:
    std::shared_ptr<FakeHookTrust> fake_;
};

class FakeDesktopApp final : public DesktopAppLocator {
public:
    bool available = true;
    std::set<std::int32_t> processIDs{4242};
    bool isAvailable() const override { return available; }
    std::set<std::int32_t> runningProcessIDs() const override { return processIDs; }
};

class FakeDesktopLogs final : public DesktopApprovalLogReader {
public:
    std::mutex mutex;
    std::vector<DesktopApprovalRecord> logged;
    // Stays set after throwing, so reads keep failing until the test clears it, unlike
    // `decisionFailure` in the IPC fake.
    std::optional<std::string> failure;
    int reads = 0;
    std::vector<DesktopApprovalRecord> readPendingRequests(Date, const std::optional<std::set<std::int32_t>>& ids) override {
        std::lock_guard lock(mutex);
        // Counted before either throw, so failed reads are included.
        ++reads;
        // Checked before the scripted failure, and thrown as a different type, so passing process
        // IDs is not mistaken for an ordinary read error.
        if (ids) throw std::logic_error("the monitor lets the reader find the app itself");
        if (failure) throw std::runtime_error(*failure);
        return logged;
    }
};

class FakeDesktopIPC final : public DesktopIPCConnection {
public:
    std::mutex mutex;
    // Each snapshot call gets the next answer (the last one repeats); nothing: the socket fails.
    std::deque<std::optional<DesktopIPCSnapshot>> snapshots;
    std::vector<std::vector<std::string>> asked;
    std::vector<std::string> sent;
    // Thrown by the next decision, when set.
    std::optional<DesktopIPCError> decisionFailure;

    DesktopIPCSnapshot snapshot(const std::vector<std::string>& threadIDs) override {
        std::lock_guard lock(mutex);
        asked.push_back(threadIDs);
        // With A and B queued, the calls get A, B, B and so on, since the last entry is never
        // popped. An empty queue fails like a queued nothing, and a nothing left last makes later
        // calls fail until the test changes the queue.
        std::optional<DesktopIPCSnapshot> answer = snapshots.empty() ? std::nullopt : snapshots.front();
        if (snapshots.size() > 1) snapshots.pop_front();
        if (!answer) throw DesktopIPCError("Codex 桌面连接不可用，请在原客户端处理。");
        // Only the asked threads are answered for.
        DesktopIPCSnapshot scoped;
        std::set<std::string> wanted(threadIDs.begin(), threadIDs.end());
        // With requests queued for t1 and t2 and only t1 asked, t1's alone comes back. Just the
        // approvals and authoritative threads are carried over; anything else in the snapshot
        // keeps its default.
        for (const auto& request : answer->approvals)
            if (wanted.count(request.threadID)) scoped.approvals.push_back(request);
        for (const auto& id : answer->authoritativeThreadIDs)
            if (wanted.count(id)) scoped.authoritativeThreadIDs.insert(id);
        return scoped;
    }
    void respond(const DesktopIPCRequest& request, bool allow) override {
        decide((allow ? "allow " : "deny ") + request.identity);
    }
    void respondForSession(const DesktopIPCRequest& request) override {
        // Without a session decision the entry still ends in a space, which an expected string
        // must include.
        decide("session " + request.identity + " " + request.sessionDecision.value_or(""));
    }
    void respondQuestions(const DesktopIPCRequest& request, const QuestionAnswers& answers) override {
        // Two values a and b for question q on request r give "answers r q=a q=b". A question with
        // no values adds nothing.
        std::string text = "answers " + request.identity;
        for (const auto& [id, values] : answers)
            for (const auto& value : values) text += " " + id + "=" + value;
        decide(text);
    }

private:
    // Shared end of the three kinds of decision. It takes the lock itself, so callers must not
    // hold it: the mutex is not recursive.
    void decide(const std::string& what) {
        std::lock_guard lock(mutex);
        // Recorded before the possible throw, so a decision that fails still shows up in `sent`.
        sent.push_back(what);
        if (decisionFailure) {
            // Copied first because the reset destroys the stored error. Clearing it before the
            // throw makes the failure happen once, so a retry succeeds.
            auto failure = *decisionFailure;
            decisionFailure.reset();
            throw failure;
        }
    }
};

class ForwardingLogs final : public DesktopApprovalLogReader {
public:
    explicit ForwardingLogs(std::shared_ptr<FakeDesktopLogs> fake) : fake_(std::move(fake)) {}
    std::vector<DesktopApprovalRecord> readPendingRequests(Date now,
                                                           const std::optional<std::set<std::int32_t>>& ids) override {
        // The IDs go through untouched, so the fake's check on them still applies.
        return fake_->readPendingRequests(now, ids);
    }

private:
    std::shared_ptr<FakeDesktopLogs> fake_;
};
class ForwardingIPC final : public DesktopIPCConnection {
public:
    explicit ForwardingIPC(std::shared_ptr<FakeDesktopIPC> fake) : fake_(std::move(fake)) {}
    DesktopIPCSnapshot snapshot(const std::vector<std::string>& ids) override { return fake_->snapshot(ids); }
    void respond(const DesktopIPCRequest& r, bool allow) override { fake_->respond(r, allow); }
    void respondForSession(const DesktopIPCRequest& r) override { fake_->respondForSession(r); }
    void respondQuestions(const DesktopIPCRequest& r, const QuestionAnswers& a) override { fake_->respondQuestions(r, a); }

private:
    std::shared_ptr<FakeDesktopIPC> fake_;
};

}  // namespace monitortest
