// Child processes and terminals as the launcher uses them.
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/TerminalLauncher.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Mode 0755 lets the file be executed by its path, with its #! line choosing the shell.
void makeExecutable(const fs::path& file, const std::string& text) {
    testsupport::writeText(file, text);
    ::chmod(file.c_str(), 0755);
}

}  // namespace

TEST(ChildProcess, CapturesWaitsAndLimits) {
    // run is given the arguments without the program name, while the spawn calls further down pass
    // it as the first argument.
    auto result = ChildProcess::run({.executable = "/bin/sh",
                                     .arguments = {"-c", "echo out; echo err >&2; printf '%s' \"$ONLY\"; exit 7"},
                                     .environment = {{"ONLY", "this"}},
                                     .timeoutSeconds = 10});
    ASSERT_TRUE(result.result);
    // echo ends its line and printf does not, hence "out\nthis". The second part also shows that
    // the environment entry reached the shell.
    EXPECT_EQ(result.result->output, "out\nthis");
    EXPECT_EQ(result.result->error, "err\n");
    EXPECT_EQ(result.result->status, 7);

    auto start = std::chrono::steady_clock::now();
    // The limit of 0.2 seconds expires long before the sleep ends, so the outcome carries a
    // failure kind and no result.
    auto slow = ChildProcess::run({.executable = "/bin/sleep", .arguments = {"10"}, .timeoutSeconds = 0.2});
    EXPECT_FALSE(slow.result);
    EXPECT_EQ(slow.failure, ChildProcess::Failure::timedOut);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 9.0);  // before its 10 s

    // A program that cannot be started surfaces in the caller as an exception, not as an exit
    // status of the child.
    EXPECT_THROW(ChildProcess::spawn({.executable = "/nonexistent/program"}), std::system_error);
}

