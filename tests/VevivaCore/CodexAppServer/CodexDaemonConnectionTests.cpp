// The control-socket client against scripted peers of our own: the handshake and its
// checks, the frame forms and limits, sequential JSON-RPC, and the socket checks.
#include "VevivaCore/CodexAppServer/CodexDaemonConnection.h"
#include "VevivaCore/Support/Text.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/CodexAppServer/DaemonPeer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Process/ChildProcess.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

using namespace veviva;
using daemonpeer::Side;
using desktoppeer::FramedConnection;
using desktoppeer::FramedPeer;
using testsupport::TempDir;
using Kind = CodexDesktopIPCError::Kind;
namespace fs = std::filesystem;

namespace {

// Runs the work and returns the kind of the CodexDesktopIPCError it threw, or nothing when it
// finished normally. Other exception types pass through on purpose: they fail the calling test
// instead of being taken for a refusal.
template <class Work>
std::optional<Kind> failureOf(Work&& work) {
    try {
        work();
    } catch (const CodexDesktopIPCError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// The members depend on their order, because socket is built from root. Nothing here creates the
// control folder, so a test that listens without a FramedPeer has to make it first.
struct Fixture {
    TempDir root;
    fs::path socket = root / "control" / "daemon.sock";
};

// Accepts the handshake, then runs `then` and waits until the client hangs up.
FramedPeer::Script afterHandshake(std::function<void(Side&)> then) {
    // The callable is moved into the returned script, which may run once per connection. Waiting
    // for the client at the end keeps the peer from hanging up first, which the client could
    // report as a failure of its own.
    return [then = std::move(then)](FramedConnection& connection) {
        Side side(connection);
        side.handshake();
        then(side);
        side.waitForClose();
    };
}

}  // namespace

// Some tests below build their responses with acceptValue itself, so a mistake in it could cancel
// out there. This fixed pair from RFC 6455 ties the computation to the standard.
TEST(CodexDaemonHandshake, AcceptValueOfTheStandardsExample) {
    EXPECT_EQ(CodexDaemonConnection::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(CodexDaemonHandshake, SendsExactlyTheUpgradeRequestWithAFreshKey) {
    Fixture f;
    std::vector<std::string> heads;
    // The script runs alongside the test and fills heads by reference, so heads may only be read
    // after waitForEnded(2) has seen both connections finish.
    FramedPeer peer(f.socket, [&](FramedConnection& connection) {
        Side side(connection);
        heads.push_back(side.handshake());
        side.waitForClose();
    });
    CodexDaemonConnection(f.socket, 10).close();
    CodexDaemonConnection(f.socket, 10).close();
    peer.waitForEnded(2);
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads) {
        const std::string key = Side::keyOf(head);
        // Base64 turns 16 random bytes into 24 characters, padding included.
        EXPECT_EQ(key.size(), 24u);
        // The whole head is compared, so a changed header order, an extra header or different
        // spacing fails here. Only the key may vary.
        EXPECT_EQ(head,
                  "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: " +
                      key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    }
    EXPECT_NE(Side::keyOf(heads[0]), Side::keyOf(heads[1]));
}

TEST(CodexDaemonHandshake, ResponsesAcceptedAndRefused) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& accept)> head;
        bool accepted;
    };
    // Builds a response with unusual header-name case, two spaces before one value and a tab after
    // it. The accepted case therefore also proves that names are matched without regard to case
    // and that values are trimmed. The inner lambda copies its captures because the parameters are
    // gone once this one returns.
    auto with = [](std::string status, std::string upgrade, std::string connection, bool lowerAccept = false) {
        return [=](const std::string& accept) {
            std::string value = accept;
            if (lowerAccept)
                for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return status + "\r\nUPGRADE:  " + upgrade + "\t\r\nconnection: " + connection +
                   "\r\nSec-WebSocket-Accept: " + value + "\r\n\r\n";
        };
    };
    // Each refused row departs from a good response in one respect, except the last, which has no
    // headers at all. The value "keep-alive,,upgraded" holds an empty list item and a word that
    // merely starts with upgrade, so a plain substring search would wrongly accept it. Lowercasing
    // the accept value matters because Base64 is case-sensitive.
    const std::vector<Case> cases{
        {"any reason phrase, mixed case, upgrade listed second",
         with("HTTP/1.1 101 Whatever", "WebSocket", "keep-alive, Upgrade"), true},
        {"HTTP/1.0", with("HTTP/1.0 101 Switching Protocols", "websocket", "Upgrade"), false},
        {"another code", with("HTTP/1.1 200 OK", "websocket", "Upgrade"), false},
        {"no reason phrase space", with("HTTP/1.1 101", "websocket", "Upgrade"), false},
        {"accept differs in case", with("HTTP/1.1 101 Switching Protocols", "websocket", "Upgrade", true), false},
        {"another upgrade", with("HTTP/1.1 101 Switching Protocols", "h2c", "Upgrade"), false},
        {"connection without upgrade", with("HTTP/1.1 101 Switching Protocols", "websocket", "keep-alive,,upgraded"), false},
        {"no headers", [](const std::string&) { return std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"); }, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        FramedPeer peer(f.socket, [&](FramedConnection& connection) {
            Side side(connection);
            // The script reads the head itself instead of calling handshake(), since the response
            // has to come from the case while still answering this connection's key.
            const std::string key = Side::keyOf(side.readHead());
            side.sendRaw(c.head(CodexDaemonConnection::acceptValue(key)));
            side.waitForClose();
        });
        auto failure = failureOf([&] { CodexDaemonConnection(f.socket, 10).close(); });
        if (c.accepted) {
            EXPECT_FALSE(failure) << c.name;
        } else {
            EXPECT_EQ(failure, Kind::incompatibleProtocol) << c.name;
        }
    }
}

TEST(CodexDaemonHandshake, HeadLimitAndTheFirstFrameLeftInTheSocket) {
    // A head of exactly 16,384 bytes is read, and a frame sent right behind it is not
    // swallowed; one more byte without the blank line is refused.
    for (bool oversized : {false, true}) {
        Fixture f;
        FramedPeer peer(f.socket, [&](FramedConnection& connection) {
            Side side(connection);
            const std::string key = Side::keyOf(side.readHead());
            std::string head =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                CodexDaemonConnection::acceptValue(key) + "\r\nX-Pad: ";
            // The 4 stands for the closing \r\n\r\n. Here the head is 134 bytes before the
            // padding, so 16,246 p's are added and 134 + 16,246 + 4 gives exactly 16,384.
            const std::size_t padding = CodexDaemonConnection::maximumHeadBytes - head.size() - 4;
            head += std::string(padding, 'p');
            // With two more p's, byte 16,384 is the end of the X-Pad line, and the blank line
            // would only be complete at 16,386. The limit is thus reached before the end of the
            // head is seen.
            head += oversized ? "pp\r\n\r\n" : "\r\n\r\n";
            // Head and frame go out in one send, so both can already be waiting when the client
            // reads. A client that read in large blocks would take part of the frame along with
            // the head.
            side.sendRaw(head + daemonpeer::textFrame(R"({"id":"x","method":"note"})"));
            side.waitForClose();
        });
        if (oversized) {
            // The head is read in the constructor, so the failure appears without any receive
            // call.
            EXPECT_EQ(failureOf([&] { CodexDaemonConnection(f.socket, 10); }), Kind::invalidFrame);
        } else {
            CodexDaemonConnection connection(f.socket, 10);
            // The count equals the size of the head, which shows that no byte of the frame behind
            // it was taken yet.
            EXPECT_EQ(connection.bytesRead(), CodexDaemonConnection::maximumHeadBytes);
            EXPECT_EQ(connection.receiveJSON(), Json::parse(R"({"id":"x","method":"note"})"));
        }
    }
}

// Checks the client's frame builder alone, without a socket, on both sides of each change of
// length form. The second byte is the mask bit 0x80 plus either the length or a marker: 0x80 + 125
// is 0xFD, marker 126 gives 0xFE and two length bytes, marker 127 gives 0xFF and eight. With the
// 4-byte mask key the headers are 2 + 4, 2 + 2 + 4 and 2 + 8 + 4 bytes.
TEST(CodexDaemonFrames, LengthFormsAndMasking) {
    struct Case {
        std::size_t length;
        unsigned char second;
        std::size_t headerBytes;  // mask key included
    };
    const std::array<std::uint8_t, 4> mask{0x12, 0x34, 0x56, 0x78};
    for (const Case& c : {Case{125, 0xFD, 6}, Case{126, 0xFE, 8}, Case{65'535, 0xFE, 8}, Case{65'536, 0xFF, 14}}) {
        std::string payload(c.length, '\0');
        // Multiplying by 7 makes neighbouring bytes differ, and in the longer payloads runs
        // through all 256 values, so a shifted or dropped byte shows up.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
        const std::string frame = CodexDaemonConnection::frame(payload, CodexDaemonConnection::textFrame, mask);
        ASSERT_EQ(frame.size(), c.headerBytes + c.length) << c.length;
        EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
        EXPECT_EQ(static_cast<unsigned char>(frame[1]), c.second) << c.length;
        // A length of 125 sits in the second byte itself, and the loop below then has nothing to
        // read. For the other forms it collects the big-endian length: FF FF becomes 65,535.
        std::uint64_t announced = c.second == 0xFD ? 125 : 0;
        for (std::size_t i = 2; i < c.headerBytes - 4; ++i)
            announced = (announced << 8) | static_cast<unsigned char>(frame[i]);
        EXPECT_EQ(announced, c.length);
        EXPECT_EQ(frame.substr(c.headerBytes - 4, 4), std::string("\x12\x34\x56\x78"));
        // Masking is an XOR with the key repeated every four bytes, so applying it again must give
        // back the payload.
        for (std::size_t i = 0; i < c.length; ++i)
            ASSERT_EQ(static_cast<char>(frame[c.headerBytes + i] ^ mask[i % 4]), payload[i]) << i;
    }
}

TEST(CodexDaemonFrames, SentFramesCarryFreshMasksAndTheMostAllowed) {
    Fixture f;
    std::vector<daemonpeer::Frame> frames;
    FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                        // Reads exactly two frames. If any part of the refused message had been
                        // sent, it would arrive first and spoil the comparison below.
                        for (int i = 0; i < 2; ++i)
                            if (auto frame = side.readFrame()) frames.push_back(*frame);
                    }));
    {
        // The connection lives in its own block, because the peer's script only ends after the
        // client hangs up and waitForEnded below waits for that.
        CodexDaemonConnection connection(f.socket, 10);
        bool started = false;
        EXPECT_EQ(failureOf([&] {
                      connection.sendFrame(std::string(CodexDaemonConnection::maximumMessageBytes + 1, 'a'),
                                           CodexDaemonConnection::textFrame, started);
                  }),
                  Kind::invalidFrame);
        // The size is checked before anything is written, so started stays false and a caller can
        // tell that the peer got nothing.
        EXPECT_FALSE(started);
        // More than 65,535 bytes, so the eight-byte length form also crosses a real socket.
        const std::string payload(70'000, 'b');
        connection.sendFrame(payload, CodexDaemonConnection::textFrame, started);
        EXPECT_TRUE(started);
        connection.sendFrame(payload, CodexDaemonConnection::textFrame, started);
    }
    peer.waitForEnded(1);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.masked);
        EXPECT_TRUE(frame.final);
        EXPECT_EQ(frame.payload, std::string(70'000, 'b'));
    }
    // The payloads are equal, so only the mask can tell the frames apart, and a fixed key would be
    // caught here.
    EXPECT_NE(frames[0].mask, frames[1].mask);
}

