// The way back to a session, chosen by provider and source against a recording desktop:
// the exact notices and fallbacks, the single terminal jump at a time, the one-time
// explanation of terminal control, and the tasks started and removed from the monitor.
#include "Platform/Desktop/SystemServices.h"
#include "VevivaCore/Monitor/MonitorNavigationBackend.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "tests/Support/ProjectFolder.h"
#include "tests/VevivaCore/Monitor/MonitorFakes.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;

namespace {

const std::string uuidA = "01a26f2d-95ff-77c0-8048-5d105d980a24";
const std::string uuidB = "7d3b0c5e-2f4a-4e8b-9c1d-0a1b2c3d4e5f";

// Stands in for the desktop behind NavigationServices. The first group of fields holds the answers
// a test arranges, the second what the model asked for. Requests that act on something go into one
// shared list, so their order across methods can be compared. The const queries leave no trace
// there.
class FakeNavigation final : public NavigationServices {
public:
    std::optional<std::string> turn;
    bool idleClosed = false;
    std::optional<Editor> editor;
    std::vector<CodexTerminals::TUI> terminals;
    bool cursorInstalled = false;
    bool urlOpens = false;
    bool appInstalled = false;
    bool appOpens = false;
    // Terminal answers start out as success, so a test has to arrange a failure explicitly.
    JumpResult jumpResult = JumpResult::matched("iTerm");
    // Nothing means the editor was reached. A text is the reason it was not, and it comes back to
    // the user as a notice.
    std::optional<std::string> editorMessage;
    JumpResult commandResult = JumpResult::matched("iTerm");
    int alertAnswer = 0;

    // Tests compare this list as a whole, so an unexpected extra request fails a case just as a
    // missing one does.
    std::vector<std::string> calls;
    // One entry per jump, in step with the "jump" lines of calls. It holds the terminal record the
    // model handed over.
    std::vector<std::optional<HookTerminal>> hooks;
    std::vector<MonitorAlert> alerts;
    std::vector<std::string> copied;
    std::vector<std::string> errors;

    std::optional<std::string> activeTurnID(const std::string&) const override { return turn; }
    bool closeIdleSession(const std::string& thread) override {
        calls.push_back("close " + thread);
        return idleClosed;
    }
    std::set<std::string> runningBundleIDs() const override { return {"com.googlecode.iterm2"}; }
    std::optional<Editor> editorHosting(int) const override { return editor; }
    // The process id is written into the value, so a test can tell which process the environment
    // was read from: 77 gives "from-77".
    std::map<std::string, std::string> terminalEnvironment(int pid) const override {
        return {{"TERM_PROGRAM", "from-" + std::to_string(pid)}};
    }
    std::vector<CodexTerminals::TUI> runningCodexTerminals() const override { return terminals; }
    // Answers before recording, so with Cursor missing calls stays empty. openURL and openCodexApp
    // record first, and their refused attempts do show up.
    bool openInCursor(const fs::path& folder) override {
        if (!cursorInstalled) return false;
        calls.push_back("cursor " + folder.string());
        return true;
    }
    bool openURL(const std::string& url) override {
        calls.push_back("url " + url);
        return urlOpens;
    }
    bool isCodexAppInstalled() const override { return appInstalled; }
    bool openCodexApp() override {
        calls.push_back("app");
        return appOpens;
    }
    void copyText(const std::string& text) override { copied.push_back(text); }
    // The suffix appears when the set from runningBundleIDs arrives here with iTerm in it, which
    // proves the model passed it along.
    JumpResult jump(const CodingSession& session, const std::optional<HookTerminal>& hook,
                    const std::set<std::string>& running) override {
        calls.push_back("jump " + session.id() + (running.count("com.googlecode.iterm2") ? " (iTerm running)" : ""));
        hooks.push_back(hook);
        return jumpResult;
    }
    std::optional<std::string> editorTerminal(const CodingSession& session, int pid, const Editor& in) override {
        calls.push_back("editor terminal " + session.id() + " " + std::to_string(pid) + " in " + in.name);
        return editorMessage;
    }
    std::optional<std::string> editorConversation(const CodingSession& session) override {
        calls.push_back("conversation " + session.id());
        return editorMessage;
    }
    JumpResult runCommand(const std::string& command) override {
        calls.push_back("command " + command);
        return commandResult;
    }
    int runAlert(const MonitorAlert& alert) override {
        alerts.push_back(alert);
        return alertAnswer;
    }
    // Calls closed at once, as if the user had dismissed the alert immediately. The check is
    // needed because calling an empty std::function throws.
    void showTaskError(const std::string& text, std::function<void()> closed) override {
        errors.push_back(text);
        if (closed) closed();
    }
};

// Notes just whether a session came with the text, not which one. The defaulted comparison lets
// whole lists of notices be checked with EXPECT_EQ.
struct Notice {
    std::string text;
    bool withSession = false;
    bool operator==(const Notice&) const = default;
};

// Adds the recording desktop and the two callbacks to the shared harness. Arrange navigation and
// customize first, then call build() once; the lists fill from there on.
struct NavigationHarness : Harness {
    std::shared_ptr<FakeNavigation> navigation = std::make_shared<FakeNavigation>();
    std::vector<Notice> notices;
    int changes = 0;  // marking a session read ends in onChange; nothing else here calls it

