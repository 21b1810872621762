/*
 * Checks how Claude background jobs are recognised, stopped, continued and removed, and how the
 * environment of a login shell is captured. FakeClaude writes a shell script that logs each call
 * and then behaves as a test asks; its control() hands out a ClaudeAgentControl that runs this
 * script and records pauses instead of sleeping. The send, stop and remove tests then compare the
 * log, the pauses and the error with what they expect, so the order of tool calls is part of the
 * check. The session builders give sessions that pass the identity checks, and tests spoil one
 * field at a time.
 */
#include "VevivaCore/Claude/ClaudeAgentControl.h"

#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;
using Capability = ClaudeMessageCapability;
using Status = CodingSessionStatus;

namespace {

// Upper case on purpose: the resume arguments are expected to carry this id in lower case.
const char* const sessionUUID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// The defaults satisfy jobID, canRemove and canContinue together, so a test that changes one field
// knows which rule caused a refusal.
CodingSession backgroundJob(Status status = Status::completed, std::string cwd = "/work/app") {
    return CodingSession{.sessionID = sessionUUID,
                         .provider = CodingProvider::claude,
                         .claudeJobID = "abc12345",
                         .cwd = std::move(cwd),
                         .source = "background",
                         .status = status};
}

// A terminal session needs the process id and its start time together; MessageCapability clears
// the start time to show that the id alone does not suffice.
CodingSession terminalSession(Status status) {
    return CodingSession{.sessionID = sessionUUID,
                         .provider = CodingProvider::claude,
                         .terminalProcessID = 4711,
                         .terminalProcessStartedAt = Date{} + std::chrono::hours(1),
                         .cwd = "/work/app",
                         .source = "cli",
                         .status = status};
}

// A fake Claude Code tool that writes each call (folder, CLAUDE_CONFIG_DIR, arguments)
// to a log and answers the commands as the script given says.
struct FakeClaude {
    // The paths below are built from dir in their initialisers, so dir has to stay the first
    // member.
    TempDir dir;
    fs::path home = dir / "claude-home";
    fs::path work = dir / "work";
    fs::path log = dir / "calls";
    fs::path tool = dir / "bin/claude";
    std::vector<double> pauses;

    // The logging part runs before the given behaviour, so a call is recorded even when the
    // behaviour exits with an error or hangs. Each call is a new process, so behaviours that must
    // remember something write it to the file named by $state, which does not exist at first.
    explicit FakeClaude(const std::string& behaviour) {
        fs::create_directories(home);
        fs::create_directories(work);
        testsupport::writeText(tool,
                               "#!/bin/sh\n{ printf 'dir=%s config=%s args=' \"$(pwd)\" \"$CLAUDE_CONFIG_DIR\"; "
                               "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> '" +
                                   log.string() + "'\nstate='" + (dir / "state").string() + "'\n" + behaviour);
        ::chmod(tool.c_str(), 0755);
    }

    ClaudeAgentControl control() {
        ClaudeAgentControl control(home, tool);
        // Pauses are noted and return at once, which lets a test cover a five-second wait without
        // spending it. The lambda holds `this`, so the FakeClaude must outlive the control it gave
        // out.
        control.pause = [this](double seconds) { pauses.push_back(seconds); };
        // The PATH is fixed so that the script finds commands such as cat and sleep whatever the
        // environment of the test run holds.
        control.baseEnvironment = [] { return LoginShellEnvironment::Environment{{"PATH", "/usr/bin:/bin"}}; };
        return control;
    }
    CodingSession job(Status status = Status::completed) const { return backgroundJob(status, work.string()); }
    // An empty string means the tool was not started at all, because the first call creates the
    // log.
    std::string calls() const { return fs::exists(log) ? testsupport::readText(log) : ""; }
    // Builds the log line of one call. Brackets around each argument show where it begins and
    // ends, so "[rm][abc12345]" cannot be mistaken for one argument holding a space.
    std::string call(const std::string& args) const {
        return "dir=" + work.string() + " config=" + home.string() + " args=" + args + "\n";
    }
};

// Stops when told to; lists the job with a process until then.
const std::string obedient = R"(case "$1" in
  stop) echo stopped > "$state"; echo "stopped $2" ;;
  agents) if [ -f "$state" ]; then echo '[{"id":"abc12345","pid":0,"state":"stopped"}]'; else echo '[{"id":"abc12345","pid":42}]'; fi ;;
  rm) echo "removed $2" ;;
  --resume) echo "backgrounded"; echo 'Starting background service…' >&2 ;;
