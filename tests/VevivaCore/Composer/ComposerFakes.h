/*
 * Rig hands the composer a set of shared fakes and keeps its own pointers to them, so a test sets
 * a fake's public fields beforehand and reads the recorded calls afterwards. Background work waits
 * until settle() runs the executor and then drains the main queue, which brings the results back.
 * Each send takes the next entry of a scripted queue, and an empty queue gives a fixed default.
 * Deliveries and drafts are looked up by session.id(), while capabilities go by sessionID.
 */
#pragma once
// A recording monitor, scripted routes and a window for the conversation composer, on a
// manual main queue and executor, so that every step of a delivery is run by the test.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Desktop/Pointer.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Composer/ConversationComposer.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace composertest {

using namespace veviva;

inline const std::string codexThread = "019a0000-1111-7222-8333-444455556666";

// Title and folder are the same for each session made here, so two sessions differ only in
// provider, ID and status. No terminal process is set; a test that needs one builds its session
// itself.
inline CodingSession makeSession(CodingProvider provider, std::string id,
                                 CodingSessionStatus status = CodingSessionStatus::idle) {
    CodingSession s;
    s.provider = provider;
    s.sessionID = std::move(id);
    s.status = status;
    s.title = "修复登录";
    s.cwd = "/work/app";
    return s;
}

// Queries are answered from the public fields at the moment of the call, so a change a test makes
// counts from the next query on. Nothing reaches the composer unasked: only finishRefresh() and
// echo() call back into it.
class FakeMonitor final : public ComposerMonitor {
public:
    std::vector<CodingSession> list;
    std::set<std::string> approvals;         // row ids
    std::set<std::string> appServerThreads;  // thread ids
    std::filesystem::path codex = "/codex-home";
    std::filesystem::path claude = "/claude-home";
    bool hooks = true;
    std::optional<std::string> screenID;
    // Counts requests only. refresh() runs no observer, so a test can look at the state between
    // asking for a refresh and its end.
    int refreshes = 0;
    // What open() returns. The row ID is recorded either way, so a refused open shows up in opened
    // too.
    bool openResult = true;
    std::vector<std::string> opened;
    std::function<void(const std::string&, const std::string&)> promptHandler;
    std::vector<std::function<void()>> refreshObservers;

    std::vector<CodingSession> sessions() const override { return list; }
    bool hasPendingApproval(const std::string& rowID) const override { return approvals.count(rowID) > 0; }
    bool hasAppServerRequest(const std::string& threadID) const override { return appServerThreads.count(threadID) > 0; }
    std::filesystem::path codexHome() const override { return codex; }
    std::filesystem::path claudeHome() const override { return claude; }
    bool hooksEnabled() const override { return hooks; }
    std::optional<std::string> islandScreenID() const override { return screenID; }
    void refresh() override { ++refreshes; }
    bool open(const CodingSession& session) override {
        opened.push_back(session.id());
        return openResult;
    }
    void setPromptSubmittedHandler(std::function<void(const std::string&, const std::string&)> handler) override {
        promptHandler = std::move(handler);
    }
    // The returned Subscription is not tied to the stored callback, so observers stay in the list
    // as long as the fake lives. Don't call finishRefresh() once something an observer captured is
    // gone.
    Subscription observeRefresh(std::function<void()> refreshed) override {
        refreshObservers.push_back(std::move(refreshed));
        return Subscription();
    }
    // Runs the observers on the caller's thread in the order they registered. Set list and the
    // other fields first, since observers see what they hold now. An observer must not register
    // another one from here: growing the vector would invalidate the loop's iterators.
    void finishRefresh() {
        for (auto& observer : refreshObservers) observer();
    }
    // Calls the handler directly, not through the main queue, and does nothing while no handler is
    // set.
    void echo(const std::string& rowID, const std::string& prompt) {
        if (promptHandler) promptHandler(rowID, prompt);
    }
};

// Each send records its arguments before it picks a result. With two entries in codexResults, the
// first two calls take them in order and a third gets startedNewTurn. Nothing is locked, so sends
// must not overlap.
class FakeRoutes final : public ComposerRoutes {
public:
    std::map<std::string, ClaudeMessageCapability> capabilities;  // by session id
    std::set<std::string> heldTurns;
    std::deque<ComposerCodexResult> codexResults;
    // An entry may itself be nullopt, which the caller can't tell from the default of an empty
    // queue.
    std::deque<std::optional<std::string>> claudeResults;
    std::deque<ClaudeTerminalJump::Result> typingResults;

    struct CodexCall {
        std::filesystem::path home;
        std::string threadID;
        std::string text;
        CodexConversationSendMode mode;
    };
    std::vector<CodexCall> codexCalls;
    std::vector<std::string> claudeCalls;
    std::vector<std::string> typed;