    // The lambda keeps this, so a copied harness would still hand out the fake of the one it was
    // copied from.
    NavigationHarness() {
        customize = [this](MonitorDependencies& d) { d.services.navigation = navigation; };
    }
    // The callbacks are attached after make(), so changes counts from zero for what the test
    // itself does with the model.
    CodexMonitorModel& build() {
        auto& m = make();
        m.onNotice = [this](const std::string& text, const std::optional<CodingSession>& session) {
            notices.push_back({text, session.has_value()});
        };
        m.onChange = [this] { ++changes; };
        return m;
    }
};

// Takes the session by value, so the change touches the returned copy and the caller's session
// stays as it was.
CodingSession with(CodingSession s, const std::function<void(CodingSession&)>& change) {
    change(s);
    return s;
}

// The id() of a Codex session is its bare thread id, while the other providers put their name in
// front. This is why the expected calls read "jump " + uuidA here but "jump claude:" + uuidB or
// "jump gemini:g1" elsewhere.
CodingSession codexSession(const std::string& id = uuidA, const std::string& source = "cli") {
    return with(session(CodingProvider::codex, id, CodingSessionStatus::running, base()),
                [&](CodingSession& s) { s.source = source; });
}

CodingSession claudeSession(const std::string& source = "cli") {
    return with(session(CodingProvider::claude, uuidB, CodingSessionStatus::running, base()),
                [&](CodingSession& s) { s.source = source; });
}

// Gives the session a known terminal process, which is what turns a notice or a resume command
// into a jump. The start time matters too: it ends up in the terminal record the model builds when
// no hook record fits.
CodingSession inTerminal(CodingSession s, int pid = 77) {
    s.terminalProcessID = pid;
    s.terminalProcessStartedAt = base() - 1h;
    return s;
}

}  // namespace

