// What a click on a session waits on (a jump to its terminal, a command or a task started in a
// terminal) runs at the program's own priority when the monitor runs on the program's pools;
// a lowered worker waits long for a core on a busy machine.
#include "tests/Support/ThreadStanding.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;
using testsupport::Standing;

namespace {

// The thread of the first blocking call the monitor made.
class StandingNavigation final : public NavigationServices {
public:
    Standing called() const { return standing_.first(); }

    JumpResult jump(const CodingSession&, const std::optional<HookTerminal>&, const std::set<std::string>&) override {
        note();
        return JumpResult::unavailable("no terminal");
    }
    JumpResult runCommand(const std::string&) override {
        note();
        return JumpResult::unavailable("no terminal");
    }

private:
    void note() { standing_.note(); }
    testsupport::FirstCallStanding standing_;
};

}  // namespace

TEST(MonitorAwaitedWork, WhatAClickOnASessionWaitsOnRunsAtTheProgramsPriority) {
    if (!testsupport::ordinaryPolicy()) GTEST_SKIP() << "the test runs under a policy the program leaves alone";
    const Standing mine = testsupport::ofThisThread();
    struct Case {
        const char* click;
        std::function<void(CodexMonitorModel&)> act;
    };
    const Case cases[] = {
        {"a jump to the session's terminal",
         [](CodexMonitorModel& m) {
             auto s = session(CodingProvider::claude, "A", CodingSessionStatus::waiting, base());
             s.terminalProcessID = 4321;
             m.open(s);
         }},
        {"a command run in a new terminal",
         [](CodexMonitorModel& m) { m.runInTerminal("claude --resume A", std::nullopt); }},
        {"a task started in a terminal", [](CodexMonitorModel& m) { m.startInTerminal("claude", [] {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.click);
        Harness h;
        auto navigation = std::make_shared<StandingNavigation>();
        h.customize = [&](MonitorDependencies& d) {
            d.executor = nullptr;  // the program's own pools, as it runs
            d.services.navigation = navigation;
        };
        c.act(h.make());
        EXPECT_EQ(navigation->called(), mine);
    }
}
