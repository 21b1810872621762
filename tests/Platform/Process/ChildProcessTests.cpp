/*
 * Runs real programs, mostly small shell scripts in a temporary folder, and checks what comes back
 * from them. A run gives either a result with status and output, or a failure such as a time
 * limit, too much output or a failed launch. The lower-level spawn, wait and stop calls are tested
 * on process ids directly. Scripts write their process id to a file so that the test can check
 * afterwards that the process is gone. Time checks leave wide margins for loaded machines.
 */
#include "Platform/Process/ChildProcess.h"

#include "tests/Support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A small /bin/sh program in the temp folder.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto path = dir / name;
    // The first line names the interpreter, which lets the file be executed directly once the mode
    // below allows it.
    testsupport::writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// The environment holds only PATH, which the scripts need to find head, sleep and the like. Tests
// change the returned request where they need other limits.
ChildProcess::Request request(std::filesystem::path executable, std::vector<std::string> arguments = {}) {
    ChildProcess::Request r;
    r.executable = std::move(executable);
    r.arguments = std::move(arguments);
    r.environment = {{"PATH", "/usr/bin:/bin"}};
    r.timeoutSeconds = 10;
    return r;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
// false for a child of ours means it was also reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(ChildProcess, OutputCapAcceptsTheLimitAndRefusesOneMore) {
    TempDir dir;
    // 2,097,152 bytes are 2 MiB, the largest output accepted; the second script writes one byte
    // more.
    auto exact = script(dir, "exact", "head -c 2097152 /dev/zero\n");
    auto over = script(dir, "over", "head -c 2097153 /dev/zero\n");

    auto atLimit = ChildProcess::run(request(exact));
    ASSERT_TRUE(atLimit.result);
    EXPECT_EQ(atLimit.result->status, 0);
    EXPECT_EQ(atLimit.result->output.size(), 2'097'152u);

    auto beyond = ChildProcess::run(request(over));
    EXPECT_FALSE(beyond.result);
    EXPECT_EQ(beyond.failure, ChildProcess::Failure::outputTooLarge);
}

TEST(ChildProcess, FloodingChildIsStoppedAtTheCap) {
    TempDir dir;
    auto pidFile = dir / "pid";
    // exec keeps the process id, so the number written by the shell is also that of the endless
    // cat.
    auto flood = script(dir, "flood", "echo $$ > '" + pidFile.string() + "'\nexec cat /dev/zero\n");
    auto started = std::chrono::steady_clock::now();
    auto outcome = ChildProcess::run(request(flood));
    // Well under the request's 10 s limit, so it is the cap that ended the run and not the clock.
    EXPECT_LT(secondsSince(started), 5);
    EXPECT_EQ(outcome.failure, ChildProcess::Failure::outputTooLarge);
    pid_t pid = std::stoi(testsupport::readText(pidFile));
    EXPECT_FALSE(alive(pid)) << "the child was reaped";
}

TEST(ChildProcess, TimeLimitStopsWithTermThenKill) {
    TempDir dir;
    auto pidFile = dir / "pid";
    auto sleeper = script(dir, "sleeper", "echo $$ > '" + pidFile.string() + "'\nexec sleep 30\n");
    auto r = request(sleeper);
    r.timeoutSeconds = 0.3;
    auto started = std::chrono::steady_clock::now();
    auto outcome = ChildProcess::run(r);
    double took = secondsSince(started);
    EXPECT_EQ(outcome.failure, ChildProcess::Failure::timedOut);
    // Not stopped early: the whole time limit has to pass first.
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 20.0);  // far below the 30 s of the script, far above a loaded machine's delays
    EXPECT_FALSE(alive(std::stoi(testsupport::readText(pidFile))));

    // A child that ignores SIGTERM is killed 0.1 s later.
    auto stubborn =
        script(dir, "stubborn", "trap '' TERM\necho $$ > '" + pidFile.string() + "'\nwhile :; do sleep 0.05; done\n");
    r = request(stubborn);
    r.timeoutSeconds = 0.3;
    started = std::chrono::steady_clock::now();
    outcome = ChildProcess::run(r);
    took = secondsSince(started);
    EXPECT_EQ(outcome.failure, ChildProcess::Failure::timedOut);
    // The 0.3 s limit plus the 0.1 s between the two signals.
    EXPECT_GE(took, 0.4);
    EXPECT_LT(took, 20.0);  // it would never end on its own
    EXPECT_FALSE(alive(std::stoi(testsupport::readText(pidFile))));
}

