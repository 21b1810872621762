// The relay an agent runs for each hook event, run in process against a real bridge.
#include "VevivaCore/Hooks/HookRelay.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Hooks/HookRig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace veviva;
using namespace hookrig;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

struct ClientRun {
    std::string out;
    std::int32_t status = -1;
};

// Runs the client with `input` on a pipe and collects what it prints.
ClientRun runClient(const std::string& provider, const std::string& socketPath, const std::string& input) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::thread feeder([&] {
        HookSocket::writeAll(in[1], input);
        ::close(in[1]);
    });
    std::string printed;
    std::thread reader([&] { printed = readAll(out[0]); });
    ClientRun result;
    result.status = HookRelay::run(provider, socketPath, in[0], out[1]);
    ::close(out[1]);
    feeder.join();
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    result.out = printed;
    return result;
}

}  // namespace

TEST(HookRelay, RefusalsPrintTheAcknowledgementOnlyForHookOnlyAgents) {
    ScopedEnv skip("VEVIVA_SKIP_HOOKS", std::nullopt);
    Bridge bridge;
    std::string object = R"({"hook_event_name":"PermissionRequest","session_id":"s"})";
    // Nested too deep to be written out again safely.
    auto nested = [](std::size_t arrays) {
        return R"({"hook_event_name":"SessionStart","session_id":"s","x":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    struct Case {
        std::string provider, socket, input, out;
    };
    std::vector<Case> cases = {
        {"cursor", bridge.path, "[1]", "{}"},
        {"codex", bridge.path, "[1]", ""},
        {"gemini", bridge.path, "", "{}"},
        {"claude", bridge.path, "{bad", ""},
        {"other", bridge.path, object, ""},
        {"Gemini", bridge.path, object, ""},
        {"claude", (bridge.dir / "missing.sock").string(), object, ""},
        {"gemini", (bridge.dir / "missing.sock").string(), object, "{}"},
        {"claude", std::string(200, 'a'), object, ""},
        {"gemini", bridge.path, nested(200000), "{}"},
        {"claude", bridge.path, nested(1000), ""},
    };
    for (const auto& c : cases) {
        auto result = runClient(c.provider, c.socket, c.input);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out) << c.provider << " " << c.input;
    }
    EXPECT_TRUE(bridge.waitIdle());
    EXPECT_EQ(bridge.count(), 0u);  // "other" and "Gemini" sent nothing either
}

TEST(HookRelay, SkipVariable) {
    Bridge bridge;
    std::string object = R"({"hook_event_name":"SessionStart","session_id":"s"})";
    {
        ScopedEnv skip("VEVIVA_SKIP_HOOKS", "1");
        EXPECT_EQ(runClient("gemini", bridge.path, object).out, "{}");
        EXPECT_EQ(runClient("claude", bridge.path, object).out, "");
        EXPECT_FALSE(bridge.next(std::chrono::milliseconds(100)));
    }
    for (const char* value : {"true", "0"}) {
        ScopedEnv skip("VEVIVA_SKIP_HOOKS", value);
        EXPECT_EQ(runClient("gemini", bridge.path, object).out, "{}");
        EXPECT_TRUE(bridge.next()) << value;
    }
}

TEST(HookRelay, SendsTheRequestLineAndPrintsTheReply) {
    ScopedEnv skip("VEVIVA_SKIP_HOOKS", std::nullopt);
    ScopedEnv tmux("TMUX", "/tmp/tmux-0/default,1,0");
    ScopedEnv term("TERM_PROGRAM", std::nullopt);
    const std::string reply = "{\"hookSpecificOutput\":{}}\n\x01";  // bytes pass unchanged
    Bridge bridge(std::chrono::seconds(60), [&](Delivery& d) {
        if (d.responder) d.responder->respond(reply);
    });
    auto result = runClient("claude", bridge.path, claudePermission().dump());
    EXPECT_EQ(result.out, reply);
    auto delivery = bridge.next();
    ASSERT_TRUE(delivery);
    EXPECT_EQ(delivery->message.terminalEnvironment.at("TMUX"), "/tmp/tmux-0/default,1,0");
    EXPECT_FALSE(delivery->message.terminalEnvironment.contains("TERM_PROGRAM"));
    EXPECT_EQ(delivery->message.parentPID, static_cast<std::int32_t>(::getppid()));
    EXPECT_EQ(json::parse(delivery->message.payload), claudePermission());
}

