// The hook bridge server and the waiting hooks it holds.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Process/DescriptorLimit.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Hooks/HookSocket.h"
#include "VevivaCore/Support/LauncherError.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/ThreadStanding.h"
#include "tests/VevivaCore/Hooks/HookRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <utility>

using namespace veviva;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using namespace hookrig;

namespace {

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

}  // namespace

// MARK: - HookBridgeServer

TEST(HookBridgeServer, NonWaitingEventIsClosedBeforeTheHandler) {
    Bridge bridge;
    Json payload = {{"hook_event_name", "AfterAgent"}, {"session_id", "G1"}, {"prompt_response", "done"}};
    int fd = bridge.send(requestLine("gemini", payload));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->responder, nullptr);
    EXPECT_EQ(delivery->message.provider, CodingProvider::gemini);
    EXPECT_EQ(delivery->message.event(), "Stop");
    EXPECT_EQ(json::parse(delivery->message.payload), payload);
    EXPECT_EQ(delivery->message.parentPID, 4242);
    EXPECT_EQ(readAll(fd), "");  // already closed by the server
    ::close(fd);
}

TEST(HookBridgeServer, WaitingEventIsHeldUntilRespond) {
    Bridge bridge;
    int fd = bridge.send(requestLine("claude", claudePermission()));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery && delivery->responder);
    auto& responder = *delivery->responder;
    EXPECT_TRUE(responder.isOpen());
    int closes = 0;
    responder.setOnClose([&] { ++closes; });

    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "the server answered before the application did";

    const std::string reply =
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
    responder.respond(reply);
    EXPECT_FALSE(responder.isOpen());
    responder.respond(std::string_view("second"));
    EXPECT_EQ(readAll(fd), reply);
    ::close(fd);
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_EQ(closes, 0);
}

TEST(HookBridgeServer, RespondWithoutDataEndsTheConnection) {
    Bridge bridge;
    int fd = bridge.send(requestLine("codex", {{"hook_event_name", "PermissionRequest"}, {"session_id", "s"}}));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery && delivery->responder);
    delivery->responder->respond(std::nullopt);
    EXPECT_FALSE(delivery->responder->isOpen());
    EXPECT_EQ(readAll(fd), "");
    ::close(fd);
}

TEST(HookBridgeServer, HookGoingAwayCallsOnCloseOnce) {
    Bridge bridge;
    int fd = bridge.send(
        requestLine("claude", {{"hook_event_name", "PreToolUse"}, {"session_id", "s"}, {"tool_name", "AskUserQuestion"}}));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery && delivery->responder);
    std::promise<void> closed;
    std::atomic<int> closes{0};
    delivery->responder->setOnClose([&] {
        if (closes.fetch_add(1) == 0) closed.set_value();
    });
    ::close(fd);
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_FALSE(delivery->responder->isOpen());
    delivery->responder->respond(std::string_view("late"));
    EXPECT_EQ(closes.load(), 1);
}

TEST(HookBridgeServer, BadRequestsAreClosedSilently) {
    Bridge bridge;
    Json payload = claudePermission();
    std::vector<std::string> bad = {
        "not json\n",
        "[1,2]\n",
        R"({"payload":{}})"
        "\n",
        R"({"provider":"Claude","payload":{}})"
        "\n",
        R"({"provider":"claude","payload":"text"})"
        "\n",
        R"({"provider":"claude","payload":null})"
        "\n",
        R"({"provider":"claude"})"
        "\n",
        "\n",
    };
    for (const auto& line : bad) {
        int fd = bridge.send(line);
        EXPECT_EQ(readAll(fd), "") << line;
        ::close(fd);
    }
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_EQ(bridge.count(), 0u);

    // Any valid object on one line is accepted, whatever the key order and spacing.
    int fd = bridge.send(R"({ "env": {}, "payload": [1], "provider": "cursor" })"
                         "\n");
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->message.payload, "[1]");
    EXPECT_FALSE(delivery->message.parentPID);
    ::close(fd);
}

