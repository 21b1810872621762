// The phone assistant's pass over a monitor of 200 sessions with 50 waiting requests, all
// already on the phone (nothing to send), against the floor of building the request list
// alone, in turns, each in the CPU time of its thread. The pass must stay within twice its floor.
//
//   remote-scan-bench [--rounds N]
#include "bench/RemoteBench.h"
#include "tests/VevivaCore/Remote/Chat/ScriptedChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace veviva;

namespace {

// Says nothing: the scan's own notes are not what is measured.
class QuietListOnly final : public benchremote::ListOnly {
public:
    using ListOnly::ListOnly;
    void say(const std::string&, const Mate::Markdown&) override {}
};

volatile std::size_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

    auto clock = std::make_shared<ManualClock>(Date{} + std::chrono::hours(24 * 365 * 56 + 12));
    auto monitor = std::make_shared<benchremote::Sessions>();
    for (int i = 0; i < 200; ++i) {
        CodingSession s;
        s.provider = i % 2 ? CodingProvider::claude : CodingProvider::codex;
        s.sessionID = "0b7f6a52-9c1e-4e7b-a1d2-" + std::to_string(100000000000 + i);
        s.status = i < 50    ? CodingSessionStatus::waiting
                   : i < 150 ? CodingSessionStatus::completed
                             : CodingSessionStatus::running;
        s.title = "修一下登录页的按钮颜色，顺便把测试补上 " + std::to_string(i);
        s.lastActivityAt = clock->now() - std::chrono::hours(1);
        monitor->list.push_back(s);
        if (i % 3 == 0) monitor->unread.insert(s.id());
    }
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->set("remote.enabled", true);
    defaults->set("remote.clientID", "ding");
    defaults->set("remote.ownerID", "owner");
    defaults->set("remote.awayOnly", false);
    auto log = std::make_shared<remotetest::ScriptedChannel::Log>();
    RazuvuVuzi::Services s;
    s.defaults = defaults;
    s.clock = clock;
    s.store = ConfigStore(std::filesystem::path("/nonexistent/remote-scan-bench"));  // no secrets read or written
    s.queue = std::make_shared<ManualMainQueue>(clock);
    s.makeChannel = [log](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        return std::make_unique<remotetest::ScriptedChannel>(settings.kind, log);
    };
    s.makeOperations = [queue = s.queue, defaults](RazuvuVuzi& model) -> std::unique_ptr<RemoteOperations> {
        return std::make_unique<QuietListOnly>(model, AssistantOperations::Services{queue, defaults, nullptr, nullptr},
                                               "ls");
    };
    RazuvuVuzi model(std::move(s));
    model.attach(monitor);
    model.channelStatus(RemoteStatus::connected());
    model.scan();  // every card out, every ended turn known
    if (model.requestCards.size() != 50) {
        std::fprintf(stderr, "expected 50 cards, found %zu\n", model.requestCards.size());
        return 1;
    }

    const auto [floor, pass] = benchremote::inTurns(
        rounds, 200, [&] { sink = sink + model.operations().requests(*monitor).size(); }, [&] { model.scan(); });
    std::printf("request list   %8.1f µs of CPU (median of %d rounds)\n", floor * 1e6, rounds);
    std::printf("pass           %8.1f µs of CPU\n", pass * 1e6);
    std::printf("ratio          %8.2f (at most 2)\n", pass / floor);
    return pass <= 2 * floor ? 0 : 1;
}