TEST(ChildProcess, ChildrenGetDefaultSignalsAndNoDescriptorOfOurs) {
    // Ignored here (as the helper modes do), but not in the child; our close-on-exec files stay ours.
    struct sigaction ignore {
    }, previous{};
    // An ignored signal stays ignored across exec, so the child sees the default only if spawning
    // resets it.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    TempDir dir;
    // The file name is the search word for later: an inherited descriptor would show up as a link
    // target ending in "private".
    int ours = ::open((dir / "private").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    auto outcome = ChildProcess::run(
        {.executable = "/bin/sh",
         .arguments = {"-c", "grep -E '^SigIgn' /proc/$$/status; for f in /proc/$$/fd/*; do readlink $f; done"},
         .environment = ChildProcess::currentEnvironment(),
         .timeoutSeconds = 10});
    ASSERT_TRUE(outcome.result);
    auto& result = *outcome.result;
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(ours);
    // The mask is the 16 hex digits after the tab on the SigIgn line. Signal n is bit n - 1, so
    // SIGPIPE, number 13, would appear as 0x1000.
    auto mask = std::stoull(result.output.substr(result.output.find('\t') + 1, 16), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << result.output;
    EXPECT_EQ(result.output.find("private"), std::string::npos) << result.output;
}

TEST(ChildProcess, SessionsAndGroups) {
    // Runs a shell that writes its own session and group ids to a file, and returns them with the
    // pid that spawn reported. Waiting for the child first means the file is complete when it is
    // read.
    auto check = [](ChildProcess::SpawnOptions options) {
        TempDir dir;
        fs::path out = dir / "ids";
        options.executable = "/bin/sh";
        options.arguments = {"sh", "-c", "ps -o sid=,pgid= -p $$ > '" + out.string() + "'"};
        options.nullInput = true;
        int pid = ChildProcess::spawn(options);
        ChildProcess::wait(pid);
        std::string text = testsupport::readText(out);
        return std::make_pair(pid, text);
    };
    auto [sessionPID, session] = check({.newSession = true});
    std::string expected = std::to_string(sessionPID);
    // A session leader's session id equals its pid, so the pid must turn up in the output.
    EXPECT_NE(session.find(expected), std::string::npos);
    auto [groupPID, group] = check({.newProcessGroup = true});
    EXPECT_NE(group.find(" " + std::to_string(groupPID)), std::string::npos) << group;
    // The first and last match coincide only if the pid occurs once. Pid 500 leading just a group
    // in session 300 prints "300 500"; as a session leader it would print "500 500".
    EXPECT_EQ(group.find(std::to_string(groupPID)), group.rfind(std::to_string(groupPID)));  // a group, not a session

    // A background reaper leaves no zombie behind.
    int pid = ChildProcess::spawn({.executable = "/bin/true", .arguments = {"true"}});
    ChildProcess::reapInBackground(pid);
    bool gone = false;
    // A zombie keeps its /proc entry until it is waited for, so the entry vanishing proves the
    // reaping. The loop allows 3000 times 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && !gone; ++i) {
        gone = !fs::exists("/proc/" + std::to_string(pid));
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

// The fake emulator writes its arguments, its session id and its pid in that order. The pid line
// comes last, so once "pid:" can be read the other two lines are there as well.
TEST(TerminalLauncher, StartsTheUsersTerminalWithTheScript) {
    TempDir dir;
    fs::path seen = dir / "seen";
    // A stand-in emulator that notes how it was started.
    makeExecutable(
        dir / "fake-terminal",
        "#!/bin/sh\n{ echo \"args:$*\"; ps -o sid= -p $$ | tr -d ' '; echo \"pid:$$\"; } > '" + seen.string() + "'\n");
    makeExecutable(dir / "script.command", "#!/bin/sh\n");
    // A null and an empty setting both fall back to the same default name.
    EXPECT_EQ(LinuxTerminalLauncher::emulator(nullptr), "x-terminal-emulator");
    EXPECT_EQ(LinuxTerminalLauncher::emulator(""), "x-terminal-emulator");
    EXPECT_EQ(LinuxTerminalLauncher::emulator("kitty"), "kitty");
    {
        testsupport::ScopedEnv terminal("TERMINAL", (dir / "fake-terminal").string());
        EXPECT_EQ(LinuxTerminalLauncher().openScript(dir / "script.command"), 0);
    }
    // openScript can return before the emulator has written anything, so the file is polled for up
    // to about 30 seconds.
    for (int i = 0; i < 3000 && testsupport::readText(seen).find("pid:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = testsupport::readText(seen);
    EXPECT_NE(text.find("args:-e " + (dir / "script.command").string() + "\n"), std::string::npos) << text;
    auto pid = text.substr(text.find("pid:") + 4);
    // Drops the newline that echo put after the pid, leaving only the digits for the search below.
    pid.pop_back();
    // The session id is printed on the line just before "pid:", so finding the pid there means the
    // two are equal and the emulator leads its own session.
    EXPECT_NE(text.find(pid + "\npid:"), std::string::npos) << "not in a session of its own: " << text;

    // A bare name is looked up on PATH, where a folder of that name is no program.
    fs::remove(seen);
    // This folder comes first on the PATH set below, so the lookup has to pass over it to reach
    // the real script in the next entry.
    fs::create_directories(dir / "early" / "fake-terminal");
    {
        testsupport::ScopedEnv terminal("TERMINAL", "fake-terminal");
        testsupport::ScopedEnv path("PATH", (dir / "early").string() + ":" + dir.path().string() + ":/usr/bin:/bin");
        EXPECT_EQ(LinuxTerminalLauncher().openScript(dir / "script.command"), 0);
    }
    // The earlier output was removed, so a match here can only come from the second start.
    for (int i = 0; i < 3000 && testsupport::readText(seen).find("pid:") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(testsupport::readText(seen).find("args:-e " + (dir / "script.command").string() + "\n"), std::string::npos);

    // PATH holds just the temporary folder, which has no such name, and the failed lookup must
    // show as a nonzero return.
    testsupport::ScopedEnv missing("TERMINAL", "no-such-terminal-emulator");
    testsupport::ScopedEnv path("PATH", dir.path().string());
    EXPECT_NE(LinuxTerminalLauncher().openScript(dir / "script.command"), 0);
}

TEST(TerminalLauncher, SimulatedTerminalRunsScriptsInAPseudoTerminal) {
    TempDir dir;
    // The text is printed only if both standard input and standard output are terminals; the exit
    // status is 4 either way.
    makeExecutable(dir / "a.command", "#!/bin/sh\n[ -t 0 ] && [ -t 1 ] && echo on-a-tty\nexit 4\n");
    SimulatedTerminal terminal;
    EXPECT_EQ(terminal.openScript(dir / "a.command"), 0);
    // The status and transcript are read only after the script has finished.
    ASSERT_TRUE(terminal.waitForAll(10));
    auto sessions = terminal.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, 4);
    // The terminal's line discipline turns the script's "\n" into "\r\n" on output.
    EXPECT_EQ(sessions[0].transcript, "on-a-tty\r\n");
    // From here openScript returns the given code, and the session count staying at 1 shows that
    // the refused script was not recorded.
    terminal.failWith(1);
    EXPECT_EQ(terminal.openScript(dir / "a.command"), 1);
    EXPECT_EQ(terminal.sessions().size(), 1u);
}