    // A session without an entry is unavailable, so a test must add its sessionID before it can
    // expect a Claude route.
    ClaudeMessageCapability claudeCapability(const CodingSession& session) const override {
        auto found = capabilities.find(session.sessionID);
        return found == capabilities.end() ? ClaudeMessageCapability::unavailable : found->second;
    }
    // The home folder is ignored: a thread ID in heldTurns counts as running under any home.
    bool heldTurnRuns(const std::filesystem::path&, const std::string& threadID) const override {
        return heldTurns.count(threadID) > 0;
    }
    ComposerCodexResult sendCodex(const std::filesystem::path& home, const std::string& threadID, const std::string& text,
                                  CodexConversationSendMode mode) override {
        codexCalls.push_back({home, threadID, text, mode});
        // Copies the front entry, because pop_front() below destroys it. The second check for an
        // empty queue is needed since the default never was in it.
        auto result = codexResults.empty() ? ComposerCodexResult{CodexConversationDelivery::startedNewTurn, false, {}}
                                           : codexResults.front();
        if (!codexResults.empty()) codexResults.pop_front();
        return result;
    }
    std::optional<std::string> sendClaudeBackground(const std::filesystem::path&, const std::string& text,
                                                    const CodingSession&) override {
        claudeCalls.push_back(text);
        auto result = claudeResults.empty() ? std::nullopt : claudeResults.front();
        if (!claudeResults.empty()) claudeResults.pop_front();
        return result;
    }
    ClaudeTerminalJump::Result typeIntoTerminal(const std::string& text, const CodingSession&) override {
        typed.push_back(text);
        auto result = typingResults.empty() ? ClaudeTerminalJump::Result::matched("终端") : typingResults.front();
        if (!typingResults.empty()) typingResults.pop_front();
        return result;
    }
};

// The factory gives the window away as a unique_ptr, so what a test reads or sets lives in a
// shared State that outlasts it.
class FakeWindow final : public ComposerWindow {
public:
    struct State {
        double width = 688;
        double height = 548;
        // Empty until the first moveTo(), which tells a window never placed from one placed at 0,
        // 0.
        std::optional<desktop::Point> origin;
        bool visible = false;
        bool key = false;
        // When false, present() leaves the window visible but without key status.
        bool grantsKey = true;
        int presents = 0;
    };
    explicit FakeWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
    double width() const override { return state_->width; }
    double height() const override { return state_->height; }
    void moveTo(desktop::Point origin) override { state_->origin = origin; }
    void present() override {
        ++state_->presents;
        state_->visible = true;
        state_->key = state_->grantsKey;
    }
    // Clears both flags, so a hidden window never reports key. The origin and the count of
    // presents stay.
    void hide() override { state_->visible = state_->key = false; }
    bool isVisible() const override { return state_->visible; }
    bool isKey() const override { return state_->key; }

private:
    std::shared_ptr<State> state_;
};

class FixedPointer final : public desktop::PointerSource {
public:
    desktop::PointerSample value;
    desktop::PointerSample sample() const override { return value; }
};

// Members are destroyed in reverse order, so composer, declared last, goes while the fakes and
// maps its callbacks use still exist. Those callbacks capture this, so a Rig must stay where it
// was built.
struct Rig {
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    std::shared_ptr<FakeRoutes> routes = std::make_shared<FakeRoutes>();
    std::shared_ptr<desktop::SimulatedBeeper> beeper = std::make_shared<desktop::SimulatedBeeper>();
    std::shared_ptr<desktop::SimulatedClipboard> clipboard = std::make_shared<desktop::SimulatedClipboard>();
    std::shared_ptr<desktop::SimulatedScreens> screens = std::make_shared<desktop::SimulatedScreens>();
    std::shared_ptr<FixedPointer> pointer = std::make_shared<FixedPointer>();
    std::map<std::string, std::string> digests;  // by transcript path
    std::vector<std::string> attention;
    std::shared_ptr<FakeWindow::State> window = std::make_shared<FakeWindow::State>();
    std::unique_ptr<ConversationComposer> composer;

    Rig() {
        ConversationComposerServices services;
        services.mainQueue = queue;
        services.executor = executor;
        services.routes = routes;
        services.beeper = beeper;
        services.clipboard = clipboard;
        services.screens = screens;
        services.pointer = pointer;
        // Looks the path up at each call, so a test can change a digest between two reads. An
        // unknown path gives an empty string.
        services.readDigest = [this](const std::string& path) {
            auto found = digests.find(path);
            return found == digests.end() ? std::string() : found->second;
        };
        composer = std::make_unique<ConversationComposer>(
            monitor, [this](const CodingSession& s) { attention.push_back(s.id()); }, std::move(services));
        // Captures the State and not this; windows made later share it, so presents keeps counting
        // across them.
        composer->setWindowFactory([state = window](ConversationComposer&) { return std::make_unique<FakeWindow>(state); });
    }

    // Runs the background work and what it posts back.
    void settle() {
        // The executor goes first because its work posts results to the main queue. Background
        // work started during the drain waits for the next settle().
        executor->runAll();
        queue->drain();
    }
    // No entry reads as idle, so a session that was never sent to looks the same as one set back
    // to idle.
    ComposerDelivery state(const CodingSession& s) const {
        auto found = composer->delivery.current().find(s.id());
        return found == composer->delivery.current().end() ? ComposerDelivery::idle() : found->second;
    }
    std::string draft(const CodingSession& s) const {
        auto found = composer->drafts.current().find(s.id());
        return found == composer->drafts.current().end() ? std::string() : found->second;
    }
    // Opens the composer on the session with a draft.
    void open(const CodingSession& s, const std::string& text = {}) {
        // Whatever show() posted runs before the draft is set. An empty text makes no setDraft()
        // call at all.
        composer->show(s);
        queue->drain();
        if (!text.empty()) composer->setDraft(text);
    }
};

}  // namespace composertest
