// The new-task panel's Codex start: what the panel is told of each failure, and that the
// blocking start runs on the executor and answers on the main queue.
#include "VevivaCore/Terminals/CodexAppTaskStarter.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;
using Error = CodexAppThreadStarterError;

TEST(CodexAppTaskStarter, OnlyAStartThatMayHaveHappenedBlocksAnotherSend) {
    struct Case {
        Error error;
        bool uncertain;
    };
    // The first two errors leave open whether a task was started, so sending again could start it
    // twice. The other four are reported as not uncertain, which lets the user retry.
    const std::vector<Case> cases = {
        {Error::startUncertain(), true},
        {Error::turnStartUncertain("0199a3f0-7c1e-7b2a-9d4e-1f2a3b4c5d6e"), true},
        {Error::invalidCodexHome(), false},
        {Error::invalidWorkingDirectory(), false},
        {Error::cliUnavailable("not found"), false},
        {Error::serverError("refused"), false},
    };
    for (const auto& c : cases) {
        const auto failure = CodexAppTaskStarter::failure(c.error);
        EXPECT_EQ(failure.uncertain, c.uncertain) << c.error.what();
        EXPECT_EQ(failure.description, c.error.errorDescription());
        EXPECT_FALSE(failure.description.empty());
    }
    // The id given to the error must reach the text the panel shows, so the user can find the
    // thread that may exist.
    EXPECT_NE(CodexAppTaskStarter::failure(Error::turnStartUncertain("0199a3f0-7c1e-7b2a-9d4e-1f2a3b4c5d6e"))
                  .description.find("0199a3f0-7c1e-7b2a-9d4e-1f2a3b4c5d6e"),
              std::string::npos);
}

TEST(CodexAppTaskStarter, TheStartRunsOffTheMainThreadAndAnswersOnIt) {
    testsupport::TempDir dir;
    auto queue = std::make_shared<ManualMainQueue>();
    auto executor = std::make_shared<ManualExecutor>();
    auto services = CodexAppServerServices::make(queue, executor);
    CodexAppTaskStarter starter(services, executor, queue, ConfigStore(dir / "config"));
    fs::create_directories(dir / "project");

    struct Case {
        fs::path codexHome;
        fs::path project;
        Error expected;
    };
    // Each case breaks one condition. The second uses the project folder as Codex home because it
    // exists, so the start gets past the home check and fails on the missing working directory.
    const std::vector<Case> cases = {
        {dir / "no-codex-home", dir / "project", Error::invalidCodexHome()},
        {dir / "project", dir / "gone", Error::invalidWorkingDirectory()},
    };
    for (const auto& c : cases) {
        // The callback holds this vector by reference, so the queue has to be drained before the
        // pass ends.
        std::vector<std::optional<CodexStartFailure>> answers;
        starter.start("Write the notes", c.project, false, c.codexHome,
                      [&](std::optional<CodexStartFailure> failure) { answers.push_back(failure); });
        // Nothing is tried on the caller's thread.
        EXPECT_TRUE(answers.empty());
        // Exactly one job was queued. Running it does the blocking work but only posts the answer,
        // so the list is still empty until the main queue is drained.
        EXPECT_EQ(executor->runAll(), 1);
        EXPECT_TRUE(answers.empty());
        queue->drain();
        // The size and the value are asserted, not just expected, because the comparison below
        // dereferences both.
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_TRUE(answers[0]);
        EXPECT_EQ(*answers[0], CodexAppTaskStarter::failure(c.expected));
    }
}
