// The phone bot's reporting steps of one unchanged pass (progress notes, the live board, the
// groups' top cards) over 200 sessions, 50 waiting requests and 30 task groups, with the
// pass's request list built once and shared, against the floor of building that list alone.
// The steps and their list must stay within twice the floor.
//
//   remote-reports-bench [--rounds N]
#include "bench/RemoteBench.h"
#include "tests/VevivaCore/Remote/Chat/ScriptedChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace veviva;

namespace {

// Sets up a phone model over invented sessions with a scripted channel and a hand-driven queue,
// then sends everything once so that the timed passes find nothing new. Rounds that only build the
// request list alternate with rounds that build it and run the three reporting steps on it. The
// channel's records are checked before the timing, to prove the setup complete, and again after
// it, to prove the passes stayed silent. A failed check or a ratio above the limit gives exit code
// 1. Results flow into this volatile variable so the compiler cannot drop the measured work.
volatile std::size_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    // Steps by one, so the option is found at any position. At least one round is kept, because
    // the median needs a value to pick.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

    auto clock = std::make_shared<ManualClock>(Date{} + std::chrono::hours(24 * 365 * 56 + 12));
    auto monitor = std::make_shared<benchremote::Sessions>();
    std::map<std::string, Mate::Group> groups;
    for (int i = 0; i < 200; ++i) {
        CodingSession s;
        s.provider = i % 2 ? CodingProvider::claude : CodingProvider::codex;
        // Adding i to a twelve-digit number keeps all the ids equally long, from 100000000000 to
        // 100000000199.
        s.sessionID = "0b7f6a52-9c1e-4e7b-a1d2-" + std::to_string(100000000000 + i);
        // Sessions 0 to 49 wait, 50 to 149 are completed and 150 to 199 run.
        s.status = i < 50    ? CodingSessionStatus::waiting
                   : i < 150 ? CodingSessionStatus::completed
                             : CodingSessionStatus::running;
        s.title = "修一下登录页的按钮颜色 " + std::to_string(i);
        s.cwd = "/home/dev/projects/shop";
        s.preview = "我把按钮的颜色改成了主题色，并补了两个快照测试，正在跑全部测试。";
        s.lastPrompt = "把登录页的按钮改成主题色，再补上测试";
        s.lastActivityAt = clock->now() - std::chrono::hours(1);
        monitor->list.push_back(s);
        if (i % 3 == 0) monitor->unread.insert(s.id());
        if (i % 7 == 0) monitor->context[s.id()] = 10 + i % 20;
        // The remainder 3 occurs at 3, 10 and so on up to 199, which makes 29 groups. The check
        // after the scan therefore compares with groups.size() and not with a fixed number.
        if (i % 7 == 3 && groups.size() < 30) groups[s.sessionID] = Mate::Group{"c" + s.sessionID, "h", "g"};
    }
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->set("remote.enabled", true);
    defaults->set("remote.clientID", "ding");
    defaults->set("remote.ownerID", "owner");
    defaults->set("remote.awayOnly", false);
    defaults->set("remote.groups.on", true);
    auto log = std::make_shared<remotetest::ScriptedChannel::Log>();
    RazuvuVuzi::Services s;
    s.defaults = defaults;
    s.clock = clock;
    s.store = ConfigStore(std::filesystem::path("/nonexistent/remote-reports-bench"));  // no secrets read or written
    auto queue = std::make_shared<ManualMainQueue>(clock);
    s.queue = queue;
    // The callbacks hold their shared pointers by value, so they stay valid after the services are
    // moved into the model.
    s.makeChannel = [log](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        auto channel = std::make_unique<remotetest::ScriptedChannel>(settings.kind, log);
        channel->groups = true;
        return channel;
    };
    s.makeOperations = [queue, defaults](RazuvuVuzi& model) -> std::unique_ptr<RemoteOperations> {
        return std::make_unique<benchremote::ListOnly>(
            model, AssistantOperations::Services{queue, defaults, nullptr, nullptr}, "npm test -- --watch");
    };
    RazuvuVuzi model(std::move(s));
    model.attach(monitor);
    model.channelStatus(RemoteStatus::connected());
    model.setGroups(groups);
    // The cast is unchecked and relies on makeOperations above returning a ListOnly, which derives
    // from AssistantOperations.
    auto& ops = static_cast<AssistantOperations&>(model.operations());
    if (!ops.handlers().list) {
        std::fprintf(stderr, "no board\n");
        return 1;
    }
    ops.handlers().list(*monitor);
    model.scan();  // every card out, every top card pinned, the board sent
    queue->drain();
    auto& channel = static_cast<remotetest::ScriptedChannel&>(model.channel());
    // The 50 cards are one for each waiting session, recorded in the model by ListOnly's
    // postRequestCard.
    if (channel.pins.size() != groups.size() || channel.boards.size() != 1 || model.requestCards.size() != 50) {
        std::fprintf(stderr, "expected %zu pins, 1 board, 50 cards; found %zu, %zu, %zu\n", groups.size(),
                     channel.pins.size(), channel.boards.size(), model.requestCards.size());
        return 1;
    }
    // Emptied so that a pin or event found after the timing can only come from the timed passes.
    channel.pins.clear();
    log->events.clear();

    const Date now = clock->now();
    const auto [floor, steps] = benchremote::inTurns(
        rounds, 200, [&] { sink = sink + ops.requests(*monitor).size(); },
        [&] {
            // The list is built inside the timed work, so the limit of twice the floor leaves the
            // three steps about the cost of one more list.
            const std::vector<RemoteRequest> requests = ops.requests(*monitor);
            ops.sharePass(&requests);
            ops.progress(*monitor, now);
            ops.refreshBoard(*monitor);
            ops.syncTopCards(*monitor, now);
            // The shared list is a local of this lambda, so the pointer is withdrawn before the
            // vector is destroyed.
            ops.sharePass(nullptr);
            sink = sink + requests.size();
        });
    const std::size_t boards = channel.boards.size();
    // Drained before the check so that work the passes left on the queue shows up as well.
    queue->drain();
    if (!channel.pins.empty() || channel.boards.size() != boards || !log->events.empty()) {
        std::fprintf(stderr, "an unchanged pass sent something: %zu pins, %zu events\n", channel.pins.size(),
                     log->events.size());
        return 1;
    }
    std::printf("request list        %8.1f µs of CPU (median of %d rounds)\n", floor * 1e6, rounds);
    std::printf("list + the steps    %8.1f µs\n", steps * 1e6);
    std::printf("ratio               %8.2f (at most 2)\n", steps / floor);
    // With a floor of 100 µs, for example, list and steps together may take up to 200 µs.
    return steps <= 2 * floor ? 0 : 1;
}
