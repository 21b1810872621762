// Gemini CLI sessions as the monitor lists and counts them: built from the events a real
// Gemini CLI sent (recorded), shown with their status, and gone from the list and the
// running count once the session ends or its agent process does.
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <optional>

using namespace monitortest;

namespace {

const std::string recordedRow = "gemini:26ac924f-a24f-4e55-99b2-0f0897e014d6";

Json recorded(const std::string& event) {
    return *json::parse(
        testsupport::readText(fs::path(ZADADIZU_FIXTURES) / "hooks" / "gemini" / ("shell-" + event + ".json")));
}

struct MonitorGeminiSessions : ::testing::Test {
    Harness h;
    CodexMonitorModel* model = nullptr;
    void SetUp() override {
        fs::create_directories(h.userHome() / ".gemini");
        h.processes->add({.info = {.pid = 400, .parentPID = 1, .startedAt = base() - 60s}});
        model = &h.make();
    }

    // One recorded event from the agent process 400, working in `cwd` unless told otherwise.
    void send(const std::string& event, const std::optional<std::string>& cwd = "/work/proj") {
        Json payload = recorded(event);
        if (cwd) payload["cwd"] = *cwd;
        auto m = message(CodingProvider::gemini, payload);
        m.peerParentPID = 400;
        h.clock->advance(1);
        model->receive(m, nullptr);
        h.finishReads();
    }
    // The listed status of the recorded session; nothing when it is not listed.
    std::optional<CodingSessionStatus> listedStatus() const {
        for (const auto& session : model->sessions())
            if (session.id() == recordedRow) return session.status;
        return std::nullopt;
    }
};

}  // namespace

TEST_F(MonitorGeminiSessions, ARecordedSessionIsListedWithItsStatusAndLeavesTheRunningCountWhenItStops) {
    struct Step {
        const char* event;
        std::optional<CodingSessionStatus> listed;
        int running;
    };
    const Step steps[] = {
        {"SessionStart", std::nullopt, 0},  // idle hook-only sessions are not shown
        {"BeforeAgent", CodingSessionStatus::running, 1},
        {"BeforeTool", CodingSessionStatus::running, 1},
        {"AfterTool", CodingSessionStatus::running, 1},
        {"AfterAgent", CodingSessionStatus::completed, 0},
        {"SessionEnd", std::nullopt, 0},
    };
    for (const auto& step : steps) {
        send(step.event);
        EXPECT_EQ(listedStatus(), step.listed) << step.event;
        EXPECT_EQ(model->runningCount(), step.running) << step.event;
        EXPECT_EQ(model->attentionCount(), 0) << step.event;
    }
    EXPECT_TRUE(model->pendingApprovals().empty());
}

TEST_F(MonitorGeminiSessions, TheRowCarriesThePromptFolderAndAgentProcess) {
    send("SessionStart");
    send("BeforeAgent");
    ASSERT_EQ(model->sessions().size(), 1u);
    const CodingSession& row = model->sessions()[0];
    EXPECT_EQ(row.title, "run a shell command");
    EXPECT_EQ(row.cwd, "/work/proj");
    EXPECT_EQ(row.source, "cli");
    EXPECT_EQ(row.terminalProcessID, 400);
    EXPECT_EQ(row.terminalProcessStartedAt, base() - 60s);
}

TEST_F(MonitorGeminiSessions, AnAgentThatEndedWithoutSessionEndLeavesOnTheNextPass) {
    send("BeforeAgent");
    ASSERT_EQ(listedStatus(), CodingSessionStatus::running);
    h.processes->remove(400);
    h.pass();
    EXPECT_EQ(listedStatus(), std::nullopt);
    EXPECT_EQ(model->runningCount(), 0);
}

TEST_F(MonitorGeminiSessions, ASessionWorkingInATemporaryFolderIsNeitherListedNorCounted) {
    // As recorded: the agent worked in /tmp, where sessions are scratch work.
    send("BeforeAgent", std::nullopt);
    send("AfterTool", std::nullopt);
    EXPECT_EQ(listedStatus(), std::nullopt);
    EXPECT_EQ(model->runningCount(), 0);
    // The same session elsewhere is.
    send("AfterTool");
    EXPECT_EQ(listedStatus(), CodingSessionStatus::running);
    EXPECT_EQ(model->runningCount(), 1);
}

TEST_F(MonitorGeminiSessions, WithoutTheAgentsFolderNothingIsListed) {
    fs::remove_all(h.userHome() / ".gemini");
    send("BeforeAgent");
    EXPECT_EQ(listedStatus(), std::nullopt);
    EXPECT_EQ(model->runningCount(), 0);
}