TEST(ChildProcess, StopSendsTermThenKillAndReaps) {
    // A bare fork gives a child with no script around it, which ignores SIGTERM and sleeps until
    // it is killed.
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
    }
    // Gives the child time to ignore SIGTERM. If the signal came first, the child would die at
    // once and the 0.1 s check below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto started = std::chrono::steady_clock::now();
    ChildProcess::stop(child);
    EXPECT_GE(secondsSince(started), 0.1);
    EXPECT_FALSE(alive(child));
}

TEST(ChildProcess, NonZeroStatusIsAResultAndStandardErrorIsCapped) {
    TempDir dir;
    // Writes 102,400 bytes to standard error, more than is kept. The excess is dropped without
    // turning the run into a failure, unlike too much standard output.
    auto noisy = script(dir, "noisy", "head -c 102400 /dev/zero >&2\nprintf 'short output'\nexit 3\n");
    auto outcome = ChildProcess::run(request(noisy));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->status, 3);
    EXPECT_EQ(outcome.result->output, "short output");
    EXPECT_GT(outcome.result->error.size(), 0u);
    EXPECT_LE(outcome.result->error.size(), 32'767u);

    auto killed = script(dir, "killed", "kill -9 $$\n");
    outcome = ChildProcess::run(request(killed));
    ASSERT_TRUE(outcome.result);
    // Death by a signal is reported as the negative signal number, so it cannot be mixed up with
    // an exit status.
    EXPECT_EQ(outcome.result->status, -9);
}

TEST(ChildProcess, DrainsBothStreamsWhileWaiting) {
    // Far more than a pipe holds on both streams, before the child can exit.
    TempDir dir;
    // Standard error is filled first. A parent that read standard output to its end before turning
    // to standard error would wait forever, as the child would be blocked on the full pipe.
    auto both = script(dir, "both", "head -c 1048576 /dev/zero >&2\nhead -c 1048576 /dev/zero\n");
    auto outcome = ChildProcess::run(request(both));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->output.size(), 1'048'576u);
}

TEST(ChildProcess, ArgumentsEnvironmentAndFolderAreExact) {
    TempDir dir;
    auto echo =
        script(dir, "echo",
               "for a in \"$@\"; do printf '[%s]' \"$a\"; done\nprintf '|%s|%s|' \"$(pwd)\" \"$HOME\"\nenv | sort > '" +
                   (dir / "env").string() + "'\n");
    // Each argument would do something if a shell parsed it, or vanish in the case of the empty
    // one. The script prints each in brackets, so splitting or expansion would show.
    auto r = request(echo, {"a b", "$(touch /tmp/x)", "; rm -rf /", "", "'quoted'"});
    r.environment = {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}};
    r.directory = dir.path();
    auto outcome = ChildProcess::run(r);
    ASSERT_TRUE(outcome.result);
    // The two bars at the end enclose an empty HOME, as the environment given does not set it.
    EXPECT_EQ(outcome.result->output, "[a b][$(touch /tmp/x)][; rm -rf /][]['quoted']|" + dir.path().string() + "||");
    std::string env = testsupport::readText(dir / "env");
    EXPECT_NE(env.find("ONLY=this\n"), std::string::npos);
    EXPECT_EQ(env.find("HOME="), std::string::npos) << "nothing is inherited";
}