// Each row opens one session on a fresh harness and checks the result of open(), the requests
// made, the notices and whether the session was marked read. A new provider or source gets its own
// row.
TEST(MonitorNavigation, EverySessionGoesItsOwnWay) {
    using Nav = FakeNavigation;
    // Shared by two rows that end the same way for different reasons: a desktop thread without a
    // UUID, and a CLI thread whose folder already has a running Codex.
    const std::string codexNotice = "这是 Codex 终端任务，没有可核实的窗口信息。请回到原终端，或复制会话 ID 查找。";
    struct Case {
        std::string name;
        CodingSession session;
        std::function<void(Nav&)> arrange;
        // What open() returns before the blocking work has run. For terminals and editors, true
        // means the attempt was started: "a terminal that refuses" returns true and still ends in
        // a notice. A refused link or app is known at once and returns false.
        bool opened;
        std::vector<std::string> calls;  // in the order made, blocking ones after the executor ran
        std::vector<Notice> notices;
        // Stays 0 when the attempt failed later, even where open() returned true, so a session the
        // user never got to remains unread.
        int read;  // sessions marked read
    };
    Harness paths;  // only for the homes the resume commands name
    // Built with codexResumeCommand instead of written out, so these rows check that the resume
    // command is what gets sent, not how it is spelled.
    const auto resume = *codexResumeCommand(codexSession(), paths.codexHome(), "codex", paths.userHome());
    const std::vector<Case> cases{
        {"Gemini CLI in a terminal",
         inTerminal(session(CodingProvider::gemini, "g1", CodingSessionStatus::running, base())),
         {},
         true,
         {"jump gemini:g1 (iTerm running)"},
         {},
         1},
        {"Gemini CLI without one",
         session(CodingProvider::gemini, "g1", CodingSessionStatus::running, base()),
         {},
         false,
         {},
         {{"这个 Gemini CLI 会话没有可核实的原窗口。请回到原客户端，或复制会话 ID 查找。", true}},
         0},
        {"Cursor opens its project",
         session(CodingProvider::cursor, "c1", CodingSessionStatus::running, base(), "/proj"),
         [](Nav& n) { n.cursorInstalled = true; },
         true,
         {"cursor /proj"},
         {},
         1},
        {"Cursor with a relative folder",
         session(CodingProvider::cursor, "c1", CodingSessionStatus::running, base(), "proj"),
         [](Nav& n) { n.cursorInstalled = true; },
         false,
         {},
         {{"这个 Cursor 会话没有可核实的原窗口。请回到原客户端，或复制会话 ID 查找。", true}},
         0},
        {"Cursor not installed",
         session(CodingProvider::cursor, "c1", CodingSessionStatus::running, base(), "/proj"),
         {},
         false,
         {},
         {{"这个 Cursor 会话没有可核实的原窗口。请回到原客户端，或复制会话 ID 查找。", true}},
         0},
        {"Codex busy in our app-server, terminal known",
         inTerminal(codexSession()),
         [](Nav& n) { n.turn = "turn-1"; },
         false,
         {},
         {{"这条任务正在 Zadadizu 中执行。你可以在 Zadadizu 插话；当前回合结束后再打开 Codex 接手。", true}},
         0},
        {"Codex in an editor", codexSession(uuidA, "editor"), {}, true, {"close " + uuidA, "conversation " + uuidA}, {}, 1},
        {"Codex in an editor that cannot be reached",
         codexSession(uuidA, "editor"),
         [](Nav& n) { n.editorMessage = "未找到编辑器。"; },
         true,
         {"close " + uuidA, "conversation " + uuidA},
         {{"未找到编辑器。", true}},
         0},
        {"Codex CLI in a terminal",
         inTerminal(codexSession()),
         {},
         true,
         {"close " + uuidA, "jump " + uuidA + " (iTerm running)"},
         {},
         1},
        {"Codex desktop thread",
         codexSession(uuidA, "desktop"),
         [](Nav& n) { n.urlOpens = true; },
         true,
         {"close " + uuidA, "url codex://threads/" + uuidA},
         {},
         1},
        {"our own thread whose link is refused",
         codexSession(uuidA, "veviva"),
         {},
         false,
         {"close " + uuidA, "url codex://threads/" + uuidA},
         {{"无法打开 Codex 任务链接，请确认 Codex 桌面版已安装。", true}},
         0},
        {"an idle connection of ours was closed",
         codexSession(uuidA, "cli"),
         [](Nav& n) {
             // The session is the plain CLI one that otherwise resumes in a terminal. Closing a
             // connection of our own changes the way: the thread is then opened by its link.
             n.idleClosed = true;
             n.urlOpens = true;
         },
         true,
         {"close " + uuidA, "url codex://threads/" + uuidA},
         {},
         1},
        {"a desktop thread without a UUID",
         codexSession("not-a-uuid", "desktop"),
         {},
         false,
         {"close not-a-uuid"},
         {{codexNotice, true}},
         0},
        {"Codex app, not installed",
         codexSession(uuidA, "app"),
         {},
         false,
         {"close " + uuidA},
         {{"此任务的原始客户端不明确，请回到原客户端，或复制会话 ID 查找。", true}},
         0},
        {"Codex app, opened (not marked read)",
         codexSession(uuidA, "vscode"),
         [](Nav& n) { n.appInstalled = n.appOpens = true; },
         true,
         {"close " + uuidA, "app"},
         {},
         0},
        {"Codex app, not opened",
         codexSession(uuidA, "app-server"),
         [](Nav& n) { n.appInstalled = true; },
         false,
         {"close " + uuidA, "app"},
         {{"无法打开 Codex，请回到原客户端查看此任务。", true}},
         0},
        {"Codex CLI without a terminal resumes", codexSession(), {}, true, {"close " + uuidA, "command " + resume}, {}, 1},
        {"Codex CLI whose folder has a running Codex",
         codexSession(),
         [](Nav& n) { n.terminals = {{.pid = 9, .cwd = "/work/project"}}; },
         false,
         {"close " + uuidA},
         {{codexNotice, true}},
         0},
        {"Claude Code in a terminal",
         inTerminal(claudeSession()),
         {},
         true,
         {"jump claude:" + uuidB + " (iTerm running)"},
         {},
         1},
        {"Claude Code whose terminal lives in an editor",
         inTerminal(claudeSession(), 88),
         [](Nav& n) { n.editor = Editor{.name = "Code"}; },
         true,
         {"editor terminal claude:" + uuidB + " 88 in Code"},
         {},
         1},
        {"a Claude Code background job attaches",
         with(claudeSession("background"), [](CodingSession& s) { s.claudeJobID = "abcdef12"; }),
         {},
         true,
         {"command cd -- '/work/project' && CLAUDE_CONFIG_DIR='" + paths.claudeHome().string() +
          "' claude attach 'abcdef12'"},
         {},
         1},
        {"Claude Code in the editor", claudeSession("vscode"), {}, true, {"conversation claude:" + uuidB}, {}, 1},
        {"other Claude Code",
         claudeSession(),
         {},
         false,
         {},
         {{"这个 Claude Code 会话没有可核实的原终端窗口。请回到原终端；原会话退出后，可复制恢复命令继续。", true}},
         0},
        {"a terminal that refuses",
         inTerminal(claudeSession()),
         [](Nav& n) { n.jumpResult = FakeNavigation::JumpResult::unavailable("找不到这个终端。"); },
         true,
         {"jump claude:" + uuidB + " (iTerm running)"},
         {{"找不到这个终端。", true}},
         0},
        {"a command that cannot start",
         codexSession(),
         [](Nav& n) { n.commandResult = FakeNavigation::JumpResult::unavailable("终端拒绝了命令。"); },
         true,
         {"close " + uuidA, "command " + resume},
         {{"终端拒绝了命令。", false}},
         0},
    };
    for (const auto& c : cases) {
        // A new harness per row keeps the recorded lists and the jump in progress from leaking
        // into the next row.
        NavigationHarness h;
        // This replaces the hook set by the NavigationHarness constructor, so the fake has to be
        // handed over again. Without that line the model would not talk to h.navigation.
        h.customize = [&](MonitorDependencies& d) {
            d.services.navigation = h.navigation;
            // The paths of the resume commands above.
            d.userHome = paths.userHome();
            // Must name the same folders as paths, or the commands the model builds would differ
            // from the expected ones. Other variables count as unset, which keeps the machine's
            // real environment out of the result.
            d.environment = [&](const std::string& name) -> std::optional<std::string> {
                if (name == "CODEX_HOME") return paths.codexHome().string();
                if (name == "CLAUDE_CONFIG_DIR") return paths.claudeHome().string();
                return std::nullopt;
            };
        };
        // Rows that need no special answers leave arrange empty, and calling an empty function
        // would throw.
        if (c.arrange) c.arrange(*h.navigation);
        auto& m = h.build();
        EXPECT_EQ(m.open(c.session), c.opened) << c.name;
        // Jumps, editor requests and commands run on the executor. Compared before this, calls and
        // notices would be missing them.
        h.finishReads();
        EXPECT_EQ(h.navigation->calls, c.calls) << c.name;
        EXPECT_EQ(h.notices, c.notices) << c.name;
        EXPECT_EQ(h.changes, c.read) << c.name;
        EXPECT_TRUE(h.navigation->alerts.empty()) << c.name;
        // Holds for the failing rows as well: a terminal that refuses must release the jump, or
        // later ones would be dropped.
        EXPECT_FALSE(m.terminalJumpInProgress()) << c.name;
    }
}