esac
)";

// Returns the error so that tests can compare its value or text. Exceptions of other types pass
// through and fail the test; the return after ADD_FAILURE is there because the function must yield
// something.
ClaudeAgentControlError controlErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ClaudeAgentControlError& error) {
        return error;
    }
    ADD_FAILURE() << "no ClaudeAgentControlError";
    return ClaudeAgentControlError::unavailable();
}

}  // namespace

TEST(ClaudeAgentControl, JobIDs) {
    struct Case {
        const char* id;
        bool valid;
    } cases[] = {{"abc1234", false},  {"abc12345", true},   {"ABCDEF0123456789", true},
                 {"abcdefg1", false}, {"abc１2345", false}, {"", false}};
    // A job id is at least 8 hexadecimal digits in either case: "abc1234" has 7, "abcdefg1" holds
    // a g, and the full-width digit in "abc１2345" does not count as a digit.
    for (const auto& c : cases) {
        auto session = backgroundJob();
        session.claudeJobID = c.id;
        EXPECT_EQ(ClaudeAgentControl::jobID(session).has_value(), c.valid) << c.id;
    }
    auto session = backgroundJob();
    // The upper bound is 64 digits, so 64 pass and 65 do not.
    session.claudeJobID = std::string(64, 'a');
    EXPECT_TRUE(ClaudeAgentControl::jobID(session));
    session.claudeJobID = std::string(65, 'a');
    EXPECT_FALSE(ClaudeAgentControl::jobID(session));
    // The job id is valid here, so it is the folder that decides: an empty or relative cwd rules
    // out removal.
    for (const char* cwd : {"", "work/app"}) {
        session = backgroundJob(Status::completed, cwd);
        EXPECT_FALSE(ClaudeAgentControl::canRemove(session)) << cwd;
    }
    // A well-formed job id is not enough, since the source must be "background" and the provider
    // Claude.
    session = backgroundJob();
    session.source = "cli";
    EXPECT_FALSE(ClaudeAgentControl::jobID(session));
    session = backgroundJob();
    session.provider = CodingProvider::codex;
    EXPECT_FALSE(ClaudeAgentControl::jobID(session));
}

