// A flood of hook events through the real bridge into the monitor: twenty thousand ordinary
// events, each of a new session, sent as fast as a peer can, with a waiting request in the
// middle. The main queue takes them a bounded batch per pass, so the main thread answers input
// between passes, and the request's card is up before the flood is taken in.
#include "VevivaCore/Hooks/HookIntake.h"
#include "tests/Support/OfflineCodex.h"
#include "tests/Support/PassQueue.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <atomic>
#include <thread>

using namespace veviva;
using namespace monitortest;

TEST(MonitorHookFlood, AWaitingRequestsCardShowsBeforeTheFloodIsTakenIn) {
    Harness h;
    auto& model = h.make();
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
    auto line = [](const std::string& provider, const Json& payload) {
        return json::compact(Json{{"provider", provider}, {"payload", payload}, {"ppid", 4242}, {"env", Json::object()}}) + "\n";
    };
    std::thread peer([&] {
        for (std::size_t i = 0; i < flood; ++i) {
            if (i == flood / 2) {
                asking = HookSocket::connected(server.path());
                if (asking) HookSocket::writeAll(*asking, line("claude", Json{{"hook_event_name", "PermissionRequest"},
                                                                         {"session_id", "asker"},
                                                                         {"tool_name", "Bash"},
                                                                         {"tool_input", {{"command", "make"}}}}));
            }
            auto fd = HookSocket::connected(server.path());
            if (!fd) continue;
            HookSocket::writeAll(*fd, line("claude", Json{{"hook_event_name", "UserPromptSubmit"},
                                                          {"session_id", "s" + std::to_string(i)},
                                                          {"cwd", "/srv/shop"},
                                                          {"prompt", "继续"}}));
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
            most = std::max(most, delivered - before);
            if (!deliveredAtCard && model.pendingApprovals().contains(claudeRow("asker"))) deliveredAtCard = delivered;
        }
        return sent == flood && delivered == flood + 1;
    });
    peer.join();
    EXPECT_TRUE(taken) << delivered << " of " << flood + 1 << " taken in";
    EXPECT_LE(most, HookIntake::defaultBatch);
    ASSERT_TRUE(deliveredAtCard);
    EXPECT_LT(*deliveredAtCard, flood + 1) << "the card came only once the flood was in";
    intake.stop();
    server.stop();
    if (asking) ::close(*asking);
}