// The executor is run by hand here, so the first jump stays pending between open() and
// finishReads(), which gives the test time to try others.
TEST(MonitorNavigation, OneTerminalJumpAtATime) {
    NavigationHarness h;
    auto& m = h.build();
    const auto first = inTerminal(claudeSession());
    // Another provider and another process, to show that the limit covers terminal jumps as a
    // whole and not repeated jumps to one session.
    const auto second = inTerminal(session(CodingProvider::gemini, "g2", CodingSessionStatus::running, base()), 78);
    EXPECT_TRUE(m.open(first));
    // open() sets this itself, before the executor has run anything. If it were set later, a quick
    // second click would slip through.
    EXPECT_TRUE(m.terminalJumpInProgress());
    EXPECT_FALSE(m.open(second));  // dropped, not queued
    // Other ways are not held back.
    EXPECT_TRUE(m.open(claudeSession("vscode")));
    h.finishReads();
    // The second session is missing although the executor has finished, so it was really dropped.
    // The editor conversation, opened while the jump was pending, went through.
    EXPECT_EQ(h.navigation->calls,
              (std::vector<std::string>{"jump claude:" + uuidB + " (iTerm running)", "conversation claude:" + uuidB}));
    EXPECT_FALSE(m.terminalJumpInProgress());
    // The same session that was dropped now opens, since the finished jump has cleared the way.
    EXPECT_TRUE(m.open(second));
    h.finishReads();
    EXPECT_EQ(h.navigation->calls.back(), "jump gemini:g2 (iTerm running)");
    // Dropping the second jump was silent too: the user gets no notice about it.
    EXPECT_TRUE(h.notices.empty());
}