// A payload nested so deep that writing it out would overflow the worker's stack.
TEST(HookBridgeServer, DeeplyNestedPayloadsAreRefused) {
    Bridge bridge;
    auto line = [](std::size_t arrays) {  // the payload nests one object and `arrays` arrays deep
        return R"({"provider":"gemini","ppid":2,"env":{},"payload":{"hook_event_name":"SessionStart","session_id":"s","x":)" +
               std::string(arrays, '[') + std::string(arrays, ']') + "}}\n";
    };
    int deep = bridge.send(line(200000));
    EXPECT_EQ(readAll(deep), "");
    ::close(deep);
    int over = bridge.send(line(1000));
    EXPECT_EQ(readAll(over), "");
    ::close(over);
    // Brackets inside strings, escaped quotes among them, do not count.
    std::string brackets = std::string(5000, '[') + "\\\"";
    int quoted = bridge.send(R"({"provider":"gemini","payload":{"x":")" + brackets +
                             R"("}})"
                             "\n");
    auto first = bridge.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(json::string(first->message.object(), "x"), std::string(5000, '[') + "\"");
    ::close(quoted);
    int fits = bridge.send(line(999));
    auto second = bridge.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message.sessionID(), "s");
    ::close(fits);
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_EQ(bridge.count(), 0u);
}

TEST(HookBridgeServer, TerminalEnvironmentAndParentFilter) {
    Bridge bridge;
    Json env = {{"TMUX", std::string(513, 't')},
                {"TMUX_PANE", std::string(512, 'p')},
                {"KITTY_PID", 12},
                {"HOME", "/root"},
                {"TERM_PROGRAM", "WezTerm"}};
    int fd = bridge.send(requestLine("gemini", {{"hook_event_name", "SessionStart"}}, env));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->message.terminalEnvironment,
              (std::map<std::string, std::string>{{"TMUX_PANE", std::string(512, 'p')}, {"TERM_PROGRAM", "WezTerm"}}));
    ::close(fd);

    struct Case {
        Json ppid;
        std::optional<std::int32_t> parent;
    };
    std::vector<Case> cases = {{1, std::nullopt},           {0, std::nullopt},       {-5, std::nullopt},  {2, 2},
                               {"77", std::nullopt},        {nullptr, std::nullopt}, {1.5, std::nullopt}, {2.5, 2},
                               {4294967296LL, std::nullopt}};
    for (const auto& c : cases) {
        int conn = bridge.send(requestLine("gemini", {{"hook_event_name", "SessionStart"}}, Json::object(), c.ppid));
        auto d = bridge.next();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->message.parentPID, c.parent) << c.ppid.dump();
        ::close(conn);
    }
    // A non-object "env" counts as empty.
    int conn = bridge.send(R"({"provider":"gemini","payload":{},"env":["TMUX"]})"
                           "\n");
    auto d = bridge.next();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->message.terminalEnvironment.empty());
    ::close(conn);
}

TEST(HookBridgeServer, LineSizeBoundaries) {
    // Every wait here is long enough that only the sizes decide, whatever the sanitizers and a
    // loaded machine do to the timing.
    const auto patience = std::chrono::seconds(240);
    Bridge bridge(patience);
    // A valid request of exactly 4,194,303 bytes before its line feed is served; one byte
    // more without a line feed is refused. Both are sent at once: the server reads byte by byte.
    std::string base = requestLine("gemini", {{"hook_event_name", "SessionStart"}, {"pad", ""}});
    base.pop_back();
    auto pad = [&](std::size_t size) {
        std::string line = base;
        line.insert(line.find(R"("pad":"")") + 7, std::string(size - base.size(), 'x'));
        return line;
    };
    std::string longest = pad(HookBridgeServer::lineLimit - 1);
    std::string tooLong = pad(HookBridgeServer::lineLimit);
    ASSERT_EQ(tooLong.size(), HookBridgeServer::lineLimit);
    std::string refused;
    std::thread sender([&] {
        int fd = bridge.send(tooLong);
        refused = readAll(fd);
        ::close(fd);
    });
    int fd = bridge.send(longest + "\n");
    auto served = bridge.next(patience);
    sender.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(json::string(served->message.object(), "pad")->size(), HookBridgeServer::lineLimit - 1 - base.size());
    ::close(fd);
    EXPECT_EQ(refused, "");
    EXPECT_TRUE(bridge.waitIdle(patience));
    EXPECT_EQ(bridge.count(), 0u);
}

