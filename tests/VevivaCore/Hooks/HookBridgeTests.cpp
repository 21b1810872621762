// The hook wire: message fields, socket operations and the bridge server.
#include "Platform/Process/DescriptorLimit.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Support/LauncherError.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Hooks/HookRig.h"

#include <gtest/gtest.h>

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

// MARK: - HookMessage

TEST(HookMessage, DerivedFields) {
    struct Case {
        CodingProvider provider;
        std::string payload;
        std::string event, sessionID, rowID;
    };
    std::vector<Case> cases = {
        {CodingProvider::gemini, R"({"hook_event_name":"AfterAgent","session_id":"AbC-1"})", "Stop", "abc-1",
         "gemini:abc-1"},
        {CodingProvider::codex, R"({"hook_event_name":"Stop","session_id":"AbC-1"})", "Stop", "abc-1", "abc-1"},
        {CodingProvider::claude, R"({"hook_event_name":"BeforeAgent","session_id":"X"})", "BeforeAgent", "x", "claude:x"},
        {CodingProvider::cursor, R"({"hook_event_name":"stop","conversation_id":"C1","session_id":"S1"})", "Stop", "c1",
         "cursor:c1"},
        {CodingProvider::cursor, R"({"session_id":"S1"})", "", "s1", "cursor:s1"},
        {CodingProvider::cursor, R"({"conversation_id":7,"session_id":"S1"})", "", "", "cursor:"},
        {CodingProvider::claude, R"({"session_id":12})", "", "", "claude:"},
        {CodingProvider::gemini, R"([1,2])", "", "", "gemini:"},
        {CodingProvider::codex, "not json", "", "", ""},
        // Read from the top level alone, as the whole document would read.
        {CodingProvider::claude, R"({"session_id":"A","session_id":"B","hook_event_name":"Stop"})", "Stop", "b", "claude:b"},
        {CodingProvider::claude, R"({"session_id":"A","session_id":null})", "", "", "claude:"},
        {CodingProvider::claude, R"({"x":{"session_id":"in","hook_event_name":"Stop"},"session_id":["A"]})", "", "",
         "claude:"},
        {CodingProvider::claude, R"({"hook_event_name":"Stop","session_id":"A"} trailing)", "", "", "claude:"},
        {CodingProvider::claude, std::string(R"({"session_id":"A",)") + std::string("\"n\":\"\0\"}", 8), "", "", "claude:"},
        {CodingProvider::claude, R"({"session_id":"A","n":)" + std::string(1000, '[') + std::string(1000, ']') + "}", "", "",
         "claude:"},
        {CodingProvider::claude, R"({"session_id":"A","n":)" + std::string(998, '[') + std::string(998, ']') + "}", "", "a",
         "claude:a"},
        {CodingProvider::claude, "\"Stop\"", "", "", "claude:"},
    };
    for (const auto& c : cases) {
        HookMessage message{.provider = c.provider, .payload = c.payload};
        EXPECT_EQ(message.event(), c.event) << c.payload;
        EXPECT_EQ(message.sessionID(), c.sessionID) << c.payload;
        EXPECT_EQ(message.rowID(), c.rowID) << c.payload;
    }
    EXPECT_EQ(HookMessage{.payload = "[]"}.object(), Json::object());
}

// MARK: - HookSocket

TEST(HookSocket, AddressPathLimit) {
    auto at103 = HookSocket::address(std::string(103, 'a'));
    ASSERT_TRUE(at103);
    EXPECT_EQ(at103->sun_family, AF_UNIX);
    EXPECT_EQ(std::string(at103->sun_path), std::string(103, 'a'));
    EXPECT_FALSE(HookSocket::address(std::string(104, 'a')));
    // A multi-byte character counts with all its bytes: 101 + 3 = 104.
    EXPECT_FALSE(HookSocket::address(std::string(101, 'a') + "界"));
    EXPECT_TRUE(HookSocket::address(std::string(100, 'a') + "界"));
}

TEST(HookSocket, ReadLine) {
    struct Case {
        std::string sent;
        std::size_t limit;
        std::optional<std::string> line;
        std::string left;  // what stays unread
    };
    std::vector<Case> cases = {
        {"abc", 100, "abc", ""},
        {"\n", 100, "", ""},
        {"", 100, std::nullopt, ""},
        {"ab\ncd", 100, "ab", "cd"},
        {"abcd\n", 5, "abcd", ""},  // limit - 1 bytes before the line feed are accepted
        {"abcde\n", 5, std::nullopt, "\n"},
    };
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(HookSocket::writeAll(pair[1], c.sent));
        ::shutdown(pair[1], SHUT_WR);
        EXPECT_EQ(HookSocket::readLine(pair[0], c.limit), c.line) << c.sent;
        EXPECT_EQ(readAll(pair[0]), c.left) << c.sent;
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST(HookSocket, WriteAllToClosedPeerFailsWithoutSignal) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    EXPECT_FALSE(HookSocket::writeAll(pair[0], "data"));  // would raise SIGPIPE without MSG_NOSIGNAL
    EXPECT_TRUE(HookSocket::writeAll(pair[0], ""));
    ::close(pair[0]);
}

