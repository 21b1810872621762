// Hook events handed from the bridge's thread to the main thread: bounded batches per pass, a
// waiting request ahead of other sessions, the bridge's thread held past the capacity, and a
// stop that lets it go and closes the waiting hooks still there.
#include "VevivaCore/Hooks/HookIntake.h"

#include "tests/Support/OfflineCodex.h"
#include "tests/Support/PassQueue.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace veviva;

namespace {

// The test itself runs the queue's passes, so it decides when events are delivered. The handler
// captures this, so an Intake must stay where it was built; delivered is declared before intake
// and so outlives it.
struct Intake {
    std::shared_ptr<testsupport::PassQueue> queue = std::make_shared<testsupport::PassQueue>();
    std::vector<std::string> delivered;  // "<session> <event>"
    HookIntake intake;
    explicit Intake(std::size_t batch = 4, std::size_t capacity = 8)
        : intake(
              queue,
              [this](const HookIntake::Event& e) { delivered.push_back(e.message.sessionID() + " " + e.message.event()); },
              batch, capacity, std::chrono::hours(1)) {}

    // Session and event are only in the JSON payload, from which sessionID() and event() read them
    // back. The event names used here come back unchanged for claude, so delivered can be compared
    // with what was pushed.
    static HookMessage message(const std::string& session, const std::string& event) {
        HookMessage m;
        m.provider = CodingProvider::claude;
        m.payload = nlohmann::json{{"hook_event_name", event}, {"session_id", session}}.dump();
        return m;
    }
    void ordinary(const std::string& session, const std::string& event = "UserPromptSubmit") {
        // The null responder makes this an ordinary event, which can block the caller in push once
        // the intake is full.
        intake.push({message(session, event), nullptr, nullptr});
    }
};

// A waiting hook's connection, the agent's end kept to see how it ends.
struct Hook {
    int agent = -1;
    std::shared_ptr<HookResponder> responder;
    Hook() {
        int fds[2];
        // EXPECT, because ASSERT returns from the function and cannot be used in a constructor.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        agent = fds[0];
        // The responder takes over this end, so the destructor closes only the agent's.
        responder = std::make_shared<HookResponder>(fds[1]);
    }
    ~Hook() { ::close(agent); }
};

}  // namespace

TEST(HookIntake, EachPassTakesABoundedBatchInOrder) {
    // The capacity is above the ten pushes: this thread also runs the passes, so a push that
    // blocked would never be released.
    Intake in(4, 16);
    for (int i = 0; i < 10; ++i) in.ordinary("s" + std::to_string(i));
    std::vector<std::size_t> afterPass;
    // A pass that leaves events behind must queue the next one, or this loop would end early. Ten
    // events in batches of four give totals of 4, 8 and 10.
    while (in.queue->pendingCount() > 0) {
        in.queue->pass();
        afterPass.push_back(in.delivered.size());
    }
    EXPECT_EQ(afterPass, (std::vector<std::size_t>{4, 8, 10}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(in.delivered[static_cast<std::size_t>(i)], "s" + std::to_string(i) + " UserPromptSubmit");
    EXPECT_EQ(in.intake.pending(), 0u);
}

TEST(HookIntake, AWaitingRequestGoesBeforeOtherSessionsAfterItsOwnEarlierEvents) {
    // In the last case q's request comes first, then b's request with b's earlier prompt before
    // it, then a. That fills the batch of four, so c is left for the next pass.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> pushed;  // session, event; "ask" waits
        std::vector<std::string> firstPass;
    } cases[] = {
        {"behind others",
         {{"a", "UserPromptSubmit"}, {"b", "UserPromptSubmit"}, {"r", "ask"}},
         {"r PermissionRequest", "a UserPromptSubmit", "b UserPromptSubmit"}},
        {"its own session's events stay before it",
         {{"a", "UserPromptSubmit"},
          {"r", "UserPromptSubmit"},
          {"b", "UserPromptSubmit"},
          {"r", "PreToolUse"},
          {"r", "ask"}},
         {"r UserPromptSubmit", "r PreToolUse", "r PermissionRequest", "a UserPromptSubmit"}},
        {"two requests, each with its session",
         {{"a", "UserPromptSubmit"}, {"b", "UserPromptSubmit"}, {"q", "ask"}, {"c", "UserPromptSubmit"}, {"b", "ask"}},
         {"q PermissionRequest", "b UserPromptSubmit", "b PermissionRequest", "a UserPromptSubmit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Intake in(4, 16);
        std::vector<std::unique_ptr<Hook>> hooks;
        for (const auto& [session, event] : c.pushed) {
            if (event != "ask") {
                in.ordinary(session, event);
                continue;
            }
            // Held by pointer because a copied Hook would close the same agent descriptor twice.
            hooks.push_back(std::make_unique<Hook>());
            in.intake.push({Intake::message(session, "PermissionRequest"), hooks.back()->responder, nullptr});
        }
        in.queue->pass();
        EXPECT_EQ(in.delivered, c.firstPass);
        in.queue->drain();
        // Moving events forward must not change how many arrive in the end.
        EXPECT_EQ(in.delivered.size(), c.pushed.size());
    }
}

TEST(HookIntake, TheBridgesThreadWaitsPastTheCapacityAndAStopLetsItGo) {
    Intake in(2, 3);
    std::atomic<int> pushed{0};
    // Six pushes meet a capacity of three: s0 to s2 go in, and the push of s3 blocks before pushed
    // can reach 4.
    std::thread bridge([&] {
        for (int i = 0; i < 6; ++i) {
            in.ordinary("s" + std::to_string(i));
            ++pushed;
        }
    });
    ASSERT_TRUE(testsupport::eventually([&] { return pushed == 3; }));
    EXPECT_EQ(in.intake.pending(), 3u);
    // A waiting request is never held back, however full.
    Hook hook;
    // Pushed from the thread that runs the passes, so the test would hang here if a waiting
    // request were held back too.
    in.intake.push({Intake::message("r", "PermissionRequest"), hook.responder, nullptr});
    EXPECT_EQ(in.intake.pending(), 4u);
    in.queue->pass();  // r and s0 taken: room for two more
    EXPECT_EQ(in.delivered, (std::vector<std::string>{"r PermissionRequest", "s0 UserPromptSubmit"}));
    // The pass leaves s1 and s2, so s3 gets in and fills the capacity of three again, while s4
    // blocks in its turn.
    ASSERT_TRUE(testsupport::eventually([&] { return pushed == 4; }));
    EXPECT_EQ(in.intake.pending(), 3u);

    // A second request is still here when the program stops: its hook is closed unanswered.
    Hook late;
    in.intake.push({Intake::message("q", "PermissionRequest"), late.responder, nullptr});
    // The stop must come before the join, since the bridge thread is still blocked pushing s4.
    // Once let go, it also gets through s5 without blocking, which makes six.
    in.intake.stop();
    bridge.join();
    EXPECT_EQ(pushed, 6);
    char byte = 0;
    // Zero means the end of the stream; a reply would have given a byte first.
    EXPECT_EQ(::read(late.agent, &byte, 1), 0) << "closed without a reply";
    EXPECT_FALSE(late.responder->isOpen());
    // Events s1 to s3 and q were still pending at the stop, so delivered staying at two shows they
    // were dropped.
    in.queue->drain();
    EXPECT_EQ(in.delivered.size(), 2u) << "nothing delivered after the stop";
}