TEST(ClaudeAgentControl, MessageCapability) {
    auto capability = [](CodingSession s) { return ClaudeAgentControl::messageCapability(s); };
    // For a background job the finished states are ready and the active ones busy, while idle and
    // unknown give unavailable.
    EXPECT_EQ(capability(backgroundJob(Status::completed)), Capability::readyBackground);
    EXPECT_EQ(capability(backgroundJob(Status::failed)), Capability::readyBackground);
    EXPECT_EQ(capability(backgroundJob(Status::interrupted)), Capability::readyBackground);
    EXPECT_EQ(capability(backgroundJob(Status::running)), Capability::busyBackground);
    EXPECT_EQ(capability(backgroundJob(Status::waiting)), Capability::busyBackground);
    EXPECT_EQ(capability(backgroundJob(Status::idle)), Capability::unavailable);
    EXPECT_EQ(capability(backgroundJob(Status::unknown)), Capability::unavailable);
    // Terminal sessions sort differently: idle counts as ready, and unknown counts as busy rather
    // than unavailable.
    for (Status s : {Status::completed, Status::failed, Status::interrupted, Status::idle})
        EXPECT_EQ(capability(terminalSession(s)), Capability::readyTerminal);
    for (Status s : {Status::running, Status::waiting, Status::unknown})
        EXPECT_EQ(capability(terminalSession(s)), Capability::busyTerminal);

    // Without a start time the process id does not make a session a terminal one, so it is treated
    // as external.
    auto noStart = terminalSession(Status::idle);
    noStart.terminalProcessStartedAt.reset();
    EXPECT_EQ(capability(noStart), Capability::externalSession);
    // The source outweighs the process fields: a session from the editor is external although it
    // has both an id and a start time.
    auto editor = terminalSession(Status::idle);
    editor.source = "vscode";
    EXPECT_EQ(capability(editor), Capability::externalSession);
    // The status is completed in the next three cases, so the unavailable result comes from the
    // identity: a session id that is no UUID, an absent job id, or another provider.
    auto notUUID = backgroundJob();
    notUUID.sessionID = "job-1";
    EXPECT_EQ(capability(notUUID), Capability::unavailable);
    auto noJob = backgroundJob();
    noJob.claudeJobID.reset();
    EXPECT_EQ(capability(noJob), Capability::unavailable);
    auto codex = backgroundJob();
    codex.provider = CodingProvider::codex;
    EXPECT_EQ(capability(codex), Capability::unavailable);

    // canContinue is about background jobs alone; the idle terminal session it refuses still has
    // the capability readyTerminal, for which canSend is true.
    EXPECT_TRUE(ClaudeAgentControl::canContinue(backgroundJob()));
    EXPECT_FALSE(ClaudeAgentControl::canContinue(terminalSession(Status::idle)));
    EXPECT_TRUE(ClaudeMessageCapabilities::canSend(Capability::readyTerminal));
    EXPECT_FALSE(ClaudeMessageCapabilities::canSend(Capability::busyBackground));
    EXPECT_EQ(ClaudeMessageCapabilities::explanation(Capability::unavailable),
              "无法确认 Claude 后台任务的身份或状态，未发送消息。");
}

TEST(ClaudeAgentControl, ResumeArgumentsAndLiveProcess) {
    // The message follows "--", so text that starts with a dash is not taken for an option. Its
    // spaces and newline are kept exactly.
    EXPECT_EQ(
        ClaudeAgentControl::resumeArguments("  keep spaces\n", backgroundJob()),
        (std::vector<std::string>{"--resume", "0f8fad5b-d9cb-469f-a165-70867728950e", "--bg", "--", "  keep spaces\n"}));
    auto notUUID = backgroundJob();
    notUUID.sessionID = "x";
    EXPECT_FALSE(ClaudeAgentControl::resumeArguments("m", notUUID));

    // Other entries are passed over until the id matches, and a positive pid then counts as a live
    // process.
    EXPECT_TRUE(ClaudeAgentControl::hasProcess("abc12345", R"([{"id":"other","pid":1},{"id":"abc12345","pid":10663}])"));
    // Each listing breaks one condition: a zero pid, a pid given as text, an id in another case,
    // no pid, an object instead of an array, an array with an element that is no object, and text
    // that is not JSON. The mixed array is refused even though it holds a matching entry.
    for (const char* listing :
         {R"([{"id":"abc12345","pid":0}])", R"([{"id":"abc12345","pid":"5"}])", R"([{"id":"ABC12345","pid":5}])",
          R"([{"id":"abc12345"}])", R"({"id":"abc12345","pid":5})", R"([{"id":"abc12345","pid":5}, 3])", "not json", ""})
        EXPECT_FALSE(ClaudeAgentControl::hasProcess("abc12345", listing)) << listing;
}

TEST(ClaudeAgentControl, SendStopsWaitsThenResumes) {
    FakeClaude fake(obedient);
    // The quotes, semicolon and $(...) must arrive as one literal argument, which shows that no
    // shell interprets the message on its way to the tool.
    fake.control().send("  hello \"there\"; $(rm -rf /)\n", fake.job());
    // The stop call creates the state file, so the first listing already gives pid 0 and no
    // polling pause is needed. That leaves the single pause of 2.5 seconds.
    EXPECT_EQ(fake.calls(),
              fake.call("[stop][abc12345]") + fake.call("[agents][--json][--all]") +
                  fake.call("[--resume][0f8fad5b-d9cb-469f-a165-70867728950e][--bg][--][  hello \"there\"; $(rm -rf /)\n]"));
    EXPECT_EQ(fake.pauses, std::vector<double>{2.5});
}