TEST(CodexDaemonFrames, FragmentsJoinAcrossAPingThatIsAnsweredInPlace) {
    Fixture f;
    std::optional<daemonpeer::Frame> pong;
    FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                        auto request = side.readRequest();
                        ASSERT_TRUE(request);
                        const std::string body = Json{{"id", (*request)["id"]}, {"result", {{"ok", true}}}}.dump();
                        // The low four bits of the first byte are the opcode and 0x80 marks a
                        // final frame, so 0x01 opens a text message that is still to be continued.
                        // The cut falls after {"id", which means no piece is valid JSON alone.
                        side.sendRaw(daemonpeer::serverFrame(0x01, body.substr(0, 5)));  // text, not final
                        side.sendRaw(daemonpeer::serverFrame(0x89, "are you there"));    // ping
                        side.sendRaw(daemonpeer::serverFrame(0x8A, "stray pong"));       // pong, ignored
                        side.sendRaw(daemonpeer::serverFrame(0x00, body.substr(5, 7)));  // continuation
                        // The last fragment is held back until the pong arrives. A client that put
                        // off its answer until the message was complete would wait for the peer
                        // while the peer waits for it.
                        pong = side.readFrame();                                         // answered before the rest
                        side.sendRaw(daemonpeer::serverFrame(0x80, body.substr(12)));    // final continuation
                    }));
    CodexDaemonConnection connection(f.socket, 10);
    EXPECT_EQ(connection.request("thread/read", {{"threadId", "t"}}, false), Json({{"ok", true}}));
    // Closing lets the script leave waitForClose, and only after waitForEnded may pong be read
    // here.
    connection.close();
    peer.waitForEnded(1);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 10);
    EXPECT_TRUE(pong->masked);
    EXPECT_EQ(pong->payload, "are you there");
}

