#include "VevivaCore/Terminals/NewTaskPanelModel.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Answers from fields a test can change at any moment, and keeps the terminal lines instead of
// running them. A line and its failure callback share an index, so failures[0] reports that
// lines[0] could not be started.
struct RecordingMonitor : NewTaskMonitor {
    std::optional<fs::path> claude;
    fs::path codex = "/codex-home";
    std::vector<fs::path> recent;
    std::vector<std::string> lines;
    std::vector<std::function<void()>> failures;
    int refreshes = 0;

    std::optional<fs::path> claudeHome() const override { return claude; }
    fs::path codexHome() const override { return codex; }
    std::vector<fs::path> recentProjects() const override { return recent; }
    void startInTerminal(const std::string& line, std::function<void()> failed) override {
        lines.push_back(line);
        failures.push_back(std::move(failed));
    }
    void refresh() override { ++refreshes; }
};

// Holds on to done without calling it, so a start stays in flight until the test answers it:
// std::nullopt for success, a CodexStartFailure otherwise.
struct RecordingStarter : CodexThreadStarter {
    struct Call {
        std::string prompt;
        fs::path cwd;
        bool fullAccess;
        fs::path codexHome;
        std::function<void(std::optional<CodexStartFailure>)> done;
    };
    std::vector<Call> calls;
    void start(const std::string& prompt, const fs::path& cwd, bool fullAccess, const fs::path& codexHome,
               std::function<void(std::optional<CodexStartFailure>)> done) override {
        calls.push_back({prompt, cwd, fullAccess, codexHome, std::move(done)});
    }
};

// The model is the last member and so is destroyed first, while the events and counters its
// callbacks write to still exist. Those callbacks capture this object, so a Panel must stay where
// it was built.
struct Panel {
    TempDir dir;
    std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    int beeps = 0;
    std::vector<std::string> events;
    std::unique_ptr<NewTaskPanelModel> model;

    // Creates the folder as well as naming it, because the model drops project paths that do not
    // exist.
    fs::path folder(const std::string& name) {
        fs::create_directories(dir / name);
        return dir / name;
    }

    // Builds the model on request and not with the Panel, so that a test can first store the
    // defaults the constructor is to find. The returned reference is good until model is reset or
    // make() is called again.
    NewTaskPanelModel& make() {
        model = std::make_unique<NewTaskPanelModel>(monitor, defaults, starter, queue, [this] { ++beeps; });
        model->onVisibilityChanged = [this](bool visible) { events.push_back(visible ? "visible" : "hidden"); };
        model->presentPanel = [this] { events.push_back("present"); };
        model->dismissPanel = [this] { events.push_back("dismiss"); };
        model->panelIsKey = [] { return true; };
        return *model;
    }
};

}  // namespace

TEST(NewTaskPanelModel, RestoresItsChoicesWithoutWritingThemBack) {
    struct Case {
        std::optional<nlohmann::json> target, fullAccess;
        TaskTarget expectedTarget;
        bool expectedFullAccess;
    };
    // Unknown names and values of the wrong type fall back to the defaults: the number 1 does not
    // count as true, nor does the text "yes".
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, TaskTarget::claudeITerm, false},
        {"codexApp", true, TaskTarget::codexApp, true},
        {"nonsense", "yes", TaskTarget::claudeITerm, false},
        {7, 1, TaskTarget::claudeITerm, false},
    };
    for (const auto& c : cases) {
        Panel panel;
        if (c.target) panel.defaults->set("newTaskTarget", *c.target);
        if (c.fullAccess) panel.defaults->set("newTaskFullAccess", *c.fullAccess);
        auto& model = panel.make();
        EXPECT_EQ(model.target(), c.expectedTarget);
        EXPECT_EQ(model.fullAccess(), c.expectedFullAccess);
        // Restoring must not write: a value that was absent stays absent, and one that could not
        // be used stays as it was. The setters below are what store a choice.
        EXPECT_EQ(panel.defaults->value("newTaskTarget"), c.target);
        model.setTarget(TaskTarget::codexITerm);
        model.setFullAccess(true);
        EXPECT_EQ(panel.defaults->stringValue("newTaskTarget"), "codexITerm");
        EXPECT_EQ(panel.defaults->boolValue("newTaskFullAccess"), true);
    }
}