// A hook record is handed to the jump when its agentPID is the session's terminal process.
// Otherwise a record is built from the session itself and the environment of that process.
TEST(MonitorNavigation, TheJumpGetsTheAgentProcessOfTheHookOrOfTheSession) {
    NavigationHarness h;
    auto& m = h.build();
    const auto claude = inTerminal(claudeSession(), 77);
    // Matches on process 77 even though its start is 2h before base and the session's is 1h
    // before. The jump gets this record unchanged, its own start time included.
    const HookTerminal known{.agentPID = 77, .agentStartedAt = base() - 2h, .environment = {{"TMUX_PANE", "%3"}}};
    // Process 12 is not the session's 77, so its pane "%9" belongs to another terminal and must
    // not steer the jump.
    const HookTerminal other{.agentPID = 12, .environment = {{"TMUX_PANE", "%9"}}};
    m.hookTerminals.set({{claude.id(), known}});
    m.open(claude);
    // The first jump has to finish before the second open, which would otherwise be dropped as one
    // too many.
    h.finishReads();
    m.hookTerminals.set({{claude.id(), other}});
    m.open(claude);
    h.finishReads();
    // Stops the test here on a wrong count, because the next checks index into the list.
    ASSERT_EQ(h.navigation->hooks.size(), 2u);
    EXPECT_EQ(h.navigation->hooks[0], known);
    // Pieced together from three places: the process id and start time of the session, and the
    // environment read for process 77.
    EXPECT_EQ(h.navigation->hooks[1], (HookTerminal{.agentPID = 77,
                                                    .agentStartedAt = claude.terminalProcessStartedAt,
                                                    .environment = {{"TERM_PROGRAM", "from-77"}}}));
    EXPECT_EQ(m.hookTerminals().at(claude.id()), other);  // the published record is left alone
}

