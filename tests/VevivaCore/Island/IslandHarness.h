/*
 * Lets a test run the island controller step by step on one thread. A test sets fields on the
 * fakes, builds the island through Rig, then triggers something and drains the queue, runs the
 * executor or advances the clock to let the consequences happen. Calls the island makes to its
 * neighbours end up in plain vectors and counters that the test compares. The fakes are held by
 * shared pointers that both the rig and the controller use, so most settings can change while the
 * island is alive, but values copied by dependencies() must be set before make().
 */
#pragma once
// The island controller on fakes: a manual clock, main queue and executor, the simulated
// desktop (screen, full screen, pointer, panel, chords), a monitor that records every
// decision, and recording neighbours.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Desktop/FullScreen.h"
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Desktop/PanelWindow.h"
#include "Platform/Desktop/Pointer.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SystemServices.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Island/CodexIslandController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace islandtest {

using namespace veviva;
using namespace std::chrono_literals;
using Kind = CodexAppServerPendingRequest::Kind;

// Turns seconds after the clock's epoch into a Date; fractions finer than the clock's tick are cut
// off.
inline Date at(double seconds) {
    return Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// Stands in for the monitor with settings a test writes directly and logs it reads back. Writing a
// field notifies nobody: call changed(), or publish() on the rig, to make the island look again.
// Decisions are only recorded, so a request stays pending until the test removes it from its map.
class FakeMonitor final : public IslandMonitor {
public:
    // ---- What a test sets ----
    bool enabled = true;
    bool autoExpand = true;
    bool suppression = true;
    bool shortcuts = true;
    AttentionShortcutModifier modifier = AttentionShortcutModifier::control;
    std::optional<HotKey> switcher;
    std::string screenID;
    IslandLayoutSettings layout;
    bool previews = true;
    std::filesystem::path home = "/nonexistent/.codex";
    bool remote = false;
    bool observesRegistry = false;
    std::vector<CodingSession> list;
    std::optional<std::vector<CodingSession>> ordered;  // default: the list's order
    int blocked = 0;
    std::map<std::string, std::int32_t> hookPIDs;
    // Keyed by row, as are the server, desktop and question maps below. Server and desktop
    // requests also need their row in the matching order vector, because the lookups by session
    // walk that vector.
    std::map<std::string, IslandHookRequest> approvals;
    std::map<std::string, IslandAppServerRequest> server;
    std::vector<std::string> serverOrder;
    std::map<std::string, IslandDesktopApproval> desktop;
    std::vector<std::string> desktopOrder;
    std::map<std::string, IslandDesktopQuestion> desktopQuestions;
    // Empty by default, so a desktop approval offers no action until the test adds its row to the
    // set for that action.
    std::set<std::string> desktopCanAllow, desktopCanDeny, desktopCanAlways, desktopCanEdit;
    bool openSucceeds = true;
    std::map<std::string, std::string> summaries, icons;
    std::map<std::string, std::vector<std::filesystem::path>> producedFiles;
    bool speaking = false;

    // ---- What the island did ----
    std::vector<std::string> calls;
    std::vector<CodingSession> opened;
    std::vector<std::string> notices;
    std::vector<std::vector<IslandDisplayOption>> displaysSet;
    std::vector<bool> presentation;
    int reminders = 0;
    int refreshes = 0;
    std::vector<std::string> marked;
    std::function<void()> approvalsChanged, willPrompt;

    // The monitor published a change of one of the observed fields.
    void changed() { revision_.set(revision_.current() + 1); }
    // Lets a test see whether the island has subscribed and whether it has let go.
    std::size_t observers() const { return revision_.observerCount(); }

    Subscription observeAttention(std::function<void()> changed) override {
        // The revision number carries no meaning for observers, so it is dropped and they are told
        // only that something changed.
        return revision_.changes([changed](int) { changed(); });
    }
    // Kept rather than called, so that a test can fire the handler at the moment it chooses.
    void setApprovalsChangedHandler(std::function<void()> handler) override { approvalsChanged = std::move(handler); }
    void setWillPromptHandler(std::function<void()> handler) override { willPrompt = std::move(handler); }

    bool islandEnabled() const override { return enabled; }
    bool autoExpandOnAttention() const override { return autoExpand; }
    bool smartSuppression() const override { return suppression; }
    bool attentionShortcutsEnabled() const override { return shortcuts; }
    AttentionShortcutModifier attentionShortcutModifier() const override { return modifier; }
    std::optional<HotKey> switcherHotKey() const override { return switcher; }
    std::string islandScreenID() const override { return screenID; }
    IslandLayoutSettings layoutSettings() const override { return layout; }
    bool showPreviews() const override { return previews; }
    std::filesystem::path codexHome() const override { return home; }
    bool remoteEnabled() const override { return remote; }
    void setDisplays(std::vector<IslandDisplayOption> displays) override { displaysSet.push_back(std::move(displays)); }
    bool observesAppServerRequests() const override { return observesRegistry; }
    void setAppServerPresentationEnabled(bool enabled) override { presentation.push_back(enabled); }

    const std::vector<CodingSession>& sessions() const override { return list; }
    std::vector<CodingSession> orderedSessions() const override {
        // Counted even though the method is const, hence the mutable counter; its growth shows how
        // many syncs ran.
        ++orderedReads;
        return ordered ? *ordered : list;
    }
    mutable int orderedReads = 0;  // every sync reads the order once
    int blockedCount() const override { return blocked; }
    std::optional<std::int32_t> hookAgentPID(const std::string& row) const override {
        if (auto it = hookPIDs.find(row); it != hookPIDs.end()) return it->second;
        return std::nullopt;
    }

    std::vector<std::string> pendingApprovalRowIDs() const override {
        std::vector<std::string> rows;
        // Rows come out sorted by key, because the map is ordered, and not in the order the test
        // added them.
        for (const auto& [row, _] : approvals) rows.push_back(row);
        return rows;
    }
    std::optional<IslandHookRequest> pendingApproval(const std::string& row) const override { return find(approvals, row); }
    std::optional<IslandAppServerRequest> pendingAppServerRequest(const std::string& row) const override {
        return find(server, row);
    }
    std::optional<IslandDesktopApproval> pendingDesktopApproval(const std::string& row) const override {
        return find(desktop, row);
    }
    std::optional<IslandDesktopQuestion> desktopQuestion(const std::string& row) const override {
        return find(desktopQuestions, row);
    }
    std::vector<std::string> appServerRequestOrder() const override { return serverOrder; }
    std::vector<std::string> desktopApprovalOrder() const override { return desktopOrder; }
    std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const override {
        // Returns the first row in serverOrder whose request belongs to the session. A row listed
        // there but gone from the map is skipped, so a test may remove a request without tidying
        // the order.
        for (const auto& row : serverOrder)
            if (auto it = server.find(row); it != server.end() && it->second.request.threadID == sessionID) return row;
        return std::nullopt;
    }
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const override {
        // An app-server request for the same thread takes precedence: no desktop row is reported
        // while one exists, whatever its kind.
        if (approvals.count(sessionID) || hasAppServerRequest(sessionID, std::nullopt)) return std::nullopt;
        for (const auto& row : desktopOrder)
            if (auto it = desktop.find(row); it != desktop.end() && it->second.threadID == sessionID) return row;
        return std::nullopt;
    }
    bool hasAppServerRequest(const std::string& threadID, std::optional<Kind> kind) const override {
        // Walks the map itself, so unlike the lookup by session it also finds requests missing
        // from serverOrder. An empty kind matches every kind.
        for (const auto& [_, entry] : server)
            if (entry.request.threadID == threadID && (!kind || entry.request.kind == *kind)) return true;
        return false;
    }
    bool canAllowDesktopApproval(const std::string& row) const override { return desktopCanAllow.count(row) > 0; }
    bool canDenyDesktopApproval(const std::string& row) const override { return desktopCanDeny.count(row) > 0; }
    bool canAllowDesktopApprovalForSession(const std::string& row) const override { return desktopCanAlways.count(row) > 0; }
    bool canEditDesktopQuestions(const std::string& row) const override { return desktopCanEdit.count(row) > 0; }

    void decide(const std::string& row, const std::string& id, AgentHookAdapter::ApprovalDecision decision) override {
        // Indexed by the enum's numeric value, so the names must stay in the order of
        // ApprovalDecision. A new enumerator without a name here would read past the end of the
        // array.
        static const char* names[] = {"allowOnce", "deny", "alwaysAllow", "bypass"};
        calls.push_back("decide " + row + " " + id + " " + names[static_cast<int>(decision)]);
    }
    void answer(const std::string& row, const std::string& id, const IslandQuestion& question,
                const std::string& option) override {
        calls.push_back("answer " + row + " " + id + " " + question.text + " " + option);
    }
    void submitAnswers(const std::string& row, const std::string& id) override {
        calls.push_back("submitAnswers " + row + " " + id);
    }
    void decidePlan(const std::string& row, const std::string& id, const AgentHookAdapter::PlanDecision& d) override {
        // "revise" stands for every decision that is not an approval; an approval is logged by the
        // raw name of its mode instead.
        std::string what = "revise";
        if (auto* approve = std::get_if<AgentHookAdapter::PlanDecision::Approve>(&d.value))
            what = std::string(AgentHookAdapter::rawValue(approve->mode));
        calls.push_back("decidePlan " + row + " " + id + " " + what);
    }
    void decideAppServerRequest(const std::string& row, const std::string& id, bool allow) override {
        calls.push_back("decideAppServerRequest " + row + " " + id + (allow ? " allow" : " deny"));
    }
    void selectAppServerOption(const std::string& row, const std::string& id, const std::string& questionID,
                               const std::string& label) override {
        calls.push_back("selectAppServerOption " + row + " " + id + " " + questionID + " " + label);
    }
    void submitAppServerAnswers(const std::string& row, const std::string& id) override {
        calls.push_back("submitAppServerAnswers " + row + " " + id);
    }
    void decideDesktopApproval(const std::string& row, const std::string& identity, bool allow) override {
        calls.push_back("decideDesktopApproval " + row + " " + identity + (allow ? " allow" : " deny"));
    }
    void decideDesktopApprovalForSession(const std::string& row, const std::string& identity) override {
        calls.push_back("decideDesktopApprovalForSession " + row + " " + identity);
    }
    void selectDesktopQuestionOption(const std::string& row, const std::string& identity, const std::string& questionID,
                                     const std::string& label) override {
        calls.push_back("selectDesktopQuestionOption " + row + " " + identity + " " + questionID + " " + label);
    }
    void submitDesktopQuestionAnswers(const std::string& row, const std::string& identity) override {
        calls.push_back("submitDesktopQuestionAnswers " + row + " " + identity);
    }

    bool open(const CodingSession& session) override {
        // The attempt is recorded before the result is given, so a failed opening also shows up in
        // opened and calls.
        opened.push_back(session);
        calls.push_back("open " + session.id());
        return openSucceeds;
    }
    void remindAttention() override { ++reminders; }
    void markRead(const CodingSession& session) override { marked.push_back(session.id()); }
    void refresh() override { ++refreshes; }
    // Only the text is kept; the session that the notice refers to is not recorded.
    void notice(const std::string& text, const std::optional<CodingSession>&) override { notices.push_back(text); }
    std::optional<std::string> summary(const std::string& id) const override { return find(summaries, id); }
    std::optional<std::string> summaryIcon(const std::string& id) const override { return find(icons, id); }
    std::vector<std::filesystem::path> artifacts(const std::string& id) const override {
        // An id with no entry gives an empty list rather than an error.
        return find(producedFiles, id).value_or(std::vector<std::filesystem::path>{});
    }
    bool voiceSpeaking() const override { return speaking; }

private:
    // Shared by the lookups above. It returns a copy, so what the island received stays intact
    // when a test later edits or erases the entry.
    template <class Map>
    static std::optional<typename Map::mapped_type> find(const Map& map, const std::string& key) {
        if (auto it = map.find(key); it != map.end()) return it->second;
        return std::nullopt;
    }
    // Holds a counter instead of data: changed() adds one, so each announcement carries a value
    // different from the last.
    Published<int> revision_{0};
};

class RecordingSounds final : public IslandSoundPlayer {
public:
    void play(IslandInterfaceSound sound) override { played.push_back(sound); }
    int count(IslandInterfaceSound sound) const { return static_cast<int>(std::count(played.begin(), played.end(), sound)); }
    std::vector<IslandInterfaceSound> played;
};

// Checks wait until the test answers them.
class ScriptedTerminalFocus final : public AgentTerminalFocus {
public:
    void check(std::int32_t pid, std::function<void(bool)> answer) override { pending.push_back({pid, std::move(answer)}); }
    // Answers the oldest check first and needs at least one pending, since front() on an empty
    // deque is undefined. The entry is taken out before its callback runs, so a callback that
    // starts another check adds to a queue already in order.
    void answerNext(bool inFront) {
        auto next = std::move(pending.front());
        pending.pop_front();
        next.second(inFront);
    }
    std::deque<std::pair<std::int32_t, std::function<void(bool)>>> pending;
};

class FakeComposer final : public IslandComposer {
public:
    void show(const CodingSession& session) override {
        shown.push_back(session.id());
        // Visibility is reported inside the call, with no trip through the queue. The check covers
        // use before a handler is installed.
        if (handler) handler(true);
    }
    void close() override {
        ++closes;
        if (handler) handler(false);
    }
    // Only sets the flag; unlike close() it neither counts nor reports the composer as hidden.
    void stop() override { stopped = true; }
    void setVisibilityHandler(std::function<void(bool)> h) override { handler = std::move(h); }
    std::vector<std::string> shown;
    int closes = 0;
    bool stopped = false;
    std::function<void(bool)> handler;
    // The callback the island supplied when it asked for a composer; a test calls it to act as the
    // composer asking for a session's card.
    std::function<void(const CodingSession&)> showAttention;
};

// Each route answers what the test scripted; every call is recorded with its thread id.
class ScriptedCodexClients final : public CodexAnswerClients {
public:
    // Closed by default, so a command-line session cannot be answered directly unless the test
    // opens it.
    bool socket = false;
    std::deque<Delivery> controlReplies, desktopReplies;
    std::deque<bool> confirmations;
    PanelOutcome panel{true, {}};
    std::vector<std::string> calls;

    bool controlSocketAvailable(const std::filesystem::path&) const override { return socket; }
    Delivery replyThroughControlSocket(const std::filesystem::path&, const std::string& thread, const CodexAnswerDraft&,
                                       double timeout) override {
        // The timeout is cut to whole seconds in the log: 15.0 becomes "15", and a fraction would
        // be lost.
        calls.push_back("control " + thread + " " + std::to_string(static_cast<int>(timeout)));
        return next(controlReplies);
    }
    Delivery replyThroughDesktop(const std::string& thread, const CodexAnswerDraft&, double timeout) override {
        calls.push_back("desktop " + thread + " " + std::to_string(static_cast<int>(timeout)));
        return next(desktopReplies);
    }
    bool desktopReplyConfirmed(const Receipt& receipt, const CodexAnswerDraft&, double timeout) override {
        calls.push_back("confirm " + receipt.turnID + " " + std::to_string(static_cast<int>(timeout)));
        // Running out of scripted values means not confirmed. The call has been logged by then, so
        // tests can count checks without scripting each one.
        if (confirmations.empty()) return false;
        const bool value = confirmations.front();
        confirmations.pop_front();
        return value;
    }
    PanelOutcome dismissAnsweredPanel(const std::string& thread, const CodexAnswerDraft&) override {
        calls.push_back("dismiss " + thread);
        return panel;
    }

private:
    static Delivery next(std::deque<Delivery>& queue) {
        // A reply nobody scripted becomes a definite failure, so a forgotten script shows up as a
        // failed submission with this text instead of a crash.
        if (queue.empty()) return Failure{false, "no reply scripted"};
        // Copied before pop_front(), which destroys the element that front() refers to.
        Delivery value = queue.front();
        queue.pop_front();
        return value;
    }
};

class FakeDigests final : public SessionDigestReader {
public:
    std::optional<std::string> message;
    mutable std::vector<std::pair<std::string, std::size_t>> reads;
    std::optional<std::string> lastAssistantMessage(const std::filesystem::path& path, std::size_t maxBytes) const override {
        // The path and size limit are only recorded: the same message comes back for every path,
        // and it is not cut to maxBytes.
        reads.push_back({path.string(), maxBytes});
        return message;
    }
};

// Sessions and requests for the tests.
inline CodingSession session(std::string id, CodingSessionStatus status = CodingSessionStatus::running,
                             CodingProvider provider = CodingProvider::claude) {
    CodingSession s;
    s.sessionID = std::move(id);
    s.provider = provider;
    s.status = status;
    // Built from the stored id, because the parameter has already been moved from.
    s.title = "task " + s.sessionID;
    s.preview = "preview of " + s.sessionID;
    return s;
}

inline AgentHookPermissionRequest bashRequest(bool suggestions = false) {
    AgentHookPermissionRequest r;
    r.provider = CodingProvider::claude;
    r.tool = "Bash";
    r.input = R"({"command":"ls"})";
    r.event = "PermissionRequest";
    // Suggestions are JSON text and stay unset by default, so a test can compare a request that
    // offers a lasting rule with one that does not.
    if (suggestions) r.suggestions = R"([{"type":"addRules","rules":[{"toolName":"Bash"}]}])";
    return r;
}

inline AgentHookPermissionRequest planRequest() {
    AgentHookPermissionRequest r;
    r.provider = CodingProvider::claude;
    // The tool name and the plan in its input set this request apart from an ordinary permission
    // request; the event is the same.
    r.tool = "ExitPlanMode";
    r.input = R"({"plan":"1. do it"})";
    r.event = "PermissionRequest";
    return r;
}

// The defaults give a Bash permission request that can be decided; pass false for canDecide to get
// one that the island can only show.
inline IslandHookRequest hook(std::string id, AgentHookPermissionRequest request = bashRequest(), bool canDecide = true) {
    return {.id = std::move(id), .request = std::move(request), .canDecide = canDecide};
}

inline IslandQuestion question(std::string id, std::string text, std::vector<std::string> labels, bool multiSelect = false) {
    IslandQuestion q{.id = std::move(id), .text = std::move(text)};
    // Labels are moved out of the by-value vector, and each option's second text is left empty.
    for (auto& label : labels) q.options.push_back({std::move(label), ""});
    q.multiSelect = multiSelect;
    return q;
}

// Creates the request only. To make it pending, put it in the monitor's server map and add its row
// to serverOrder.
inline IslandAppServerRequest serverRequest(std::string id, std::string thread, Kind kind = Kind::commandApproval) {
    IslandAppServerRequest r;
    r.request.id = std::move(id);
    r.request.threadID = std::move(thread);
    r.request.kind = kind;
    return r;
}

inline constexpr char sep = '\x01';
// Joins a row and a request identity with a control character that does not occur in ordinary ids,
// so two different pairs do not run together: "a" with "bc" and "ab" with "c" give different keys.
inline std::string key(const std::string& row, const std::string& identity) { return row + sep + identity; }

// The island on one simulated 1440 × 900 screen with a 24-point bar: the compact strip is
// (555, 0, 330, 30), the expanded island (380, 0, 680, 258), the panel (364, 0, 712, 612).
struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(at(1000));
    // Built from clock, so it must stay declared after it; members are initialised in declaration
    // order. Sharing one clock keeps the queue's timers and the island's idea of now in step.
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<desktop::SimulatedScreens> screens = std::make_shared<desktop::SimulatedScreens>();
    std::shared_ptr<desktop::SimulatedFullScreen> fullScreen = std::make_shared<desktop::SimulatedFullScreen>();
    std::shared_ptr<desktop::SimulatedPointer> mouse = std::make_shared<desktop::SimulatedPointer>();
    // The keyboard's modifiers wherever it is; without it the island reads the pointer's samples.
    std::shared_ptr<desktop::SimulatedModifierKeys> modifierKeys;
    std::shared_ptr<desktop::SimulatedHotKeys> hotKeys = std::make_shared<desktop::SimulatedHotKeys>();
    std::shared_ptr<desktop::SimulatedBeeper> beeper = std::make_shared<desktop::SimulatedBeeper>();
    std::shared_ptr<desktop::SimulatedClipboard> clipboard = std::make_shared<desktop::SimulatedClipboard>();
    std::shared_ptr<RecordingSounds> sounds = std::make_shared<RecordingSounds>();
    std::shared_ptr<ScriptedTerminalFocus> focus = std::make_shared<ScriptedTerminalFocus>();
    std::shared_ptr<ScriptedCodexClients> codex = std::make_shared<ScriptedCodexClients>();
    std::shared_ptr<FakeDigests> digests = std::make_shared<FakeDigests>();
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    std::vector<Rect> claims;
    // Not owned: it points into the composer the island holds and is null until the island asks
    // for one. Destroying or rebuilding the island leaves an old pointer unusable.
    FakeComposer* composer = nullptr;
    std::shared_ptr<desktop::SimulatedPanelWindow> panel;
    // Counts requests for a panel, so a test can tell a reused panel from a new one.
    int panelsMade = 0;
    std::filesystem::path userHome = "/nonexistent";
    // Declared last so that it is destroyed first, while the fakes and the fields its callbacks
    // use still exist.
    std::unique_ptr<CodexIslandController> island;

    // Both frames are centred on the 1440-point width: (1440 - 330) / 2 = 555 and (1440 - 680) / 2
    // = 380. Another screen size needs other numbers.
    static constexpr Rect compact{555, 0, 330, 30};
    static constexpr Rect expandedFrame{380, 0, 680, 258};

    // Collects the rig's current parts for a controller. userHome and the pointers are copied
    // here, so replacing one afterwards does not reach an island already made. Several callbacks
    // capture this, so the rig must stay where it is and outlive the island. A test may change the
    // result before building, for example to put in another client or executor.
    IslandControllerDependencies dependencies() {
        IslandControllerDependencies d;
        d.mainQueue = queue;
        d.clock = clock;
        d.executor = executor;
        // Runs when the island asks for a window, not when the dependencies are built; panel is
        // null until then and afterwards refers to the newest one.
        d.makePanel = [this] {
            ++panelsMade;
            panel = std::make_shared<desktop::SimulatedPanelWindow>();
            return panel;
        };
        d.screens = screens;
        d.fullScreen = fullScreen;
        d.pointer = mouse;
        d.modifierKeys = modifierKeys;
        d.beeper = beeper;
        d.clipboard = clipboard;
        d.sounds = sounds;
        d.terminalFocus = focus;
        // Card shortcuts go through the same simulated registrar the test holds, so the test can
        // inspect and press them.
        d.makeCardChords = RegistrarCardChords::factory(hotKeys);
        d.makeComposer = [this](std::function<void(const CodingSession&)> showAttention) {
            auto made = std::make_unique<FakeComposer>();
            made->showAttention = std::move(showAttention);
            // The plain pointer is taken before ownership passes to the island with the return.
            composer = made.get();
            return made;
        };
        d.codexClients = codex;
        d.digests = digests;
        // Read at each call, so a test can change claims while the island is running.
        d.pocketClaims = [this] { return claims; };
        d.userHome = userHome;
        return d;
    }

    CodexIslandController& make() {
        // The new controller is built before the old one is released, so on a second call both
        // exist for a moment and the monitor's handlers may be set by either.
        island = std::make_unique<CodexIslandController>(monitor, dependencies());
        return *island;
    }
    // Made and shown, as the shell does at start-up; the pointer far away.
    CodexIslandController& start() {
        // Moved before the island exists, so that it first sees the pointer at (10, 800), outside
        // the 612-point-high panel and both frames, and does not take it for hovering.
        mouse->moveTo({10, 800});
        make();
        island->setVisible(true);
        // Showing the island posts work to the main queue; without this drain a test would look at
        // it before its first sync.
        queue->drain();
        return *island;
    }
    void pointerAt(double x, double y) { mouse->moveTo({x, y}); }
    // Moves time through the queue rather than the clock directly, so that timers falling due are
    // run as well.
    void advance(double seconds) { queue->advance(seconds); }
    // The monitor changed something; the coalesced sync runs.
    void publish() {
        // The announcement only schedules a sync, and several made before a drain share one. The
        // drain makes the result visible to the next line of the test.
        monitor->changed();
        queue->drain();
    }
    // Opens the island over its head card as a promotion would.
    void expand() {
        // Uses the keyboard entry point, so the pointer can stay far away and hovering plays no
        // part in opening.
        island->expandFromKeyboard();
        queue->drain();
    }
};

}  // namespace islandtest