namespace {

// The peer's end once the server let the connection go: true when it closed without a reply
// (within a minute; only a fault waits that long).
bool closedWithoutReply(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 60'000) == 1 && readAll(fd).empty();
}

template <class Condition>
bool within(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
}

}  // namespace

// A line must come whole within five seconds of its connection, however its bytes trickle: a
// silent client, partial lines and a trickle of a byte every two seconds all end at five
// seconds (a partial line that is a whole object is taken as the line), and none earlier.
TEST(HookBridgeServer, AWholeLineMustComeWithinFiveSeconds) {
    auto clock = std::make_shared<HandClock>();
    Bridge bridge(std::nullopt, nullptr, clock);  // the default time
    int silent = bridge.connect();
    int partialObject = bridge.send(R"({"provider":"gemini","payload":{"hook_event_name":"SessionStart"}})");
    int partialJunk = bridge.send(R"({"provider":"gemini","payl)");
    int trickle = bridge.send("{");
    ASSERT_TRUE(within([&] { return bridge.server.unsentConnections() == 4; }));
    for (int i = 0; i < 2; ++i) {
        clock->advance(std::chrono::seconds(2));
        bridge.server.recheckLineTimes();
        HookSocket::writeAll(trickle, " ");
    }
    // At 4.9 s none has ended: a line that comes now is served while all four still wait.
    clock->advance(std::chrono::milliseconds(900));
    bridge.server.recheckLineTimes();
    int prompt = bridge.send(requestLine("gemini", {{"hook_event_name", "SessionStart"}, {"session_id", "prompt"}}));
    auto served = bridge.next();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->message.sessionID(), "prompt");
    EXPECT_EQ(bridge.server.unsentConnections(), 4u);
    // At 5 s every one ends.
    clock->advance(std::chrono::milliseconds(100));
    bridge.server.recheckLineTimes();
    auto partial = bridge.next(std::chrono::seconds(60));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->message.event(), "SessionStart");
    for (int fd : {silent, partialObject, partialJunk, trickle}) EXPECT_TRUE(closedWithoutReply(fd)) << fd;
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_EQ(bridge.count(), 0u);
    for (int fd : {silent, partialObject, partialJunk, trickle, prompt}) ::close(fd);
}

TEST(HookBridgeServer, WaitingHookHasNoTimeout) {
    auto clock = std::make_shared<HandClock>();
    Bridge bridge(std::chrono::seconds(1), nullptr, clock);
    int fd = bridge.send(requestLine("claude", claudePermission()));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery && delivery->responder);
    // An hour later, and a line served after that: the waiting hook is still held.
    clock->advance(std::chrono::hours(1));
    bridge.server.recheckLineTimes();
    int later = bridge.send(requestLine("gemini", {{"hook_event_name", "SessionStart"}, {"session_id", "later"}}));
    ASSERT_TRUE(bridge.next());
    EXPECT_TRUE(delivery->responder->isOpen());
    delivery->responder->respond(std::string_view("{}"));
    EXPECT_EQ(readAll(fd), "{}");
    for (int client : {fd, later}) ::close(client);
}

// Its threads read what a card shows: started by lowered background work, they still keep the
// program's priority.
TEST(HookBridgeServer, ThreadsKeepTheProgramsPriorityWhenLoweredWorkStartsThem) {
    if (!testsupport::ordinaryPolicy()) GTEST_SKIP() << "the test runs under a policy the program leaves alone";
    const auto mine = testsupport::ofThisThread();
    TempDir dir;
    HookBridgeServer server((dir / "hooks.sock").string(), [](const HookMessage&, std::shared_ptr<HookResponder>) {});
    ThreadPoolExecutor pool(1, "lowered test", ThreadPoolExecutor::Priority::lowered);
    std::promise<testsupport::Standing> starter;
    pool.run([&] {
        server.start();
        starter.set_value(testsupport::ofThisThread());
    });
    ASSERT_EQ(starter.get_future().get(), testsupport::loweredFrom(mine));
    for (const char* name : {"hook requests", "Zadadizu hook b"}) {
        SCOPED_TRACE(name);
        for (const auto& standing : testsupport::threadsNamed(name)) EXPECT_EQ(standing, mine);
    }
    server.stop();
}

