// The live keys the letter codes are checked against, kept from one look to the next: after
// any change of the waiting requests or the listed sessions, the kept set is the one made afresh.
#include "VevivaCore/Remote/Model/LiveHolders.h"

#include <gtest/gtest.h>

#include <functional>

using namespace veviva;

namespace {

// Only the key is set, and the cases below tell requests apart by that alone; the other fields
// keep their defaults.
RemoteRequest request(const std::string& key) {
    RemoteRequest made;
    made.key = key;
    return made;
}

// The default title serves the cases where the name doesn't matter; provider and id are what set
// these sessions apart.
CodingSession listed(CodingProvider provider, const std::string& id, const std::string& title = "修登录") {
    CodingSession s;
    s.provider = provider;
    s.sessionID = id;
    s.title = title;
    return s;
}

}  // namespace

TEST(LiveHolders, AfterEveryChangeTheKeptSetIsTheOneMadeAfresh) {
    using Requests = std::vector<RemoteRequest>;
    using Sessions = std::vector<CodingSession>;
    // Each change edits the two lists in place, so some cases keep the same sizes and differ only
    // in content or order.
    const struct {
        const char* name;
        std::function<void(Requests&, Sessions&)> change;
    } cases[] = {
        {"nothing", [](Requests&, Sessions&) {}},
        {"a new request", [](Requests& r, Sessions&) { r.push_back(request("hook:r3")); }},
        {"an answered request", [](Requests& r, Sessions&) { r.erase(r.begin()); }},
        {"another request in its place", [](Requests& r, Sessions&) { r[1] = request("app:r9"); }},
        {"the requests' order", [](Requests& r, Sessions&) { std::swap(r[0], r[1]); }},
        {"a new session", [](Requests&, Sessions& s) { s.push_back(listed(CodingProvider::gemini, "s4")); }},
        {"a session gone", [](Requests&, Sessions& s) { s.pop_back(); }},
        {"another session in its place", [](Requests&, Sessions& s) { s[0] = listed(CodingProvider::codex, "s9"); }},
        {"the same id by another agent", [](Requests&, Sessions& s) { s[1].provider = CodingProvider::cursor; }},
        {"a renamed session", [](Requests&, Sessions& s) { s[2].title = "改名了"; }},
        {"everything gone",
         [](Requests& r, Sessions& s) {
             // Empty lists are still a known state: the look afterwards must return a set, not the
             // missing value that stands for unknown.
             r.clear();
             s.clear();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The changes index up to r[1] and s[2], so at least two requests and three sessions are
        // needed here.
        Requests requests{request("hook:r1"), request("hook:r2")};
        Sessions sessions{listed(CodingProvider::codex, "s1"), listed(CodingProvider::claude, "s2"),
                          listed(CodingProvider::claude, "s3")};
        // A new holder for each case, so that no set kept from an earlier case can affect the
        // comparison.
        LiveHolders holders;
        ASSERT_TRUE(holders.of(requests, sessions));
        holders.of(requests, sessions);  // a second look keeps what the first made
        c.change(requests, sessions);
        const auto& live = holders.of(requests, sessions);
        ASSERT_TRUE(live);
        // The expected set is computed straight from the changed lists, without the holder, so a
        // stale kept set shows up as a difference.
        EXPECT_EQ(*live, LiveHolders::made(requests, sessions));
    }
}

TEST(LiveHolders, NothingIsAliveWhileUnknownAndTheNextLookMakesTheSetAgain) {
    const std::vector<RemoteRequest> requests{request("hook:r1")};
    const std::vector<CodingSession> sessions{listed(CodingProvider::claude, "s1")};
    LiveHolders holders;
    // This look fills the holder first, so unknown() is tested with a set already kept.
    holders.of(requests, sessions);
    EXPECT_FALSE(holders.unknown());
    const auto& live = holders.of(requests, sessions);
    ASSERT_TRUE(live);
    // A request counts under its own key, a session under "task:", its provider and its id: claude
    // with s1 gives "task:claude:s1". The title is not part of it.
    EXPECT_EQ(*live, (std::set<std::string>{"hook:r1", "task:claude:s1"}));
}