TEST(CodexDaemonFrames, MalformedFramesAndMessages) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Kind> kind;  // nothing: the JSON reader's own error
    };
    // Literals with NUL bytes carry an explicit length, or they would be cut at the first NUL. The
    // two size cases send a header with no payload behind it, so the refusal must come from the
    // announced length: 0x800001 is 8 MiB plus one byte, and 65,536 + 0x7F0001 makes the same
    // total over two fragments. The last case has 1,000 arrays around one object, hence 1,001
    // levels.
    const std::vector<Case> cases{
        {"reserved bit", daemonpeer::serverFrame(0xC1, "{}"), Kind::invalidFrame},
        {"masked by the server", std::string("\x81\x82\x00\x00\x00\x00{}", 8), Kind::invalidFrame},
        {"binary", daemonpeer::serverFrame(0x82, "{}"), Kind::invalidFrame},
        {"unknown opcode", daemonpeer::serverFrame(0x83, "{}"), Kind::invalidFrame},
        {"continuation outside a message", daemonpeer::serverFrame(0x80, "{}"), Kind::invalidFrame},
        {"text inside a message", daemonpeer::serverFrame(0x01, "{") + daemonpeer::serverFrame(0x81, "}"),
         Kind::invalidFrame},
        {"ping not final", daemonpeer::serverFrame(0x09, "x"), Kind::invalidFrame},
        {"ping over 125 bytes", daemonpeer::serverFrame(0x89, std::string(126, 'x')), Kind::invalidFrame},
        {"announced over 8 MiB", std::string("\x81\x7F\x00\x00\x00\x00\x00\x80\x00\x01", 10), Kind::invalidFrame},
        {"fragments over 8 MiB together",
         daemonpeer::serverFrame(0x01, std::string(65'536, ' ')) +
             std::string("\x80\x7F\x00\x00\x00\x00\x00\x7F\x00\x01", 10),
         Kind::invalidFrame},
        {"JSON that is not an object", daemonpeer::textFrame("[1,2]"), Kind::invalidFrame},
        {"close", daemonpeer::serverFrame(0x88, ""), Kind::endpointUnavailable},
        {"not JSON", daemonpeer::textFrame("{nope"), std::nullopt},
        {"a NUL byte", daemonpeer::textFrame(std::string("{\"id\":\"x\"}\0", 11)), Kind::invalidFrame},
        // Checked before any copy recurses: this one used to take the program down.
        {"nested 100,000 levels",
         daemonpeer::textFrame("{\"id\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}"),
         Kind::invalidFrame},
        {"nested 1,001 levels", daemonpeer::textFrame(std::string(1'000, '[') + "{}" + std::string(1'000, ']')),
         Kind::invalidFrame},
    };
    for (const auto& c : cases) {
        Fixture f;
        FramedPeer peer(f.socket, afterHandshake([&](Side& side) { side.sendRaw(c.bytes); }));
        // The connection is made outside failureOf, so a failed handshake cannot pass for the
        // expected refusal of the frame.
        CodexDaemonConnection connection(f.socket, 10);
        // A parse error is not a CodexDesktopIPCError and would escape failureOf, so that case
        // needs its own check.
        if (c.kind) EXPECT_EQ(failureOf([&] { connection.receiveJSON(); }), c.kind) << c.name;
        else EXPECT_THROW(connection.receiveJSON(), Json::parse_error) << c.name;
    }
}

TEST(CodexDaemonFrames, TheFiveHundredThirteenthFrameIsRefused) {
    Fixture f;
    FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                        std::string pongs;
                        // Ignored pongs count towards the limit too: 511 of them and the first
                        // note make 512 frames, and the second note is number 513.
                        for (int i = 0; i < 511; ++i) pongs += daemonpeer::serverFrame(0x8A, "");
                        side.sendRaw(pongs + daemonpeer::textFrame(R"({"method":"note"})") +
                                     daemonpeer::textFrame(R"({"method":"note"})"));
                    }));
    CodexDaemonConnection connection(f.socket, 10);
    EXPECT_EQ(connection.receiveJSON(), Json::parse(R"({"method":"note"})"));
    // The limit itself is still allowed; only the next frame is refused, although its content is
    // the same.
    EXPECT_EQ(connection.framesRead(), 512);
    EXPECT_EQ(failureOf([&] { connection.receiveJSON(); }), Kind::invalidFrame);
}