TEST(ChildProcess, NoDescriptorOfOursLeaksIntoTheChild) {
    TempDir dir;
    // Without close-on-exec the descriptor would survive into the program unless the launch closes
    // it.
    int leak = ::open(dir.path().c_str(), O_RDONLY);  // even one opened without close-on-exec
    ASSERT_GE(leak, 0);
    // exec makes ls take the shell's place, so /proc/self/fd lists what the launched process
    // itself holds.
    auto list = script(dir, "list", "exec ls /proc/self/fd\n");
    auto outcome = ChildProcess::run(request(list));
    ::close(leak);
    ASSERT_TRUE(outcome.result);
    // Standard input, output and error, plus the descriptor ls itself opens.
    std::string fds = outcome.result->output;
    int count = 0;
    // ls prints one descriptor a line, so the newlines count them.
    for (char c : fds) count += c == '\n';
    EXPECT_LE(count, 4) << fds;
}

TEST(ChildProcess, LaunchFailures) {
    TempDir dir;
    auto fine = script(dir, "fine", "exit 0\n");
    auto r = request(fine);
    // The program is fine but its working folder is missing, which must fail the launch rather
    // than run it somewhere else.
    r.directory = dir / "missing";
    EXPECT_EQ(ChildProcess::run(r).failure, ChildProcess::Failure::launchFailed);
    EXPECT_FALSE(ChildProcess::run(r).result);

    // Has valid script content but mode 0644, so the system refuses to execute it.
    auto notExecutable = dir / "plain";
    testsupport::writeText(notExecutable, "#!/bin/sh\nexit 0\n");
    ::chmod(notExecutable.c_str(), 0644);
    EXPECT_FALSE(ChildProcess::run(request(notExecutable)).result);
    EXPECT_FALSE(ChildProcess::run(request(dir / "nothing")).result);
}

TEST(ChildProcess, ChildThatLeavesADescendantHoldingThePipeStillReturns) {
    TempDir dir;
    // The background sleep inherits standard output and keeps the pipe open for 3 s. Waiting for
    // the end of the stream would take that long, so the run has to return once the shell itself
    // has ended.
    auto forks = script(dir, "forks", "sleep 3 &\nprintf done\n");
    auto started = std::chrono::steady_clock::now();
    auto outcome = ChildProcess::run(request(forks));
    EXPECT_LT(secondsSince(started), 2);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->output, "done");
}

