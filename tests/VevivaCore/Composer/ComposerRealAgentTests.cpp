// The composer against the pinned Codex CLI, offline against the fake model endpoint: a
// message composed while the program's own turn runs steers that turn, and one composed
// after the turn ended starts a new turn, whose text reaches the model endpoint.
#include "ComposerFakes.h"

#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/ScriptRunner.h"
#include "Platform/Process/TerminalForeground.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"

#include "tests/Support/OfflineClaude.h"
#include "tests/Support/OfflineCodex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace composertest;
using testsupport::TempDir;

namespace {

using testsupport::eventually;

// A file that can't be opened gives an empty string, so a caller can poll for a log that does not
// exist yet.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(ComposerRealCodex, SteersTheHeldTurnThenStartsANewOne) {
    // Also introduces codex, the program path that the starter and the composer's routes use
    // below.
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    // This policy and scenario make the turn stop for an approval, which keeps it open long enough
    // to be steered.
    testsupport::OfflineCodexHome offline(
        {.approvalPolicy = "on-request", .scenario = {"--scenario", "shell", "--escalate"}});
    ASSERT_TRUE(offline.ready);
    const auto& root = offline.root;
    const auto codexHome = offline.codexHome, project = root / "project", logs = offline.logs;
    std::filesystem::create_directories(project);
    // The child inherits this process's environment: nothing it does may leave the machine.
    testsupport::ScopedOfflineEnvironment scoped(offline.environment());
    // The same folder that ConfigStore gets below, so the environment and the explicit store
    // agree.
    testsupport::ScopedEnv veviva("VEVIVA_HOME", (root / "config").string());

    // The pool runs on real threads while the main queue moves only when drained here, so results
    // have to be polled for.
    auto queue = std::make_shared<ManualMainQueue>();
    auto pool = std::make_shared<ThreadPoolExecutor>(2, "composer test");
    auto services = CodexAppServerServices::make(queue, pool);
    services.requests->setPresentationEnabled(true);
    // The composer's routes get these same services below, which lets them reach the thread this
    // starter holds.
    CodexAppThreadStarter starter(codexHome, codex, 60, ConfigStore(root / "config"), services);

    // The program starts a task; its turn stops at the approval the fake model asks for.
    auto started = starter.start("Write the greeting file", project, false);
    const std::string thread = started.threadID;
    ASSERT_TRUE(eventually([&] {
        // A pending request of this very thread shows that the turn has begun and is waiting, so
        // the first message finds it still active.
        for (const auto& request : services.requests->pendingRequests())
            if (request.threadID == thread) return true;
        return false;
    }));

    auto monitor = std::make_shared<FakeMonitor>();
    // Has to be the starter's home in place of the fake's default, since the thread lives there.
    monitor->codex = codexHome;
    ConversationComposerServices composerServices;
    composerServices.mainQueue = queue;
    composerServices.executor = pool;
    // No terminal services are passed, as this test sends to Codex only.
    composerServices.routes = std::make_shared<LiveComposerRoutes>(services, nullptr, codex);
    composerServices.beeper = std::make_shared<desktop::SimulatedBeeper>();
    ConversationComposer composer(
        monitor, [](const CodingSession&) {}, composerServices);
    // The fake monitor does not follow the real turn, so the status is set by hand to match it.
    auto session = makeSession(CodingProvider::codex, thread, CodingSessionStatus::running);
    composer.show(session);
    // submit() leaves the sending to the pool and the outcome comes back through the main queue,
    // so each poll drains first; without that the delivery would stay at sending until the wait
    // gave up. The last state is returned even then, so the caller's comparison shows where it
    // stuck.
    auto deliver = [&](const std::string& text) {
        composer.setDraft(text);
        composer.submit();
        EXPECT_TRUE(eventually([&] {
            queue->drain();
            return composer.currentDelivery().kind != ComposerDelivery::Kind::sending;
        }));
        return composer.currentDelivery();
    };

    EXPECT_EQ(composer.sendLabel(), "插入当前回合");
    EXPECT_EQ(deliver("Also say which file you wrote."), ComposerDelivery::of(ComposerDelivery::Kind::steered));
    // A delivered message leaves no draft behind.
    EXPECT_EQ(composer.currentDraft(), "");

    // The turn ends; the next message starts a new turn on the same thread.
    starter.interruptActive(thread);
    // Waits until the interrupted turn is really gone. A message sent earlier could still steer it
    // and would not give startedCodex.
    ASSERT_TRUE(eventually([&] { return !starter.activeTurnID(thread); }));
    // Replaces the running copy given to show(): the monitor now lists the thread as idle, and no
    // refresh observer is run for it.
    monitor->list = {makeSession(CodingProvider::codex, thread, CodingSessionStatus::idle)};
    EXPECT_EQ(composer.sendLabel(), "继续对话");
    EXPECT_EQ(deliver("Now list the project files."), ComposerDelivery::of(ComposerDelivery::Kind::startedCodex));

    // startedCodex only tells that a turn began; the endpoint's request log shows that the text
    // got to the model. The request may be written after the delivery is reported, hence the
    // polling.
    EXPECT_TRUE(eventually(
        [&] { return readAll(logs / "requests.jsonl").find("Now list the project files.") != std::string::npos; }));

    // Ends the held connections while the offline home and environment still exist. The inner loop
    // does not filter by thread, so it refuses whatever is pending before the connection is
    // stopped and waited for.
    for (const auto& held : services.liveSessions->heldThreadIDs())
        if (auto owned = services.liveSessions->ownedConnection(held)) {
            for (const auto& request : services.requests->pendingRequests())
                services.requests->respondApproval(request.id, false);
            owned->connection->stop();
            owned->connection->waitUntilEnded();
        }
}

