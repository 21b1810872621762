/*
 * Checks how a session gathers pending approval requests from a desktop app, by running it against
 * a fake app that the tests load with threads and their owners. A snapshot asks who owns a thread,
 * follows it, waits for the owner's state broadcast and turns the requests in that state into
 * approvals; closing the session unfollows. Trouble with one thread lands in errorsByThreadID as a
 * code, while an unusable list of ids fails the whole call. The parsing functions approvals() and
 * turns() are also called directly, without a peer. The last tests go through the client, which
 * remembers across calls when it first saw a request.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopIPCClient.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"

#include "VevivaCore/Support/Text.h"
#include "tests/VevivaCore/CodexDesktop/DesktopIPCPeer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdio>

using namespace veviva;
using namespace desktoppeer;
using Error = CodexDesktopIPCError;
using Kind = CodexAppServerPendingRequest::Kind;

namespace {

std::vector<std::string> sentTypes(const FakeDesktopApp& app) {
    std::vector<std::string> out;
    for (const auto& message : app.received())
        out.push_back(message.value("method", message.value("type", "")) +
                      (message.contains("params") && message["params"].contains("following")
                           ? (message["params"]["following"].get<bool>() ? "+" : "-")
                           : ""));
    return out;
}

}  // namespace

// Follows the full exchange for two threads with different owners: first what the snapshot
// returns, then, once the session is closed, the exact messages the app received.
TEST(CodexDesktopIPCSnapshot, FindsOwnersFollowsThreadsAndReadsTheirRequests) {
    DesktopAppHarness h;
    h.app.threads[t1] = {
        owner1, state(t1, Json::array({request(commandMethod, 7, t1,
                                               Json{{"command", "make"},
                                                    {"reason", "build"},
                                                    {"availableDecisions", Json::array({"accept", 3, "decline"})}})}))};
    h.app.threads[t2] = {
        owner2, state(t2, Json::array({request(permissionsMethod, "p-1", t2,
                                               Json{{"permissions", Json{{"network", Json{{"enabled", true}}}}}})}))};
    auto session = h.open();
    // Three ids go in, yet only two discovery questions go out and no error comes back, so repeats
    // of a thread collapse into one. The results are keyed by the spelling of t1 and t2, whatever
    // case the caller used.
    auto snapshot = session->snapshot({text::lowercasedASCII(t2), "AAAAAAAA-1111-4111-8111-111111111111", t1});
    EXPECT_EQ(snapshot.authoritativeThreadIDs, (std::set<std::string>{t1, t2}));
    EXPECT_EQ(snapshot.ownersByThreadID, (std::map<std::string, std::string>{{t1, owner1}, {t2, owner2}}));
    EXPECT_TRUE(snapshot.errorsByThreadID.empty());
    ASSERT_EQ(snapshot.approvals.size(), 2u);
    // Approvals come back in ascending identity order. How t1 and t2 compare within an identity is
    // not assumed here, so the lines below pick each approval by its thread and not by its index.
    EXPECT_LT(snapshot.approvals[0].identity(), snapshot.approvals[1].identity());
    EXPECT_EQ(session->conversationStates().size(), 2u);
    EXPECT_EQ(session->followed(), (std::map<std::string, std::string>{{t1, owner1}, {t2, owner2}}));

    const auto& command = snapshot.approvals[0].threadID() == t1 ? snapshot.approvals[0] : snapshot.approvals[1];
    EXPECT_EQ(command.ownerClientID(), owner1);
    EXPECT_EQ(command.hostID(), "local");
    EXPECT_EQ(command.turnID(), "turn-1");
    // A request id keeps its JSON type: the number 7 is an integer id, while "p-1" below is a text
    // id.
    EXPECT_EQ(command.requestID(), CodexDesktopIPCRequestID::integer(7));
    EXPECT_EQ(command.kind(), Kind::commandApproval);
    EXPECT_EQ(command.command(), "make");
    EXPECT_EQ(command.reason(), "build");
    // The state lists "accept", 3 and "decline"; the entry that is no text is dropped and the rest
    // keep their order, without spoiling the request.
    EXPECT_EQ(command.availableDecisions(), (std::vector<std::string>{"accept", "decline"}));
    EXPECT_EQ(command.receivedAt(), dateFromSeconds(1'700'000'000));
    EXPECT_EQ(command.displayDetail(), std::nullopt);
    const auto& permissions = snapshot.approvals[0].threadID() == t2 ? snapshot.approvals[0] : snapshot.approvals[1];
    EXPECT_EQ(permissions.requestID(), CodexDesktopIPCRequestID::text("p-1"));
    // A permission request shows the permissions object itself, printed with two-space indentation
    // under a heading line.
    EXPECT_EQ(permissions.displayDetail(), "本回合申请的权限：\n{\n  \"network\": {\n    \"enabled\": true\n  }\n}");

    // This has to come before the log is read, because the two unfollow messages at its end belong
    // to the expected sequence.
    h.finish(session);
    // Both owner questions went out before the first answer was read; closing unfollows each thread.
    EXPECT_EQ(sentTypes(h.app),
              (std::vector<std::string>{"initialize", "thread-owner-discovery", "thread-owner-discovery",
                                        "thread-stream-following-changed+", "thread-stream-following-changed+",
                                        "thread-stream-following-changed-", "thread-stream-following-changed-"}));
    auto received = h.app.received();
    // Indexes 5 and 6 are the unfollows: 0 is initialize, 1 and 2 the owner questions, 3 and 4 the
    // follows. The thread is read from the message because the order of the two unfollows is left
    // open.
    for (std::size_t i = 5; i < 7; ++i) {
        const Json& unfollow = received[i];
        std::string thread = unfollow["params"]["conversationId"];
        // An unfollow is addressed to the owner of its own thread alone, so t1's must not name
        // owner2.
        EXPECT_EQ(unfollow["targetClientIds"], Json::array({thread == t1 ? owner1 : owner2}));
        EXPECT_EQ(unfollow["sourceClientId"], h.app.assignedClientID);
        EXPECT_EQ(unfollow["params"]["hostId"], "local");
    }
    // The caller's list began with t2, but the first question is about t1: discovery does not go
    // by the order of the ids passed in.
    EXPECT_EQ(received[1]["params"], (Json{{"hostId", "local"}, {"conversationId", t1}}));
}

// The second close(), and finish() after it, must find nothing left to unfollow. A repeated
// unfollow would raise the count of following messages from 2 to 3.
TEST(CodexDesktopIPCSnapshot, ClosingTwiceUnfollowsOnce) {
    DesktopAppHarness h;
    h.app.threads[t1] = {owner1, state(t1, Json::array())};
    auto session = h.open();
    session->snapshot({t1});
    session->close();
    session->close();
    // A closed session reports -1 as its descriptor, so the old number cannot be used by mistake
    // for a socket opened later.
    EXPECT_EQ(session->descriptor(), -1);
    h.finish(session);
    EXPECT_EQ(h.app.receivedWithMethod("thread-stream-following-changed").size(), 2u);  // follow, unfollow
}

// The log is empty at the end, without even an initialize, so opening a session sends nothing by
// itself and the id list is checked before the first message.
TEST(CodexDesktopIPCSnapshot, ThreadListsThatSendNothing) {
    DesktopAppHarness h;
    std::vector<std::string> many;
    for (int i = 0; i < 33; ++i) {
        // The fixed part is 24 characters and the padded number 12, which makes a 36-character
        // UUID; with the closing null it needs 37 of the 40 bytes.
        char id[40];
        std::snprintf(id, sizeof id, "aaaaaaaa-1111-4111-8111-%012d", i);
        many.push_back(id);
    }
    auto session = h.open();
    // An empty list is no error: it gives a default snapshot without talking to the app.
    EXPECT_EQ(session->snapshot({}), CodexDesktopIPCSnapshot{});
    // These 33 ids are distinct and well formed, yet the call is refused as a whole with
    // invalidThreadID instead of reading some of them.
    EXPECT_EQ(errorOf([&] { session->snapshot(many); }), Error::invalidThreadID());
    many.resize(32);
    many.push_back("not-a-thread");
    EXPECT_EQ(errorOf([&] { session->snapshot(many); }), Error::invalidThreadID());
    h.finish(session);
    EXPECT_TRUE(h.app.received().empty());
}

// An owner counts only if the answer names a UUID other than this client's own id and has
// supportsUntrustedAppInput as a real boolean true. Otherwise the thread gets an error code and no
// owner, and the call itself still returns a snapshot.
TEST(CodexDesktopIPCSnapshot, OwnerDiscoveryMustConfirmAUsableOwner) {
    struct Case {
        const char* why;
        std::function<void(Json& response, const DesktopAppHarness&)> spoil;
        std::string code;
    };
    const Case cases[] = {
        {"the owner named is this client",
         [](Json& r, const DesktopAppHarness& h) { r["handledByClientId"] = h.app.assignedClientID; },
         "owner-not-confirmed"},
        {"no untrusted input", [](Json& r, const DesktopAppHarness&) { r["result"].erase("supportsUntrustedAppInput"); },
         "owner-not-confirmed"},
        {"a text for true", [](Json& r, const DesktopAppHarness&) { r["result"]["supportsUntrustedAppInput"] = "true"; },
         "owner-not-confirmed"},
        {"an owner that is no UUID", [](Json& r, const DesktopAppHarness&) { r["handledByClientId"] = "window-1"; },
         "owner-not-confirmed"},
        {"a failure with its text",
         [](Json& r, const DesktopAppHarness&) {
             r["resultType"] = "error";
             // For an error response the app's own text becomes the thread's code, in place of
             // "owner-not-confirmed".
             r["error"] = "thread-not-loaded";
         },
         "thread-not-loaded"},
    };
    for (const auto& c : cases) {
        DesktopAppHarness h;
        h.app.threads[t1] = {owner1, state(t1, Json::array())};
        // Returning false leaves the message to the fake app's usual handling, which the handshake
        // needs; returning true means it has been dealt with here.
        h.app.intercept = [&](FramedConnection& connection, const Json& message) {
            if (message.value("method", "") != "thread-owner-discovery") return false;
            // Starting from a good answer and spoiling one thing ties the outcome to that one
            // thing.
            Json response = h.app.discoveryResponse(message, owner1);
            c.spoil(response, h);
            connection.send(response);
            connection.send(response);  // a second answer to the same request is ignored
            return true;
        };
        auto session = h.open();
        auto snapshot = session->snapshot({t1});
        EXPECT_EQ(snapshot.errorsByThreadID, (std::map<std::string, std::string>{{t1, c.code}})) << c.why;
        EXPECT_TRUE(snapshot.authoritativeThreadIDs.empty()) << c.why;
        EXPECT_TRUE(snapshot.ownersByThreadID.empty()) << c.why;
    }

    // A thread the app does not know, and one whose owner never answers before the app goes away.
    DesktopAppHarness h;
    h.app.threads[t1] = {owner1, state(t1, Json::array())};
    // For t1 the question is swallowed; for t2 it is answered with an error, after which the app
    // closes its sending side. SHUT_WR lets the error already written arrive first, and the client
    // then reads end of stream.
    h.app.intercept = [&](FramedConnection& connection, const Json& message) {
        if (message.value("method", "") != "thread-owner-discovery") return false;
        if (message["params"].value("conversationId", "") == t1) return true;  // never answered
        connection.send(Json{{"type", "response"},
                             {"requestId", message["requestId"]},
                             {"resultType", "error"},
                             {"method", "thread-owner-discovery"},
                             {"error", "no-client-found"}});
        ::shutdown(connection.fd(), SHUT_WR);
        return true;
    };
    auto session = h.open();
    auto snapshot = session->snapshot({t1, t2});
    // The end of the stream ends the wait for t1, with the same code as a timeout. The answer for
    // t2 is kept, so losing the connection does not throw away what was already learnt.
    EXPECT_EQ(snapshot.errorsByThreadID,
              (std::map<std::string, std::string>{{t1, "owner-discovery-timeout"}, {t2, "no-client-found"}}));
}

// Two kinds of fault are told apart. A broadcast that belongs to the followed thread but has the
// wrong form ends with "native-snapshot-incompatible". One from another sender or for another host
// is passed over, so the wait goes on and ends with "native-snapshot-timeout".
TEST(CodexDesktopIPCSnapshot, StateMessagesAreCheckedBeforeTheyAreRead) {
    struct Case {
        const char* why;
        std::function<void(Json& broadcast, const std::string& self)> spoil;
        std::string code;
    };
    const Case cases[] = {
        {"version 10", [](Json& b, const std::string&) { b["version"] = 10; }, "native-snapshot-incompatible"},
        {"version as text", [](Json& b, const std::string&) { b["version"] = "11"; }, "native-snapshot-incompatible"},
        {"not addressed to us", [](Json& b, const std::string&) { b["targetClientIds"] = Json::array({"someone"}); },
         "native-snapshot-incompatible"},
        {"a target that is no text",
         [](Json& b, const std::string& self) {
             // Our own id is in the list, but one entry that is no text is enough to refuse the
             // message.
             b["targetClientIds"] = Json::array({self, 1});
         },
         "native-snapshot-incompatible"},
        {"a delta", [](Json& b, const std::string&) { b["params"]["change"]["type"] = "patch"; },
         "native-snapshot-incompatible"},
        {"negative revision", [](Json& b, const std::string&) { b["params"]["change"]["revision"] = -1; },
         "native-snapshot-incompatible"},
        {"revision as text", [](Json& b, const std::string&) { b["params"]["change"]["revision"] = "4"; },
         "native-snapshot-incompatible"},
        {"another thread's state",
         [](Json& b, const std::string&) { b["params"]["change"]["conversationState"]["id"] = t2; },
         "native-snapshot-incompatible"},
        {"a remote state",
         [](Json& b, const std::string&) { b["params"]["change"]["conversationState"]["hostId"] = "cloud"; },
         "native-snapshot-incompatible"},
        {"requests not a list",
         [](Json& b, const std::string&) { b["params"]["change"]["conversationState"]["requests"] = Json::object(); },
         "native-snapshot-incompatible"},
        {"sent by another client", [](Json& b, const std::string&) { b["sourceClientId"] = owner2; },
         "native-snapshot-timeout"},
        {"for another host", [](Json& b, const std::string&) { b["params"]["hostId"] = "cloud"; },
         "native-snapshot-timeout"},
    };
    for (const auto& c : cases) {
        DesktopAppHarness h;
        h.app.threads[t1] = {owner1, state(t1, Json::array())};
        // Stepping in at the follow message means that initialize and owner discovery have already
        // gone well, so the error can only come from the state broadcast.
        h.app.intercept = [&](FramedConnection& connection, const Json& message) {
            if (message.value("method", "") != "thread-stream-following-changed") return false;
            Json broadcast = h.app.stateBroadcast(t1, h.app.threads[t1]);
            c.spoil(broadcast, h.app.assignedClientID);
            connection.send(broadcast);
            ::shutdown(connection.fd(), SHUT_WR);  // nothing more comes
            return true;
        };
        auto session = h.open();
        auto snapshot = session->snapshot({t1});
        EXPECT_EQ(snapshot.errorsByThreadID, (std::map<std::string, std::string>{{t1, c.code}})) << c.why;
        // A refused state must not be kept either, or later readers of the session would see it as
        // the thread's state.
        EXPECT_TRUE(session->conversationStates().empty()) << c.why;
    }
}

// A request in a state has one of three fates: it becomes an approval, it is left out quietly, or
// it makes the whole list unreadable. Unknown methods, empty objects and requests of ended turns
// are left out; a missing id, an empty turn id, a foreign thread or malformed params spoil the
// list.
TEST(CodexDesktopIPCSnapshot, PendingRequestsOfAState) {
    // One turn is running, one has ended and one has a status that is not text. Only the ended one
    // may hide its requests; "turn-9", used below, is deliberately not in the list.
    const Json turns =
        Json::array({Json{{"turnId", "turn-1"}, {"status", "inProgress"}},
                     Json{{"turnId", "turn-2"}, {"status", "completed"}}, Json{{"turnId", "turn-3"}, {"status", 3}}});
    // Takes the request by value, so changing its turn leaves the caller's object alone.
    auto at = [](const char* turn, Json r) {
        r["params"]["turnId"] = turn;
        return r;
    };
    struct Case {
        const char* why;
        Json requests;
        std::optional<std::size_t> count;  // nothing: the thread's requests cannot be read
    };
    // When in doubt about the turn the request is kept, since hiding it would leave the user
    // unaware of a pending question. So "turn-9" (not found) and "turn-3" (status 3) both count 1,
    // while "turn-2" (completed) counts 0.
    const Case cases[] = {
        {"one good request", Json::array({request(commandMethod, 1, t1)}), 1},
        {"an unknown method is left out", Json::array({request("item/other", 1, t1), request(commandMethod, 2, t1)}), 1},
        {"another thread's request spoils all", Json::array({request(commandMethod, 1, t1), request(commandMethod, 2, t2)}),
         std::nullopt},
        {"an ended turn's request is left out", Json::array({at("turn-2", request(commandMethod, 1, t1))}), 0},
        {"a missing turn keeps it", Json::array({at("turn-9", request(commandMethod, 1, t1))}), 1},
        {"a status that is no text keeps it", Json::array({at("turn-3", request(commandMethod, 1, t1))}), 1},
        {"identical requests give one", Json::array({request(commandMethod, 1, t1), request(commandMethod, 1, t1)}), 1},
        {"no id", Json::array({Json{{"method", commandMethod}, {"params", request(commandMethod, 1, t1)["params"]}}}),
         std::nullopt},
        {"an empty turn id", Json::array({at("", request(commandMethod, 1, t1))}), std::nullopt},
        {"decisions not a list", Json::array({request(commandMethod, 1, t1, Json{{"availableDecisions", "accept"}})}),
         std::nullopt},
        {"null decisions", Json::array({request(commandMethod, 1, t1, Json{{"availableDecisions", nullptr}})}), 1},
        {"questions that do not parse", Json::array({request(inputMethod, 1, t1, Json{{"questions", Json::array()}})}),
         std::nullopt},
        {"an empty request is skipped", Json::array({Json::object(), request(fileMethod, 1, t1)}), 1},
    };
    for (const auto& c : cases) {
        Json s = state(t1, c.requests, turns);
        auto read = CodexDesktopIPCSession::approvals(s["requests"], s, owner1, t1, dateFromSeconds(5));
        // ASSERT, not EXPECT: if one side had a value and the other had none, the size check below
        // would dereference an empty optional.
        ASSERT_EQ(read.has_value(), c.count.has_value()) << c.why;
        if (c.count) {
            EXPECT_EQ(read->size(), *c.count) << c.why;
        }
    }

    // Through a session: one bad request makes the whole thread unreadable.
    DesktopAppHarness h;
    // The first request is good and the second names t2. Nothing is salvaged: the good one is lost
    // too, and the thread reports an error instead of a partial list.
    h.app.threads[t1] = {owner1, state(t1, Json::array({request(commandMethod, 1, t1), request(commandMethod, 2, t2)}))};
    auto session = h.open();
    auto snapshot = session->snapshot({t1});
    EXPECT_EQ(snapshot.errorsByThreadID, (std::map<std::string, std::string>{{t1, "native-request-incompatible"}}));
    EXPECT_TRUE(snapshot.approvals.empty());
}

// Covers where the file paths of a detail come from, how many are shown, and when the time passed
// in replaces the request's own start time.
TEST(CodexDesktopIPCSnapshot, DetailsAndStartTimes) {
    Json changes = Json::object();
    // Filled from f9 down to f0, so that the ascending list expected below cannot simply be the
    // order of insertion.
    for (int i = 9; i >= 0; --i) changes["/src/f" + std::to_string(i)] = Json::object();
    Json s = state(t1,
                   Json::array({request(fileMethod, 1, t1, Json{{"changes", changes}, {"grantRoot", "/src/f0"}}),
                                request(fileMethod, 2, t1,
                                        Json{{"changes", Json::array({Json{{"path", "b"}}, Json{{"path", ""}}})},
                                             {"itemId", "item-9"},
                                             {"startedAtMs", "soon"}})}),
                   Json::array({Json{
                       {"turnId", "turn-1"},
                       {"items", Json::array({Json{{"id", "item-9"}, {"changes", Json::array({Json{{"path", "a"}}})}}})}}}));
    auto read = CodexDesktopIPCSession::approvals(s["requests"], s, owner1, t1, dateFromSeconds(5));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    // Ten changed files are cut to the first eight, f0 to f7. The grant root "/src/f0" is also one
    // of the files and appears once.
    EXPECT_EQ((*read)[0].displayDetail(), "/src/f0\n/src/f1\n/src/f2\n/src/f3\n/src/f4\n/src/f5\n/src/f6\n/src/f7");
    // "b" comes from the request and "a" from the turn's item with the matching id "item-9"; the
    // two are merged, and the empty path is dropped.
    EXPECT_EQ((*read)[1].displayDetail(), "a\nb");
    EXPECT_EQ((*read)[1].receivedAt(), dateFromSeconds(5));  // no usable start time: now

    // A start time beyond what a date holds reads as absent, never as an overflowed date.
    for (const double startedAtMs : {1e300, 9.3e18, std::numeric_limits<double>::max()}) {
        Json far =
            state(t1, Json::array({request(commandMethod, 3, t1, Json{{"command", "make"}, {"startedAtMs", startedAtMs}})}));
        auto farRead = CodexDesktopIPCSession::approvals(far["requests"], far, owner1, t1, dateFromSeconds(5));
        ASSERT_TRUE(farRead) << startedAtMs;
        ASSERT_EQ(farRead->size(), 1u);
        EXPECT_EQ(farRead->front().receivedAt(), dateFromSeconds(5)) << startedAtMs;
    }
}

// The plain turns list is the fallback, used when turnHistory is absent or of another kind. Once
// the kind is "canonical", only the history counts.
TEST(CodexDesktopIPCSnapshot, TurnsComeFromTheCanonicalHistoryWhenThereIsOne) {
    Json turn{{"turnId", "t"}, {"status", "inProgress"}};
    Json plain{{"turns", Json::array({turn})}};
    EXPECT_EQ(CodexDesktopIPCSession::turns(plain).size(), 1u);
    Json canonical = plain;
    canonical["turnHistory"] =
        Json{{"kind", "canonical"}, {"history", Json{{"entitiesByKey", Json{{"a", turn}, {"b", turn}}}}}};
    // The history holds two entities and the plain list one. A result of 2, not 3, shows that the
    // history replaces the list and is not added to it.
    EXPECT_EQ(CodexDesktopIPCSession::turns(canonical).size(), 2u);
    Json other = plain;
    other["turnHistory"] = Json{{"kind", "sparse"}};
    EXPECT_EQ(CodexDesktopIPCSession::turns(other).size(), 1u);
    Json broken = plain;
    // A canonical history of the wrong shape is an error, even though a usable plain list stands
    // beside it; falling back could present stale turns as current.
    broken["turnHistory"] = Json{{"kind", "canonical"}, {"history", Json::array()}};
    EXPECT_EQ(errorOf([&] { CodexDesktopIPCSession::turns(broken); }), Error::incompatibleProtocol());
    // Without a canonical history, a turns value that is no list reads as no turns and does not
    // throw.
    EXPECT_TRUE(CodexDesktopIPCSession::turns(Json{{"turns", "none"}}).empty());
}

// MARK: the client keeps first-seen times

namespace {

using ClientHarness = DesktopClientHarness;

// Builds a command request without a start time, so that its received time has to come from the
// client's clock.
Json unstarted(Json id, const std::string& command) {
    Json r = request(commandMethod, std::move(id), t1, Json{{"command", command}});
    r["params"].erase("startedAtMs");
    return r;
}

}  // namespace

TEST(CodexDesktopIPCClient, RequestsKeepTheirFirstSeenTime) {
    ClientHarness h;
    h.app.threads[t1] = {owner1, state(t1, Json::array({unstarted(1, "make")}))};
    // std::get throws if the result holds an error, so a failed call fails the test here and not
    // in a later check.
    auto first = std::get<CodexDesktopIPCSnapshot>(h.snapshot({t1}));
    ASSERT_EQ(first.approvals.size(), 1u);
    EXPECT_EQ(first.approvals[0].receivedAt(), dateFromSeconds(1'000));

    h.clock->advance(30);
    // Request 1 is unchanged and request 2 is new. The owner stays as it was; only the state is
    // replaced.
    h.app.threads[t1].state = state(t1, Json::array({unstarted(1, "make"), unstarted(2, "make test")}));
    auto second = std::get<CodexDesktopIPCSnapshot>(h.snapshot({t1}));
    ASSERT_EQ(second.approvals.size(), 2u);
    // At clock time 1,030 the known request must still say 1,000, and only the new one gets 1,030.
    // Matching by identity avoids relying on the order of the approvals.
    for (const auto& approval : second.approvals)
        EXPECT_EQ(approval.receivedAt(),
                  approval.identity() == first.approvals[0].identity() ? dateFromSeconds(1'000) : dateFromSeconds(1'030));

    // A failed snapshot changes nothing.
    auto before = h.client.firstSeen();
    EXPECT_EQ(std::get<Error>(h.snapshot({"nonsense"})), Error::invalidThreadID());
    EXPECT_EQ(h.client.firstSeen(), before);
}

// The limit applies to what the client remembers between calls, not to what a call returns.
TEST(CodexDesktopIPCClient, FirstSeenKeepsThe512Latest) {
    ClientHarness h;
    Json requests = Json::array();
    for (int i = 0; i < 513; ++i) {
        Json r = request(commandMethod, i, t1);
        // Start times are in milliseconds and one second apart: request 0 is at 1,000 s, request 1
        // at 1,001 s and request 512 at 1,512 s. That leaves exactly one oldest entry to drop.
        r["params"]["startedAtMs"] = 1'000'000.0 + i * 1000;
        requests.push_back(r);
    }
    h.app.threads[t1] = {owner1, state(t1, requests)};
    auto snapshot = std::get<CodexDesktopIPCSnapshot>(h.snapshot({t1}));
    EXPECT_EQ(snapshot.approvals.size(), 513u);  // all are returned ...
    auto kept = h.client.firstSeen();
    EXPECT_EQ(kept.size(), CodexDesktopIPCClient::firstSeenLimit);  // ... the oldest is forgotten
    // Request 0 is the only one at exactly 1,000 s, so a strict comparison proves that it was the
    // one forgotten.
    for (const auto& [identity, date] : kept) EXPECT_GT(date, dateFromSeconds(1'000));
}

TEST(CodexDesktopIPCClient, EachCallIsAJobOfItsOwn) {
    // A call does not wait for an earlier one of the same client: each is handed to the
    // executor at once, with a session of its own.
    ClientHarness h;
    h.app.threads[t1] = {owner1, state(t1, Json::array({request(commandMethod, 1, t1)}))};
    std::vector<CodexDesktopIPCResult<CodexDesktopIPCSnapshot>> results;
    h.client.snapshot({t1}, [&](auto result) { results.push_back(std::move(result)); });
    h.client.snapshot({t1}, [&](auto result) { results.push_back(std::move(result)); });
    // Both jobs are waiting before either has run; a client that held back the second call until
    // the first was done would show 1 here.
    EXPECT_EQ(h.executor->pendingCount(), 2u);
    // The jobs run first and the queue is drained afterwards. The callbacks fill results by
    // reference, so it is read only after these steps.
    h.executor->runAll();
    h.queue->drain();
    h.settle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(std::get<CodexDesktopIPCSnapshot>(results[0]), std::get<CodexDesktopIPCSnapshot>(results[1]));
    // Two connections for two calls show that no session is shared, although both results are
    // equal.
    EXPECT_EQ(h.peer->connections(), 2);
}
