#include "Platform/MainQueue.h"
#include "ZizediZezi/EditingMenu.h"
#include "ZizediZezi/ZizediZeziApp.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;

TEST(AppDelegate, NotesBackgroundLaunchAndDefersStartUp) {
    apptest::application();
    TempDir dir;
    AppDelegate plain(ConfigStore(dir.path()), {"Zadadizu"});
    EXPECT_FALSE(plain.launchedInBackground());
    EXPECT_FALSE(plain.didFinishLaunching());
    EXPECT_EQ(plain.store().rootURL(), dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.lock"));

    AppDelegate background(ConfigStore(dir.path()), {"Zadadizu", "--background"});
    EXPECT_TRUE(background.launchedInBackground());

    // Work posted from another thread runs on the main thread, in order.
    std::vector<int> order;
    std::thread worker([&] {
        background.mainQueue().post([&] { order.push_back(1); });
        background.mainQueue().post([&] { order.push_back(2); });
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(EditingMenu, HasTheThreeMenusWithTheirItems) {
    apptest::application();
    std::unique_ptr<QMenuBar> bar(EditingMenu::makeMainMenu());
    auto menus = bar->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "Zadadizu");
    EXPECT_EQ(menus[1]->text(), "编辑");
    EXPECT_EQ(menus[2]->text(), "窗口");
    QStringList appItems;
    for (auto* item : menus[0]->menu()->actions())
        if (!item->isSeparator()) appItems << item->text();
    EXPECT_EQ(appItems, (QStringList{"主界面", "设置…", "检查更新…", "隐藏 Zadadizu", "退出 Zadadizu"}));
    auto editItems = menus[1]->menu()->actions();
    EXPECT_EQ(editItems[1]->text(), "重做");
    EXPECT_EQ(editItems[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(menus[2]->menu()->actions()[1]->text(), "关闭");
}

namespace {

bool mapsMention(pid_t pid, const std::string& needle) {
    return testsupport::readText("/proc/" + std::to_string(pid) + "/maps").find(needle) != std::string::npos;
}

// Whether the process has its own SIGTERM handler yet (its "SigCgt" mask in /proc).
bool catchesTermination(pid_t pid) {
    std::istringstream status(testsupport::readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1)) & 1;
    }
    return false;
}

}  // namespace

// The real executable starts its Qt application and quits cleanly on SIGTERM.
TEST(ProgramEntry, ApplicationModeStartsAndQuitsOnSignal) {
    TempDir dir;
    for (const char* extra : {static_cast<const char*>(nullptr), "--background"}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("VEVIVA_HOME", dir.path().c_str(), 1);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            if (extra) ::execl(ZADADIZU_EXECUTABLE, ZADADIZU_EXECUTABLE, extra, static_cast<char*>(nullptr));
            else ::execl(ZADADIZU_EXECUTABLE, ZADADIZU_EXECUTABLE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        bool loaded = false;
        for (int i = 0; i < 600 && !loaded; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            loaded = mapsMention(pid, "libQt6Widgets");
        }
        ASSERT_TRUE(loaded) << "the application never loaded Qt";
        // The handler is installed once the event loop runs; a signal before it would just kill.
        bool ready = false;
        for (int i = 0; i < 1200 && !ready; ++i) {
            ready = catchesTermination(pid);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(ready) << "the application never caught SIGTERM";
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 600; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (i == 599) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "did not quit";
            }
        }
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