TEST(ClaudeAgentControl, SendPollsUntilTheJobStops) {
    // The job keeps its process for two listings, then is gone.
    FakeClaude fake(R"(case "$1" in
  agents) n=$(cat "$state" 2>/dev/null || echo 0); echo $((n + 1)) > "$state"
          if [ "$n" -lt 2 ]; then echo '[{"id":"abc12345","pid":42}]'; else echo '[]'; fi ;;
esac
)");
    fake.control().send("next", fake.job());
    // The counter reads 0 and then 1 for the first two listings, and each is followed by a pause
    // of 0.25 s. The third listing is an empty array, which also counts as stopped, and the longer
    // pause comes last.
    EXPECT_EQ(fake.pauses, (std::vector<double>{0.25, 0.25, 2.5}));
}

TEST(ClaudeAgentControl, SendGivesUpWhenTheJobDoesNotStop) {
    // A failed stop does not end the send by itself; the listings decide whether the job is gone,
    // and here they show pid 42 every time.
    FakeClaude fake(R"(case "$1" in
  stop) exit 1 ;;
  agents) echo '[{"id":"abc12345","pid":42}]' ;;
esac
)");
    auto error = controlErrorOf([&] { fake.control().send("next", fake.job()); });
    EXPECT_EQ(error,
              ClaudeAgentControlError::failed("这个后台任务没有在 5 秒内停下，未发送消息，以免生成副本。请稍后再试。"));
    // Twenty pauses of 0.25 s make up the 5 seconds named in the error text.
    EXPECT_EQ(fake.pauses, std::vector<double>(20, 0.25));
    EXPECT_EQ(fake.calls().find("--resume"), std::string::npos) << "nothing was sent";
}

TEST(ClaudeAgentControl, SendReportsACopy) {
    // The two case blocks run one after the other, so the resume call succeeds with its usual
    // output and also writes the note about a copy. The error therefore comes from the text, not
    // from the exit status.
    FakeClaude fake(obedient + R"(case "$1" in
  --resume) echo "note: session abc12345 is already running in the background, so this started a copy as b162b7bd." >&2 ;;
esac
)");
    auto error = controlErrorOf([&] { fake.control().send("next", fake.job()); });
    EXPECT_EQ(error.errorDescription(), "消息已发出，但 Claude 另开了一个副本任务来继续，原任务仍在列表中，可右键移除。");
}

TEST(ClaudeAgentControl, SendRefusalsRunNothing) {
    FakeClaude fake(obedient);
    auto control = fake.control();
    // A message of nothing but whitespace counts as empty, although whitespace around real text is
    // sent unchanged.
    EXPECT_EQ(controlErrorOf([&] { control.send(" \n\t ", fake.job()); }), ClaudeAgentControlError::emptyMessage());
    EXPECT_EQ(controlErrorOf([&] { control.send("m", fake.job(Status::running)); }), ClaudeAgentControlError::busy());
    EXPECT_EQ(controlErrorOf([&] { control.send("m", terminalSession(Status::idle)); }),
              ClaudeAgentControlError::notBackground());
    // An idle background job has the capability unavailable, and the error carries the explanation
    // text of that capability.
    EXPECT_EQ(controlErrorOf([&] { control.send("m", fake.job(Status::idle)); }),
              ClaudeAgentControlError::failed("无法确认 Claude 后台任务的身份或状态，未发送消息。"));
    // Each refusal has to come before the first tool call, because a stop sent too early would
    // already have changed the job.
    EXPECT_EQ(fake.calls(), "");
    EXPECT_TRUE(fake.pauses.empty());
}

TEST(ClaudeAgentControl, StopAndRemoveArguments) {
    FakeClaude fake(obedient);
    // stop() accepts a running job, which send() refuses as busy, and makes one call without
    // checking the listing afterwards.
    fake.control().stop(fake.job(Status::running));
    EXPECT_EQ(fake.calls(), fake.call("[stop][abc12345]"));
    // The script appends to its log, so the log is deleted to look at the calls of remove() alone.
    fs::remove(fake.log);
    fake.control().remove(fake.job());
    EXPECT_EQ(fake.calls(), fake.call("[stop][abc12345]") + fake.call("[rm][abc12345]"));

    // Without a job id there is nothing to name to the tool, so both operations refuse.
    auto noJob = fake.job();
    noJob.claudeJobID.reset();
    EXPECT_EQ(controlErrorOf([&] { fake.control().stop(noJob); }), ClaudeAgentControlError::notBackground());
    EXPECT_EQ(controlErrorOf([&] { fake.control().remove(noJob); }), ClaudeAgentControlError::notBackground());
}

