// The real executable in hook mode against a bridge server in this process, fed with
// payloads recorded from Claude Code.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Hooks/HookRelay.h"
#include "VevivaCore/Hooks/HookSocket.h"
#include "tests/Entry/MonitorBridgeSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veviva;
using testsupport::ProcessOptions;
using testsupport::TempDir;

namespace {

std::string hookFixture(const std::string& name) {
    return testsupport::readText(std::filesystem::path(ZADADIZU_FIXTURES) / "hooks" / name);
}

// Collects what a server's handler is given, in order of arrival, so that the test's own thread
// can wait for it. Keeping the responder beside its message lets a test answer, or look at, a
// waiting hook long after the handler has returned.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<HookMessage, std::shared_ptr<HookResponder>>> items;

    void add(const HookMessage& message, std::shared_ptr<HookResponder> responder) {
        std::lock_guard guard(mutex);
        items.emplace_back(message, std::move(responder));
        changed.notify_all();
    }
    // Counts everything received since construction, not what is new since the last call, so a
    // later wait must ask for the running total. The result is whether the count was reached in
    // time; a wait of zero just looks at the present state.
    bool waitFor(std::size_t count, std::chrono::seconds wait = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait, [&] { return items.size() >= count; });
    }
};

// Where the relay run with VEVIVA_HOME=home looks for the application.
std::string socketOf(const TempDir& home) { return ConfigStore(home.path()).hookSocketURL().string(); }

testsupport::ProcessResult runHook(const TempDir& home, const std::string& provider, const std::string& input,
                                   std::map<std::string, std::optional<std::string>> environment = {}) {
    ProcessOptions options;
    options.input = input;
    options.environment = std::move(environment);
    // Set after the caller's map is moved in, so the relay's root is this home whatever the caller
    // passed.
    options.environment["VEVIVA_HOME"] = home.path().string();
    // try_emplace keeps a value the caller chose, such as "1" in the skipping test; otherwise the
    // entry has no value, so a setting in the developer's own shell does not decide the result.
    options.environment.try_emplace("VEVIVA_SKIP_HOOKS", std::nullopt);
    options.timeoutSeconds = 20;
    return testsupport::runProcess({ZADADIZU_EXECUTABLE, "--hook", provider}, options);
}

}  // namespace

TEST(HookRelayEndToEnd, WaitingPermissionBlocksUntilTheReply) {
    TempDir home;
    Received received;
    const std::string reply =
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
    std::vector<std::thread> answerers;
    HookBridgeServer server(socketOf(home), [&](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
        received.add(message, responder);
        if (responder)
            answerers.emplace_back([responder, reply] {
                // The delay is what the lower bound on the elapsed time measures: a relay that did
                // not wait for its reply would finish sooner. It runs on a thread of its own, so
                // the handler returns without sleeping.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                responder->respond(reply);
            });
    });
    server.start();
    auto started = std::chrono::steady_clock::now();
    auto result = runHook(home, "claude", hookFixture("claude/bash-PermissionRequest.json"));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, reply);  // byte for byte, no line feed
    EXPECT_EQ(result.err, "");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.items[0].first.event(), "PermissionRequest");
    EXPECT_EQ(received.items[0].first.rowID(), "claude:c3526211-74fe-4ea8-9a5f-23af370950fd");
    // Joined before the vector goes out of scope, since destroying a std::thread that is still
    // joinable ends the whole program.
    for (auto& t : answerers) t.join();
    server.stop();
}

// The installed command, run by an agent whose HOME and XDG_CONFIG_HOME differ from the
// application's: the root it carries still leads the relay to the application's socket.
TEST(HookRelayEndToEnd, InstalledCommandReachesTheApplicationFromAnotherHome) {
    TempDir root;  // the application's configuration root, which is not the default one
    Received received;
    HookBridgeServer server(
        (root.path() / "hooks.sock").string(),
        [&](const HookMessage& message, std::shared_ptr<HookResponder> responder) { received.add(message, responder); });
    server.start();
    auto carried = AgentHookConfig::vevivaHome(root.path());
    ASSERT_EQ(carried, root.path().string());
    ProcessOptions options;
    options.input = R"({"hook_event_name":"BeforeAgent","session_id":"G-1"})";
    // Each variable that could name a root is either misleading or without a value, so the relay
    // can reach the socket only through the root written into the command itself.
    options.environment = {{"HOME", "/nonexistent"},
                           {"XDG_CONFIG_HOME", "/nonexistent/xdg"},
                           {"VEVIVA_HOME", std::nullopt},
                           {"VEVIVA_SKIP_HOOKS", std::nullopt}};
    options.timeoutSeconds = 20;
    // The command is one string of shell text, so it goes through sh -c and its quoting is tested
    // as well.
    auto result = testsupport::runProcess(
        {"/bin/sh", "-c", AgentHookConfig::command(ZADADIZU_EXECUTABLE, CodingProvider::gemini, carried)}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "{}");
    ASSERT_TRUE(received.waitFor(1));
    // The session was sent as "G-1": the row's identifier is the provider, a colon and the session
    // in lower case.
    EXPECT_EQ(received.items[0].first.rowID(), "gemini:g-1");
    server.stop();
}

