// The pinned real Codex CLI, offline: our control-socket client against the socket of a
// real `codex app-server --listen unix://`, and the hook trust read and written through
// a real short-lived app-server.
#include "VevivaCore/CodexAppServer/CodexDaemonClient.h"
#include "VevivaCore/CodexAppServer/CodexHookTrust.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "Platform/Process/ChildProcess.h"
#include "tests/Support/OfflineCodex.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

using testsupport::eventually;

// A private Codex home answered by the fake endpoint's plain text; its runs name the home.
struct RealHome : testsupport::OfflineCodexHome {
    RealHome() : OfflineCodexHome({.approvalPolicy = "never", .scenario = {"--scenario", "text"}}) { EXPECT_TRUE(ready); }
    std::map<std::string, std::string> environment() const {
        auto environment = OfflineCodexHome::environment();
        environment["CODEX_HOME"] = codexHome.string();
        return environment;
    }
};

// `codex app-server --listen unix://`: the control socket in the Codex home.
struct RealDaemon {
    int pid = -1;
    fs::path socket;
    RealDaemon(const fs::path& codex, const RealHome& home) {
        socket = home.codexHome / "app-server-control" / "app-server-control.sock";
        int log = ::open((home.root / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        pid = ChildProcess::spawn({.executable = codex,
                                   .arguments = {codex.string(), "app-server", "--listen", "unix://"},
                                   .environment = home.environment(),
                                   .workingDirectory = home.root.path(),
                                   .standardOutput = log,
                                   .standardError = log,
                                   .nullInput = true,
                                   .newProcessGroup = true});
        ::close(log);
        // It listens once the socket file is there and answers a connection.
        EXPECT_TRUE(eventually([&] {
            if (!fs::exists(socket)) return false;
            try {
                CodexDaemonConnection probe(socket, 5);
                return true;
            } catch (const CodexDesktopIPCError&) {
                return false;
            }
        })) << testsupport::readText(home.root / "daemon.log");
    }
    ~RealDaemon() { ChildProcess::stop(pid, 3.0); }
};

}  // namespace

TEST(CodexDaemonRealAgent, OurClientReadsARealThreadThroughTheControlSocket) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    RealHome home;
    RealDaemon daemon(codex, home);
    const fs::path project = home.root / "project";
    fs::create_directories(project);

    CodexDaemonConnection connection(daemon.socket, 120);
    connection.initialize(home.codexHome);
    Json started = connection.request("thread/start", {{"cwd", project.string()}}, true);
    const std::string thread = started["thread"]["id"];
    Json turn = connection.request(
        "turn/start", {{"threadId", thread}, {"input", Json::array({{{"type", "text"}, {"text", "Say hello."}}})}}, true);
    const std::string turnID = turn["turn"]["id"];

    // A loaded machine may ask before Codex has written the thread's first lines ("rollout
    // ... is empty"); the read is asked again until it has.
    Json read;
    EXPECT_TRUE(eventually([&] {
        try {
            read = connection.request("thread/read", {{"threadId", thread}}, false);
            return true;
        } catch (const CodexDesktopIPCError& error) {
            if (error.kind() == CodexDesktopIPCError::Kind::rejected) return false;
            throw;
        }
    }));
    EXPECT_EQ(read["thread"]["id"], thread);
    Json newest;
    // This Codex refuses to list the turns of a new thread ("list_turns is not supported
    // yet") until its first turn has been written down; the listing is asked again until then.
    EXPECT_TRUE(eventually([&] {
        Json turns;
        try {
            turns = connection.request(
                "thread/turns/list",
                {{"threadId", thread}, {"limit", 1}, {"sortDirection", "desc"}, {"itemsView", "notLoaded"}}, false);
        } catch (const CodexDesktopIPCError& error) {
            if (error.kind() == CodexDesktopIPCError::Kind::rejected) return false;
            throw;
        }
        if (turns["data"].size() != 1) return false;
        newest = turns["data"][0];
        return newest.value("status", "") == "completed";
    })) << newest.dump();
    EXPECT_EQ(newest["id"], turnID);
    std::vector<Json> items = connection.items(thread, turnID);
    std::vector<std::string> types;
    for (const auto& item : items) types.push_back(item.value("type", ""));
    EXPECT_NE(std::find(types.begin(), types.end(), "userMessage"), types.end()) << Json(types).dump();
    EXPECT_NE(std::find(types.begin(), types.end(), "agentMessage"), types.end()) << Json(types).dump();
    connection.close();

