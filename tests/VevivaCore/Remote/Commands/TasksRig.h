/*
 * Runs the assistant's command side in a test without real sessions or terminals. A test fills the
 * scripted roads and the fake monitor, calls a handler on the bot, lets settle run the posted
 * work, and then reads the replies from the channel log and the requests from the roads. The bot
 * and the services inside its model share the same clock, queue, executor and log, so nothing
 * moves until the test drives it. Reading the replies also empties the log, so each read covers
 * only what was sent since the one before.
 */
#pragma once
// A bound, connected assistant whose roads into sessions and terminals are scripted (the
// composer's scripted routes for the sends), on a manual clock, queue and executor, for the
// tests of sending, stopping, new tasks and closing.
#include "VevivaCore/Remote/Commands/CommandOperations.h"
#include "VevivaCore/Remote/Commands/RemoteRoads.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Composer/ComposerFakes.h"
#include "tests/VevivaCore/Remote/Commands/CommandsBot.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace taskstest {

using namespace veviva;

// Each action first writes its line to `asked` and then takes the next scripted answer, so refused
// and failed attempts show up there as well. With nothing scripted, an action succeeds.
class TasksScriptedRoads final : public RemoteRoads {
public:
    std::shared_ptr<composertest::FakeRoutes> routes = std::make_shared<composertest::FakeRoutes>();
    std::map<std::string, std::string> ttys;  // by session id
    std::deque<ClaudeTerminalJump::Result> interrupts;
    // An empty optional is success and a text is the reason for failure, here and in
    // codexInterrupts.
    std::deque<std::optional<std::string>> claudeStops;
    std::deque<std::optional<std::string>> codexInterrupts;
    std::deque<ClaudeTerminalJump::Result> terminalRuns;
    std::deque<RemoteCodexStart> codexStarts;
    bool scripted = false;
    // What was asked, one line each: "esc <id>", "stop <id>", "interrupt <thread>",
    // "terminal <line>", "codex <folder> <full|normal> <prompt>".
    std::vector<std::string> asked;