TEST(ClaudeAgentControl, ToolFailuresBecomeErrors) {
    // What the real tool says for an unknown job, on standard error with status 1.
    FakeClaude fake(R"(case "$1" in
  stop) exit 1 ;;
  rm) echo "  No session matching '$2'  " >&2; exit 1 ;;
esac
)");
    auto error = controlErrorOf([&] { fake.control().remove(fake.job()); });
    // The spaces that the script prints around its message are trimmed before the prefix is added.
    EXPECT_EQ(error.errorDescription(), "Claude Code：No session matching 'abc12345'");
    EXPECT_EQ(fake.calls(), fake.call("[stop][abc12345]") + fake.call("[rm][abc12345]")) << "rm runs although stop failed";

    // With no output to quote, the exit status becomes the text.
    FakeClaude silent("exit 3\n");
    EXPECT_EQ(controlErrorOf([&] { silent.control().stop(silent.job()); }).errorDescription(), "Claude Code：退出码 3");
    // The script prints 500 zeros on standard output and nothing on standard error, so this covers
    // two rules: standard output can supply the text too, and the text is cut to 400 characters.
    FakeClaude longText("printf '%0500d' 0\nexit 4\n");
    EXPECT_EQ(controlErrorOf([&] { longText.control().stop(longText.job()); }).errorDescription(),
              "Claude Code：" + std::string(400, '0'));

    // exec replaces the shell with sleep, so stopping the child stops the sleep itself and leaves
    // no grandchild holding the output open.
    FakeClaude hanging("exec sleep 10\n");
    auto control = hanging.control();
    control.runTimeout = 0.2;
    EXPECT_EQ(controlErrorOf([&] { control.stop(hanging.job()); }), ClaudeAgentControlError::timedOut());

    TempDir dir;
    ClaudeAgentControl missing(dir.path(), dir / "nothing");
    missing.baseEnvironment = [] { return LoginShellEnvironment::Environment{}; };
    // A path with no tool behind it gives unavailable, not a launch failure.
    EXPECT_EQ(controlErrorOf([&] { missing.stop(backgroundJob()); }), ClaudeAgentControlError::unavailable());

    // A job folder that no longer exists: the tool cannot start there.
    FakeClaude gone(obedient);
    auto job = gone.job();
    job.cwd = (gone.dir / "deleted").string();
    // The error here is of the state reader's type, which controlErrorOf does not catch, hence the
    // try block written out.
    try {
        gone.control().stop(job);
        ADD_FAILURE();
    } catch (const ClaudeAgentStateReaderError& error) {
        EXPECT_EQ(error.kind(), ClaudeAgentStateReaderError::Kind::launchFailed);
    }
}

TEST(ClaudeAgentControl, ErrorTexts) {
    EXPECT_STREQ(ClaudeAgentControlError::unavailable().what(), "未找到可执行的 Claude Code CLI。");
    EXPECT_STREQ(ClaudeAgentControlError::notBackground().what(), "只有 Claude Code 后台任务可以在 Zadadizu 中继续或移除。");
    EXPECT_STREQ(ClaudeAgentControlError::busy().what(), "任务还在进行或等你处理，这一轮结束后才能继续对话。");
    EXPECT_STREQ(ClaudeAgentControlError::emptyMessage().what(), "请输入要发送给 Claude Code 的消息。");
    EXPECT_STREQ(ClaudeAgentControlError::timedOut().what(),
                 "Claude Code 没有在 30 秒内响应，请稍后在灵动岛中查看任务是否已开始。");
    // failed() passes its argument through unchanged, so callers supply the whole sentence.
    EXPECT_STREQ(ClaudeAgentControlError::failed("x").what(), "x");
}