TEST(CodexDaemonRequests, ServerRequestsAreRefusedAndOtherMessagesIgnored) {
    Fixture f;
    std::optional<Json> sent, refusal;
    FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                        sent = side.readRequest();
                        if (!sent) return;
                        side.sendJSON({{"id", 41}, {"method", "item/tool/requestUserInput"}, {"params", Json::object()}});
                        // The peer waits for the refusal before it sends anything else, so the
                        // client must answer while its own request is still open.
                        refusal = side.readJSON();
                        side.sendJSON({{"method", "thread/status/changed"}, {"params", Json::object()}});
                        // A response carrying a foreign id must not end the request. Were it
                        // accepted, the caller would get {"wrong": true} as its result.
                        side.sendJSON({{"id", "another"}, {"result", {{"wrong", true}}}});
                        side.reply(*sent, {{"thread", {{"id", "t"}}}});
                    }));
    CodexDaemonConnection connection(f.socket, 10);
    EXPECT_EQ(connection.request("thread/read", {{"threadId", "t"}}, false), Json({{"thread", {{"id", "t"}}}}));
    connection.close();
    peer.waitForEnded(1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size(), 3u);  // id, method, params: no version member
    const std::string id = (*sent)["id"];
    // The length and lower case are those of a UUID in its usual text form: 32 hex digits and 4
    // hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, text::lowercasedASCII(id));
    EXPECT_EQ((*sent)["method"], "thread/read");
    // The refusal repeats the server's id as the number 41, not as text, and the exact comparison
    // also rules out additional members.
    EXPECT_EQ(refusal, Json({{"id", 41}, {"error", {{"code", -32601}, {"message", "Zadadizu is an observer"}}}}));
}

