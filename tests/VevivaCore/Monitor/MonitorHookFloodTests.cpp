// Floods of hook events against the monitor: what one event costs must not grow with the
// sessions known (no published map replaced whole for one entry, no estimate made again for
// nothing).
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace veviva;
using namespace monitortest;

namespace {

// An event of a session's agent, as the bridge hands it on: the relay's parent is the agent.
HookMessage agentEvent(const std::string& session, const std::string& name, Json extra = Json::object()) {
    HookMessage m = message(CodingProvider::claude, event(session, name, std::move(extra)));
    m.peerParentPID = 5000 + static_cast<std::int32_t>(std::hash<std::string>{}(session) % 1000);
    return m;
}

// What the monitor's published maps were rewritten whole with, and the sessions its context
// estimates went over.
std::uint64_t wholeWork(const CodexMonitorModel& model, std::size_t sessions) {
    return model.hookTerminals.assignedEntries() + model.toolActivities.assignedEntries() +
           model.contextRemaining.assignedEntries() + model.lastHookEvent.assignedEntries() +
           model.pendingApprovals.assignedEntries() + model.queuedApprovals.assignedEntries() +
           model.contextEstimates() * sessions;
}

}  // namespace

TEST(MonitorHookFlood, AnEventsWorkDoesNotGrowWithTheSessionsKnown) {
    // The same events against a monitor that knows few sessions and one that knows many: every
    // session listed with its context, its agent and its last tool use recorded.
    const auto eventsWork = [](std::size_t known) {
        Harness h;
        std::vector<CodingSession> listed;
        for (std::size_t i = 0; i < known; ++i) {
            auto s = session(CodingProvider::claude, "s" + std::to_string(i), CodingSessionStatus::running, base() - 1min);
            s.contextTokens = 150'000;
            listed.push_back(std::move(s));
        }
        h.fake.claudeLive = [&](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            return CodexSessionSnapshot{listed, {}};
        };
        auto& model = h.make();
        model.start();
        h.finishReads();
        for (std::size_t i = 0; i < known; ++i)
            model.receive(agentEvent("s" + std::to_string(i), "PostToolUse",
                                     {{"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}}}),
                          nullptr);
        h.finishReads();
        EXPECT_EQ(model.hookTerminals().size(), known);
        EXPECT_EQ(model.contextRemaining().size(), known);

        const std::uint64_t before = wholeWork(model, known);
        for (int i = 0; i < 20; ++i) {
            model.receive(agentEvent("new" + std::to_string(i), "UserPromptSubmit", {{"prompt", "go on"}}), nullptr);
            model.receive(agentEvent("s" + std::to_string(i), "PostToolUse",
                                     {{"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}}),
                          nullptr);
            model.receive(agentEvent("s" + std::to_string(i), "UserPromptSubmit", {{"prompt", "again"}}), nullptr);
        }
        EXPECT_EQ(model.toolActivities().at(claudeRow("s7")).detail, "make test");
        EXPECT_EQ(model.hookTerminals().size(), known + 20);
        const std::uint64_t work = wholeWork(model, known) - before;
        model.stop();
        return work;
    };
    const std::uint64_t few = eventsWork(200);
    const std::uint64_t many = eventsWork(5'000);
    EXPECT_EQ(many, few) << "60 events cost " << few << " entries rewritten with 200 sessions known, " << many
                         << " with 5,000";
}