TEST(ChildProcess, OutputIntoTheCallersFileAndStopsThatReachTheWholeGroup) {
    TempDir dir;
    int fd = ::open((dir / "output").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto r = request(script(dir, "both", "echo one\necho two >&2\necho three\nexit 4\n"));
    r.outputDescriptor = fd;
    auto outcome = ChildProcess::run(r);
    ASSERT_TRUE(outcome.result);
    // With a descriptor of the caller's, both captured texts stay empty and only the status comes
    // back.
    EXPECT_EQ(*outcome.result, (ChildProcess::Result{.status = 4, .output = "", .error = ""}));
    EXPECT_EQ(testsupport::readText(dir / "output"), "one\ntwo\nthree\n");  // both streams, in the order written

    // A leader that ignores SIGTERM, with a helper that inherits that: only the group's SIGKILL,
    // after the grace time, ends them both.
    auto helperFile = dir / "helper";
    r = request(script(dir, "group", "trap '' TERM\nsleep 30 &\necho $! > '" + helperFile.string() + "'\nwait\n"));
    r.outputDescriptor = fd;
    // The stop signals go to the whole group, which the background helper shares with its leader.
    r.ownProcessGroup = true;
    r.stopGraceSeconds = 0.3;
    r.timeoutSeconds = 1.0;
    auto started = std::chrono::steady_clock::now();
    outcome = ChildProcess::run(r);
    // The 1.0 s limit plus the 0.3 s grace, since neither process gives in to SIGTERM.
    EXPECT_GE(secondsSince(started), 1.3);
    EXPECT_EQ(outcome.failure, ChildProcess::Failure::timedOut);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(helperFile)) << "the leader never started its helper";
    pid_t helper = std::stoi(testsupport::readText(helperFile));
    // Not our child: gone once it is no longer running (a zombie waits for whoever adopted it).
    auto state = [](pid_t p) {
        std::string stat = testsupport::readText("/proc/" + std::to_string(p) + "/stat");
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // the search starts from the last one. The state letter follows after one space.
        auto close = stat.rfind(')');
        // Text that is missing or too short counts as 'X', a process that is gone.
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 'X';
    };
    started = std::chrono::steady_clock::now();
    while (state(helper) != 'X' && state(helper) != 'Z' && secondsSince(started) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(state(helper) == 'X' || state(helper) == 'Z') << state(helper);

    // Launch failures say why.
    r = request(dir / "nothing");
    outcome = ChildProcess::run(r);
    EXPECT_EQ(outcome.failure, ChildProcess::Failure::launchFailed);
    // The system's error number for a program that does not exist is passed on.
    EXPECT_EQ(outcome.launchError, ENOENT);
}

TEST(ChildProcess, StopGroupEndsTheHelpersTooAndReportsTheSignal) {
    TempDir dir;
    auto helperFile = dir / "helper";
    // The id is written under another name and then moved into place, so the wait below cannot see
    // the file while it is still empty.
    auto leader = script(dir, "leader",
                         "sleep 30 &\necho $! > '" + helperFile.string() + ".tmp'\nmv '" + helperFile.string() + ".tmp' '" +
                             helperFile.string() + "'\nexec sleep 30\n");
    int pid = ChildProcess::spawn({.executable = leader, .nullInput = true, .newProcessGroup = true});
    auto started = std::chrono::steady_clock::now();
    while (!std::filesystem::exists(helperFile) && secondsSince(started) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(helperFile));
    pid_t helper = std::stoi(testsupport::readText(helperFile));

    // Neither sleep ignores SIGTERM, so the leader ends within the grace second and the status
    // carries that signal instead of an exit code.
    auto status = ChildProcess::stopGroup(pid, 1.0);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.code, SIGTERM);
    EXPECT_FALSE(alive(pid));
    // The helper is not our child: it is gone once its state is no longer "running" (a zombie
    // waits for whoever adopted it).
    auto running = [](pid_t p) {
        std::string stat = testsupport::readText("/proc/" + std::to_string(p) + "/stat");
        auto close = stat.rfind(')');
        // An empty text, as for a process already gone, also counts as not running.
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    started = std::chrono::steady_clock::now();
    while (running(helper) && secondsSince(started) < 30) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running(helper));
}

