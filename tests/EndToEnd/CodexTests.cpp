// Codex with the hooks the program installed, driven through its app-server by the test as
// the app-server's client: with the program stopped, the approval falls back to that client;
// with the program running, the island's card decides it and the client is never asked.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AgentHooks.h"
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"
#include "VevivaCore/CodexAppServer/CodexHookTrust.h"
#include "tests/EndToEnd/EndToEndSupport.h"

using namespace e2e;
using namespace veviva;
using testsupport::TempDir;

namespace {

// Codex pointed at the fake OpenAI endpoint (a command asking for escalation under a read-only
// sandbox), and the test's own app-server client.
struct CodexAround {
    const Homes& homes;
    fs::path codex;
    FakeEndpoint endpoint;
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<ThreadPoolExecutor> executor = std::make_shared<ThreadPoolExecutor>(2, "e2e codex");
    CodexAppServerServices services = CodexAppServerServices::make(queue, executor);
    std::optional<CodexAppThreadStarter> starter;

    CodexAround(const Homes& h, fs::path executable)
        : homes(h), codex(std::move(executable)),
          endpoint("mock_openai.py", "shell", h.root / "codex-logs", {"--escalate", "--cwd", h.project.string()}) {
        testsupport::writeText(homes.codex / "config.toml",
                               "model = \"gpt-5.5\"\nmodel_provider = \"mock\"\n"
                               "approval_policy = \"on-request\"\nsandbox_mode = \"read-only\"\n"
                               "[model_providers.mock]\nname = \"mock\"\n"
                               "base_url = \"http://127.0.0.1:" + std::to_string(endpoint.port()) + "/v1\"\n"
                               "wire_api = \"responses\"\nrequires_openai_auth = false\n");
        starter.emplace(homes.codex, codex, 60, ConfigStore(homes.root / "client"), services);
        starter->processEnvironment = [this] { return environment(); };
        services.requests->setPresentationEnabled(true);
    }
    ~CodexAround() {
        for (const auto& thread : services.liveSessions->heldThreadIDs())
            if (auto held = services.liveSessions->ownedConnection(thread)) {
                held->connection->stop();
                held->connection->waitUntilEnded();
            }
    }
    std::map<std::string, std::string> environment() const {
        auto out = homes.environment();
        if (const char* path = std::getenv("PATH")) out["PATH"] = path;
        out["LANG"] = "C.UTF-8";
        return out;
    }
    // Trusts the program's installed hooks the way the program's trust writer does.
    long trustHooks() {
        CodexHookTrustWriter writer(codex, 30, homes.hookCommand("codex"));
        writer.processEnvironment = [this] { return environment(); };
        return writer.trustNow(homes.codex);
    }
    std::vector<CodexAppServerPendingRequest> requestsOf(const std::string& thread) {
        std::vector<CodexAppServerPendingRequest> found;
        for (const auto& request : services.requests->pendingRequests())
            if (request.threadID == thread) found.push_back(request);
        return found;
    }
};

std::string fileText(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? testsupport::readText(file) : std::string();
}

}  // namespace

TEST(EndToEnd, WithTheProgramStoppedCodexAsksItsOwnClient) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    CodexAround around(homes, codex);
    ASSERT_TRUE(around.endpoint.up());
    {
        Program program(desktop, homes);
        ASSERT_TRUE(waitFor([&] { return jsonFileHolds(homes.codex / "hooks.json", homes.hookCommand("codex")); },
                            startLimit))
            << program.describe();
        program.quit();
        ASSERT_FALSE(program.running()) << program.describe();
    }
    ASSERT_TRUE(CodexHookTrust::isFeatureEnabled(testsupport::readText(homes.codex / "config.toml")));
    EXPECT_GE(around.trustHooks(), 1);

    const fs::path target = homes.project / "agent_target.txt";
    auto receipt = around.starter->start("Write the greeting file", homes.project, false);
    std::vector<CodexAppServerPendingRequest> asked;
    ASSERT_TRUE(waitFor([&] { return !(asked = around.requestsOf(receipt.threadID)).empty(); }, startLimit));
    ASSERT_TRUE(asked.front().command);
    EXPECT_NE(asked.front().command->find("agent_target.txt"), std::string::npos);
    EXPECT_EQ(fileText(target), "");
    EXPECT_TRUE(around.services.requests->respondApproval(asked.front().id, true));
    EXPECT_TRUE(waitFor([&] { return fileText(target) == "hello-from-codex\n"; }));
    EXPECT_TRUE(waitFor([&] { return !relayRunning(); }));
}

TEST(EndToEndPending, CodexHookRoadDecidedOnTheIslandCard) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    CodexAround around(homes, codex);
    ASSERT_TRUE(around.endpoint.up());
    Program program(desktop, homes);
    ASSERT_TRUE(waitFor([&] { return jsonFileHolds(homes.codex / "hooks.json", homes.hookCommand("codex")); },
                        startLimit))
        << program.describe();
    ASSERT_TRUE(waitFor([&] {
        return CodexHookTrust::isFeatureEnabled(testsupport::readText(homes.codex / "config.toml"));
    }));
    EXPECT_GE(around.trustHooks(), 1);

    const fs::path target = homes.project / "agent_target.txt";
    auto receipt = around.starter->start("Write the greeting file", homes.project, false);
    ASSERT_TRUE(waitFor(
        [&] {
            auto snapshot = program.probe();
            return snapshot && snapshot->contains("command") &&
                   (*snapshot)["command"].value("text", "").find("agent_target.txt") != std::string::npos &&
                   (*snapshot)["island.card.allow"].value("visible", false);
        },
        startLimit))
        << program.describe();
    desktop.screenshot("codex-hook-card");
    EXPECT_EQ(fileText(target), "");
    ASSERT_TRUE(program.clickWidget("island.card.allow"));
    EXPECT_TRUE(waitFor([&] { return fileText(target) == "hello-from-codex\n"; })) << program.describe();
    // The hook decided it: no approval ever reached the app-server's client.
    EXPECT_TRUE(around.requestsOf(receipt.threadID).empty());
    EXPECT_TRUE(program.quit()) << program.describe();
}