// The key is built from the target's raw name, with a suffix for full access, so each target can
// hold two separate commands.
TEST(NewTaskPanelModel, CommandKeysAndTheStartCommand) {
    EXPECT_EQ(NewTaskPanelModel::commandKey(TaskTarget::claudeITerm, false), "newTaskCommand.claudeITerm");
    EXPECT_EQ(NewTaskPanelModel::commandKey(TaskTarget::codexITerm, true), "newTaskCommand.codexITerm.fullAccess");
    EXPECT_EQ(NewTaskPanelModel::commandKey(TaskTarget::codexApp, true), "newTaskCommand.codexApp.fullAccess");
    Panel panel;
    auto& model = panel.make();
    EXPECT_EQ(model.command(), "claude");
    // The command is looked up at each call, so a change in the defaults shows without a new
    // model; surrounding white space is cut off.
    panel.defaults->set("newTaskCommand.claudeITerm", "  claude --model opus\n");
    EXPECT_EQ(model.command(), "claude --model opus");
    // Switching the access also switches the key. The command stored for normal access is not
    // carried over, and the built-in one for full access applies.
    model.setFullAccess(true);
    EXPECT_EQ(model.command(), "claude --dangerously-skip-permissions");
    // A stored command of nothing but white space counts as not set.
    panel.defaults->set("newTaskCommand.claudeITerm.fullAccess", " \n ");
    EXPECT_EQ(model.command(), "claude --dangerously-skip-permissions");
    // This target is started through the starter and not by a shell line, so it has no command.
    model.setTarget(TaskTarget::codexApp);
    EXPECT_EQ(model.command(), std::nullopt);
}

TEST(NewTaskPanelModel, RecentProjectsAreLiveUniqueAndAtMostTen) {
    Panel panel;
    auto a = panel.folder("a"), b = panel.folder("b");
    // Fifteen paths are stored, one of them deleted, so fourteen live ones compete for ten places
    // even before the monitor adds its own.
    std::vector<std::string> stored{a.string(), (panel.dir / "deleted").string(), (b / ".").string()};
    for (int i = 0; i < 12; ++i) stored.push_back(panel.folder("p" + std::to_string(i)).string());
    panel.defaults->set("newTaskProjects", stored);
    panel.monitor->recent = {b, panel.folder("from-monitor")};
    auto& model = panel.make();
    auto recent = model.recentProjects();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0], a);
    // The path comes back in its stored spelling, not normalized. The deleted folder before it
    // took no place, which moves p0 up to index 2.
    EXPECT_EQ(recent[1], b / ".");
    EXPECT_EQ(recent[2], panel.dir / "p0");

    // p5 is already in the stored list, so remembering it has to move it to the front instead of
    // adding a second copy, and the saved list is cut to ten.
    model.remember(panel.dir / "p5");
    auto list = *panel.defaults->stringArrayValue("newTaskProjects");
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], (panel.dir / "p5").string());
    EXPECT_EQ(std::count(list.begin(), list.end(), (panel.dir / "p5").string()), 1);
}