// A relay run with the application's own environment finds its socket wherever the
// configuration root lies: VEVIVA_HOME when absolute, else XDG_CONFIG_HOME/Veviva when that is
// absolute, else .config/Veviva in HOME, whatever the account's home is.
TEST(HookRelayEndToEnd, TheRelayFindsTheRootByTheApplicationsRule) {
    TempDir dir;
    // Three separate folders, so a relay that picked the wrong root would connect where this
    // case's server is not listening.
    const std::string home = (dir / "home").string(), xdg = (dir / "xdg").string(), veviva = (dir / "v").string();
    using Variable = std::optional<std::string>;
    struct Case {
        // No value, an empty value and a relative path are distinct inputs here, and none of the
        // three may be taken as a root: the next variable in the order decides.
        Variable vevivaHome, xdgConfigHome, home;
        std::string root;
    } cases[] = {
        {veviva, xdg, home, veviva},
        {veviva, std::nullopt, std::nullopt, veviva},
        {std::nullopt, xdg, home, xdg + "/Veviva"},
        {std::nullopt, xdg, std::nullopt, xdg + "/Veviva"},
        {std::nullopt, std::nullopt, home, home + "/.config/Veviva"},
        {std::nullopt, "relative/xdg", home, home + "/.config/Veviva"},
        {"relative/v", xdg, home, xdg + "/Veviva"},
        {"", "", home, home + "/.config/Veviva"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root + " (case " + std::to_string(n) + ")");
        // The socket needs its folder to exist. Several cases share a root, and create_directories
        // accepts one that is already there.
        std::filesystem::create_directories(c.root);
        Received received;
        HookBridgeServer server(
            c.root + "/hooks.sock",
            [&](const HookMessage& message, std::shared_ptr<HookResponder> responder) { received.add(message, responder); });
        server.start();
        ProcessOptions options;
        // The counter moves on here, after the trace above has used it, so the first case is
        // traced as case 0 and sends session "G-0".
        options.input = R"({"hook_event_name":"BeforeAgent","session_id":"G-)" + std::to_string(n++) + "\"}";
        options.environment = {{"VEVIVA_HOME", c.vevivaHome},
                               {"XDG_CONFIG_HOME", c.xdgConfigHome},
                               {"HOME", c.home},
                               {"VEVIVA_SKIP_HOOKS", std::nullopt}};
        options.timeoutSeconds = 20;
        auto result = testsupport::runProcess({ZADADIZU_EXECUTABLE, "--hook", "gemini"}, options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(received.waitFor(1)) << "nothing came to " << c.root;
        // The next case may listen on the same path, as the first two do, so this server has to be
        // gone by then. The checks above are EXPECTs, so a failing case still gets here.
        server.stop();
    }
}

TEST(HookRelayEndToEnd, NonWaitingEventsReturnAtOnce) {
    TempDir home;
    Received received;
    HookBridgeServer server(socketOf(home), [&](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
        // A null responder is how the handler learns that the relay is not waiting for an answer.
        EXPECT_EQ(responder, nullptr);
        received.add(message, responder);
    });
    server.start();
    std::vector<std::string> events = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                                       "Stop",         "SessionEnd"};
    for (const auto& event : events) {
        auto result = runHook(home, "claude", hookFixture("claude/bash-" + event + ".json"));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "") << event;
        EXPECT_EQ(result.err, "");
    }
    // A relay that does not wait may exit before the server has handed its event over, so the
    // count is awaited before the order is compared.
    ASSERT_TRUE(received.waitFor(events.size()));
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(received.items[i].first.event(), events[i]);
    server.stop();
}

