// Floods of hook events against the monitor: what one event costs must not grow with the
// sessions known (no published map replaced whole for one entry, no estimate made again for
// nothing), and twenty thousand new sessions' events through the real bridge and intake leave
// a waiting request's card at the head of the island before the flood is taken in.
#include "VevivaCore/Hooks/HookIntake.h"
#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "tests/Support/OfflineCodex.h"
#include "tests/Support/PassQueue.h"
#include "tests/VevivaCore/Island/IslandHarness.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <atomic>
#include <thread>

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

TEST(MonitorHookFlood, AWaitingRequestsCardHeadsTheIslandBeforeTheFloodIsTakenIn) {
    Harness h;
    auto& model = h.make();
    model.start();
    h.finishReads();
    // The island over the same monitor and main thread: its request list is what the user sees.
    islandtest::Rig rig;
    auto d = rig.dependencies();
    d.mainQueue = h.queue;
    d.clock = h.clock;
    d.executor = h.executor;
    rig.mouse->moveTo({10, 800});
    CodexIslandController island(
        std::make_shared<MonitorModelIslandMonitor>(std::shared_ptr<CodexMonitorModel>(&model, [](CodexMonitorModel*) {})), d);
    island.setVisible(true);
    h.queue->drain();

    std::size_t delivered = 0;
    auto passes = std::make_shared<testsupport::PassQueue>();
    HookIntake intake(passes, [&](const HookIntake::Event& e) {
        ++delivered;
        model.receive(e.message, e.responder, e.prepared);
    });
    testsupport::TempDir sockets;
    HookBridgeServer server((sockets.path() / "hooks.sock").string(),
                            [&](const HookMessage& m, std::shared_ptr<HookResponder> r) { intake.push({m, std::move(r), nullptr}); });
    server.start();

    constexpr std::size_t flood = 20'000;
    std::atomic<std::size_t> sent{0};
    std::optional<int> asking;  // the waiting request's connection, held until the end
    auto line = [](const Json& payload) {
        return json::compact(Json{{"provider", "claude"}, {"payload", payload}, {"ppid", 4242}, {"env", Json::object()}}) + "\n";
    };
    std::thread peer([&] {
        for (std::size_t i = 0; i < flood; ++i) {
            if (i == flood / 2) {
                asking = HookSocket::connected(server.path());
                if (asking) HookSocket::writeAll(*asking, line(bash("asker", "make")));
            }
            auto fd = HookSocket::connected(server.path());
            if (!fd) continue;
            HookSocket::writeAll(*fd, line(event("s" + std::to_string(i), "UserPromptSubmit", {{"cwd", "/srv/shop"}, {"prompt", "继续"}})));
            ::close(*fd);
            ++sent;
        }
    });

    // The test's thread is the main thread: one pass of the queue at a time, as the event loop.
    std::size_t most = 0;
    std::optional<std::size_t> deliveredAtCard;
    const bool taken = testsupport::eventually([&] {
        for (int pass = 0; pass < 200; ++pass) {
            const std::size_t before = delivered;
            passes->pass();
            h.queue->drain();
            h.executor->runAll();
            h.queue->drain();
            most = std::max(most, delivered - before);
            if (!deliveredAtCard && island.attentionRowID() == std::optional<std::string>(claudeRow("asker")))
                deliveredAtCard = delivered;
        }
        return sent == flood && delivered == flood + 1;
    });
    peer.join();
    EXPECT_TRUE(taken) << delivered << " of " << flood + 1 << " taken in";
    EXPECT_LE(most, HookIntake::defaultBatch);
    ASSERT_TRUE(deliveredAtCard) << "the request never headed the island";
    EXPECT_LT(*deliveredAtCard, flood + 1) << "the card came only once the flood was in";
    EXPECT_EQ(island.attentionQueueCount(), 1);
    EXPECT_EQ(model.hookTerminals().size(), flood + 1);
    intake.stop();
    server.stop();
    island.stop();
    model.stop();
    if (asking) ::close(*asking);
}
