// The user's terminal started with a script, and the simulated one.
#include "Platform/Process/TerminalLauncher.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Writes a file and gives it mode 0755, so that it can be started as a program through its "#!"
// line.
void makeExecutable(const fs::path& file, const std::string& text) {
    testsupport::writeText(file, text);
    ::chmod(file.c_str(), 0755);
}

}  // namespace

TEST(TerminalLauncher, StartsTheUsersTerminalWithTheScript) {
    TempDir dir;
    fs::path seen = dir / "seen";
    // A stand-in emulator that notes how it was started.
    makeExecutable(
        dir / "fake-terminal",
        "#!/bin/sh\n{ echo \"args:$*\"; ps -o sid= -p $$ | tr -d ' '; echo \"pid:$$\"; } > '" + seen.string() + "'\n");
    makeExecutable(dir / "script.command", "#!/bin/sh\n");
    // An unset and an empty setting both fall back to the system's default emulator name.
    EXPECT_EQ(LinuxTerminalLauncher::emulator(nullptr), "x-terminal-emulator");
    EXPECT_EQ(LinuxTerminalLauncher::emulator(""), "x-terminal-emulator");
    EXPECT_EQ(LinuxTerminalLauncher::emulator("kitty"), "kitty");
    {
        testsupport::ScopedEnv terminal("TERMINAL", (dir / "fake-terminal").string());
        EXPECT_EQ(LinuxTerminalLauncher().openScript(dir / "script.command"), 0);
    }
    // The launcher does not hand back the emulator's output, so the file is polled, for up to 3000
    // waits of 10 ms, about 30 seconds. "pid:" is the last line the script writes, so once it is
    // there the argument and session lines are there too.
    for (int i = 0; i < 3000 && testsupport::readText(seen).find("pid:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = testsupport::readText(seen);
    EXPECT_NE(text.find("args:-e " + (dir / "script.command").string() + "\n"), std::string::npos) << text;
    // What follows "pid:" is the number and its newline, which pop_back takes off.
    auto pid = text.substr(text.find("pid:") + 4);
    pid.pop_back();
    // The session id stands on the line before "pid:". It equals the pid just when the process
    // leads its own session: for pid 812 the text holds "812", a newline, then "pid:812".
    EXPECT_NE(text.find(pid + "\npid:"), std::string::npos) << "not in a session of its own: " << text;

    // A bare name is looked up on PATH, where a folder of that name is no program.
    fs::remove(seen);
    fs::create_directories(dir / "early" / "fake-terminal");
    {
        testsupport::ScopedEnv terminal("TERMINAL", "fake-terminal");
        // The "early" folder comes first, so the lookup has to pass over it to reach the script.
        // /usr/bin and /bin stay on the path because the script itself runs ps and tr.
        testsupport::ScopedEnv path("PATH", (dir / "early").string() + ":" + dir.path().string() + ":/usr/bin:/bin");
        EXPECT_EQ(LinuxTerminalLauncher().openScript(dir / "script.command"), 0);
    }
    for (int i = 0; i < 3000 && testsupport::readText(seen).find("pid:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(testsupport::readText(seen).find("args:-e " + (dir / "script.command").string() + "\n"), std::string::npos);

    // These two settings last to the end of the test, and the one folder on PATH has no program of
    // this name.
    testsupport::ScopedEnv missing("TERMINAL", "no-such-terminal-emulator");
    testsupport::ScopedEnv path("PATH", dir.path().string());
    EXPECT_NE(LinuxTerminalLauncher().openScript(dir / "script.command"), 0);
}

TEST(TerminalLauncher, SimulatedTerminalRunsScriptsInAPseudoTerminal) {
    TempDir dir;
    // The text is printed if both input and output are terminals; the odd exit status 4 shows that
    // the script's own status is kept.
    makeExecutable(dir / "a.command", "#!/bin/sh\n[ -t 0 ] && [ -t 1 ] && echo on-a-tty\nexit 4\n");
    SimulatedTerminal terminal;
    EXPECT_EQ(terminal.openScript(dir / "a.command"), 0);
    // Status and transcript are read after the script has ended.
    ASSERT_TRUE(terminal.waitForAll(10));
    auto sessions = terminal.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, 4);
    // The script prints a bare newline; the terminal's output handling turns it into "\r\n", a
    // second sign that a pseudo terminal was in between.
    EXPECT_EQ(sessions[0].transcript, "on-a-tty\r\n");
    // From here openScript returns the given status and records no new session, so the count stays
    // at 1.
    terminal.failWith(1);
    EXPECT_EQ(terminal.openScript(dir / "a.command"), 1);
    EXPECT_EQ(terminal.sessions().size(), 1u);
}