// What is copied depends on the provider: Codex and Gemini give the bare session id, a Claude
// background job its attach command, and other Claude sessions a resume command that first changes
// to the project folder.
TEST(MonitorNavigation, FallbacksCopyWhatTheUserCanUse) {
    NavigationHarness h;
    auto& m = h.build();
    m.copyFallback(codexSession());
    m.copyFallback(session(CodingProvider::gemini, "g1", CodingSessionStatus::running, base()));
    m.copyFallback(with(claudeSession("background"), [](CodingSession& s) { s.claudeJobID = "abcdef12"; }));
    m.copyFallback(claudeSession());
    // The trailing space separates the variable from the program name in the expected lines. The
    // prefix is expected because this harness does not use .claude in the user's home as its
    // configuration folder.
    const std::string home = "CLAUDE_CONFIG_DIR='" + h.claudeHome().string() + "' ";
    EXPECT_EQ(h.navigation->copied,
              (std::vector<std::string>{uuidA, "g1", "cd -- '/work/project' && " + home + "claude attach 'abcdef12'",
                                        "cd -- '/work/project' && " + home + "claude --resume '" + uuidB + "'"}));
    m.copyFallback(with(claudeSession(), [](CodingSession& s) { s.sessionID = "not-a-uuid"; }));
    // Comparing the whole list also shows that the four successful copies before it raised no
    // notice.
    EXPECT_EQ(h.notices,
              (std::vector<Notice>{{"缺少有效的 Claude 会话 ID 或项目目录，无法生成命令。请回到原终端。", false}}));
    // Still the four earlier texts: without a valid id nothing is copied, so the clipboard does
    // not receive a command that cannot work.
    EXPECT_EQ(h.navigation->copied.size(), 4u);

    // The user's own tool words, trimmed, name the program in resume lines.
    h.defaults->seed("newTaskCommand.claudeITerm", "  my-claude \n");
    m.copyFallback(claudeSession());
    EXPECT_EQ(h.navigation->copied.back(), "cd -- '/work/project' && " + home + "my-claude --resume '" + uuidB + "'");
    // A setting of nothing but blanks trims to an empty text and counts as not set, so the line
    // falls back to plain claude. It takes effect on the existing model, as the setting is looked
    // up at each copy.
    h.defaults->seed("newTaskCommand.claudeITerm", " \n ");
    m.copyFallback(claudeSession());
    EXPECT_EQ(h.navigation->copied.back(), "cd -- '/work/project' && " + home + "claude --resume '" + uuidB + "'");
}

// MARK: - Tasks