// Quitting cuts every run short and starts no new one; the flag is for good, so it is
// raised in a child of the test.
TEST(ChildProcess, EndAllStopsRunsInProgressAndRefusesNewOnes) {
    TempDir dir;
    auto pidFile = dir / "pid";
    auto sleeper = script(dir, "sleeper", "echo $$ > '" + pidFile.string() + "'\nexec sleep 30\n");
    // The block runs in a process of its own. Exit codes 2 to 5 tell which check failed: the
    // outcome, the time taken, the child still alive, or a later run not refused with ECANCELED.
    EXPECT_EXIT(
        {
            ChildProcess::Outcome outcome;
            std::thread worker([&] {
                auto r = request(sleeper);
                // Longer than the script's 30 s, so an end within 20 s can come from neither the
                // time limit nor the script.
                r.timeoutSeconds = 60;
                // Written on the worker's thread and read only after the join, so it needs no
                // lock.
                outcome = ChildProcess::run(r);
            });
            while (testsupport::readText(pidFile).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto started = std::chrono::steady_clock::now();
            ChildProcess::endAll();
            worker.join();
            if (outcome.result || outcome.failure != ChildProcess::Failure::timedOut) std::_Exit(2);
            if (secondsSince(started) > 20) std::_Exit(3);
            if (alive(std::stoi(testsupport::readText(pidFile)))) std::_Exit(4);
            auto later = ChildProcess::run(request(sleeper));
            if (later.result || later.launchError != ECANCELED) std::_Exit(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChildProcess, CapturesWaitsAndLimits) {
    auto result = ChildProcess::run({.executable = "/bin/sh",
                                     .arguments = {"-c", "echo out; echo err >&2; printf '%s' \"$ONLY\"; exit 7"},
                                     .environment = {{"ONLY", "this"}},
                                     .timeoutSeconds = 10});
    ASSERT_TRUE(result.result);
    // printf adds no newline, so the text ends with the variable's value.
    EXPECT_EQ(result.result->output, "out\nthis");
    EXPECT_EQ(result.result->error, "err\n");
    EXPECT_EQ(result.result->status, 7);

    auto start = std::chrono::steady_clock::now();
    auto slow = ChildProcess::run({.executable = "/bin/sleep", .arguments = {"10"}, .timeoutSeconds = 0.2});
    EXPECT_FALSE(slow.result);
    EXPECT_EQ(slow.failure, ChildProcess::Failure::timedOut);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 9.0);  // before its 10 s

    // spawn throws when the program cannot be started, whereas run reports it in its outcome.
    EXPECT_THROW(ChildProcess::spawn({.executable = "/nonexistent/program"}), std::system_error);
}

TEST(ChildProcess, ChildrenGetDefaultSignalsAndNoDescriptorOfOurs) {
    // Ignored here (as the helper modes do), but not in the child; our close-on-exec files stay ours.
    struct sigaction ignore {
    }, previous{};
    // An ignored signal stays ignored across exec, unlike one with a handler, so the child must
    // have it reset explicitly.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    TempDir dir;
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
    // The line reads SigIgn, a colon, a tab and 16 hexadecimal digits; the digits start right
    // after the tab.
    auto mask = std::stoull(result.output.substr(result.output.find('\t') + 1, 16), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so bit 12, or 0x1000.
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << result.output;
    // The script prints the target of each open descriptor, so an inherited file would show up by
    // its name.
    EXPECT_EQ(result.output.find("private"), std::string::npos) << result.output;
}

TEST(ChildProcess, SessionsAndGroups) {
    auto check = [](ChildProcess::SpawnOptions options) {
        TempDir dir;
        fs::path out = dir / "ids";
        options.executable = "/bin/sh";
        // Here the list begins with the program's own name, as argv[0]; the requests given to run
        // leave it out.
        options.arguments = {"sh", "-c", "ps -o sid=,pgid= -p $$ > '" + out.string() + "'"};
        options.nullInput = true;
        int pid = ChildProcess::spawn(options);
        // Waits for the shell to end, so the ids are written in full before they are read and
        // before the folder goes away.
        ChildProcess::wait(pid);
        std::string text = testsupport::readText(out);
        return std::make_pair(pid, text);
    };
    auto [sessionPID, session] = check({.newSession = true});
    std::string expected = std::to_string(sessionPID);
    // The leader of a new session has its own process id as the session's id.
    EXPECT_NE(session.find(expected), std::string::npos);
    auto [groupPID, group] = check({.newProcessGroup = true});
    EXPECT_NE(group.find(" " + std::to_string(groupPID)), std::string::npos) << group;
    // First and last place are the same, so the id appears once. In a new session it would stand
    // for both the session and the group.
    EXPECT_EQ(group.find(std::to_string(groupPID)), group.rfind(std::to_string(groupPID)));  // a group, not a session

    // A background reaper leaves no zombie behind.
    int pid = ChildProcess::spawn({.executable = "/bin/true", .arguments = {"true"}});
    ChildProcess::reapInBackground(pid);
    bool gone = false;
    // A zombie keeps its /proc entry until it is reaped, so the entry's absence proves the
    // reaping. 3000 tries of 10 ms allow about 30 s.
    for (int i = 0; i < 3000 && !gone; ++i) {
        gone = !fs::exists("/proc/" + std::to_string(pid));
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}