TEST(CodexDaemonRequests, ErrorsAndShapesOfTheResponse) {
    struct Case {
        const char* name;
        Json response;  // without its id
        bool mutation;
        Kind kind;
        std::string message;
    };
    // An error object wins even when a result stands beside it, and it means rejected for
    // mutations as well, because the server has clearly answered. An unusable result is different:
    // after a mutation nobody knows whether it took effect, so the kind becomes
    // submissionUnconfirmed, while a read just reports an incompatible protocol.
    const std::vector<Case> cases{
        {"error with result",
         {{"error", {{"message", "no such thread"}}}, {"result", Json::object()}},
         false,
         Kind::rejected,
         "no such thread"},
        {"error without a message", {{"error", {{"code", 1}}}}, true, Kind::rejected, "请求未被接受"},
        {"error that is no object, no result", {{"error", "bad"}}, false, Kind::incompatibleProtocol, ""},
        {"result that is no object", {{"result", 3}}, false, Kind::incompatibleProtocol, ""},
        {"result that is no object, mutation", {{"result", 3}}, true, Kind::submissionUnconfirmed, ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                            auto request = side.readRequest();
                            Json response = c.response;
                            // The id is known only once the request has arrived, and without it
                            // the client would ignore the response as belonging to something else.
                            response["id"] = (*request)["id"];
                            side.sendJSON(response);
                        }));
        CodexDaemonConnection connection(f.socket, 10);
        try {
            connection.request("turn/steer", Json::object(), c.mutation);
            // Reached only if request returns normally, which none of these cases may do.
            ADD_FAILURE() << c.name;
        } catch (const CodexDesktopIPCError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
    }
}