TEST(MonitorTasks, LaunchingStartsTheConfiguredCommandInATerminal) {
    struct Case {
        TaskTarget target;
        bool fullAccess;
        std::optional<std::string> own;
        // For codexApp this stays empty although a command of the user's own is seeded: that
        // target starts nothing in a terminal, and calls shows that the app is not opened either.
        std::optional<std::string> command;  // nothing: nothing starts
    };
    // An own command is trimmed at both ends but keeps its arguments, so " my-codex --x " runs as
    // "my-codex --x". Blanks alone lead back to the default.
    const std::vector<Case> cases{
        {TaskTarget::codexITerm, false, std::nullopt, "codex"},
        {TaskTarget::codexITerm, true, std::nullopt, "codex --dangerously-bypass-approvals-and-sandbox"},
        {TaskTarget::codexITerm, false, " \n ", "codex"},
        {TaskTarget::codexITerm, false, " my-codex --x ", "my-codex --x"},
        {TaskTarget::codexApp, false, "anything", std::nullopt},
        {TaskTarget::claudeITerm, true, std::nullopt, "claude --dangerously-skip-permissions"},
    };
    for (const auto& c : cases) {
        NavigationHarness h;
        // Claude Code in its usual folder: no configuration prefix.
        h.environment["CLAUDE_CONFIG_DIR"] = (h.userHome() / ".claude").string();
        // Stored per target, with a separate key ending in .fullAccess for the full access
        // variant. It has to be seeded before launchAgent looks it up.
        if (c.own)
            h.defaults->seed("newTaskCommand." + std::string(rawValue(c.target)) + (c.fullAccess ? ".fullAccess" : ""),
                             *c.own);
        auto& m = h.build();
        m.launchAgent(c.target, c.fullAccess);
        // The main queue and the executor are both emptied before the check, so an empty list
        // means that nothing was started, not that it is still waiting.
        h.queue->drain();
        h.finishReads();
        std::vector<std::string> expected;
        if (c.command) expected.push_back("command " + *c.command);
        EXPECT_EQ(h.navigation->calls, expected) << rawValue(c.target) << " " << c.fullAccess;
    }

    // A terminal that refuses: the alert, then the caller's own follow-up.
    NavigationHarness h;
    h.navigation->commandResult = FakeNavigation::JumpResult::unavailable("Zadadizu 没有控制iTerm的权限。");
    auto& m = h.build();
    int failed = 0;
    m.startInTerminal("claude", [&] { ++failed; });
    h.finishReads();
    EXPECT_EQ(h.navigation->errors, std::vector<std::string>{"Zadadizu 没有控制iTerm的权限。"});
    EXPECT_EQ(failed, 1);
}

// The session is a plain CLI one without a claudeJobID, so there is no background job to remove.
TEST(MonitorTasks, RemovingAJobThatIsNotOneShowsWhyAndStillRefreshes) {
    NavigationHarness h;
    auto& m = h.build();
    m.removeTask(claudeSession());
    // Runs a single piece of work, the removal, so that its error can be looked at before the
    // refresh gets its turn.
    h.executor->runNext();
    h.queue->drain();
    EXPECT_EQ(h.navigation->errors, std::vector<std::string>{"只有 Claude Code 后台任务可以在 Zadadizu 中继续或移除。"});
    // No read yet, which shows that the error reaches the user without waiting for the refresh.
    EXPECT_EQ(h.fake.codexReads, 0);
    h.finishReads();
    EXPECT_EQ(h.fake.codexReads, 1);  // the refresh ran
}

TEST(MonitorTasks, RecentProjectsFollowTheListOrderOncePerExistingFolder) {
    NavigationHarness h;
    // Folders outside the temporary folder: sessions there are scratch and never listed.
    testsupport::ProjectFolder projects;
    // Without real folders on disk the existence check would empty the list, so the test stops
    // here and says why.
    ASSERT_FALSE(projects.path().empty()) << projects.failure();
    const fs::path a = projects / "a", b = projects / "b", other = projects / "other", gone = projects / "gone";
    // The folder gone is left out on purpose: its path is absolute and plausible, but nothing
    // exists there.
    for (const auto& folder : {a, b, other}) fs::create_directory(folder);
    // The sessions are given out of order. By status and age c-wait brings a, then c-run brings b,
    // and the completed c-old names a again and adds nothing. c-none is waiting and the newest,
    // with an existing folder, yet other stays out because the session is projectless.
    h.fake.codex = [&](const fs::path&) {
        return CodexSessionSnapshot{
            {session(CodingProvider::codex, "c-old", CodingSessionStatus::completed, base() - 1h, a.string()),
             session(CodingProvider::codex, "c-run", CodingSessionStatus::running, base() - 30min, b.string()),
             session(CodingProvider::codex, "c-wait", CodingSessionStatus::waiting, base() - 1h, a.string()),
             session(CodingProvider::codex, "c-gone", CodingSessionStatus::running, base() - 1min, gone.string()),
             session(CodingProvider::codex, "c-rel", CodingSessionStatus::running, base() - 2min, "relative/x"),
             with(session(CodingProvider::codex, "c-none", CodingSessionStatus::waiting, base(), other.string()),
                  [](CodingSession& s) { s.isProjectless = true; })},
            {}};
    };
    auto& m = h.build();
    h.pass();
    // Waiting first (a), then the running ones newest first (gone is gone, relative is left out, then b).
    EXPECT_EQ(m.recentProjects(), (std::vector<fs::path>{a, b}));
}