TEST(HookBridgeServer, StopRemovesSocketAndIsRepeatable) {
    TempDir dir;
    auto path = (dir / "hooks.sock").string();
    testsupport::writeText(path, "stale");  // an old file at the path does not stop the start
    HookBridgeServer server(path, [](const HookMessage&, std::shared_ptr<HookResponder>) {});
    EXPECT_EQ(server.listener(), -1);
    server.start();
    EXPECT_GE(server.listener(), 0);
    // The accept thread carries its name, cut to what the kernel keeps.
    bool named = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        named = named || testsupport::readText(task.path() / "comm") == "Zadadizu hook b\n";
    EXPECT_TRUE(named);
    EXPECT_TRUE(HookSocket::connected(path).has_value());
    server.stop();
    EXPECT_EQ(server.listener(), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(HookSocket::connected(path).has_value());
    server.stop();

    HookBridgeServer tooLong((dir / std::string(120, 'x')).string(), nullptr);
    try {
        tooLong.start();
        ADD_FAILURE();
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message(), "hooks 通道路径过长。");
    }
}

TEST(HookBridgeServer, RefusesPeersOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Bridge bridge;
    ::chmod(bridge.path.c_str(), 0666);  // let the other user reach the socket at all
    ::chmod((bridge.dir / "config").c_str(), 0755);
    ::chmod(bridge.dir.path().c_str(), 0755);
    // Made before the fork: a child of a threaded process must not allocate (a lock another
    // thread held at the fork stays held in the child).
    const std::string line = requestLine("claude", claudePermission());
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto fd = HookSocket::connected(bridge.path);
        if (!fd) ::_exit(4);
        if (!HookSocket::writeAll(*fd, line)) ::_exit(0);  // already closed
        char byte;
        ssize_t n = ::read(*fd, &byte, 1);
        ::_exit(n <= 0 ? 0 : 6);  // closed without a reply
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(bridge.next(std::chrono::milliseconds(200)));
}

TEST(HookBridgeServer, FiveHundredWaitingHooksGetTheirOwnReplies) {
    std::size_t before = openDescriptorCount();
    {
        Bridge bridge;
        constexpr int count = 500;
        // One at a time, as hooks come: a burst of more than the unsent-line cap would have
        // the latest closed at once.
        std::vector<int> clients;
        std::vector<Delivery> held;
        for (int i = 0; i < count; ++i) {
            clients.push_back(bridge.send(requestLine("claude", claudePermission("session-" + std::to_string(i)))));
            auto delivery = bridge.next();
            ASSERT_TRUE(delivery && delivery->responder) << i;
            held.push_back(std::move(*delivery));
        }
        EXPECT_EQ(bridge.server.activeConnections(), static_cast<std::size_t>(count));
        // Answer in reverse order of arrival, each with a reply naming its own session.
        for (auto it = held.rbegin(); it != held.rend(); ++it) it->responder->respond("reply:" + it->message.sessionID());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(readAll(clients[i]), "reply:session-" + std::to_string(i));
            ::close(clients[i]);
        }
        EXPECT_TRUE(bridge.waitIdle());
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// MARK: - Hostile peers

namespace {

// More than a Unix socket on this machine holds unread: its send buffer starts at
// net.core.wmem_default, nothing here changes it, and what waits unread is charged to it.
std::size_t beyondSocketBuffer() {
    std::ifstream limits("/proc/sys/net/core/wmem_default");
    std::size_t initial = 0;
    if (!(limits >> initial)) initial = std::size_t{8} << 20;
    return std::max(std::size_t{8} << 20, 2 * initial + (1 << 20));
}

}  // namespace

// A reply bigger than the socket can buffer, to a hook that never reads it: cut off after the
// time limit instead of holding the caller (and the responder's lock) for ever.
TEST(HookResponder, ReplyToAHookThatDoesNotReadIsCutOff) {
    Bridge bridge;
    bridge.server.setReplyTimeLimit(std::chrono::milliseconds(200));
    int fd = bridge.send(requestLine("claude", claudePermission()));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery && delivery->responder);
    const std::string reply(beyondSocketBuffer(), 'r');
    ASSERT_TRUE(endsBy([&] { delivery->responder->respond(reply); }, [&] { readAll(fd); }));
    EXPECT_FALSE(delivery->responder->isOpen());
    std::string received = readAll(fd);
    EXPECT_LT(received.size(), reply.size());
    EXPECT_EQ(received, reply.substr(0, received.size()));
    ::close(fd);
    EXPECT_TRUE(bridge.waitIdle());
}