TEST(CodexDaemonRequests, SilenceUntilTheDeadline) {
    // A steer that went out unanswered may have been carried out; a read simply failed.
    for (bool mutation : {true, false}) {
        Fixture f;
        // Once the request arrived, the clock jumps to 0.2 s before the deadline; a
        // notification wakes the client so that its next wait sees the new time.
        auto offset = std::make_shared<std::atomic<double>>(0.0);
        FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                            if (!side.readRequest()) return;
                            // The clock must move before the notification is sent. In the other
                            // order the client could wake, still see nearly 30 seconds left and
                            // really wait for them.
                            offset->store(29.8);
                            side.sendJSON({{"method", "thread/status/changed"}, {"params", Json::object()}});
                        }));
        CodexDaemonConnection::Options options;
        // The lambda shares ownership of offset, which is atomic because the peer's script writes
        // it while the client reads it. With 29.8 added to a 30-second limit, about 0.2 seconds of
        // real waiting remain.
        options.uptime = [offset] { return CodexDesktopIPCSession::systemUptime() + offset->load(); };
        CodexDaemonConnection connection(f.socket, 30, options);
        EXPECT_EQ(failureOf([&] { connection.request("turn/steer", Json::object(), mutation); }),
                  mutation ? Kind::submissionUnconfirmed : Kind::endpointUnavailable);
    }
}

// The server's reported codexHome must lead to the folder the caller named. Only after that check
// may the client send its initialized notification, so a server with the wrong home never receives
// it.
TEST(CodexDaemonRequests, InitializeChecksTheServedHomeThenAnnouncesItself) {
    struct Case {
        const char* name;
        std::function<Json(const fs::path& home, const fs::path& link)> served;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"the same home", [](const fs::path& home, const fs::path&) { return Json(home.string()); }, true},
        {"a link to it", [](const fs::path&, const fs::path& link) { return Json(link.string()); }, true},
        {"another home", [](const fs::path& home, const fs::path&) { return Json(home.string() + "-other"); }, false},
        {"no home", [](const fs::path&, const fs::path&) { return Json(nullptr); }, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        const fs::path home = f.root / "codex", link = f.root / "codex-link";
        fs::create_directories(home);
        // The other home really exists, so its refusal comes from being a different folder and not
        // from a path that cannot be resolved.
        fs::create_directories(home.string() + "-other");
        fs::create_directory_symlink(home, link);
        std::optional<Json> initialize, announced;
        FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                            initialize = side.readRequest();
                            if (!initialize) return;
                            Json result{{"userAgent", "test"}};
                            // A null from the case leaves the member out altogether instead of
                            // sending codexHome as null.
                            if (!c.served(home, link).is_null()) result["codexHome"] = c.served(home, link);
                            side.reply(*initialize, result);
                            // For a refused home nothing comes, and this read returns empty once
                            // the client closes.
                            announced = side.readJSON();
                        }));
        CodexDaemonConnection connection(f.socket, 10);
        auto failure = failureOf([&] { connection.initialize(home); });
        // Must come before waitForEnded: the script is otherwise still waiting for a message or
        // for the hang-up, and the test would wait for the script.
        connection.close();
        peer.waitForEnded(1);
        ASSERT_TRUE(initialize) << c.name;
        EXPECT_EQ((*initialize)["params"], Json::parse(R"({"clientInfo":{"name":"veviva","version":"0.1.1"},
                                                           "capabilities":{"experimentalApi":true}})"));
        if (c.accepted) {
            EXPECT_FALSE(failure) << c.name;
            EXPECT_EQ(announced, Json({{"method", "initialized"}})) << c.name;
        } else {
            EXPECT_EQ(failure, Kind::insecureEndpoint) << c.name;
            EXPECT_FALSE(announced) << c.name;
        }
    }
}

// MARK: the socket file

TEST(CodexDaemonSocket, MissingPathMakesNothing) {
    TempDir root;
    // The temporary object is enough, since the constructor itself connects and throws.
    EXPECT_EQ(failureOf([&] { CodexDaemonConnection(root / "none.sock", 1); }), Kind::endpointUnavailable);
    EXPECT_FALSE(fs::exists(root / "none.sock"));
}