// MARK: - The system's navigation

TEST(SystemNavigation, ReachesTheTerminalControlTheAppServerAndTheApplication) {
    // The real SystemNavigation on simulated parts, so the test checks the wiring between them
    // without touching the machine's applications or clipboard.
    auto applications = std::make_shared<SimulatedDesktopApplications>();
    // The second application has no bundle identifier. It is skipped in runningBundleIDs, which is
    // why the set below holds org.tmux and no empty entry.
    applications->setRunning({DesktopApplication{.pid = 10, .bundleIdentifier = "org.tmux"}, DesktopApplication{.pid = 11}});
    auto clipboard = std::make_shared<desktop::SimulatedClipboard>();
    auto queue = std::make_shared<ManualMainQueue>();
    auto live = std::make_shared<CodexAppServerLiveSessions>(queue);
    std::vector<MonitorAlert> alerts;
    std::vector<std::string> errors;
    TerminalServices terminals;
    terminals.applications = applications;
    terminals.processes = std::make_shared<SimulatedProcessTable>();
    // The two callbacks capture alerts and errors by reference, so both lists are declared before
    // the navigation and outlive it.
    SystemNavigation navigation({.terminals = terminals,
                                 .liveSessions = live,
                                 .clipboard = clipboard,
                                 .runAlert =
                                     [&](const MonitorAlert& alert) {
                                         alerts.push_back(alert);
                                         return 0;
                                     },
                                 .showTaskError =
                                     [&](const std::string& text, std::function<void()> closed) {
                                         errors.push_back(text);
                                         closed();
                                     }});
    EXPECT_EQ(navigation.runningBundleIDs(), std::set<std::string>{"org.tmux"});
    // No session was ever started on live, so there is no active turn to report and no idle
    // connection to close.
    EXPECT_EQ(navigation.activeTurnID(uuidA), std::nullopt);
    EXPECT_FALSE(navigation.closeIdleSession(uuidA));
    navigation.copyText("abc");
    EXPECT_EQ(clipboard->text(), "abc");
    EXPECT_EQ(navigation.runAlert({"m", "t", {"继续", "取消"}}), 0);
    EXPECT_EQ(alerts.size(), 1u);
    int closed = 0;
    navigation.showTaskError("不行", [&] { ++closed; });
    EXPECT_EQ(errors, std::vector<std::string>{"不行"});
    // The follow-up passes through SystemNavigation to the callback and runs once there. Losing it
    // would leave callers waiting after an error.
    EXPECT_EQ(closed, 1);
    // No Codex desktop app on this system, and no Cursor among these applications.
    EXPECT_FALSE(navigation.openURL("codex://threads/" + uuidA));
    EXPECT_FALSE(navigation.isCodexAppInstalled());
    EXPECT_FALSE(navigation.openInCursor("/work/project"));
    // A command line with a line break never reaches a terminal.
    EXPECT_FALSE(navigation.runCommand("echo a\necho b").isMatched());
}