// While a reply is being written, asking whether the hook is open never waits for the hook.
TEST(HookResponder, IsOpenDoesNotWaitForAReplyBeingWritten) {
    Bridge bridge;
    bridge.server.setReplyTimeLimit(std::chrono::minutes(5));
    int fd = bridge.send(requestLine("claude", claudePermission()));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery && delivery->responder);
    auto responder = delivery->responder;
    const std::string reply(beyondSocketBuffer(), 'r');
    auto writing = std::async(std::launch::async, [&] { responder->respond(reply); });
    // The write cannot end before the hook reads; isOpen turns false as soon as it began.
    ASSERT_TRUE(endsBy(
        [&] {
            while (responder->isOpen()) std::this_thread::yield();
        },
        [&] { readAll(fd); }));
    EXPECT_EQ(readAll(fd), reply);
    writing.get();
    ::close(fd);
    EXPECT_TRUE(bridge.waitIdle());
}

// Connections whose line has not come are capped, so silent clients cannot take every
// descriptor; but a newcomer is never turned away for them: it takes the slot of the one that
// has waited longest without sending anything.
TEST(HookBridgeServer, SilentConnectionsGiveTheirSlotsToNewcomers) {
    Bridge bridge(std::chrono::minutes(5), [](Delivery& d) {
        if (d.responder) d.responder->respond(std::string_view("served"));
    });
    auto closed = [](int fd) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && readAll(fd).empty();
    };
    std::vector<int> silent;
    for (std::size_t i = 0; i < HookBridgeServer::maximumUnsentConnections; ++i) {
        silent.push_back(bridge.connect());
        ASSERT_TRUE(within([&] { return bridge.server.unsentConnections() == silent.size(); }));
    }
    // A newcomer whose line is not there yet: the oldest silent one makes room.
    int newcomer = bridge.connect();
    ASSERT_TRUE(within([&] { return closed(silent.front()); }));
    EXPECT_EQ(bridge.server.unsentConnections(), HookBridgeServer::maximumUnsentConnections);
    HookSocket::writeAll(newcomer, requestLine("claude", claudePermission()));
    EXPECT_EQ(readAll(newcomer), "served");
    int prompt = bridge.send(requestLine("claude", claudePermission("S-2")));
    EXPECT_EQ(readAll(prompt), "served");
    EXPECT_FALSE(closed(silent.back()));
    for (int fd : silent) ::close(fd);
    for (int fd : {newcomer, prompt}) ::close(fd);
    ASSERT_TRUE(within([&] { return bridge.server.unsentConnections() == 0; }));
}