TEST(CodexDaemonSocket, LinksAreFollowedOnlyWhenTheyAndTheirFolderAreOurs) {
    struct Case {
        const char* name;
        unsigned folderMode;
        bool foreignOwner;
        std::optional<Kind> kind;
    };
    // The modes are checked for any access by others, not just writing: 0750 lets the group read
    // and enter, and 0701 merely lets others pass through, yet both are refused.
    std::vector<Case> cases{
        {"our link in a 0700 folder", 0700, false, std::nullopt},
        {"folder readable by the group", 0750, false, Kind::insecureEndpoint},
        {"folder open to others", 0701, false, Kind::insecureEndpoint},
    };
    // Only root can give a file to another user, so this case is left out in ordinary runs.
    if (::getuid() == 0) cases.push_back({"link of another user", 0700, true, Kind::insecureEndpoint});
    for (const auto& c : cases) {
        Fixture f;
        FramedPeer peer(f.socket, afterHandshake([](Side&) {}));
        const fs::path folder = f.root / "links";
        fs::create_directories(folder);
        const fs::path link = folder / "control.sock";
        fs::create_symlink(f.socket, link);
        ::chmod(folder.c_str(), c.folderMode);
        if (c.foreignOwner) {
            // lchown changes the link itself. Plain chown would follow it and change the socket,
            // and the test would then exercise a different check.
            ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
        }
        auto failure = failureOf([&] { CodexDaemonConnection(link, 10).close(); });
        EXPECT_EQ(failure, c.kind) << c.name;
        // A refused link must be noticed before connecting, so the peer may not have seen any
        // connection.
        EXPECT_EQ(peer.connections(), c.kind ? 0 : 1) << c.name;
    }
}

TEST(CodexDaemonSocket, TheSocketItselfMustBeOursAndClosed) {
    struct Case {
        const char* name;
        unsigned mode;
        bool foreignOwner;
    };
    // The first two cases keep our ownership and loosen the mode; the root-only one keeps 0600 and
    // changes the owner. Each refusal can therefore have only one cause.
    std::vector<Case> cases{{"group may write", 0660, false}, {"others may connect", 0606, false}};
    if (::getuid() == 0) cases.push_back({"owned by another user", 0600, true});
    for (const auto& c : cases) {
        Fixture f;
        FramedPeer peer(f.socket, afterHandshake([](Side&) {}));
        ::chmod(f.socket.c_str(), c.mode);
        if (c.foreignOwner) {
            ASSERT_EQ(::chown(f.socket.c_str(), 4242, 4242), 0);
        }
        EXPECT_EQ(failureOf([&] { CodexDaemonConnection(f.socket, 10); }), Kind::insecureEndpoint) << c.name;
        EXPECT_EQ(peer.connections(), 0) << c.name;
    }
}

TEST(CodexDaemonSocket, ASocketSwappedBetweenTheChecksIsRefused) {
    Fixture f;
    FramedPeer peer(f.socket, afterHandshake([](Side&) {}));
    const fs::path other = f.root / "control" / "other.sock";
    FramedPeer impostor(other, afterHandshake([](Side&) {}));
    CodexDaemonConnection::Options options;
    // The rename replaces the socket file in one step with that of a second live listener. Both
    // were made the same way by the same user, so owner and mode cannot tell them apart; the
    // client has to notice that the file is no longer the one it examined.
    options.beforeConnect = [&] { fs::rename(other, f.socket); };
    EXPECT_EQ(failureOf([&] { CodexDaemonConnection(f.socket, 10, options); }), Kind::insecureEndpoint);
}