// Follows the selected project through repeated showings: kept while it is still usable, replaced
// by the first of the list when it is not.
TEST(NewTaskPanelModel, ShowingPicksAProjectAndAsksForFocus) {
    Panel panel;
    auto a = panel.folder("a"), b = panel.folder("b");
    panel.monitor->recent = {a, b};
    auto& model = panel.make();
    model.show();
    EXPECT_EQ(panel.events, (std::vector<std::string>{"visible", "present"}));
    EXPECT_EQ(model.project(), a);
    // The focus request is posted to the main queue and not made inside show(), so the counter
    // moves only once the queue is drained.
    EXPECT_EQ(model.focusRequest(), 0);
    panel.queue->drain();
    EXPECT_EQ(model.focusRequest(), 1);

    model.setProject(b);
    model.close();
    model.show();
    EXPECT_EQ(model.project(), b);  // still listed: kept
    // The monitor still lists b, so it is the missing folder that makes the model give it up and
    // fall back to a.
    fs::remove(b);
    model.show();
    EXPECT_EQ(model.project(), a);
    EXPECT_EQ(panel.events.back(), "present");

    // A chosen folder is selected and put first in the list, but the choice alone stores nothing;
    // the saved list gets a project through remember or a submit.
    model.folderChosen(panel.folder("chosen"));
    EXPECT_EQ(model.projects().front(), panel.dir / "chosen");
    EXPECT_EQ(model.project(), panel.dir / "chosen");
    EXPECT_FALSE(panel.defaults->stringArrayValue("newTaskProjects").has_value());
}

TEST(NewTaskPanelModel, Keys) {
    using K = NewTaskPanelModel::Key;
    using A = NewTaskPanelModel::KeyAction;
    struct Case {
        K key;
        bool shift, option, composing;
        A expected;
    };
    // While an input method is composing, Return belongs to it and is passed on even with Shift
    // held, as it confirms the characters. Escape closes the panel in either state.
    const std::vector<Case> cases{
        {K::returnKey, false, false, false, A::submit},
        {K::keypadEnter, false, false, false, A::submit},
        {K::returnKey, true, false, false, A::insertLineBreak},
        {K::returnKey, false, true, false, A::insertLineBreak},
        {K::returnKey, false, false, true, A::passOn},
        {K::keypadEnter, true, false, true, A::passOn},
        {K::escape, false, false, false, A::close},
        {K::escape, false, false, true, A::close},
        {K::other, false, false, false, A::passOn},
    };
    for (const auto& c : cases) EXPECT_EQ(NewTaskPanelModel::keyAction(c.key, c.shift, c.option, c.composing), c.expected);
}

// Three refusals, each with one beep: a blank prompt, no project, and a project folder that does
// not exist. The draft has to survive them so that the user can correct the cause and submit
// again.
TEST(NewTaskPanelModel, SubmitNeedsAPromptAndAnExistingProject) {
    Panel panel;
    auto& model = panel.make();
    model.setDraft("  \n ");
    model.submit();
    model.setDraft("do it");
    model.submit();  // no project
    model.setProject(panel.dir / "gone");
    model.submit();
    EXPECT_EQ(panel.beeps, 3);
    EXPECT_TRUE(panel.monitor->lines.empty());
    EXPECT_EQ(model.draft(), "do it");
}

TEST(NewTaskPanelModel, ATerminalStartClosesFirstAndGetsThePromptBackOnFailure) {
    Panel panel;
    auto project = panel.folder("my app");
    auto& model = panel.make();
    model.setProject(project);
    model.setDraft("  fix the tests \n");
    model.submit();
    // The panel is dismissed before it reports itself hidden, and both happen before the terminal
    // has given an answer.
    EXPECT_EQ(panel.events, (std::vector<std::string>{"dismiss", "hidden"}));
    EXPECT_EQ(model.draft(), "");
    ASSERT_EQ(panel.monitor->lines.size(), 1u);
    EXPECT_EQ(panel.monitor->lines[0], "cd -- '" + project.string() + "' && claude -- 'fix the tests'");
    // Submitting is what stores the project among the recent ones.
    EXPECT_EQ(panel.defaults->stringArrayValue("newTaskProjects"), std::vector<std::string>{project.string()});
    // The terminal reports its failure after the panel has closed and the draft was cleared, so
    // the prompt is put back, in its trimmed form. The second submit below relies on this and sets
    // no draft of its own.
    panel.monitor->failures[0]();
    EXPECT_EQ(model.draft(), "fix the tests");

    // The user's own command and Claude's home for the current access.
    panel.defaults->set("newTaskCommand.claudeITerm.fullAccess", "claude --yolo");
    // A Claude home from the monitor becomes a variable in front of the command. It is quoted
    // because this path contains a space, and the user's own command follows it unquoted.
    panel.monitor->claude = panel.dir / "claude home";
    model.setFullAccess(true);
    model.submit();
    EXPECT_EQ(panel.monitor->lines[1], "cd -- '" + project.string() + "' && CLAUDE_CONFIG_DIR='" +
                                           (panel.dir / "claude home").string() + "' claude --yolo -- 'fix the tests'");
}