// The relay lets the connection go only once it printed the reply: the program takes that end
// closing as the agent having its answer. An agent slow to read holds the relay in its write;
// the connection must still be open then.
TEST(HookRelay, PrintsTheReplyBeforeItClosesTheConnection) {
    ScopedEnv skip("VEVIVA_SKIP_HOOKS", std::nullopt);
    TempDir dir;
    const auto path = (dir / "hooks.sock").string();
    const int listener = HookSocket::bound(path);
    ASSERT_EQ(::listen(listener, 1), 0);
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    // The agent's end of the output is full: the relay's print waits until the agent reads.
    std::string filler;
    for (const std::string page(4096, 'f'); ::write(out[1], page.data(), page.size()) > 0;) filler += page;
    for (const std::string byte = "f"; ::write(out[1], byte.data(), 1) > 0;) filler += byte;
    ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);
    ASSERT_TRUE(HookSocket::writeAll(in[1], claudePermission().dump()));
    ::close(in[1]);

    std::atomic<pid_t> relayThread{0};
    std::atomic<bool> ended{false};
    std::thread relay([&] {
        relayThread = static_cast<pid_t>(::syscall(SYS_gettid));
        HookRelay::run("claude", path, in[0], out[1]);
        ended = true;
    });
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(connection, 0);
    for (std::string line; line.find('\n') == std::string::npos;) {
        char chunk[4096];
        const ssize_t n = ::read(connection, chunk, sizeof chunk);
        if (n <= 0) break;
        line.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string reply = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"}}})";
    EXPECT_TRUE(HookSocket::writeAll(connection, reply));
    ::shutdown(connection, SHUT_WR);

    // Once the relay waits in its print, its end of the connection is still open.
    char hexFD[16];
    std::snprintf(hexFD, sizeof hexFD, "%x", out[1]);
    const std::string printing = std::to_string(SYS_write) + " 0x" + hexFD + " ";
    auto inItsPrint = [&] {
        std::ifstream file("/proc/self/task/" + std::to_string(relayThread.load()) + "/syscall");
        std::string line;
        std::getline(file, line);
        return relayThread.load() != 0 && line.starts_with(printing);
    };
    while (!inItsPrint() && !ended) std::this_thread::yield();
    pollfd end{connection, POLLIN, 0};
    EXPECT_FALSE(ended) << "the relay printed into a full pipe";
    EXPECT_EQ(::poll(&end, 1, 0), 0) << "the relay let the connection go before it printed";

    EXPECT_EQ(::fcntl(out[0], F_SETFL, 0), 0);
    std::string printed;
    std::thread agent([&] { printed = readAll(out[0]); });
    relay.join();
    ::close(out[1]);
    agent.join();
    EXPECT_EQ(printed, filler + reply);
    EXPECT_EQ(readAll(connection), "");  // and then it did
    for (int fd : {in[0], out[0], connection, listener}) ::close(fd);
}

TEST(HookRelay, InputSizeBoundary) {
    // A bare listener: the bridge itself refuses lines this long once the request wraps them.
    ScopedEnv skip("VEVIVA_SKIP_HOOKS", std::nullopt);
    TempDir dir;
    auto path = (dir / "hooks.sock").string();
    int listener = HookSocket::bound(path);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto received = [&]() -> std::optional<std::string> {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return std::nullopt;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string line = readAll(fd);
        ::close(fd);
        return line;
    };
    std::string head = R"({"hook_event_name":"SessionStart","pad":")";
    std::string tail = R"("})";
    std::string exact = head + std::string(HookRelay::maximumInputBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), HookRelay::maximumInputBytes);
    std::optional<std::string> line;
    std::thread accepter([&] {
        pollfd p{listener, POLLIN, 0};
        ::poll(&p, 1, 10000);
        line = received();
    });
    EXPECT_EQ(runClient("gemini", path, exact).out, "{}");
    accepter.join();
    ASSERT_TRUE(line);
    ASSERT_FALSE(line->empty());
    EXPECT_EQ(line->back(), '\n');
    auto request = json::parseObject(*line);
    ASSERT_TRUE(request);
    EXPECT_EQ(json::compact((*request)["payload"]), exact);

    std::string over = head + std::string(HookRelay::maximumInputBytes - head.size() - tail.size() + 1, 'x') + tail;
    EXPECT_EQ(runClient("gemini", path, over).out, "{}");
    EXPECT_FALSE(received());
    ::close(listener);
}

// An event that does not wait gives up on an application that cannot take it (backlog full,
// or never reading), as if no program ran; a waiting event still waits as long as it takes.
TEST(HookRelay, NonWaitingEventsGiveUpOnAStuckApplication) {
    ScopedEnv skip("VEVIVA_SKIP_HOOKS", std::nullopt);
    TempDir dir;
    auto path = (dir / "hooks.sock").string();
    int listener = HookSocket::bound(path);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Takes the one place in the backlog (or, where a backlog of 0 has none, waits in vain).
    auto filler = HookSocket::connected(path, std::chrono::milliseconds(500));
    auto runWithLimit = [&](const std::string& provider, const std::string& input) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::thread feeder([&] {
            HookSocket::writeAll(in[1], input);
            ::close(in[1]);
        });
        std::optional<std::string> reply;
        bool ended = endsBy([&] { reply = HookRelay::relay(provider, path, in[0], std::chrono::milliseconds(200)); },
                            [&] { ::close(listener); });
        feeder.join();
        for (int fd : {in[0], out[0], out[1]}) ::close(fd);
        return ended && !reply;
    };
    std::string stop = R"({"hook_event_name":"Stop","session_id":"s"})";
    EXPECT_TRUE(runWithLimit("claude", stop)) << "backlog full";

    if (filler) ::close(*filler);
    ::close(listener);

    // Accepted but never read: a line larger than the socket takes is given up as well.
    listener = HookSocket::bound(path);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::string big = R"({"hook_event_name":"AfterAgent","session_id":"s","x":")" + std::string(3 << 20, 'x') + "\"}";
    EXPECT_TRUE(runWithLimit("gemini", big)) << "never read";
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    EXPECT_GE(accepted, 0);  // it was connected, and then given up
    if (accepted >= 0) ::close(accepted);
    ::close(listener);

    // A waiting event keeps waiting past that limit for an application slow to answer.
    Bridge slow(std::chrono::seconds(60), [](Delivery& d) {
        if (!d.responder) return;
        std::thread([responder = d.responder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            responder->respond(std::string_view("{\"late\":true}"));
        }).detach();
    });
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    std::string input = claudePermission().dump();
    HookSocket::writeAll(in[1], input);
    ::close(in[1]);
    EXPECT_EQ(HookRelay::relay("claude", slow.path, in[0], std::chrono::milliseconds(200)), "{\"late\":true}");
    ::close(in[0]);
}