// The socket file is created by root with mode 0600 in a 0700 folder, so the file checks find
// nothing to object to. Only the credentials of the listening process differ, which is why
// peerMismatch is expected and not insecureEndpoint.
TEST(CodexDaemonSocket, APeerRunningAsAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    Fixture f;
    fs::create_directories(f.socket.parent_path());
    ::chmod(f.socket.parent_path().c_str(), 0700);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, f.socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(f.socket.c_str(), 0600);
    int ready[2];
    // The pipe tells the parent when the child is listening. A bound socket without a listener
    // turns connections away, and the test would then see the wrong failure.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    // The group is dropped before the user, because after setuid the process may no longer change
    // its group. The child leaves through _exit so that it never runs the test program's exit
    // handlers or the remaining tests.
    if (child == 0) {
        // The peer's credentials are those of the process that listens.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(fd);
    char byte = 0;
    // Blocks until the child's byte arrives, which is written only after listen has succeeded.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(failureOf([&] { CodexDaemonConnection(f.socket, 10); }), Kind::peerMismatch);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// MARK: an independent peer

TEST(CodexDaemonIndependentPeer, PythonWebsocketsServerUnderstandsUsAndWeIt) {
    Fixture f;
    // No FramedPeer is used here, so the folder has to be made by hand, and with a mode that shuts
    // out others.
    fs::create_directories(f.socket.parent_path());
    ::chmod(f.socket.parent_path().c_str(), 0700);
    const fs::path home = f.root / "codex";
    fs::create_directories(home);
    const auto script = fs::path(ZADADIZU_SOURCE_DIR) / "tests/Peers/Codex/websockets_peer.py";
    std::optional<ChildProcess::Outcome> outcome;
    // ChildProcess::run returns only when the script has ended, so it needs its own thread.
    // Nothing may return early before the join below, as destroying a joinable thread ends the
    // program; this is why the checks in between are EXPECT and not ASSERT. outcome may be read
    // only after the join.
    std::thread server([&] {
        outcome = ChildProcess::run({.executable = "/usr/bin/python3",
                                     .arguments = {script.string(), f.socket.string(), home.string()},
                                     .environment = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}},
                                     .timeoutSeconds = 90});
    });
    // The peer listens once its socket file exists.
    for (int i = 0; i < 600 && !fs::exists(f.socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        // Leaving this block closes the connection before join starts to wait for the script. Its
        // 60-second limit is shorter than the script's 90.
        CodexDaemonConnection connection(f.socket, 60);
        // The accented letter, the slash and the quotes test that both sides agree on UTF-8 and
        // JSON escaping.
        Json result = connection.request("thread/read", {{"threadId", "é/\"quoted\""}}, false);
        EXPECT_EQ(result["echo"], Json({{"threadId", "é/\"quoted\""}}));
        EXPECT_EQ(result["pad"].get<std::string>().size(), 70'000u);
        connection.initialize(home);
    }
    server.join();
    ASSERT_TRUE(outcome && outcome->result);
    const std::string& output = outcome->result->output;
    // Skips the first line of output. With no newline at all, find returns npos, and adding 1
    // wraps to 0, so the whole output is parsed.
    auto lastLine = output.substr(output.find('\n') + 1);
    auto seen = json::parseObject(lastLine);
    // On failure the script's output and error text are printed, since they are the only trace of
    // what went wrong on its side.
    ASSERT_TRUE(seen) << output << outcome->result->error;
    EXPECT_FALSE(seen->contains("error")) << (*seen)["error"];
    EXPECT_EQ((*seen)["request"]["method"], "thread/read");
    EXPECT_EQ((*seen)["refusal"], Json::parse(R"({"id":99,"error":{"code":-32601,"message":"Zadadizu is an observer"}})"));
    EXPECT_EQ((*seen)["pong"], true);
    EXPECT_EQ((*seen)["notification"], Json({{"method", "initialized"}}));
}

TEST(CodexDaemonFrames, ThirtyTwoMebibytesReadInAllIsTheEnd) {
    // Three messages just under 8 MiB each are read; the fourth frame's payload would pass
    // 32 MiB on this connection and is refused before it is read.
    Fixture f;
    const std::size_t size = 8'388'600;
    FramedPeer peer(f.socket, afterHandshake([&](Side& side) {
                        // The text around the padding is 24 bytes before and 2 after, so a body
                        // has 8,388,598 bytes, or 8,388,608 with its 10-byte header. Four such
                        // frames come to exactly 32 MiB, and it is the handshake response, which
                        // counts as read too, that takes the fourth over the limit.
                        const std::string body = R"({"method":"note","pad":")" + std::string(size - 28, 'x') + "\"}";
                        for (int i = 0; i < 3; ++i) side.sendRaw(daemonpeer::textFrame(body));
                        // Only the 10 header bytes of the fourth frame are sent, so a client that
                        // tried to read the payload first would hang until its deadline instead of
                        // refusing.
                        side.sendRaw(daemonpeer::textFrame(body).substr(0, 10));
                    }));
    CodexDaemonConnection connection(f.socket, 60);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(connection.receiveJSON()["method"], "note");
    EXPECT_LT(connection.bytesRead(), CodexDaemonConnection::maximumTotalBytes);
    EXPECT_EQ(failureOf([&] { connection.receiveJSON(); }), Kind::invalidFrame);
}