    // A home the daemon does not serve is refused.
    {
        TempDir other;
        CodexDaemonConnection second(daemon.socket, 30);
        try {
            second.initialize(other.path());
            ADD_FAILURE() << "another home was accepted";
        } catch (const CodexDesktopIPCError& error) {
            EXPECT_EQ(error.kind(), CodexDesktopIPCError::Kind::insecureEndpoint);
        }
    }

    // The answer path validates against the real records: the turn ended, nothing is steered.
    CodexAnswerDraft draft(CodexSessionReader::parseQuestions(
        Json::parse(R"([{"id":"q","header":"H","question":"Go on?","options":[{"label":"yes","description":""}]}])"),
        std::string("item-ask")));
    draft.select(draft.questions()[0].id, "yes");
    CodexDaemonClient client(home.codexHome, std::nullopt, 30);
    EXPECT_TRUE(client.isAvailable());
    try {
        client.respondAsyncQuestionsNow(thread, draft);
        ADD_FAILURE() << "a finished turn took an answer";
    } catch (const CodexDesktopIPCError& error) {
        EXPECT_EQ(error.kind(), CodexDesktopIPCError::Kind::staleApproval);
    }
}

TEST(CodexDaemonRealAgent, HookTrustGoesFromUntrustedToTrustedAndAHandEditStaysOut) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    RealHome home;
    const std::string command = AgentHookConfig::command("/opt/zadadizu/Zadadizu", CodingProvider::codex, std::nullopt);
    Json settings =
        AgentHookConfig::installing(AgentHookAdapter::entries(CodingProvider::codex), command, Json::object(), false);
    testsupport::writeText(home.codexHome / "hooks.json", settings.dump(2));
    const long total = static_cast<long>(CodexHookTrust::keys(settings, command).size());
    ASSERT_GT(total, 1);

    CodexHookRuntimeStatusReader reader(codex, 60, command);
    CodexHookTrustWriter writer(codex, 60, command);
    const auto environment = home.environment();
    reader.processEnvironment = writer.processEnvironment = [environment] { return environment; };

    EXPECT_EQ(reader.readNow(home.codexHome), (CodexHookRuntimeStatus{total, 0, 0, total, 0, 0}));
    EXPECT_EQ(writer.trustNow(home.codexHome), total);
    EXPECT_EQ(reader.readNow(home.codexHome), (CodexHookRuntimeStatus{total, total, 0, 0, 0, 0}));
    EXPECT_NE(testsupport::readText(home.codexHome / "config.toml").find("trusted_hash"), std::string::npos);
    EXPECT_EQ(writer.trustNow(home.codexHome), 0);  // nothing left to write

    // A marked command changed by hand: Codex now holds it modified; it is shown apart
    // and neither counted as ours nor trusted by a later write.
    auto& firstEvent = settings["hooks"].begin().value();
    firstEvent[0]["hooks"][0]["command"] = "'/opt/elsewhere/run' --hook codex # veviva-managed";
    testsupport::writeText(home.codexHome / "hooks.json", settings.dump(2));
    EXPECT_EQ(reader.readNow(home.codexHome), (CodexHookRuntimeStatus{total - 1, total - 1, 0, 0, 0, 1}));
    EXPECT_EQ(writer.trustNow(home.codexHome), 0);
    // Codex's own view of that hook: still modified, not trusted.
    const std::string hooksPath = (fs::canonical(home.codexHome) / "hooks.json").string();
    const std::string editedKey = hooksPath + ":" + CodexHookTrust::keys(settings).front();
    CodexHookRuntimeStatusReader everyMarked(codex, 60, "'/opt/elsewhere/run' --hook codex # veviva-managed");
    everyMarked.processEnvironment = reader.processEnvironment;
    auto edited = everyMarked.readNow(home.codexHome);
    EXPECT_EQ(edited.total, 1);
    EXPECT_EQ(edited.modified, 1) << editedKey;
}