TEST(HookRelayEndToEnd, ApplicationNotRunningOrSkipped) {
    TempDir home;
    std::string event = hookFixture("claude/bash-PermissionRequest.json");
    // No server exists yet in this home. The agent must not notice: the exit code is 0, and the
    // output is the same neutral one as for a handled event, "{}" for gemini and nothing for
    // claude.
    auto gemini = runHook(home, "gemini", R"({"hook_event_name":"BeforeAgent","session_id":"g"})");
    EXPECT_EQ(gemini.exitCode, 0);
    EXPECT_EQ(gemini.out, "{}");
    auto claude = runHook(home, "claude", event);
    EXPECT_EQ(claude.exitCode, 0);
    EXPECT_EQ(claude.out, "");
    EXPECT_EQ(claude.err, "");

    Received received;
    HookBridgeServer server(socketOf(home),
                            [&](const HookMessage& m, std::shared_ptr<HookResponder> r) { received.add(m, r); });
    server.start();
    auto skipped = runHook(home, "cursor", R"({"hook_event_name":"stop"})", {{"VEVIVA_SKIP_HOOKS", "1"}});
    EXPECT_EQ(skipped.exitCode, 0);
    EXPECT_EQ(skipped.out, "{}");
    auto skippedClaude = runHook(home, "claude", event, {{"VEVIVA_SKIP_HOOKS", "1"}});
    EXPECT_EQ(skippedClaude.out, "");
    // Both relays have exited by now, so a single look without waiting is enough to show that a
    // listening server was given nothing.
    EXPECT_FALSE(received.waitFor(1, std::chrono::seconds(0)));

    // The application closes a waiting hook without a reply: nothing printed.
    server.stop();
    // Listens on the same path as the first server, which therefore had to be stopped before this
    // one starts.
    HookBridgeServer closing(socketOf(home), [](const HookMessage&, std::shared_ptr<HookResponder> r) {
        if (r) r->respond(std::nullopt);
    });
    closing.start();
    auto closed = runHook(home, "claude", event);
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(closed.out, "");
    closing.stop();
}

TEST(HookRelayEndToEnd, KilledWaitingHookClosesOnceAndNeverMapsQt) {
    TempDir home;
    Received received;
    std::promise<void> closedPromise;
    std::atomic<int> closes{0};
    HookBridgeServer server(socketOf(home), [&](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
        if (responder)
            responder->setOnClose([&] {
                // A promise can be fulfilled only once and a second set_value would throw, so only
                // the first close sets it while the counter still records any further ones.
                if (closes.fetch_add(1) == 0) closedPromise.set_value();
            });
        // Added only after the close callback is in place: the test kills the relay once it sees
        // this entry, and the close must not come before the callback.
        received.add(message, responder);
    });
    server.start();
    // Started without waiting for it, so that the test can look at it and kill it.
    monitortest::Relay relay(home.path(), "claude", hookFixture("claude/bash-PermissionRequest.json"));
    const int pid = relay.pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(received.waitFor(1));
    auto responder = received.items[0].second;
    ASSERT_TRUE(responder);
    EXPECT_TRUE(responder->isOpen());

    // The stalled relay: its whole address space, with nothing in it that the relay does not use.
    std::string maps = testsupport::readText("/proc/" + std::to_string(pid) + "/maps");
    // Shows that the map was really read; with an empty text each of the absence checks below
    // would pass.
    EXPECT_NE(maps.find("libc.so"), std::string::npos);
    for (const char* library : testsupport::librariesTheRelayNeverLoads())
        EXPECT_EQ(maps.find(library), std::string::npos) << library;

    relay.kill();
    ASSERT_EQ(closedPromise.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Leaves time for a wrong second close to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(closes.load(), 1);
    EXPECT_FALSE(responder->isOpen());
    // Answering a relay that is gone must be harmless and must not run the close callback again.
    responder->respond(std::string_view("{}"));
    EXPECT_EQ(closes.load(), 1);
    server.stop();
}

TEST(HookRelayEndToEnd, InputLimitOfTheRelay) {
    // A bare listener stands in for the application: it records what arrives.
    TempDir home;
    auto path = socketOf(home);
    int listener = HookSocket::bound(path);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::string head = R"({"hook_event_name":"SessionStart","pad":")", tail = R"("})";
    // Pads a valid event to exactly the given size. Head and tail take 41 and 2 bytes, so a size
    // of 100 gets 57 x's; a size below 43 would wrap around.
    auto input = [&](std::size_t size) { return head + std::string(size - head.size() - tail.size(), 'x') + tail; };
    auto arrived = [&](int waitMilliseconds) -> std::optional<std::string> {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, waitMilliseconds) != 1) return std::nullopt;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string line;
        char chunk[65536];
        // One read may return only part of a long line, so it reads on until the relay closes its
        // end.
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
        return line;
    };
    std::optional<std::string> line;
    // runHook returns only when the relay has exited, and the relay may be unable to finish
    // writing so long a line until someone reads it, hence the second thread.
    std::thread reader([&] { line = arrived(15000); });
    auto exact = runHook(home, "cursor", input(HookRelay::maximumInputBytes));
    reader.join();
    EXPECT_EQ(exact.out, "{}");
    ASSERT_TRUE(line);
    // More arrives than the bare input, so the relay adds something of its own and its limit
    // applies to the input, not to the line sent.
    EXPECT_GT(line->size(), HookRelay::maximumInputBytes);

    auto over = runHook(home, "cursor", input(HookRelay::maximumInputBytes + 1));
    EXPECT_EQ(over.out, "{}");
    EXPECT_EQ(over.exitCode, 0);
    // The relay has exited, and a connection it had made would still be queued on the listener, so
    // no wait is needed.
    EXPECT_FALSE(arrived(0));
    ::close(listener);
}

