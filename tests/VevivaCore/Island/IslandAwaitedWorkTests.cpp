// An answer the user sent from a card is delivered at the program's own priority when the island
// runs on the program's pools: a lowered worker waits long for a core on a busy machine.
#include "IslandHarness.h"

#include "tests/Support/ThreadStanding.h"

using namespace islandtest;
using testsupport::Standing;

namespace {

// A well-formed UUID matters here: the island refuses to answer for a session whose id is not one,
// so neither route would be reached.
constexpr const char* answeredThread = "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0002";

// Where each route was taken from: the first call's thread.
class StandingCodexClients final : public CodexAnswerClients {
public:
    bool socket = true;
    Standing delivered() const { return standing_.first(); }

    bool controlSocketAvailable(const std::filesystem::path&) const override { return socket; }
    Delivery replyThroughControlSocket(const std::filesystem::path&, const std::string&, const CodexAnswerDraft&,
                                       double) override {
        // Recorded on entry, on whichever thread the controller used for the delivery. The refusal
        // that follows is a definite failure, so no confirmation or panel step comes after it and
        // one call per case is enough.
        note();
        return Failure{false, "refused"};
    }
    Delivery replyThroughDesktop(const std::string&, const CodexAnswerDraft&, double) override {
        note();
        return Failure{false, "refused"};
    }
    bool desktopReplyConfirmed(const Receipt&, const CodexAnswerDraft&, double) override { return false; }
    PanelOutcome dismissAnsweredPanel(const std::string&, const CodexAnswerDraft&) override { return {true, {}}; }

private:
    void note() { standing_.note(); }
    testsupport::FirstCallStanding standing_;
};

}  // namespace

TEST(IslandAwaitedWork, AnAnswerSentFromACardIsDeliveredAtTheProgramsPriority) {
    // Under another policy the program does not set priorities itself, so comparing the two
    // threads would prove nothing.
    if (!testsupport::ordinaryPolicy()) GTEST_SKIP() << "the test runs under a policy the program leaves alone";
    // The baseline is the test's own thread, read before a pool thread is involved.
    const Standing mine = testsupport::ofThisThread();
    struct Case {
        const char* route;
        const char* source;
        bool socket;
        std::optional<int> pid;
    };
    // Source, process id and socket together pick the route: a "cli" session with process 4321 and
    // an open socket takes the control socket, while a "desktop" session with no process takes the
    // desktop app.
    const Case cases[] = {
        {"through Codex's control socket", "cli", true, 4321},
        {"through Codex's desktop app", "desktop", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        Rig rig;
        auto clients = std::make_shared<StandingCodexClients>();
        clients->socket = c.socket;
        auto s = session(answeredThread, CodingSessionStatus::waiting, CodingProvider::codex);
        s.codexQuestions = {CodexQuestion("Go on?", "", {{"yes", ""}, {"no", ""}}, true, "item-1", std::nullopt, 0)};
        s.source = c.source;
        s.terminalProcessID = c.pid;
        rig.monitor->list = {s};
        // The desktop route is offered only when the Codex home is the user's own .codex folder,
        // so this path and userHome have to agree.
        rig.monitor->home = "/home/someone/.codex";
        rig.userHome = "/home/someone";
        auto d = rig.dependencies();
        d.codexClients = clients;
        d.executor = nullptr;  // the program's own pools, as it runs
        rig.island = std::make_unique<CodexIslandController>(rig.monitor, d);
        rig.island->setVisible(true);
        rig.queue->drain();
        CodexAnswerDraft draft(s.codexQuestions);
        draft.select(s.codexQuestions[0].id, "yes");
        // An assertion rather than an expectation: with no route nothing is delivered, and there
        // would be no standing to compare.
        ASSERT_TRUE(rig.island->canSubmitCodexAnswer(s));
        rig.island->submitCodexAnswer(draft, s);
        EXPECT_EQ(clients->delivered(), mine);
    }
}
