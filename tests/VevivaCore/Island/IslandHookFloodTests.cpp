// Twenty thousand new sessions' hook events through the real bridge and intake into the
// monitor: a request that waits among them heads the island before the flood is taken in.
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Hooks/HookIntake.h"
#include "VevivaCore/Hooks/HookSocket.h"
#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "tests/Support/OfflineCodex.h"
#include "tests/Support/PassQueue.h"
#include "tests/VevivaCore/Island/IslandHarness.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <atomic>
#include <thread>

using namespace veviva;
using namespace monitortest;

TEST(IslandHookFlood, AWaitingRequestsCardHeadsTheIslandBeforeTheFloodIsTakenIn) {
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
        std::make_shared<MonitorModelIslandMonitor>(std::shared_ptr<CodexMonitorModel>(&model, [](CodexMonitorModel*) {})),
        d);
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
                            [&](const HookMessage& m, std::shared_ptr<HookResponder> r) {
                                intake.push({m, std::move(r), nullptr});
                            });
    server.start();

    constexpr std::size_t flood = 20'000;
    std::atomic<std::size_t> sent{0};
    std::optional<int> asking;  // the waiting request's connection, held until the end
    auto line = [](const Json& payload) {
        return json::compact(Json{{"provider", "claude"}, {"payload", payload}, {"ppid", 4242}, {"env", Json::object()}}) +
               "\n";
    };
    std::thread peer([&] {
        for (std::size_t i = 0; i < flood; ++i) {
            if (i == flood / 2) {
                asking = HookSocket::connected(server.path());
                if (asking) HookSocket::writeAll(*asking, line(bash("asker", "make")));
            }
            auto fd = HookSocket::connected(server.path());
            if (!fd) continue;
            HookSocket::writeAll(
                *fd, line(event("s" + std::to_string(i), "UserPromptSubmit", {{"cwd", "/srv/shop"}, {"prompt", "继续"}})));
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