// The pinned Claude Code, interactive in a private tmux server and offline against the fake
// model endpoint: the composer types into its pane and the message reaches the model.
TEST(ComposerRealClaude, TypesIntoTheTmuxPaneWhereClaudeWaits) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    const std::filesystem::path tmux = "/usr/bin/tmux";
    ZADADIZU_REQUIRE_TMUX();
    TempDir dir;
    const auto project = dir / "project";
    std::filesystem::create_directories(project);
    // Nothing may leave the machine: every proxy points at a closed local port.
    testsupport::OfflineClaude agent(claude, dir.path(), {.project = project});
    ASSERT_EQ(agent.startError, "");
    const auto home = agent.userHome, logs = agent.logs;

    // A socket of its own keeps this server apart from a tmux the user may be running, so
    // kill-server at the end stops only this one.
    const std::string socket = (dir / "tmux.sock").string();
    // Both variables are set inside a tmux pane. Dropping them keeps a test run started from one
    // from pointing at the outer session.
    testsupport::ProcessOptions options{.environment = {{"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}}};
    auto tmuxRun = [&](std::vector<std::string> arguments) {
        // Reading /dev/null as the configuration keeps the user's tmux settings out. These options
        // belong to tmux itself and must come before the command.
        std::vector<std::string> all{tmux.string(), "-S", socket, "-f", "/dev/null"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return testsupport::runProcess(all, options);
    };
    // A detached session has no client to take its size from, so the size is given here.
    ASSERT_EQ(tmuxRun({"new-session", "-d", "-s", "c", "-x", "120", "-y", "40", agent.script.string()}).exitCode, 0);
    // Ready once its input line shows.
    bool ready = eventually([&] {
        // The character is the prompt mark ❯; capture-pane -p prints the pane's visible text, in
        // which it is searched.
        return tmuxRun({"capture-pane", "-p", "-t", "c"}).out.find("\u276F") != std::string::npos;
    });
    auto pane = tmuxRun({"list-panes", "-t", "c", "-F", "#{pane_pid}"}).out;
    ASSERT_TRUE(ready) << tmuxRun({"capture-pane", "-p", "-t", "c"}).out;
    // The output is one number and a newline, such as 4321 and a line end, and stoi stops at the
    // newline. It throws on empty output, so readiness is asserted first.
    const int pid = std::stoi(pane);

    auto processes = std::make_shared<LinuxProcessTable>();
    // The start time goes into the session beside the process ID, because the system can give the
    // same number to a later process.
    auto info = processes->info(pid);
    ASSERT_TRUE(info);
    // The process table and the foreground lookup are the real Linux ones, while scripts are
    // unavailable and applications simulated, so the text has to go through tmux.
    auto terminals =
        std::make_shared<TerminalServices>(TerminalServices{.scripts = std::make_shared<UnavailableScriptRunner>(),
                                                            .applications = std::make_shared<SimulatedDesktopApplications>(),
                                                            .processes = processes,
                                                            .foreground = std::make_shared<LinuxTerminalForeground>()});
    terminals->tmuxLocations = {tmux};
    terminals->home = home;
    terminals->toolLimit = 60;  // a loaded machine

    auto queue = std::make_shared<ManualMainQueue>();
    auto pool = std::make_shared<ThreadPoolExecutor>(1, "composer test");
    auto monitor = std::make_shared<FakeMonitor>();
    // With hooks off nothing can confirm that the prompt arrived, which decides the delivery
    // expected below.
    monitor->hooks = false;
    ConversationComposerServices services;
    services.mainQueue = queue;
    services.executor = pool;
    services.routes = std::make_shared<LiveComposerRoutes>(CodexAppServerServices::make(queue, pool), terminals);
    services.beeper = std::make_shared<desktop::SimulatedBeeper>();
    ConversationComposer composer(
        monitor, [](const CodingSession&) {}, services);
    // Built field by field because makeSession() sets no terminal process, and the process ID and
    // start time lead to the pane.
    CodingSession session{.sessionID = "c-tmux",
                          .provider = CodingProvider::claude,
                          .terminalProcessID = pid,
                          .terminalProcessStartedAt = info->startedAt,
                          .cwd = project.string(),
                          .source = "cli",
                          .status = CodingSessionStatus::idle};
    // Checked before sending, so that a terminal not recognised as ready fails here and not later
    // as a puzzling delivery.
    ASSERT_EQ(ClaudeAgentControl::messageCapability(session), ClaudeMessageCapability::readyTerminal);
    composer.show(session);
    EXPECT_EQ(composer.sendLabel(), "在原终端发送");
    composer.setDraft("Please summarise the composer change.");
    composer.submit();
    EXPECT_TRUE(eventually([&] {
        queue->drain();
        return composer.currentDelivery().kind != ComposerDelivery::Kind::sending;
    }));
    // Uncertain is the right outcome here: the text was typed, but the composer has no sign that
    // it was taken.
    EXPECT_EQ(composer.currentDelivery(),
              ComposerDelivery::uncertain("已输入tmux的原标签页，但「实时接入」未开启，Zadadizu 无法确认 Claude 已收到。"));
    // The endpoint's log settles what the composer could not tell. If the text never shows up, the
    // pane's content is printed with the failure.
    EXPECT_TRUE(eventually([&] {
        return readAll(logs / "requests.jsonl").find("Please summarise the composer change.") != std::string::npos;
    })) << tmuxRun({"capture-pane", "-p", "-t", "c"}).out;

    // A detached server outlives the commands that started it, so it is ended here, while its
    // socket's folder still exists.
    tmuxRun({"kill-server"});
}