TEST(LoginShellEnvironment, ParseTakesTheEntriesAfterTheLastMarker) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes inside the literals; as plain C strings they would end at
    // the first one.
    auto parsed = LoginShellEnvironment::parse(
        "motd\0VEVIVA_ENV\0PATH=/old\0"s
        "banner\0VEVIVA_ENV\0PATH=/a:/b\0A=1=2\0=skip\0noequals\0A=3\0EMPTY=\0"s);
    ASSERT_TRUE(parsed);
    // PATH=/old belongs to the earlier marker and is dropped. "A=1=2" would split at its first
    // equals sign, but the later A=3 replaces it; "=skip" has no name and "noequals" no value, so
    // both go, while "EMPTY=" stays as an empty string.
    EXPECT_EQ(*parsed, (LoginShellEnvironment::Environment{{"PATH", "/a:/b"}, {"A", "3"}, {"EMPTY", ""}}));
    // A block without PATH is refused as a whole, even though HOME is well formed.
    EXPECT_FALSE(LoginShellEnvironment::parse("VEVIVA_ENV\0HOME=/h\0"s)) << "no PATH";
    EXPECT_FALSE(LoginShellEnvironment::parse("PATH=/a\0"s)) << "no marker";
}

TEST(LoginShellEnvironment, CaptureRunsTheShellOrFallsBack) {
    TempDir dir;
    auto shell = dir / "shell";
    // Records its arguments, prints noise and the block the command would print.
    testsupport::writeText(shell, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + (dir / "args").string() +
                                      "'\nprintf 'welcome\\n\\0VEVIVA_ENV\\0PATH=/login/bin\\0FROM=shell\\0'\n");
    ::chmod(shell.c_str(), 0755);
    auto captured = LoginShellEnvironment::capture(shell, {{"PATH", "/usr/bin:/bin"}}, dir.path());
    // The result is the shell's block alone: the PATH passed in is replaced, and the welcome line
    // before the marker leaves no trace.
    EXPECT_EQ(captured, (LoginShellEnvironment::Environment{{"PATH", "/login/bin"}, {"FROM", "shell"}}));
    // The shell is started as a login and interactive one. The NUL before the marker separates it
    // from text that a profile may have printed, and env -0 ends entries with NUL so that values
    // containing newlines stay whole.
    EXPECT_EQ(testsupport::readText(dir / "args"), "[-l][-i][-c][/usr/bin/printf '\\0VEVIVA_ENV\\0'; /usr/bin/env -0]");

    // The command itself, run by a real shell, gives a block with PATH.
    auto real = LoginShellEnvironment::capture(
        "/bin/sh", {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}, {"X", "y"}}, dir.path());
    // X is not set by a profile, so finding it shows that the shell was started with the
    // environment passed in.
    EXPECT_EQ(real["X"], "y");
    EXPECT_FALSE(real["PATH"].empty()) << "as the login profile left it";

    auto failing = dir / "failing";
    testsupport::writeText(failing, "#!/bin/sh\nexit 1\n");
    ::chmod(failing.c_str(), 0755);
    // When the shell fails, the environment passed in is kept except for PATH, which is built to
    // include the usual tool folders.
    auto fallback = LoginShellEnvironment::capture(failing, {{"PATH", "/x"}, {"KEEP", "1"}}, dir.path());
    EXPECT_EQ(fallback["KEEP"], "1");
    EXPECT_NE(fallback["PATH"].find("/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"),
              std::string::npos)
        << fallback["PATH"];

    auto slow = dir / "slow";
    testsupport::writeText(slow, "#!/bin/sh\nexec sleep 5\n");
    ::chmod(slow.c_str(), 0755);
    auto started = std::chrono::steady_clock::now();
    auto timedOut = LoginShellEnvironment::capture(slow, {{"PATH", "/x"}}, dir.path(), 0.2);
    // The limit is 0.2 s; the wide margin allows for a slow machine and still stays below the 5 s
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));  // stopped before its 5 s
    // A timeout takes the same way out as a failing shell, so PATH is again rebuilt rather than
    // left as "/x".
    EXPECT_NE(timedOut["PATH"], "/x");
}
