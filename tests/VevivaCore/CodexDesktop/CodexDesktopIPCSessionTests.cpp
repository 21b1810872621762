/*
 * Checks the connection rules and the message exchange of a desktop IPC session. The connect tests
 * make real Unix sockets in temporary folders and vary path, mode, owner or peer, often counting
 * open descriptors to catch leaks. The session tests talk to a fake app whose intercept hook can
 * replace its normal answers: a session is opened, initialized and then used for routed requests.
 * Where recorded messages are compared, the session is finished first. The last test covers
 * timeout limits and socket locations.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopIPCClient.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/CodexDesktop/DesktopIPCPeer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

using namespace veviva;
using namespace desktoppeer;
namespace fs = std::filesystem;
using Error = CodexDesktopIPCError;
using Session = CodexDesktopIPCSession;

namespace {

// The count includes the "." and ".." entries and the descriptor that opendir itself holds. Only
// the difference between two calls means anything.
int openDescriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder)) ++count;
        ::closedir(folder);
    }
    return count;
}

// Owns one listening descriptor. Copying is deleted because two owners would close the same number
// twice. The destructor closes the descriptor but leaves the socket file in place.
struct Socket {
    // Members are initialized in the order of their declaration, so `path` must stay declared
    // before `fd`, which is opened from it.
    Socket(fs::path at) : path(std::move(at)), fd(listenAt(path)) {}
    Socket(const Socket&) = delete;
    fs::path path;
    int fd;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// A listening socket at `path` (nothing accepts: connecting needs only the queue).
std::unique_ptr<Socket> listening(const fs::path& path) { return std::make_unique<Socket>(path); }

// Deadlines are points on the session's uptime clock, not durations, so this one is ten seconds
// from the moment of the call.
double farDeadline() { return Session::systemUptime() + 10; }

}  // namespace

// The first case is the accepted form: a socket in a 0700 folder. The others depart from it, and
// the descriptor count shows that neither a refusal nor a success leaves anything open.
TEST(CodexDesktopIPCConnect, RefusesSocketsAndFoldersThatAreNotOursAlone) {
    testsupport::TempDir dir;
    struct Case {
        const char* why;
        std::function<fs::path()> prepare;
        std::optional<Error> expected;
    };
    // Holds the listeners until the test ends. Without it a socket would stop listening as soon as
    // prepare returned, before connect is tried.
    std::vector<std::unique_ptr<Socket>> keep;
    int serial = 0;
    // The serial number keeps the folder names apart. The mode is set by chmod after creation
    // because the mode a new folder gets depends on the umask.
    auto folder = [&](mode_t mode) {
        fs::path made = dir / ("f" + std::to_string(serial++));
        fs::create_directory(made);
        ::chmod(made.c_str(), mode);
        return made;
    };
    const Case cases[] = {
        {"the socket as it should be",
         [&] {
             keep.push_back(listening(folder(0700) / "ipc.sock"));
             return keep.back()->path;
         },
         std::nullopt},
        {"a relative path", [&] { return fs::path("ipc/ipc.sock"); }, Error::insecureEndpoint()},
        {"no socket file", [&] { return folder(0700) / "ipc.sock"; }, Error::endpointUnavailable()},
        {"a socket others may use",
         [&] {
             keep.push_back(listening(folder(0700) / "ipc.sock"));
             ::chmod(keep.back()->path.c_str(), 0660);
             return keep.back()->path;
         },
         Error::insecureEndpoint()},
        {"a folder others may read",
         [&] {
             // 0755 lets others read but not write, and under the default rules that is already
             // too much.
             keep.push_back(listening(folder(0755) / "ipc.sock"));
             return keep.back()->path;
         },
         Error::insecureEndpoint()},
        {"a plain file",
         [&] {
             // The file gets mode 0600 in a 0700 folder, so the only thing wrong is that it is not
             // a socket.
             fs::path file = folder(0700) / "ipc.sock";
             testsupport::writeText(file, "");
             ::chmod(file.c_str(), 0600);
             return file;
         },
         Error::insecureEndpoint()},
        {"a link to a good socket",
         [&] {
             keep.push_back(listening(folder(0700) / "real.sock"));
             // Link and target are in the same good folder and the target would be accepted. The
             // refusal therefore depends on looking at the link itself and not at what it leads
             // to.
             fs::path link = keep.back()->path.parent_path() / "ipc.sock";
             fs::create_symlink(keep.back()->path, link);
             return link;
         },
         Error::insecureEndpoint()},
        {"a linked folder",
         [&] {
             keep.push_back(listening(folder(0700) / "ipc.sock"));
             // Here the last path component is a real, good socket; the link is the folder before
             // it.
             fs::path link = dir / ("link" + std::to_string(serial++));
             fs::create_directory_symlink(keep.back()->path.parent_path(), link);
             return link / "ipc.sock";
         },
         Error::insecureEndpoint()},
    };
    for (const auto& c : cases) {
        fs::path path = c.prepare();
        // Counted after prepare, which may have opened a listener of its own.
        int before = openDescriptors();
        int fd = -1;
        // The last argument chooses the rules: false for the default socket, true for the legacy
        // one.
        auto error = errorOf([&] { fd = Session::connect(path, farDeadline(), false); });
        EXPECT_EQ(error, c.expected) << c.why;
        // A returned descriptor belongs to the caller, so it is closed before the counts are
        // compared.
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(openDescriptors(), before) << c.why;
    }
}

// The longest accepted path is 103 bytes. Both sockets are in the same folder and differ only in
// the length of their names.
TEST(CodexDesktopIPCConnect, AddressLengthLimit) {
    testsupport::TempDir dir;
    fs::path folder = dir / "ipc";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    // The extra 1 is the slash. With a base of 30, a total of 103 needs 103 - 30 - 5 = 68 letters,
    // and ".sock" supplies the last 5.
    const std::size_t base = folder.string().size() + 1;
    // Keeps the unsigned subtraction in `named` from wrapping round when the temporary folder has
    // a long path.
    ASSERT_LT(base + 5, 100u);
    auto named = [&](std::size_t total) { return folder / (std::string(total - base - 5, 'n') + ".sock"); };
    auto fits = listening(named(103));
    auto tooLong = listening(named(104));
    ASSERT_EQ(fits->path.string().size(), 103u);
    // The longer path could still be bound and listened on, so its refusal comes from the length
    // rule in connect.
    ASSERT_GE(tooLong->fd, 0);
    int fd = Session::connect(fits->path, farDeadline(), false);
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(errorOf([&] { Session::connect(tooLong->path, farDeadline(), false); }), Error::insecureEndpoint());
}

// The legacy socket has its own rules for the user id in the file name, the folder name and the
// modes of two folder levels. Each refused socket breaks one of them.
TEST(CodexDesktopIPCConnect, LegacySocketRules) {
    testsupport::TempDir dir;
    const std::string own = "ipc-" + std::to_string(::getuid()) + ".sock";
    // Builds temporary/folder/name with the given modes. Both modes are set after the folders
    // exist, so the umask has no say in them.
    auto legacy = [&](const std::string& temporaryName, mode_t temporaryMode, const std::string& folderName,
                      mode_t folderMode, const std::string& name) {
        fs::path temporary = dir / temporaryName;
        fs::create_directories(temporary / folderName);
        ::chmod(temporary.c_str(), temporaryMode);
        ::chmod((temporary / folderName).c_str(), folderMode);
        return listening(temporary / folderName / name);
    };
    auto good = legacy("t1", 0700, "codex-ipc", 0755, own);  // only write bits are refused here
    auto otherUser = legacy("t2", 0700, "codex-ipc", 0700, "ipc-" + std::to_string(::getuid() + 1) + ".sock");
    auto otherFolder = legacy("t3", 0700, "codex-ipc2", 0700, own);
    // The outer folder is held to a stricter rule than the inner one: 0755 is refused here, but
    // accepted for codex-ipc in the good case.
    auto openTemporary = legacy("t4", 0755, "codex-ipc", 0700, own);
    // 0775 differs from the accepted 0755 only by the group's write bit.
    auto writable = legacy("t5", 0700, "codex-ipc", 0775, own);

    int fd = Session::connect(good->path, farDeadline(), true);
    EXPECT_GE(fd, 0);
    ::close(fd);
    for (const auto* socket : {otherUser.get(), otherFolder.get(), openTemporary.get(), writable.get()})
        EXPECT_EQ(errorOf([&] { Session::connect(socket->path, farDeadline(), true); }), Error::insecureEndpoint())
            << socket->path;
    // The same socket is refused as the default one: its folder is readable by others.
    EXPECT_EQ(errorOf([&] { Session::connect(good->path, farDeadline(), false); }), Error::insecureEndpoint());

    // A missing default socket falls back to the legacy one; a refused one does not.
    fs::path missing = dir / "home" / "ipc.sock";
    // Nothing exists at the first path yet, so the session goes on to the third argument. That one
    // is checked by the legacy rules, as its 0755 folder would fail the default ones.
    Session fallback(missing, 1, good->path);
    EXPECT_GE(fallback.descriptor(), 0);
    auto open = listening(dir / "home" / "ipc.sock");
    ::chmod(open->path.c_str(), 0660);
    // The good legacy socket is on offer again, but an insecure default must end the attempt.
    // Falling back here would hide the problem from the caller.
    EXPECT_EQ(errorOf([&] { Session(open->path, 1, good->path); }), Error::insecureEndpoint());
    // With no fallback given, the error of the default path comes through unchanged.
    EXPECT_EQ(errorOf([&] { Session(missing.parent_path() / "none.sock", 1, std::nullopt); }), Error::endpointUnavailable());
}

TEST(CodexDesktopIPCConnect, SocketReplacedAfterItsChecksIsRefused) {
    testsupport::TempDir dir;
    auto original = listening(dir / "ipc" / "ipc.sock");
    std::unique_ptr<Socket> impostor;
    Session::Options options;
    // The hook runs after the path has been checked and before the connection is made, which is
    // the gap this test is about. Renaming keeps the original socket alive under another name, so
    // its path is free for a new one.
    options.beforeConnect = [&] {
        fs::rename(original->path, dir / "ipc" / "moved.sock");
        impostor = listening(original->path);  // ours too, mode 0600: only its inode differs
    };
    int before = openDescriptors();
    EXPECT_EQ(errorOf([&] { Session::connect(original->path, farDeadline(), false, options); }), Error::insecureEndpoint());
    // Proves that the hook ran; otherwise the refusal could have come from the earlier checks.
    ASSERT_TRUE(impostor);
    EXPECT_EQ(openDescriptors(), before + 1);  // the impostor's own listener only
}

// Covers three owners separately: the socket file, its folder and the process at the other end.
TEST(CodexDesktopIPCConnect, ForeignOwnersAndPeersAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    const uid_t nobody = 65534;
    testsupport::TempDir dir;

    auto foreignSocket = listening(dir / "a" / "ipc.sock");
    // A group of -1 leaves the group as it is, so only the owner changes.
    ASSERT_EQ(::chown(foreignSocket->path.c_str(), nobody, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(errorOf([&] { Session::connect(foreignSocket->path, farDeadline(), false); }), Error::insecureEndpoint());

    auto foreignFolder = listening(dir / "b" / "ipc.sock");
    ASSERT_EQ(::chown(foreignFolder->path.parent_path().c_str(), nobody, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(errorOf([&] { Session::connect(foreignFolder->path, farDeadline(), false); }), Error::insecureEndpoint());

    // The socket file is ours, but the process listening on it runs as another user.
    fs::path path = dir / "c" / "ipc.sock";
    fs::create_directory(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    // The socket is made by hand because bind and listen must happen in different processes. Linux
    // reports as the peer's credentials those in force when listen was called, so the parent binds
    // as root and the child listens as the other user.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy leaves out the terminating zero. The zero-initialized address supplies it, as long
    // as the path is shorter than sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0600);
    // Two signals between the processes: `ready` tells the parent that the child is listening, and
    // `stop` tells the child that it may exit.
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    pid_t child = ::fork();
    // The group is changed before the user, because after setuid the child would no longer have
    // the right to change it.
    if (child == 0) {
        // Nothing here allocates: the parent has threads.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(stop[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Waits for the child's byte. Connecting earlier could meet a socket that is bound but not yet
    // listening, and give a different error.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(errorOf([&] { Session::connect(path, farDeadline(), false); }), Error::peerMismatch());
    (void)!::write(stop[1], &byte, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int descriptor : {fd, ready[0], ready[1], stop[0], stop[1]}) ::close(descriptor);
}

TEST(CodexDesktopIPCConnect, AListenerWithAFullQueueIsUnavailable) {
    // A Unix listener whose queue is full turns a non-blocking connect away at once
    // (EAGAIN) without queueing it: nothing to wait for, and nothing may stay open.
    testsupport::TempDir dir;
    auto socket = listening(dir / "ipc" / "ipc.sock");
    ASSERT_EQ(::listen(socket->fd, 0), 0);  // room for one waiting connection
    // Takes the one place in the queue. Nothing accepts it, so it has to stay open until the
    // second attempt has been made.
    int first = Session::connect(socket->path, farDeadline(), false);
    ASSERT_GE(first, 0);
    // Counted after the first connection, so only a leak from the refused one would change the
    // number.
    int before = openDescriptors();
    EXPECT_EQ(errorOf([&] { Session::connect(socket->path, farDeadline(), false); }), Error::endpointUnavailable());
    EXPECT_EQ(openDescriptors(), before);
    ::close(first);
}

TEST(CodexDesktopIPCConnect, WaitEndsAtTheDeadline) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Writable at once; nothing to read before a deadline that has passed.
    EXPECT_EQ(errorOf([&] { Session::wait(pair[0], POLLOUT, farDeadline()); }), std::nullopt);
    // The deadline is already a second in the past, so the wait must fail at once and not block.
    EXPECT_EQ(errorOf([&] { Session::wait(pair[0], POLLIN, Session::systemUptime() - 1); }), Error::endpointUnavailable());
    // The clock is replaced by one that stands at 5. A deadline equal to the present time already
    // counts as passed.
    EXPECT_EQ(errorOf([&] { Session::wait(pair[0], POLLIN, 5, [] { return 5.0; }); }), Error::endpointUnavailable());
    ::close(pair[1]);
    // The other end closed: reading is ready (it will see the end of the stream).
    EXPECT_EQ(errorOf([&] { Session::wait(pair[0], POLLIN, farDeadline()); }), std::nullopt);
    ::close(pair[0]);
}

// MARK: sessions against the fake desktop app

namespace {

using Harness = DesktopAppHarness;

// A well-formed message that answers no request. The session has to read past it, and it still
// uses up a frame.
Json noise(int serial) { return Json{{"type", "broadcast"}, {"method", "other-client-news"}, {"n", serial}}; }

}  // namespace

// Before registration the session calls itself "initializing-client"; afterwards it uses the id
// the app assigned. The request must still carry the first name, since it is sent before the
// answer is known.
TEST(CodexDesktopIPCSession, InitializeRegistersAndTakesTheAssignedID) {
    Harness h;
    auto session = h.open();
    EXPECT_EQ(session->clientID(), "initializing-client");
    session->initialize();
    EXPECT_EQ(session->clientID(), h.app.assignedClientID);
    h.finish(session);
    auto sent = h.app.receivedWithMethod("initialize");
    ASSERT_EQ(sent.size(), 1u);
    const Json& request = sent[0];
    EXPECT_EQ(request["type"], "request");
    EXPECT_EQ(request["sourceClientId"], "initializing-client");
    EXPECT_EQ(request["version"], 0);
    EXPECT_EQ(request["params"], (Json{{"clientType", "veviva"}}));
    // The time limit goes out as whole milliseconds, at least 1 and at most 10,000.
    EXPECT_TRUE(request["timeoutMs"].is_number_integer());
    EXPECT_GE(request["timeoutMs"].get<long long>(), 1);
    EXPECT_LE(request["timeoutMs"].get<long long>(), 10'000);
    std::string id = request["requestId"];
    EXPECT_TRUE(uuid::isCanonical(id));
    EXPECT_EQ(id, text::lowercasedASCII(id));
}

TEST(CodexDesktopIPCSession, InitializeRefusesAnswersItCannotCheck) {
    struct Case {
        const char* why;
        // Receives a good response and damages it in one respect, so each case tests a single
        // check.
        std::function<void(Json&)> spoil;
    };
    const Case cases[] = {
        {"client id is no UUID",
         [](Json& r) {
             // Both fields get the same text, so the handler still matches and only the form of
             // the id is wrong.
             r["result"]["clientId"] = "client-1";
             r["handledByClientId"] = "client-1";
         }},
        {"no handler", [](Json& r) { r.erase("handledByClientId"); }},
        {"another handler", [](Json& r) { r["handledByClientId"] = text::lowercasedASCII(uuid::make()); }},
        {"an error", [](Json& r) { r["resultType"] = "error"; }},
        {"another method", [](Json& r) { r["method"] = "initialise"; }},
    };
    for (const auto& c : cases) {
        Harness h;
        h.app.intercept = [&](FramedConnection& connection, const Json& message) {
            // Returning false leaves the message to the fake app's normal handling; true means it
            // has been dealt with here.
            if (message.value("method", "") != "initialize") return false;
            Json other = h.app.initializeResponse(message);
            other["requestId"] = "someone-else";
            other["resultType"] = "error";
            connection.send(other);  // not ours: skipped
            Json response = h.app.initializeResponse(message);
            c.spoil(response);
            connection.send(response);
            return true;
        };
        auto session = h.open();
        EXPECT_EQ(errorOf([&] { session->initialize(); }), Error::incompatibleProtocol()) << c.why;
    }
}

// While it waits for its own answer, the session must reply to others: it declines discovery and
// reports that it has no handler for requests. Otherwise those clients would wait for nothing.
TEST(CodexDesktopIPCSession, OtherClientsAreAnsweredWhileWaiting) {
    Harness h;
    h.app.intercept = [&](FramedConnection& connection, const Json& message) {
        if (message.value("method", "") != "initialize") return false;
        connection.send(Json{{"type", "client-discovery-request"}, {"requestId", "d-1"}, {"request", Json::object()}});
        connection.send(Json{{"type", "request"}, {"requestId", "r-1"}, {"method", "open-thread"}});
        connection.send(Json{{"type", "client-discovery-request"}, {"requestId", 5}});  // no text id: not answered
        connection.send(Json::object());
        connection.send(h.app.initializeResponse(message));
        return true;
    };
    auto session = h.open();
    session->initialize();
    // Four unrelated messages and the answer make 5, so ignored messages are counted too.
    EXPECT_EQ(session->framesRead(), 5);
    h.finish(session);
    auto received = h.app.received();
    // The three are the registration, the discovery reply and the error reply. The discovery with
    // a numeric id and the empty object get none.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1],
              (Json{{"type", "client-discovery-response"}, {"requestId", "d-1"}, {"response", Json{{"canHandle", false}}}}));
    EXPECT_EQ(
        received[2],
        (Json{{"type", "response"}, {"requestId", "r-1"}, {"resultType", "error"}, {"error", "no-handler-for-request"}}));
}

// Puts raw bytes ahead of a good registration answer. An accepted frame lets the session read on
// to that answer, while a bad one must end it with an invalid-frame error.
TEST(CodexDesktopIPCSession, FrameLimits) {
    const std::string eightMiB = FramedConnection::paddedFrame(Session::maximumFrameBytes);
    struct Case {
        const char* why;
        std::string before;  // raw bytes sent ahead of the answer to "initialize"
        std::optional<Error> expected;
    };
    // A frame starts with its length in four bytes, lowest first: 01 00 80 00 is 0x00800001, or
    // 8,388,609, one more than 8 MiB. The explicit string length of 4 keeps the zero bytes. No
    // body of that size follows, so the length alone must cause the refusal. "[1,2]" is valid JSON
    // but fails because a message has to be an object.
    const Case cases[] = {
        {"an empty frame", std::string(4, '\0'), Error::invalidFrame()},
        {"8 MiB + 1", std::string("\x01\x00\x80\x00", 4), Error::invalidFrame()},
        {"exactly 8 MiB", eightMiB, std::nullopt},
        {"not JSON", FramedConnection::frame("{nope"), Error::invalidFrame()},
        {"not an object", FramedConnection::frame("[1,2]"), Error::invalidFrame()},
    };
    for (const auto& c : cases) {
        Harness h;
        h.app.intercept = [&](FramedConnection& connection, const Json& message) {
            if (message.value("method", "") != "initialize") return false;
            connection.sendRaw(c.before);
            connection.send(h.app.initializeResponse(message));
            return true;
        };
        // The argument is the session's time limit in seconds, here 15.
        auto session = h.open(15);
        EXPECT_EQ(errorOf([&] { session->initialize(); }), c.expected) << c.why;
    }
}

// The answer counts as a frame as well: 255 others plus the answer reach the limit of 256 exactly,
// and one more puts the answer beyond it.
TEST(CodexDesktopIPCSession, AtMost256FramesASession) {
    for (int noiseFrames : {255, 256}) {
        Harness h;
        h.app.intercept = [&](FramedConnection& connection, const Json& message) {
            if (message.value("method", "") != "initialize") return false;
            // The frames are joined and sent in one go, so a single read may bring several and the
            // session has to split them itself.
            std::string burst;
            for (int i = 0; i < noiseFrames; ++i) burst += FramedConnection::frame(noise(i).dump());
            connection.sendRaw(burst);
            connection.send(h.app.initializeResponse(message));
            return true;
        };
        auto session = h.open();
        auto error = errorOf([&] { session->initialize(); });
        if (noiseFrames == 255) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(session->framesRead(), 256);
        } else {
            EXPECT_EQ(error, Error::invalidFrame());  // the answer would be frame 257
        }
    }
}

// Once a request has been sent, only a full match counts as confirmed: request id, method,
// handling client, ok flag and, if one is expected, the turn. An explicit error is reported as
// rejected, with its text or a fixed one. The remaining failures are unconfirmed, since the app
// may have acted.
TEST(CodexDesktopIPCSession, RoutedRequestOutcomes) {
    const std::string owner = "aaaaaaaa-0000-4000-8000-000000000001";
    struct Case {
        const char* why;
        // Without a value the turn is not checked; the plain confirmation in the first case names
        // no turn through this table.
        std::optional<std::string> expectedTurn;
        // Returning no answer makes the intercept below shut the connection down, as if the app
        // had gone away.
        std::function<std::optional<Json>(const Json&)> answer;
        std::optional<Error> expected;
    };
    const Case cases[] = {
        {"confirmed", std::nullopt, [](const Json& r) { return FakeDesktopApp::confirmed(r); }, std::nullopt},
        {"ok false", std::nullopt,
         [](const Json& r) {
             return FakeDesktopApp::confirmed(r, Json{{"ok", false}});
         },
         Error::submissionUnconfirmed()},
        {"no ok", std::nullopt, [](const Json& r) { return FakeDesktopApp::confirmed(r, Json::object()); },
         Error::submissionUnconfirmed()},
        {"handled by another client", std::nullopt,
         [](const Json& r) {
             Json response = FakeDesktopApp::confirmed(r);
             // The answer is otherwise good, but the client that handled it is not the owner the
             // request was addressed to.
             response["handledByClientId"] = "bbbbbbbb-0000-4000-8000-000000000002";
             return response;
         },
         Error::submissionUnconfirmed()},
        {"another method echoed", std::nullopt,
         [](const Json& r) {
             Json response = FakeDesktopApp::confirmed(r);
             response["method"] = "something-else";
             return response;
         },
         Error::submissionUnconfirmed()},
        {"rejected with a text", std::nullopt,
         [](const Json& r) {
             Json response = FakeDesktopApp::confirmed(r);
             response["resultType"] = "error";
             response["error"] = "request-not-pending";
             return response;
         },
         Error::rejected("request-not-pending")},
        {"rejected without one", std::nullopt,
         [](const Json& r) {
             Json response = FakeDesktopApp::confirmed(r);
             response["resultType"] = "error";
             return response;
         },
         Error::rejected("native-request-rejected")},
        {"the expected turn", "turn-9",
         [](const Json& r) {
             return FakeDesktopApp::confirmed(r, Json{{"result", Json{{"turnId", "turn-9"}}}});
         },
         std::nullopt},
        {"another turn", "turn-9",
         [](const Json& r) {
             return FakeDesktopApp::confirmed(r, Json{{"result", Json{{"turnId", "turn-8"}}}});
         },
         Error::submissionUnconfirmed()},
        {"the answer never comes: the owner went away", std::nullopt,
         [](const Json&) -> std::optional<Json> { return std::nullopt; }, Error::submissionUnconfirmed()},
    };
    for (const auto& c : cases) {
        Harness h;
        h.app.intercept = [&](FramedConnection& connection, const Json& message) {
            // Only routed requests name a target. The registration does not, so it passes on to
            // the app's normal answer.
            if (!json::member(message, "targetClientId")) return false;
            // Someone else's response first: it is skipped.
            Json other = FakeDesktopApp::confirmed(message);
            // This is a complete confirmation apart from its id. If the session took it for its
            // own, the failing cases would wrongly succeed.
            other["requestId"] = "not-yours";
            connection.send(other);
            if (auto answer = c.answer(message)) connection.send(*answer);
            else ::shutdown(connection.fd(), SHUT_RDWR);
            return true;
        };
        auto session = h.open();
        session->initialize();
        auto error = errorOf([&] {
            session->sendOperation(owner, "thread-follower-do", Json{{"a", "b/c"}}, c.expectedTurn);
        });
        EXPECT_EQ(error, c.expected) << c.why;
        h.finish(session);
        auto sent = h.app.receivedWithMethod("thread-follower-do");
        // One message in every case, including the failed ones: the session must not repeat a
        // request that may already have taken effect.
        ASSERT_EQ(sent.size(), 1u) << c.why;
        EXPECT_EQ(sent[0]["targetClientId"], owner);
        EXPECT_EQ(sent[0]["sourceClientId"], h.app.assignedClientID);
        // Routed requests carry version 1, while the registration carries 0.
        EXPECT_EQ(sent[0]["version"], 1);
        EXPECT_EQ(sent[0]["params"], (Json{{"a", "b/c"}}));
        EXPECT_TRUE(sent[0]["timeoutMs"].is_number_integer());
    }
}

// The counterpart to the unconfirmed cases: if the connection is gone before anything was sent,
// the app cannot have acted, so the caller gets the plain connection error.
TEST(CodexDesktopIPCSession, FailureBeforeAnyByteKeepsItsOwnError) {
    Harness h;
    // The app answers the registration and then goes away.
    h.app.intercept = [&](FramedConnection& connection, const Json& message) {
        connection.send(h.app.initializeResponse(message));
        ::shutdown(connection.fd(), SHUT_RDWR);
        return true;
    };
    auto session = h.open();
    session->initialize();
    // Waits until the app's end has closed. Sending earlier could get some bytes out, and the
    // result would then be "unconfirmed".
    h.peer->waitForEnded(1);
    EXPECT_EQ(errorOf([&] { session->sendOperation("owner", "m", Json::object(), std::nullopt); }),
              Error::endpointUnavailable());
}

TEST(CodexDesktopIPCSession, RunningOutOfTimeAfterSendingIsUnconfirmed) {
    Harness h;
    // The app's callback changes this clock while the session reads it, hence the atomic.
    std::atomic<double> uptime{1000};
    h.app.onRoutedRequest = [&](const Json&) -> std::optional<Json> {
        uptime = 2000;    // the deadline has passed ...
        return noise(1);  // ... and something arrives that wakes the client
    };
    Session::Options options;
    options.uptime = [&] { return uptime.load(); };
    auto session = h.open(5, options);
    session->initialize();
    // The session was opened at 1000 with 5 seconds to run, so its deadline is 1005 and all 5000
    // ms remain while the clock stands still.
    EXPECT_EQ(session->remainingMilliseconds(), 5000);
    EXPECT_EQ(errorOf([&] { session->sendOperation("owner", "m", Json::object(), std::nullopt); }),
              Error::submissionUnconfirmed());
    // At 2000 the deadline is 995 seconds past, yet the remaining time is reported as 1 and never
    // as zero or less.
    EXPECT_EQ(session->remainingMilliseconds(), 1);
}

TEST(CodexDesktopIPCClient, LocationsAndTimeouts) {
    struct Case {
        double given, expected;
    };
    // Finite values are held between 0.1 and 15, so 0.05 becomes 0.1 and 20 becomes 15. Infinity
    // and NaN are not clamped to an end; they become 3.
    const Case cases[] = {
        {0, 0.1},         {-5, 0.1}, {0.05, 0.1}, {3, 3}, {15, 15}, {20, 15}, {std::numeric_limits<double>::infinity(), 3},
        {std::nan(""), 3}};
    for (const auto& c : cases) EXPECT_EQ(CodexDesktopIPCClient::clampedTimeout(c.given), c.expected) << c.given;

    auto queue = std::make_shared<ManualMainQueue>();
    // With no path given, the client uses the default socket and has the legacy one as its
    // fallback.
    CodexDesktopIPCClient defaults(std::nullopt, 1.5, {.mainQueue = queue});
    EXPECT_EQ(defaults.socketURL().filename(), "ipc.sock");
    EXPECT_EQ(defaults.socketURL().parent_path().filename(), "ipc");
    EXPECT_EQ(defaults.fallbackSocketURL(), CodexDesktopIPCClient::legacySocketURL());
    EXPECT_EQ(defaults.timeoutSeconds(), 1.5);
    // An explicit path gets no fallback, so a caller who names a socket is not moved to another
    // one.
    CodexDesktopIPCClient given(fs::path("/x/ipc.sock"), 2, {.mainQueue = queue});
    EXPECT_EQ(given.fallbackSocketURL(), std::nullopt);

    // Set only after the comparison with defaults.fallbackSocketURL(), which needs the same
    // environment the client was made in.
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(CodexDesktopIPCClient::legacySocketURL(),
              fs::path("/run/user/7/codex-ipc/ipc-" + std::to_string(::getuid()) + ".sock"));
}