// One model goes through the outcomes in turn, so the counts add up: calls[n] is the start made by
// the n-th accepted submit, counting from zero.
TEST(NewTaskPanelModel, CodexAppStartsAndTheirOutcomes) {
    Panel panel;
    auto project = panel.folder("p");
    panel.defaults->set("newTaskTarget", "codexApp");
    auto& model = panel.make();
    model.setProject(project);
    model.setFullAccess(true);

    // Success with an unchanged draft: cleared, closed, refreshed.
    model.setDraft("hello");
    model.submit();
    EXPECT_TRUE(model.isSubmitting());
    model.submit();  // a second submit while the first is in flight does nothing
    ASSERT_EQ(panel.starter->calls.size(), 1u);
    EXPECT_EQ(panel.starter->calls[0].prompt, "hello");
    EXPECT_EQ(panel.starter->calls[0].cwd, project);
    EXPECT_TRUE(panel.starter->calls[0].fullAccess);
    // The home comes from the monitor, not from the defaults.
    EXPECT_EQ(panel.starter->calls[0].codexHome, "/codex-home");
    panel.starter->calls[0].done(std::nullopt);
    EXPECT_FALSE(model.isSubmitting());
    EXPECT_EQ(model.draft(), "");
    EXPECT_EQ(panel.events, (std::vector<std::string>{"dismiss", "hidden"}));
    EXPECT_EQ(panel.monitor->refreshes, 1);

    // Success after the user changed the draft: the panel stays with the new draft.
    model.setDraft("first");
    model.submit();
    // The edit happens while "first" is still in flight. Its success must not wipe out text that
    // was never sent.
    model.setDraft("second");
    panel.starter->calls[1].done(std::nullopt);
    EXPECT_EQ(model.draft(), "second");
    // Still the two events of the first success, so the panel was not closed.
    EXPECT_EQ(panel.events.size(), 2u);

    // A plain failure: its text, the panel open, the next submit allowed.
    model.submit();
    panel.starter->calls[2].done(CodexStartFailure{.description = "失败了"});
    EXPECT_EQ(model.launchError(), "失败了");
    EXPECT_FALSE(model.deliveryUncertain());
    // The two refreshes belong to the two successes; a failed start adds none.
    EXPECT_EQ(panel.monitor->refreshes, 2);

    // An uncertain failure blocks submits until the user has looked.
    model.submit();
    EXPECT_EQ(model.launchError(), std::nullopt);  // cleared when a start begins
    panel.starter->calls[3].done(CodexStartFailure{
        .description = "创建 Codex 会话未得到确认；可能已创建，请先核对任务列表，避免重复发送。", .uncertain = true});
    EXPECT_TRUE(model.deliveryUncertain());
    // The earlier start may have gone through, so a repeat could send the task twice. The submit
    // is ignored and the count stays at four.
    model.submit();
    EXPECT_EQ(panel.starter->calls.size(), 4u);
    // Acknowledging clears the block and the message together but starts nothing; a new submit is
    // needed for that.
    model.acknowledgeUncertainDelivery();
    EXPECT_FALSE(model.deliveryUncertain());
    EXPECT_EQ(model.launchError(), std::nullopt);
    model.submit();
    EXPECT_EQ(panel.starter->calls.size(), 5u);
}