    ComposerRoutes& sends() override { return *routes; }
    bool scriptedTerminal() const override { return scripted; }
    // A session counts as having a verified terminal only if the test put its sessionID in `ttys`;
    // the value itself is handed back unchecked.
    std::optional<std::string> verifiedTTY(const CodingSession& session) override {
        auto found = ttys.find(session.sessionID);
        return found == ttys.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    ClaudeTerminalJump::Result interrupt(const CodingSession& session) override {
        asked.push_back("esc " + session.sessionID);
        return next(interrupts, ClaudeTerminalJump::Result::matched("tmux"));
    }
    std::optional<std::string> stopClaude(const std::filesystem::path&, const CodingSession& session) override {
        asked.push_back("stop " + session.sessionID);
        return next(claudeStops, std::optional<std::string>());
    }
    std::optional<std::string> interruptCodex(const std::filesystem::path&, const std::string& thread) override {
        asked.push_back("interrupt " + thread);
        return next(codexInterrupts, std::optional<std::string>());
    }
    ClaudeTerminalJump::Result runInTerminal(const std::string& line) override {
        asked.push_back("terminal " + line);
        return next(terminalRuns, ClaudeTerminalJump::Result::matched("tmux"));
    }
    // The support folder is ignored, but the project folder, access mode and prompt all go into
    // the line, so a test can check them together.
    RemoteCodexStart startCodex(const std::filesystem::path&, const std::string& prompt, const std::filesystem::path& folder,
                                bool fullAccess) override {
        asked.push_back("codex " + folder.string() + " " + (fullAccess ? "full" : "normal") + " " + prompt);
        return next(codexStarts, RemoteCodexStart{"019b0000-aaaa-7bbb-8ccc-ddddeeeeffff", {}});
    }

private:
    // Answers are used up in the order they were pushed, one per call. A queued empty optional is
    // still an entry and is consumed, which lets a test script a success followed by a failure.
    template <class T>
    static T next(std::deque<T>& scripted, T otherwise) {
        if (scripted.empty()) return otherwise;
        T value = std::move(scripted.front());
        scripted.pop_front();
        return value;
    }
};

struct TasksBot {
    // `makeRoads` gives the roads instead of the scripted ones (the real ones, in the tests of
    // real terminals and agents).
    explicit TasksBot(bool groups = false, std::function<std::shared_ptr<RemoteRoads>(TasksBot&)> makeRoads = nullptr)
        : groups(groups) {
        remotetest::boundOwner(*defaults, *clock, folder.path(), groups);
        RazuvuVuzi::Services s = commandsbot::commandServices(defaults, clock, queue, folder.path());
        s.isAway = [] { return true; };
        // The lambda keeps `this`, so a bot must stay where it was constructed; moving it would
        // leave the model pointing at the old object.
        s.makeChannel = [this](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
            auto channel = std::make_unique<remotetest::ScriptedChannel>(settings.kind, log);
            channel->groups = this->groups;
            return channel;
        };
        // At this point the other members are ready but `model` is still null, so makeRoads must
        // not use ops(), handlers() or settle(). When it is given, scripts put on `roads` have no
        // effect on the model.
        s.roads = makeRoads ? makeRoads(*this) : roads;
        s.executor = executor;
        model = std::make_unique<RazuvuVuzi>(std::move(s));
        model->attach(monitor);
        model->channelStatus(RemoteStatus::connected());
        settle();
        // Drops what attaching and connecting sent, so that a test's first read holds only its own
        // replies.
        log->events.clear();
    }
    // The cast is unchecked and relies on the services above having built a CommandOperations.
    CommandOperations& ops() { return static_cast<CommandOperations&>(model->operations()); }
    RemoteHandlers& handlers() { return ops().handlers(); }
    std::string code(const CodingSession& session) { return ops().code(session); }
    // Runs the background work and what it posts back, until nothing is left.
    void settle() {
        // Queue tasks can start executor jobs and those can post back to the queue, so both are
        // run in turn until a round finds no job. Work that keeps starting new work would keep
        // this from returning.
        do queue->drain();
        while (executor->runAll() > 0);
        queue->drain();
    }
    // Every text the channel sent since the last call: "<to> <title> <text>".
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // Log entries without " send " are left out, and the 6 skips the length of that mark: "x
        // send 42 T hi" becomes "42 T hi".
        for (const auto& event : log->events)
            if (event.find(" send ") != std::string::npos) out.push_back(event.substr(event.find(" send ") + 6));
        log->events.clear();
        return out;
    }
    // The last paragraph of each text sent since the last call.
    std::vector<std::string> said() {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            // Cuts off the heading before the last blank line. Without a blank line it skips the
            // first two words, so "42 T hi there" gives "hi there", which counts on a title
            // without spaces.
            auto at = event.rfind("\n\n");
            out.push_back(at == std::string::npos ? event.substr(event.find(' ', event.find(' ') + 1) + 1)
                                                  : event.substr(at + 2));
        }
        return out;
    }

    bool groups;
    testsupport::TempDir folder;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<remotetest::FakeMonitor> monitor = std::make_shared<remotetest::FakeMonitor>();
    std::shared_ptr<remotetest::ScriptedChannel::Log> log = std::make_shared<remotetest::ScriptedChannel::Log>();
    std::shared_ptr<TasksScriptedRoads> roads = std::make_shared<TasksScriptedRoads>();
    // Declared last and so destroyed first, while the queue, executor, log and roads it works with
    // still exist.
    std::unique_ptr<RazuvuVuzi> model;
};

// Leaves the job id, source and terminal process at their defaults, so a test has to add whichever
// of them its case depends on.
inline CodingSession tasksSession(CodingProvider provider, const std::string& id, CodingSessionStatus status,
                                  const std::string& title = "修复登录") {
    CodingSession s;
    s.provider = provider;
    s.sessionID = id;
    s.status = status;
    s.title = title;
    s.cwd = "/work/shop";
    return s;
}

}  // namespace taskstest
