// The new-task panel as the shell holds it: its window is made on the first show and goes a
// moment after it closes, the shell hears every show and close, and a Codex task goes to the starter with the
// monitor's Codex home.
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "ZizediZezi/Terminals/NewTaskView.h"
#include "ZizediZezi/Wiring/NewTaskPanelWiring.h"

#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

// Gives the panel one recent project, a Codex home chosen by the test and no Claude home. Both
// paths are read again on each call, so a test fills them in before it makes the panel.
struct FolderMonitor : NewTaskMonitor {
    fs::path project;
    fs::path codex;
    int refreshes = 0;
    std::optional<fs::path> claudeHome() const override { return std::nullopt; }
    fs::path codexHome() const override { return codex; }
    std::vector<fs::path> recentProjects() const override { return {project}; }
    void startInTerminal(const std::string&, std::function<void()>) override {}
    void refresh() override { ++refreshes; }
};

// Notes what each start was given and holds its callback instead of calling it, so the test
// decides when the start has finished and with what result.
struct RecordingStarter : CodexThreadStarter {
    struct Start {
        std::string prompt;
        fs::path cwd;
        bool fullAccess;
        fs::path codexHome;
    };
    std::vector<Start> starts;
    // Holds the latest start's callback; a second start would replace it. It is empty until
    // start() has run, and calling it then would throw std::bad_function_call.
    std::function<void(std::optional<CodexStartFailure>)> done;
    void start(const std::string& prompt, const fs::path& cwd, bool fullAccess, const fs::path& codexHome,
               std::function<void(std::optional<CodexStartFailure>)> finished) override {
        starts.push_back({prompt, cwd, fullAccess, codexHome});
        done = std::move(finished);
    }
};

}  // namespace

TEST(NewTaskPanelWiring, ShowsClosesAndStartsACodexTask) {
    apptest::application();
    testsupport::TempDir dir;
    auto monitor = std::make_shared<FolderMonitor>();
    monitor->project = dir / "project";
    monitor->codex = dir / "codex";
    fs::create_directories(monitor->project);
    auto starter = std::make_shared<RecordingStarter>();
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // The target is stored before the panel is made. With it, submit() below reaches the starter;
    // startInTerminal() of the monitor here does nothing, so a task sent there would leave no
    // trace.
    defaults->set(NewTaskPanelModel::targetKey, std::string("codexApp"));
    auto queue = std::make_shared<ManualMainQueue>();
    int beeps = 0;
    NewTaskPanel panel({monitor, defaults, starter, queue, [&] { ++beeps; }, dir.path()});
    std::vector<bool> heard;
    // Set before the first show, so that heard.front() is the report of that show.
    panel.onVisibilityChanged = [&](bool visible) { heard.push_back(visible); };

    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(panel.window(), nullptr);
    panel.show();
    QApplication::processEvents();
    ASSERT_NE(panel.window(), nullptr);
    // A plain pointer is enough for the comparison below: this test never advances the manual
    // queue, so the delayed release does not come due between close and show.
    auto* window = panel.window();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.model().project(), std::optional<fs::path>(monitor->project));
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    panel.show();
    EXPECT_EQ(panel.window(), window) << "the window is kept between shows";
    // Show, close and show give at least three reports. Repeated reports are allowed, so the
    // checks look at the first, the last and whether a false came at all.
    ASSERT_GE(heard.size(), 3u);
    EXPECT_TRUE(heard.front());
    EXPECT_NE(std::find(heard.begin(), heard.end(), false), heard.end());
    EXPECT_TRUE(heard.back());
    EXPECT_TRUE(panel.isVisible());

    panel.model().setDraft("Write the notes");
    panel.model().submit();
    ASSERT_EQ(starter->starts.size(), 1u);
    EXPECT_EQ(starter->starts[0].prompt, "Write the notes");
    EXPECT_EQ(starter->starts[0].cwd, monitor->project);
    EXPECT_FALSE(starter->starts[0].fullAccess);
    EXPECT_EQ(starter->starts[0].codexHome, monitor->codex);
    // No failure means the task started: now the panel closes, and the monitor is refreshed once
    // without a beep.
    starter->done(std::nullopt);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(monitor->refreshes, 1);
    EXPECT_EQ(heard.back(), false);
    EXPECT_EQ(beeps, 0);
}

// A closed panel gives its window back half a second later, unless it was shown again in time;
// the next show makes a new one, with the draft the user left.
TEST(NewTaskPanelWiring, AClosedPanelsWindowGoesAMomentLaterAndTheDraftStays) {
    apptest::application();
    testsupport::TempDir dir;
    auto monitor = std::make_shared<FolderMonitor>();
    monitor->project = dir / "project";
    fs::create_directories(monitor->project);
    auto queue = std::make_shared<ManualMainQueue>();
    NewTaskPanel panel(
        {monitor, std::make_shared<MemoryUserDefaults>(), std::make_shared<RecordingStarter>(), queue, [] {}, dir.path()});
    panel.show();
    // A QPointer turns null when its widget is destroyed, so the checks below can tell that the
    // window is gone without touching freed memory.
    QPointer<QWidget> first = panel.window();
    ASSERT_TRUE(first);
    panel.model().setDraft("还没写完");

    panel.close();
    // Half of the half-second wait. The show that follows has to call off the pending release: the
    // further second reaches 1.25 s after the close, well past the moment.
    queue->advance(0.25);
    panel.show();
    queue->advance(1);
    EXPECT_EQ(panel.window(), first.data()) << "shown again in time: the same window";

    panel.close();
    // 0.49 s and then 0.02 s more, 0.51 s in all, close in on the half second from both sides.
    queue->advance(0.49);
    EXPECT_TRUE(first) << "still there just before the moment";
    queue->advance(0.02);
    EXPECT_FALSE(first) << "gone, with all it holds";
    EXPECT_EQ(panel.window(), nullptr);
    EXPECT_FALSE(panel.isVisible());

    panel.show();
    QApplication::processEvents();
    ASSERT_NE(panel.window(), nullptr);
    EXPECT_TRUE(panel.isVisible());
    // The window that was open when the draft was set is destroyed, so this text can only have
    // come from what the panel keeps outside its window.
    EXPECT_EQ(panel.window()->prompt()->toPlainText().toStdString(), "还没写完");
}
