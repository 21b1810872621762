// The application mode of the real executable.
#include "tests/Support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::TempDir;

namespace {

bool mapsMention(pid_t pid, const std::string& needle) {
    return testsupport::readText("/proc/" + std::to_string(pid) + "/maps").find(needle) != std::string::npos;
}

// Whether the process has its SIGTERM handler in place (the "SigCgt" mask of its status).
bool catchesTermination(pid_t pid) {
    std::string status = testsupport::readText("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("\nSigCgt:");
    if (at == std::string::npos) return false;
    return (std::stoull(status.substr(at + 8), nullptr, 16) >> (SIGTERM - 1)) & 1;
}

// Starts the real executable's application offscreen with private homes under `dir`.
pid_t startApplication(const TempDir& dir, const char* extra) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("VEVIVA_HOME", (dir / "Veviva").c_str(), 1);
        // The session monitor reads and updates the agents' files under the home folder.
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "home" / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "home" / ".local" / "share").c_str(), 1);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        if (extra) ::execl(ZADADIZU_EXECUTABLE, ZADADIZU_EXECUTABLE, extra, static_cast<char*>(nullptr));
        else ::execl(ZADADIZU_EXECUTABLE, ZADADIZU_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Once the handler is in place, a SIGTERM waits in the application's own pipe until its event
// loop reads it, however late that loop starts; start-up has then passed the login item.
bool waitUntilStarted(pid_t pid) {
    for (int i = 0; i < 1200; ++i) {
        if (catchesTermination(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    return false;
}

// SIGTERM, then the exit status (or a failure after a minute).
void quitAndExpectCleanExit(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 1199) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "did not quit";
        }
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// The real executable starts its Qt application and quits cleanly on SIGTERM.
TEST(ProgramEntry, ApplicationModeStartsAndQuitsOnSignal) {
    TempDir dir;
    for (const char* extra : {static_cast<const char*>(nullptr), "--background"}) {
        pid_t pid = startApplication(dir, extra);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitUntilStarted(pid)) << "the application never set up its signal handling";
        EXPECT_TRUE(mapsMention(pid, "libQt6Widgets"));
        quitAndExpectCleanExit(pid);
    }
}

// A login item the program wrote from where it was before it moved starts it from where it is.
TEST(ProgramEntry, StartMendsTheLoginItemOfAProgramThatMoved) {
    TempDir dir;
    const auto entry = dir / "home" / ".config" / "autostart" / "zadadizu.desktop";
    testsupport::writeText(entry, "[Desktop Entry]\nType=Application\nName=Zadadizu\nExec=\"" +
                                      (dir / "moved away" / "Zadadizu").string() +
                                      "\" --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    pid_t pid = startApplication(dir, "--background");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntilStarted(pid)) << "the application never set up its signal handling";
    const auto text = testsupport::readText(entry);
    const auto executable = std::filesystem::canonical(ZADADIZU_EXECUTABLE).string();
    EXPECT_NE(text.find("Exec=\"" + executable + "\" --background\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("moved away"), std::string::npos) << text;
    quitAndExpectCleanExit(pid);
}