// Waiting hooks are capped; those already held are never closed for it, an ordinary event
// still arrives, and only a new waiting one is turned away (its agent asks in its terminal).
TEST(HookBridgeServer, WaitingHooksAreCappedWithoutDroppingThoseHeldOrOrdinaryEvents) {
    descriptorlimit::raiseSoftLimit();  // both ends of every connection live in this process
    Bridge bridge;
    std::vector<int> clients;
    std::vector<Delivery> held;
    for (std::size_t i = 0; i < HookBridgeServer::maximumWaitingHooks; ++i) {
        clients.push_back(bridge.send(requestLine("claude", claudePermission("s-" + std::to_string(i)))));
        auto delivery = bridge.next();
        ASSERT_TRUE(delivery && delivery->responder) << i;
        held.push_back(std::move(*delivery));
    }
    int over = bridge.send(requestLine("claude", claudePermission("over")));
    EXPECT_EQ(readAll(over), "");
    ::close(over);
    int ordinary = bridge.send(requestLine("gemini", {{"hook_event_name", "SessionStart"}, {"session_id", "x"}}));
    auto event = bridge.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->message.sessionID(), "x");  // the waiting one over the cap reached no handler
    EXPECT_EQ(event->responder, nullptr);
    EXPECT_EQ(readAll(ordinary), "");
    ::close(ordinary);
    for (std::size_t i = 0; i < held.size(); ++i) {
        ASSERT_TRUE(held[i].responder->isOpen()) << i;
        held[i].responder->respond("reply:" + held[i].message.sessionID());
        EXPECT_EQ(readAll(clients[i]), "reply:s-" + std::to_string(i));
        ::close(clients[i]);
    }
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_EQ(bridge.count(), 0u);
}

// A reply that waits for its hook: only our side is shut, so the hook reads the reply's end,
// and `taken` comes once the hook closes its own end; a hook that keeps it open is let go.
// The watch's looks are made here, as the bridge's loop makes them.
TEST(HookResponder, AReplyThatWaitsIsTakenWhenTheHookClosesItsEnd) {
    enum class Hook { takesIt, isLetGo, watchStops, wasGone };
    struct Case {
        const char* what;
        Hook hook;
        bool delivered;
        int taken;
    };
    const Case cases[] = {
        {"the hook closes its end after reading", Hook::takesIt, true, 1},
        {"the hook is let go first", Hook::isLetGo, true, 0},
        {"the watch stops first", Hook::watchStops, true, 0},
        {"the hook was gone", Hook::wasGone, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        int agent = pair[1];
        auto responder = std::make_shared<HookResponder>(pair[0]);
        int taken = 0, closes = 0;
        responder->setOnClose([&] { ++closes; });
        if (c.hook == Hook::wasGone) {
            ::close(std::exchange(agent, -1));
            EXPECT_FALSE(responder->watchStep());
            closes = 0;
        }
        EXPECT_EQ(responder->respond(std::string_view("decision"), [&] { ++taken; }), c.delivered);
        if (agent >= 0) {
            EXPECT_EQ(readAll(agent), "decision");  // whole, and its end seen while the hook's end is open
            EXPECT_TRUE(responder->watchStep());    // nothing to see yet
        }
        switch (c.hook) {
        case Hook::takesIt: break;
        case Hook::isLetGo: responder->letGo(); break;
        case Hook::watchStops: responder->stopWatching(); break;
        case Hook::wasGone: break;
        }
        if (agent >= 0) ::close(agent);
        EXPECT_FALSE(responder->watchStep());
        EXPECT_FALSE(responder->watchStep());
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(closes, 0);
        EXPECT_FALSE(responder->isOpen());
    }
}

// The bridge's own watch: it holds the answered connection until the relay closes its end, then
// calls `taken` and lets the connection go.
TEST(HookResponder, TheBridgeSeesTheReplyTaken) {
    Bridge bridge;
    int fd = bridge.send(requestLine("claude", claudePermission()));
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery && delivery->responder);
    std::promise<void> tookIt;
    std::atomic<int> taken{0};
    ASSERT_TRUE(delivery->responder->respond(std::string_view("decision"), [&] {
        if (taken.fetch_add(1) == 0) tookIt.set_value();
    }));
    EXPECT_EQ(readAll(fd), "decision");
    EXPECT_EQ(taken.load(), 0);
    EXPECT_EQ(bridge.server.activeConnections(), 1u);  // still watched
    ::close(fd);
    ASSERT_EQ(tookIt.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_EQ(taken.load(), 1);
}
