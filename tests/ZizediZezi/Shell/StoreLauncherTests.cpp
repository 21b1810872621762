// The shell's launcher: a profile's own hot key brings an application that already runs to
// the front through the desktop's windows; an ordinary launch of it is refused.
#include "ZizediZezi/Shell/ShellNeighbourAdapters.h"

#include "Platform/ChildProcess.h"
#include "Platform/DesktopApplications.h"
#include "Platform/MainQueue.h"
#include "Platform/Workspace.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace veviva;
namespace fs = std::filesystem;

// Runs a real child process from a temporary desktop entry, then launches that entry's profile
// twice through one launcher. The simulated windows note which process ids were brought forward,
// and the manual queue holds back results until the test drains it. The child must be recognised
// as the entry's program before the first launch, since both expected outcomes depend on it
// already running.
TEST(StoreLauncher, ASummonedDesktopEntryThatRunsComesForward) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv home("HOME", dir.path().string());
    const fs::path tool = dir / "bin/store-tool";
    fs::create_directories(tool.parent_path());
    // A copy under the temporary directory has a path of its own, so a sleep already running on
    // the machine is not taken for the store.
    fs::copy_file("/bin/sleep", tool);
    ::chmod(tool.c_str(), 0755);
    const fs::path entries = dir / "applications";
    testsupport::writeText(entries / "org.example.Store.desktop",
                           "[Desktop Entry]\nType=Application\nName=Store\nExec=" + tool.string() + " %U\n");
    auto windows = std::make_shared<SimulatedDesktopApplications>();
    auto workspace = std::make_shared<LinuxWorkspace>(std::vector<fs::path>{entries}, windows);
    auto queue = std::make_shared<ManualMainQueue>();
    StoreLauncher launcher(ConfigStore(dir / "root"), queue, dir / "Zadadizu", workspace);
    // The path names the desktop entry, not the program, so finding the running child has to go
    // through the entry's Exec line.
    const AppProfile profile{.id = "store", .name = "Store", .kind = AppKind::gui,
                             .path = (entries / "org.example.Store.desktop").string()};
    launcher.start();  // no configuration yet: the defaults
    ASSERT_TRUE(launcher.configurationUsable()) << launcher.errorMessage().value_or("");

    // 300 seconds of sleep outlasts the 20-second wait below and leaves time for both launches.
    const int pid = ChildProcess::spawn({.executable = tool, .arguments = {tool.string(), "300"}, .nullInput = true});
    // The child shows as the entry's program once it has executed it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!AppLauncher::runningApplication(profile, *workspace)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    struct Case {
        const char* name;
        bool activateExisting;
        LaunchState state;
        std::vector<int> activations;
    };
    // Both cases share one windows object, so the refused launch goes first: an empty list then
    // shows that it brought nothing forward.
    const Case cases[] = {
        {"launched from a row", false, LaunchState::alreadyRunning, {}},
        {"summoned by its hot key", true, LaunchState::activated, {pid}},
    };
    for (const auto& c : cases) {
        std::optional<LaunchRecord> record;
        launcher.launch(profile, c.activateExisting, [&](std::optional<LaunchRecord> r) { record = r; });
        // The callback writes to a local of this iteration, so its result must be delivered before
        // the iteration ends.
        queue->drain();
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->state, c.state) << c.name << ": " << record->message;
        EXPECT_EQ(windows->activations(), c.activations) << c.name;
        EXPECT_FALSE(launcher.isBusy()) << c.name;
        EXPECT_EQ(launcher.record(profile), record) << c.name;
    }
    ChildProcess::stop(pid);
}