// Two callbacks outlive the model here, the starter's answer and the focus request queued by
// show(). Both have to notice that it is gone and do nothing, since touching it would be a use
// after free.
TEST(NewTaskPanelModel, AnswersAfterTheModelIsGoneAreDropped) {
    Panel panel;
    auto project = panel.folder("p");
    panel.defaults->set("newTaskTarget", "codexApp");
    auto& model = panel.make();
    model.setProject(project);
    model.setDraft("x");
    model.submit();
    model.show();
    panel.model.reset();
    panel.starter->calls[0].done(std::nullopt);
    panel.queue->drain();
    EXPECT_EQ(panel.monitor->refreshes, 0);
}

TEST(NewTaskViewRules, WhatTheCardShows) {
    using namespace NewTaskViewRules;
    // The order of precedence: an error beats the sending notice even while a submit is running,
    // and the notice beats the key hints, which depend on the target.
    EXPECT_EQ(statusLine("失败", true, TaskTarget::claudeITerm), (StatusLine{"失败", Tone::orange}));
    EXPECT_EQ(statusLine(std::nullopt, true, TaskTarget::codexApp), (StatusLine{"正在发送给 Codex…", Tone::ink3}));
    EXPECT_EQ(statusLine(std::nullopt, false, TaskTarget::codexITerm),
              (StatusLine{"↩ 开始   Shift+↩ 换行   esc 关闭", Tone::ink3}));
    EXPECT_EQ(statusLine(std::nullopt, false, TaskTarget::codexApp),
              (StatusLine{"↩ 自动发送 · 运行时可在 Zadadizu 插话", Tone::ink3}));

    // The name is followed by its parent folder, with the home folder shortened to a tilde. A
    // trailing slash must not leave the name empty.
    EXPECT_EQ(menuName("/Users/me/code/app", "/Users/me"), "app  \u2014  ~/code");
    EXPECT_EQ(menuName("/srv/app/", "/Users/me"), "app  \u2014  /srv");
    EXPECT_EQ(projectTitle(std::nullopt), "选择项目");
    EXPECT_EQ(projectTitle(fs::path("/a/b/")), "b");
    EXPECT_EQ(projectTooltip(std::nullopt, "/h"), "选择任务的项目文件夹");
    EXPECT_EQ(projectTooltip(fs::path("/h/x"), "/h"), "~/x");
    // The home folder matches by whole components: /hx only begins with the same letters as /h and
    // stays unshortened.
    EXPECT_EQ(projectTooltip(fs::path("/hx/y"), "/h"), "/hx/y");

    EXPECT_EQ(targetTitle(TaskTarget::claudeITerm, "终端"), "Claude Code \u00b7 终端");
    EXPECT_EQ(targetTitle(TaskTarget::codexITerm, "iTerm"), "Codex \u00b7 iTerm");
    // This target runs in no terminal, so the terminal's name is left out.
    EXPECT_EQ(targetTitle(TaskTarget::codexApp, "tmux"), "Codex");
    // No command means the app target, which gets a sentence of its own; otherwise the tooltip is
    // the command itself.
    EXPECT_EQ(targetTooltip(std::nullopt), "由 Zadadizu 通过 Codex App Server 启动");
    EXPECT_EQ(targetTooltip("codex"), "codex");
    EXPECT_EQ(permissionTitle(true), "完全访问权限");
    EXPECT_EQ(permissionTitle(false), "默认权限");
    EXPECT_EQ(permissionTooltip(true, TaskTarget::codexApp), "不再询问权限，也不使用沙箱");
    EXPECT_EQ(permissionTooltip(false, TaskTarget::claudeITerm), "按 Claude Code 自己的设置请求权限");
    EXPECT_EQ(permissionTooltip(false, TaskTarget::codexApp), "按 Codex 自己的设置请求权限");
}