TEST(HookSocket, BoundReplacesStaleFileAndSecuresFolder) {
    TempDir dir;
    auto folder = dir / "Veviva";
    auto path = (folder / "hooks.sock").string();

    // Missing folder: made 0700.
    int first = HookSocket::bound(path);
    EXPECT_EQ(testsupport::fileMode(folder), 0700u);
    EXPECT_EQ(testsupport::fileMode(path), 0600u);
    EXPECT_NE(::fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
    ::close(first);  // leaves the socket file behind, as a crashed run would

    // Stale socket file: replaced.
    int second = HookSocket::bound(path);
    EXPECT_EQ(testsupport::fileMode(path), 0600u);
    ::close(second);

    try {
        HookSocket::bound((dir / std::string(110, 'x')).string());
        ADD_FAILURE() << "a long path was bound";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error, LauncherError::operation("hooks 通道路径过长。"));
    }
    // A regular file where the folder should be.
    testsupport::writeText(dir / "file", "x");
    try {
        HookSocket::bound((dir / "file" / "hooks.sock").string());
        ADD_FAILURE() << "bound under a file";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message().rfind("无法创建 hooks 通道：", 0), 0u) << error.message();
    }
}

// A configuration folder that exists is never re-moded: one others may read is used as it
// is (the socket being 0600), one others may write to, or a link, is refused.
TEST(HookSocket, ExistingConfigurationFolderIsUsedAsItIsOrRefused) {
    struct Case {
        unsigned mode;
        bool bound;
    } cases[] = {{0700, true},  {0750, true},  {0755, true},  {0705, true},  {0770, false},
                 {0775, false}, {0757, false}, {0722, false}, {01777, false}};
    for (const auto& c : cases) {
        TempDir dir;
        auto folder = dir / "shared";
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        auto path = (folder / "hooks.sock").string();
        try {
            int fd = HookSocket::bound(path);
            EXPECT_TRUE(c.bound) << std::oct << c.mode;
            EXPECT_EQ(testsupport::fileMode(path), 0600u);
            ::close(fd);
        } catch (const LauncherError& error) {
            EXPECT_FALSE(c.bound) << std::oct << c.mode;
            EXPECT_EQ(error, LauncherError::operation(std::string("无法创建 hooks 通道：") + std::strerror(EPERM)));
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "re-moded";
    }
    // A link to a folder of ours, even a closed one, is not followed.
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    ::chmod((dir / "real").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_THROW(HookSocket::bound((dir / "link" / "hooks.sock").string()), LauncherError);
    EXPECT_FALSE(std::filesystem::exists(dir / "real" / "hooks.sock"));
    // Missing folders above are made too, each 0700.
    int fd = HookSocket::bound((dir / "a" / "b" / "hooks.sock").string());
    EXPECT_EQ(testsupport::fileMode(dir / "a"), 0700u);
    EXPECT_EQ(testsupport::fileMode(dir / "a" / "b"), 0700u);
    ::close(fd);
}

TEST(HookSocket, BoundRefusesFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    TempDir dir;
    auto folder = dir / "Veviva";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    try {
        HookSocket::bound((folder / "hooks.sock").string());
        ADD_FAILURE() << "bound in a foreign folder";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message().rfind("无法创建 hooks 通道：", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "hooks.sock"));
}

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

// Read syscalls this process has made so far (all threads), or nothing without I/O accounting.
std::optional<long long> readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return std::nullopt;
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

// A line is read in chunks, never byte by byte, and reading stops at the limit.
TEST(HookSocket, ReadLineReadsInChunksAndStopsAtTheLimit) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string line(1 << 20, 'l');
    std::thread writer([&] { HookSocket::writeAll(pair[1], line + "\nrest"); });
    auto before = readCalls();
    auto read = HookSocket::readLine(pair[0], HookBridgeServer::lineLimit);
    auto after = readCalls();
    writer.join();
    EXPECT_EQ(read, line);
    if (before && after) {
        EXPECT_LT(*after - *before, 1000) << "read byte by byte";
    }
    ::shutdown(pair[1], SHUT_WR);
    EXPECT_EQ(readAll(pair[0]), "rest");
    ::close(pair[0]);
    ::close(pair[1]);

    // Over the limit: refused once `limit` bytes are in, the rest left unread.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread flood([&] {
        HookSocket::writeAll(pair[1], std::string(300000, 'x'));
        ::shutdown(pair[1], SHUT_WR);
    });
    EXPECT_EQ(HookSocket::readLine(pair[0], 200000), std::nullopt);
    EXPECT_EQ(readAll(pair[0]).size(), 100000u);
    flood.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