// Peers that misbehave on the socket hold no slot a relay needs. A request waits; then a
// thousand connections sit idle, as many more come between events, a full set of others
// trickles a byte at a time and a few send more than a line may hold: every ordinary event
// still reaches the application, the waiting request is answered, and one that comes
// meanwhile waits and is answered too.
TEST(HookRelayEndToEnd, IdleTricklingAndOversizedPeersLoseNoEvent) {
    TempDir home;
    const std::string path = socketOf(home);
    Received received;
    HookBridgeServer server(path, [&](const HookMessage& m, std::shared_ptr<HookResponder> r) { received.add(m, r); });
    // No line ends by the clock here: only the room made for newcomers can serve them.
    server.setLineTimeout(std::chrono::minutes(10));
    server.start();
    monitortest::Relay waiting(home.path(), "claude", hookFixture("claude/bash-PermissionRequest.json"));
    ASSERT_TRUE(received.waitFor(1));

    auto ended = [](int fd) {
        pollfd entry{fd, POLLIN, 0};
        char byte;
        // Readable with nothing to receive means the server closed the connection, and an error
        // counts as ended too. Neither call blocks.
        return ::poll(&entry, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    };
    // Idle peers the server let go are closed here too, so the test holds few descriptors.
    std::vector<int> idle;
    auto moreIdle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (auto fd = HookSocket::connected(path)) idle.push_back(*fd);
            // Sweeps only when the list's size is a multiple of 100, which spares a poll of every
            // peer after each new connection.
            if (idle.size() % 100 != 0) continue;
            // The close is part of the test for removal: a live peer stops at ended() and stays
            // open, while a closed one leaves the list, so the final loop does not close it twice.
            std::erase_if(idle, [&](int fd) { return ended(fd) && ::close(fd) == 0; });
        }
    };
    std::vector<int> tricklers;
    for (std::size_t i = 0; i < HookBridgeServer::maximumUnsentConnections; ++i)
        if (auto fd = HookSocket::connected(path)) tricklers.push_back(*fd);
    auto trickle = [&] {
        // No line feed is ever sent, so these lines stay unfinished. The server may have dropped a
        // peer already: MSG_NOSIGNAL keeps that from raising SIGPIPE, and the result is ignored.
        for (int fd : tricklers) ::send(fd, "{", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    std::vector<std::future<bool>> oversized;
    for (int i = 0; i < 3; ++i)
        oversized.push_back(std::async(std::launch::async, [&path] {
            auto fd = HookSocket::connected(path);
            if (!fd) return false;
            HookSocket::writeAll(*fd, std::string(HookBridgeServer::lineLimit + 65536, 'x'));
            std::string reply;
            char chunk[4096];
            for (ssize_t n; (n = ::read(*fd, chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
            ::close(*fd);
            return reply.empty();
        }));
    moreIdle(1000);

    const std::vector<std::string> events = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop"};
    for (std::size_t i = 0; i < 20; ++i) {
        trickle();
        moreIdle(50);
        auto result = runHook(home, "claude", hookFixture("claude/bash-" + events[i % events.size()] + ".json"));
        EXPECT_EQ(result.exitCode, 0);
        // The waiting request is item 0, so event i is item 1 + i and makes the total 2 + i. For i
        // = 7 that is item 8 of 9, and the name is events[2], PreToolUse.
        ASSERT_TRUE(received.waitFor(2 + i)) << "event " << i << " was lost";
        EXPECT_EQ(received.items[1 + i].first.event(), events[i % events.size()]);
    }
    trickle();
    moreIdle(50);
    monitortest::Relay later(home.path(), "claude", hookFixture("claude/write-PermissionRequest.json"));
    // One waiting request, twenty events and this later request make 22, which puts the later one
    // at index 21.
    ASSERT_TRUE(received.waitFor(22));
    for (auto& sent : oversized) EXPECT_TRUE(sent.get()) << "an oversized line got an answer";

    ASSERT_TRUE(received.items[0].second && received.items[21].second);
    // The two replies differ, so an answer that reached the wrong relay would show in what each
    // one printed.
    received.items[0].second->respond(std::string_view(R"({"first":true})"));
    received.items[21].second->respond(std::string_view(R"({"later":true})"));
    EXPECT_EQ(waiting.printed(), R"({"first":true})");
    EXPECT_EQ(later.printed(), R"({"later":true})");
    for (int fd : idle) ::close(fd);
    for (int fd : tricklers) ::close(fd);
    server.stop();
}
