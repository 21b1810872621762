// Codex with the hooks the program installed, driven through its app-server by the test as
// the app-server's client: with the program stopped, the approval falls back to that client;
// with the program running, the island's card decides it and the client is never asked.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"
#include "VevivaCore/CodexAppServer/CodexHookTrust.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <fstream>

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

    CodexAround(const Homes& h, fs::path executable, const std::string& scenario = "shell")
        : homes(h),
          codex(std::move(executable)),
          endpoint("mock_openai.py", scenario, h.root / "codex-logs", {"--escalate", "--cwd", h.project.string()}) {
        writeOfflineCodexConfig(homes.codex, endpoint.port());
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

// The outputs of the tool calls Codex sent back to the model in its latest request.
std::vector<std::string> toolOutputsSent(const fs::path& log) {
    std::vector<std::string> latest;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        auto record = json::parseObject(line);
        const Json* body = record ? json::object(*record, "body") : nullptr;
        const Json* input = body ? json::array(*body, "input") : nullptr;
        if (!input || !json::array(*body, "tools")) continue;
        std::vector<std::string> outputs;
        for (const auto& item : *input)
            if (json::string(item, "type") == std::optional<std::string>("function_call_output"))
                outputs.push_back(item.contains("output") ? item["output"].dump() : std::string());
        latest = std::move(outputs);
    }
    return latest;
}

// The approval card for a command containing `needle`, shown with its buttons.
bool showsApproval(Program& program, const std::string& needle) {
    auto snapshot = program.probe();
    return snapshot && snapshot->contains("command") && snapshot->contains("island.card.allow") &&
           (*snapshot)["command"].value("text", "").find(needle) != std::string::npos &&
           (*snapshot)["island.card.allow"].value("visible", false);
}

}  // namespace

TEST(EndToEnd, WithTheProgramStoppedCodexAsksItsOwnClient) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Homes& homes = on.homes;
    CodexAround around(homes, codex);
    ASSERT_TRUE(around.endpoint.up());
    ASSERT_EQ(on.startInTray(), "");
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("codex"); }, startLimit)) << on.program->describe();
    on.program->quit();
    ASSERT_FALSE(on.program->running()) << on.program->describe();
    on.program.reset();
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
    EXPECT_TRUE(waitFor([&] { return !relayRunning(homes); }));
}

// Two commands in one turn: the first allowed on the card runs, the second denied on the card
// does not, Codex goes on to the model with the denial, and the app-server's own client is
// never asked. A click may come before the island takes input where it shows (it does once
// the pointer has been seen over it), so each button is clicked until its card leaves.
TEST(EndToEnd, CodexHookRoadDecidedOnTheIslandCard) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    CodexAround around(homes, codex, "shell2");
    ASSERT_TRUE(around.endpoint.up());
    ASSERT_EQ(on.startInTray(), "");
    Program& program = *on.program;
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("codex"); }, startLimit)) << program.describe();
    ASSERT_TRUE(
        waitFor([&] { return CodexHookTrust::isFeatureEnabled(testsupport::readText(homes.codex / "config.toml")); }));
    EXPECT_GE(around.trustHooks(), 1);

    const fs::path target = homes.project / "agent_target.txt";
    const fs::path requests = homes.root / "codex-logs" / "requests.jsonl";
    auto receipt = around.starter->start("Write the two lines", homes.project, false);

    ASSERT_TRUE(waitFor([&] { return showsApproval(program, "echo one"); }, startLimit)) << program.describe();
    desktop.screenshot("1-codex-hook-card");
    EXPECT_EQ(fileText(target), "");  // Codex waits for the island
    ASSERT_TRUE(program.clickUntil("island.card.allow", [&] { return !showsApproval(program, "echo one"); }))
        << program.describe();
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\n"; })) << program.describe();

    ASSERT_TRUE(waitFor([&] { return showsApproval(program, "echo two"); })) << program.describe();
    desktop.screenshot("2-codex-hook-card");
    ASSERT_TRUE(program.clickUntil("island.card.deny", [&] { return !showsApproval(program, "echo two"); }))
        << program.describe();
    // Codex went on: the model heard of the denial, and the command did not run.
    std::vector<std::string> outputs;
    EXPECT_TRUE(waitFor([&] { return (outputs = toolOutputsSent(requests)).size() == 2; })) << program.describe();
    if (outputs.size() == 2) {
        EXPECT_NE(outputs[1].find("用户在 Zadadizu 中拒绝了这个操作。"), std::string::npos) << outputs[1];
    }
    EXPECT_EQ(fileText(target), "one\n");
    EXPECT_TRUE(waitFor([&] { return !relayRunning(homes); }));
    // The hooks decided both: no approval ever reached the app-server's client.
    EXPECT_TRUE(around.requestsOf(receipt.threadID).empty());
    EXPECT_TRUE(program.quit()) << program.describe();
}
