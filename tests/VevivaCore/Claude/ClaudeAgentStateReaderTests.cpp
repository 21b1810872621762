/*
 * Checks how the session listing of the Claude tool is turned into the sessions shown, by joining
 * it with transcript history, process state files and the output of ps. Most tests call the static
 * steps with text, a fixed clock and a set of process ids, so they start no process and do not
 * depend on the time of day. The tests after the section mark run readSnapshot with a FakeTool
 * script and so cover the whole path: finding the tool, running it under a time and size limit,
 * parsing its output, and dropping terminal claims that ps does not confirm. Failures arrive as
 * one error type, whose kind the tests compare.
 */
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"

#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/Support/Text.h"
#include "tests/Support/TestSupport.h"

#include <ctime>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;
using Error = ClaudeAgentStateReaderError;

namespace {

// The listing counts in milliseconds while dateFromSeconds takes seconds, hence the division.
Date millis(double ms) { return dateFromSeconds(ms / 1000); }

// A fixed "now" for listing tests: 2026-12-13 08:00:00 UTC.
const double nowMs = 1'797'148'800'000.0;
const Date listingNow = millis(nowMs);
const char* const uuidA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const uuidB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The texts name the transcript as their origin, so a test can tell whether a field came from here
// or from the listing. By default the last activity is one minute before listingNow, well within
// the age limit for jobs.
CodingSession transcript(const std::string& id, CodingSessionStatus status, const std::string& detail,
                         const std::string& source = "cli", Date activity = millis(nowMs - 60'000)) {
    return CodingSession{.sessionID = id,
                         .provider = CodingProvider::claude,
                         .contextTokens = 1234,
                         .title = "Transcript title",
                         .preview = "transcript preview",
                         .lastPrompt = "transcript prompt",
                         .cwd = "/work/app",
                         .source = source,
                         .updatedAt = activity,
                         .lastActivityAt = activity,
                         .status = status,
                         .statusDetail = detail,
                         .rolloutPath = "/h/projects/p/" + id + ".jsonl"};
}

// Fixes the clock and supplies defaults. The shell process ids come before the limit here, the
// other way round from ClaudeAgentStateReader::parse, so a call that sets a limit passes {} first.
CodexSessionSnapshot parse(const std::string& listing, std::optional<CodexSessionSnapshot> history = std::nullopt,
                           std::set<long long> shells = {}, int limit = 40) {
    return ClaudeAgentStateReader::parse(listing, history, limit, listingNow, shells);
}

// Prints whole milliseconds without an exponent, for example 1797148800000, so that the number can
// be pasted into JSON.
std::string ms(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

// Writes an executable script; without the execute bit the reader would not accept it as a tool.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto path = dir / name;
    testsupport::writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Keeps the kind alone, so tests that care about an exit code or a named limit catch the error
// themselves. Other exception types pass through and fail the test.
Error::Kind errorKindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return Error::Kind::unavailable;
}

// The lstart text `ps` prints for a moment, in the current time zone.
std::string lstart(Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[64];
    // %e pads a day below 10 with a space, as ps does, so the columns line up with real output.
    std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &local);
    return buffer;
}

}  // namespace

TEST(ClaudeAgentStateReader, ErrorTexts) {
    EXPECT_STREQ(Error::commandFailed(-6).what(), "Claude Code 状态查询失败（退出码 -6），此版本可能不支持 agents --json。");
    EXPECT_STREQ(Error::unavailable().what(), "未找到可执行的 Claude Code CLI。");
    EXPECT_STREQ(Error::launchFailed().what(), "无法启动 Claude Code 的只读状态查询。");
    // The text names the limit in force.
    EXPECT_STREQ(Error::timedOut().what(), "Claude Code 状态查询超过 5 秒，已停止本次查询。");
    // The limit is printed as short as possible: whole seconds without a decimal point, and 2.5
    // with one.
    EXPECT_STREQ(Error::timedOut(60).what(), "Claude Code 状态查询超过 60 秒，已停止本次查询。");
    EXPECT_STREQ(Error::timedOut(2.5).what(), "Claude Code 状态查询超过 2.5 秒，已停止本次查询。");
    EXPECT_STREQ(Error::outputTooLarge().what(), "Claude Code 状态输出超过读取上限。");
    EXPECT_STREQ(Error::malformed().what(), "Claude Code 状态输出不是受支持的 JSON 会话列表。");
}

TEST(ClaudeAgentStateReader, SearchDirectoriesAndExecutableLookup) {
    // Of the five PATH parts, /usr/bin is already among the fixed folders, "bin" is relative, one
    // is empty and /opt/x comes twice. What remains is a single /opt/x after the seven fixed
    // folders.
    auto folders = ClaudeAgentStateReader::searchDirectories("/home/u", "/usr/bin:bin::/opt/x:/opt/x");
    EXPECT_EQ(folders, (std::vector<std::string>{"/home/u/.local/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin",
                                                 "/bin", "/usr/sbin", "/sbin", "/opt/x"}));
    EXPECT_EQ(ClaudeAgentStateReader::searchDirectories("/home/u", std::nullopt).size(), 7u);

    TempDir dir;
    auto tool = script(dir, "claude", "exit 0\n");
    // An explicit tool is returned as it was given.
    EXPECT_EQ(ClaudeAgentStateReader(dir.path(), tool).resolveExecutable(), tool);
    // An explicit folder, a missing file or a file without the execute bit gives nothing;
    // the search folders are not tried then.
    EXPECT_FALSE(ClaudeAgentStateReader(dir.path(), dir.path()).resolveExecutable());
    EXPECT_FALSE(ClaudeAgentStateReader(dir.path(), dir / "missing").resolveExecutable());
    // A bare name is not looked up either; an explicit tool has to be a path.
    EXPECT_FALSE(ClaudeAgentStateReader(dir.path(), fs::path("claude")).resolveExecutable());
    testsupport::writeText(dir / "plain", "x");
    ::chmod((dir / "plain").c_str(), 0644);
    EXPECT_FALSE(ClaudeAgentStateReader(dir.path(), dir / "plain").resolveExecutable());

    // Without an explicit tool, "claude" is looked for in PATH after the fixed folders.
    bool fixedHasOne = false;
    // A claude installed in one of these folders would be found before the one in PATH, so the
    // PATH lookup is checked only on machines that have none there.
    for (const auto& folder : ClaudeAgentStateReader::searchDirectories("/nonexistent", std::nullopt))
        fixedHasOne = fixedHasOne || ::access((folder + "/claude").c_str(), X_OK) == 0;
    testsupport::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin");
    if (!fixedHasOne) {
        EXPECT_EQ(ClaudeAgentStateReader(dir.path()).resolveExecutable(), tool);
    }
}

TEST(ClaudeAgentStateReader, ShellProcessesFromStateFiles) {
    TempDir dir;
    testsupport::writeText(dir / "a.json", R"({"status":"shell","pid":412})");
    testsupport::writeText(dir / "b.json", R"({"status":"busy","pid":413})");
    testsupport::writeText(dir / "c.JSON", R"({"status":"shell","pid":414})");
    testsupport::writeText(dir / "d.json", R"({"status":"shell","pid":"415"})");
    testsupport::writeText(dir / "e.json", R"({"status":"shell","pid":416.5})");
    testsupport::writeText(dir / "f.json", "not json");
    testsupport::writeText(dir / ".g.json", R"({"status":"shell","pid":417.0})");
    // Two files count. The status must be "shell", the extension lower-case .json, and the pid a
    // whole number: 417.0 passes, while 416.5 and the text "415" do not. Hidden files are read
    // too, and a file that is not JSON is skipped without an error.
    EXPECT_EQ(ClaudeAgentStateReader::shellPIDs(dir.path()), (std::set<long long>{412, 417}));
    // An absent folder is the same as one without shells, not an error.
    EXPECT_TRUE(ClaudeAgentStateReader::shellPIDs(dir / "missing").empty());

    // Claude Code's own state file of an interactive process.
    auto real = ClaudeAgentStateReader::shellPIDs(fs::path(ZADADIZU_FIXTURES) / "claude/home/sessions");
    EXPECT_TRUE(real.empty());
}

TEST(ClaudeAgentStateReader, RealListingWithTranscriptHistory) {
    // What claude agents --json --all printed for one background job and one
    // interactive session, with the transcripts read from the same home.
    std::string listing = testsupport::readText(fs::path(ZADADIZU_FIXTURES) / "claude/agents-listing.json");
    Date listedAt = millis(1'797'148'460'000);  // a minute after the listing was taken
    // The second transcript has its id in upper case and must still be joined to its job, so ids
    // are matched without regard to case.
    CodexSessionSnapshot history{{transcript("44ea3170-f0fa-476b-a045-0e74effbff77", CodingSessionStatus::completed,
                                             "最近一轮回复已结束", "cli", millis(1'797'148'451'452)),
                                  transcript("856BE765-3826-4BAA-B3D0-2DB7712BF629", CodingSessionStatus::completed,
                                             "最近一轮回复已结束", "cli", millis(1'797'148'406'666))},
                                 {"transcript note"}};
    auto snapshot = ClaudeAgentStateReader::parse(listing, history, 40, listedAt, {});
    ASSERT_EQ(snapshot.sessions.size(), 2u);
    EXPECT_EQ(snapshot.diagnostics, std::vector<std::string>{"transcript note"});

    // The interactive session comes first because its transcript was active later: 451,452 against
    // 406,666 in the last six digits of the two times.
    const auto& interactive = snapshot.sessions[0];
    EXPECT_EQ(interactive.sessionID, "44ea3170-f0fa-476b-a045-0e74effbff77");
    EXPECT_EQ(interactive.title, "Transcript title") << "proj2-05 is a name made from the folder";
    EXPECT_EQ(interactive.hostProcessID, 13052);
    EXPECT_EQ(interactive.terminalProcessID, 13052);
    // The start time comes from the listing. TerminalCheckAgainstPs shows how it is later held
    // against ps to recognise a reused process id.
    EXPECT_EQ(interactive.terminalProcessStartedAt, millis(1'797'148'423'807));
    EXPECT_EQ(interactive.status, CodingSessionStatus::completed);
    // For an idle process with a finished transcript, the transcript's detail is kept and a note
    // on the process is added after it.
    EXPECT_EQ(interactive.statusDetail, "最近一轮回复已结束；Claude 进程当前空闲");
    EXPECT_EQ(interactive.source, "cli");
    EXPECT_FALSE(interactive.claudeJobID);

    const auto& background = snapshot.sessions[1];
    EXPECT_EQ(background.sessionID, "856be765-3826-4baa-b3d0-2db7712bf629");
    EXPECT_EQ(background.claudeJobID, "856be765");
    // The job's name was not made from its folder, so it takes precedence over the transcript's
    // title.
    EXPECT_EQ(background.title, "mock session");
    EXPECT_EQ(background.source, "background");
    EXPECT_EQ(background.status, CodingSessionStatus::running);
    EXPECT_EQ(background.statusDetail, "Claude 官方状态：后台任务正在工作");
    // The background job gets no process ids, which keeps it from being taken for a terminal
    // session.
    EXPECT_FALSE(background.hostProcessID);
    EXPECT_FALSE(background.terminalProcessID);
    EXPECT_EQ(background.preview, "transcript preview");
    // The session id has been turned into lower case, but the path is copied from the transcript
    // as it stands, since changing its case could point to a different file.
    EXPECT_EQ(background.rolloutPath, "/h/projects/p/856BE765-3826-4BAA-B3D0-2DB7712BF629.jsonl");
    EXPECT_EQ(background.lastActivityAt, millis(1'797'148'406'666)) << "the listing never advances the activity";
    EXPECT_EQ(background.updatedAt, millis(1'797'148'406'666));
}

TEST(ClaudeAgentStateReader, EmptyListingShowsNoTranscriptSession) {
    // The history only adds to listed sessions, so two transcripts with an empty listing show
    // nothing. Its diagnostics are passed on all the same.
    CodexSessionSnapshot history;
    for (const char* id : {uuidA, uuidB}) history.sessions.push_back(transcript(id, CodingSessionStatus::completed, "d"));
    history.diagnostics = {"d1"};
    EXPECT_EQ(parse("[]", history), (CodexSessionSnapshot{{}, {"d1"}}));
}

TEST(ClaudeAgentStateReader, InteractiveSessionFromListingAndTranscript) {
    std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    double started = nowMs - 3'600'000;
    // Takes the pid part as text so that it can be left out, zero or null. The id is in upper case
    // here and in lower case in the transcript.
    auto entry = [&](const std::string& pid) {
        return R"([{"cwd":"/work/app","kind":"interactive","startedAt":)" + ms(started) + R"(,"sessionId":")" + upper +
               R"(","status":"busy")" + pid + "}]";
    };
    CodexSessionSnapshot history{{transcript(uuidA, CodingSessionStatus::running, "近期收到用户请求")}, {}};
    // An interactive session needs a live process to be shown; the transcript's own running status
    // does not make up for an absent, zero or null pid.
    EXPECT_TRUE(parse(entry(""), history).sessions.empty());
    EXPECT_TRUE(parse(entry(R"(,"pid":0)"), history).sessions.empty());
    EXPECT_TRUE(parse(entry(R"(,"pid":null)"), history).sessions.empty());

    auto shown = parse(entry(R"(,"pid":4711)"), history).sessions;
    ASSERT_EQ(shown.size(), 1u);
    CodingSession expected = transcript(uuidA, CodingSessionStatus::running, "Claude 官方状态：正在处理");
    expected.hostProcessID = 4711;
    expected.terminalProcessID = 4711;
    expected.terminalProcessStartedAt = millis(started);
    // Comparing whole sessions also proves that the fields not set above, such as contextTokens
    // and lastPrompt, come through from the transcript untouched.
    EXPECT_EQ(shown[0], expected);

    // An editor session keeps its source and claims no terminal.
    CodexSessionSnapshot vscode{{transcript(uuidA, CodingSessionStatus::running, "x", "vscode")}, {}};
    shown = parse(entry(R"(,"pid":4711)"), vscode).sessions;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].source, "vscode");
    EXPECT_EQ(shown[0].hostProcessID, 4711);
    EXPECT_FALSE(shown[0].terminalProcessID);
}

TEST(ClaudeAgentStateReader, BackgroundJobsStaleAndVisible) {
    // The start lies 200,000,000 ms back, about 55 hours, so it cannot by itself make an
    // unfinished job look recent.
    auto job = [](const std::string& fields) {
        return R"({"id":"abc12345","cwd":"/w","kind":"background","startedAt":)" + ms(nowMs - 200'000'000) +
               R"(,"sessionId":")" + uuidA + "\"" + fields + "}";
    };
    // Folds status and detail into one string, with "hidden" for a job that was left out, so that
    // each rule below fits in one comparison.
    auto statusOf = [&](const std::string& fields) {
        auto sessions = parse("[" + job(fields) + "]").sessions;
        return sessions.empty() ? std::string("hidden")
                                : std::string(rawValue(sessions[0].status)) + " " + sessions[0].statusDetail;
    };
    // An unfinished job is dropped once it is more than 24 hours old: 25 hours hides it and 23
    // does not. A live pid keeps even the 25-hour-old one visible.
    EXPECT_EQ(statusOf(R"(,"state":"working","updatedAt":)" + ms(nowMs - 25 * 3'600'000.0)), "hidden");
    EXPECT_EQ(statusOf(R"(,"state":"working","updatedAt":)" + ms(nowMs - 23 * 3'600'000.0)),
              "running Claude 官方状态：后台任务正在工作");
    EXPECT_EQ(statusOf(R"(,"state":"working","pid":9,"updatedAt":)" + ms(nowMs - 25 * 3'600'000.0)),
              "running Claude 官方状态：后台任务正在工作");
    EXPECT_EQ(statusOf(R"(,"state":"blocked","updatedAt":)" + ms(nowMs - 86'400'000.0)),
              "waiting Claude 官方状态：需要用户处理")
        << "exactly 24 hours is not stale";
    // Finished jobs are exempt from the age limit. There is no updatedAt here, so the time known
    // is the start about 55 hours ago, and the job is still shown.
    EXPECT_EQ(statusOf(R"(,"state":"done")"), "completed Claude 官方状态：最近一轮已完成");
    // The state decides, not the process: a job that is done stays completed while its process
    // lives on.
    EXPECT_EQ(statusOf(R"(,"state":"done","pid":77)"), "completed Claude 官方状态：最近一轮已完成");
    EXPECT_EQ(statusOf(R"(,"state":"failed")"), "failed Claude 官方状态：任务失败");
    EXPECT_EQ(statusOf(R"(,"state":"stopped")"), "interrupted Claude 官方状态：任务已停止");
    // The state says working, but a status of waiting is more exact and wins, along with its
    // reason.
    EXPECT_EQ(statusOf(R"(,"state":"working","status":"waiting","waitingFor":"permission prompt","pid":3)"),
              "waiting Claude 官方状态：等待权限确认");
    // A background job without a recognised state is left out, even if its status says busy.
    EXPECT_EQ(statusOf(R"(,"state":"idle","status":"busy")"), "hidden");
    EXPECT_EQ(statusOf(R"(,"status":"busy")"), "hidden");

    // A transcript with recent activity is the baseline, so the same job is not stale.
    CodexSessionSnapshot history{{transcript(uuidA, CodingSessionStatus::completed, "d")}, {}};
    // The listing alone would put the job at 25 hours, but the transcript was active a minute ago,
    // and the later time counts.
    auto sessions =
        parse("[" + job(R"(,"state":"working","updatedAt":)" + ms(nowMs - 25 * 3'600'000.0)) + "]", history).sessions;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, CodingSessionStatus::running);
}

TEST(ClaudeAgentStateReader, WaitingDetailsAndIdleRule) {
    // Runs one interactive entry with process 50; the shells argument plays the part of the ids
    // collected from the state files.
    auto one = [](const std::string& fields, std::optional<CodexSessionSnapshot> history = std::nullopt,
                  std::set<long long> shells = {}) {
        auto sessions = parse(R"([{"cwd":"/w","kind":"interactive","pid":50,"startedAt":)" + ms(nowMs - 1000) +
                                  R"(,"sessionId":")" + uuidA + "\"" + fields + "}]",
                              history, shells)
                            .sessions;
        return sessions.empty() ? std::string("hidden")
                                : std::string(rawValue(sessions[0].status)) + " " + sessions[0].statusDetail;
    };
    struct Case {
        const char* waitingFor;
        // The last case is a reason the reader does not know; it still counts as waiting, with a
        // general text.
        const char* detail;
    } cases[] = {{"permission prompt", "等待权限确认"},
                 {"input needed", "等待回答"},
                 {"sandbox request", "等待沙箱请求确认"},
                 {"worker request", "等待工作进程请求"},
                 {"something new", "需要用户处理"}};
    for (const auto& c : cases)
        EXPECT_EQ(one(std::string(R"(,"status":"waiting","waitingFor":")") + c.waitingFor + "\""),
                  std::string("waiting Claude 官方状态：") + c.detail);
    // An open dialog is the exception among the waiting reasons: it counts as idle and asks
    // nothing of the user.
    EXPECT_EQ(one(R"(,"status":"waiting","waitingFor":"dialog open")"), "idle Claude 进程当前空闲，未确认任务完成");
    EXPECT_EQ(one(R"(,"status":"idle")"), "idle Claude 进程当前空闲，未确认任务完成");
    // An absent status and one in the wrong case both give unknown, so the values are compared
    // exactly.
    EXPECT_EQ(one(""), "unknown Claude 状态枚举未知，无法确认当前状态");
    EXPECT_EQ(one(R"(,"status":"Busy")"), "unknown Claude 状态枚举未知，无法确认当前状态");

    CodexSessionSnapshot done{{transcript(uuidA, CodingSessionStatus::completed, "D")}, {}};
    // Process 50 is known to run a shell command, so its busy status does not undo the finished
    // transcript. With 51 in the set, another process, busy means that the session is working.
    EXPECT_EQ(one(R"(,"status":"busy")", done, {50}), "completed D；本轮已结束，后台命令仍在运行");
    EXPECT_EQ(one(R"(,"status":"busy")", done, {51}), "running Claude 官方状态：正在处理");
    // A status of "shell" in the listing has the same effect without help from the state files.
    EXPECT_EQ(one(R"(,"status":"shell")", done), "completed D；本轮已结束，后台命令仍在运行");
    CodexSessionSnapshot apiError{
        {transcript(uuidA, CodingSessionStatus::unknown, "最近记录了 API 错误，无法确认任务最终结果")}, {}};
    // An error in the transcript turns the idle detail into one that leaves the result open, so
    // the session does not pass for finished.
    EXPECT_EQ(one(R"(,"status":"idle")", apiError), "idle Claude 进程当前空闲；最近记录了 API 错误，结果待确认");

    // Two entries of one conversation: the suffix is not added twice.
    auto sessions = parse(std::string(R"([{"cwd":"/w","kind":"interactive","pid":50,"startedAt":1,"updatedAt":)") +
                              ms(nowMs - 5000) + R"(,"sessionId":")" + uuidA + R"(","status":"idle"},)" +
                              R"({"cwd":"/w","kind":"interactive","pid":50,"startedAt":1,"updatedAt":)" + ms(nowMs - 4000) +
                              R"(,"sessionId":")" + uuidA + R"(","status":"idle"}])",
                          done)
                        .sessions;
    ASSERT_EQ(sessions.size(), 1u);
    // The second entry, updated one second later, builds on the result of the first, whose detail
    // already ends with the suffix.
    EXPECT_EQ(sessions[0].statusDetail, "D；Claude 进程当前空闲");
}

TEST(ClaudeAgentStateReader, LaterEntryOfAConversationDecides) {
    double t = nowMs - 10'000;
    // The interactive entry stands first in the text but is one millisecond newer, so the outcome
    // shows that the update time decides, not the position in the array.
    std::string listing = std::string("[") + R"({"cwd":"/i","kind":"interactive","pid":60,"startedAt":1,"updatedAt":)" +
                          ms(t + 1) + R"(,"sessionId":")" + uuidA + R"(","status":"idle","name":"Interactive name"},)" +
                          R"({"id":"abc12345","cwd":"/b","kind":"background","startedAt":1,"updatedAt":)" + ms(t) +
                          R"(,"sessionId":")" + uuidA + R"(","state":"working","name":"Background name"}])";
    auto sessions = parse(listing).sessions;
    ASSERT_EQ(sessions.size(), 1u);
    // Title, folder and process come from the newer entry, and the job id of the older one is not
    // carried over. The source is, which is why the session claims no terminal in spite of its
    // pid.
    EXPECT_EQ(sessions[0].title, "Interactive name");
    EXPECT_EQ(sessions[0].cwd, "/i");
    EXPECT_EQ(sessions[0].hostProcessID, 60);
    EXPECT_FALSE(sessions[0].claudeJobID);
    EXPECT_EQ(sessions[0].source, "background") << "the background entry became its prior session";
    EXPECT_FALSE(sessions[0].terminalProcessID);
}

TEST(ClaudeAgentStateReader, NamesTimesOrderAndLimit) {
    // A generated name is the last part of the folder, a dash and up to 8 hexadecimal digits in
    // either case. A slash at the end of the folder makes no difference.
    EXPECT_TRUE(ClaudeAgentStateReader::isGeneratedName("myproj-3fa9c2", "/Users/u/myproj"));
    EXPECT_TRUE(ClaudeAgentStateReader::isGeneratedName("myproj-3FA9C2D1", "/Users/u/myproj/"));
    // In turn these have nine digits, no digits, a g, a folder name in another case and no dash.
    for (const char* name : {"myproj-3fa9c2d1e", "myproj-", "myproj-3fg", "Myproj-3fa9c2", "myproj3fa9c2"})
        EXPECT_FALSE(ClaudeAgentStateReader::isGeneratedName(name, "/Users/u/myproj")) << name;
    // The root folder has no last part, so a name cannot have been made from it.
    EXPECT_FALSE(ClaudeAgentStateReader::isGeneratedName("-3f", "/"));

    std::string longName;
    // The double backslash leaves a JSON escape in the text, so the parsed name holds real line
    // breaks. Thirty rounds give well over the 120 characters allowed.
    for (int i = 0; i < 30; ++i) longName += "word\\n part ";
    auto sessions = parse(R"([{"cwd":"/w","kind":"interactive","pid":5,"startedAt":0,"sessionId":")" + std::string(uuidA) +
                          R"(","status":"idle","name":")" + longName + R"("}])")
                        .sessions;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(text::characterCount(sessions[0].title), 120u);
    EXPECT_EQ(sessions[0].title.find('\n'), std::string::npos);
    EXPECT_FALSE(sessions[0].terminalProcessStartedAt) << "a start time of 0 is missing";

    // Start times in the future or negative are missing too; such sessions sort last,
    // equal times by id.
    std::string listing = "[";
    const char* ids[] = {"ffffffff-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000001",
                         "00000000-0000-4000-8000-000000000000", "88888888-0000-4000-8000-000000000000"};
    // The first two are equal; the other two are two minutes in the future and negative, so both
    // count as absent.
    double starts[] = {nowMs - 1000, nowMs - 1000, nowMs + 120'000, -5};
    for (int i = 0; i < 4; ++i)
        listing += std::string(i ? "," : "") + R"({"cwd":"/w","kind":"interactive","pid":5,"status":"idle","startedAt":)" +
                   ms(starts[i]) + R"(,"sessionId":")" + ids[i] + "\"}";
    listing += "]";
    std::vector<std::string> order;
    for (const auto& s : parse(listing).sessions) order.push_back(s.sessionID);
    // The equal pair is ordered by id, which puts ids[1] before ids[0]. The two without a usable
    // time follow, again by id.
    EXPECT_EQ(order, (std::vector<std::string>{ids[1], ids[0], ids[2], ids[3]}));
    EXPECT_EQ(parse(listing, std::nullopt, {}, 2).sessions.size(), 2u);
    // A limit of zero is allowed and gives no sessions, not an error.
    EXPECT_TRUE(parse(listing, std::nullopt, {}, 0).sessions.empty());

    std::string many = "[";
    for (int i = 0; i < 120; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", i);
        many += std::string(i ? "," : "") + R"({"cwd":"/w","kind":"interactive","pid":5,"startedAt":1,"sessionId":")" + id +
                "\"}";
    }
    many += "]";
    // However high the limit, 100 sessions is the most that is returned: 120 are listed and 500
    // asked for.
    EXPECT_EQ(parse(many, std::nullopt, {}, 500).sessions.size(), 100u);
}

TEST(ClaudeAgentStateReader, MalformedAndUnsupportedEntries) {
    auto kind = [](const std::string& listing) { return errorKindOf([&] { parse(listing); }); };
    // A required field that is absent, null or of the wrong type makes the whole listing
    // malformed, not just its entry, because the format can then no longer be relied on.
    EXPECT_EQ(kind(R"([{"cwd":"/w","kind":"interactive"}])"), Error::Kind::malformed);
    EXPECT_EQ(kind(R"([{"cwd":"/w","kind":"interactive","startedAt":"1"}])"), Error::Kind::malformed);
    EXPECT_EQ(kind(R"([{"cwd":"/w","kind":"interactive","startedAt":1,"pid":"5"}])"), Error::Kind::malformed);
    EXPECT_EQ(kind(R"([{"cwd":null,"kind":"interactive","startedAt":1}])"), Error::Kind::malformed);
    EXPECT_EQ(kind(R"({"sessions":[]})"), Error::Kind::malformed);
    EXPECT_EQ(kind("[1]"), Error::Kind::malformed);
    EXPECT_EQ(kind("not json"), Error::Kind::malformed);
    // The text is valid JSON, an empty array padded to 2,097,154 bytes, so its size alone is the
    // cause. The size check has its own kind and is not reported as malformed.
    EXPECT_EQ(kind("[" + std::string(2'097'152, ' ') + "]"), Error::Kind::outputTooLarge);

    // In contrast to the malformed cases, these entries have the right shape but an unknown kind,
    // an id that is no UUID or no id at all. They are left out and the rest is kept; a null pid is
    // accepted, and the unknown field "extra" is ignored.
    auto snapshot =
        parse(std::string(R"([{"cwd":"/w","kind":"remote","startedAt":1,"pid":5,"sessionId":")") + uuidA +
              R"("},{"cwd":"/w","kind":"interactive","startedAt":1,"pid":5,"sessionId":"not-a-uuid"},)" +
              R"({"cwd":"/w","kind":"interactive","startedAt":1,"pid":null,"sessionId":null},)" +
              R"({"cwd":"/w","kind":"interactive","startedAt":1,"pid":5,"sessionId":")" + uuidB + R"(","extra":[1]}])");
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].sessionID, uuidB);
    // The entries left out give a single note between them.
    EXPECT_EQ(snapshot.diagnostics, std::vector<std::string>{"部分 Claude Code 条目没有受支持的会话 UUID 或类型，未显示。"});
}

TEST(ClaudeAgentStateReader, TerminalCheckAgainstPs) {
    Date started = listingNow - std::chrono::hours(1);
    // The start time is optional so that the last session can claim a terminal without one.
    auto session = [&](const char* id, int pid, std::optional<Date> start) {
        CodingSession s = transcript(id, CodingSessionStatus::idle, "d");
        s.terminalProcessID = pid;
        s.terminalProcessStartedAt = start;
        return s;
    };
    std::vector<CodingSession> sessions{
        session(uuidA, 4711, started),
        session(uuidB, 4712, started),
        session("11111111-1111-4111-8111-111111111111", 4713, started),
        session("22222222-2222-4222-8222-222222222222", 4714, started),
        session("33333333-3333-4333-8333-333333333333", 4715, std::nullopt),
    };
    // The start given by ps may be up to 120 s off: 4711 at exactly 120 s passes and 4714 at 121 s
    // does not. Process 4715 has a good line, but its session holds no start time to compare, and
    // the line "garbage" is ignored.
    std::string ps = " 4711 pts/3    " + lstart(started + std::chrono::seconds(120)) + "\n" + " 4712 pts/4    " +
                     lstart(started - std::chrono::seconds(300)) + "\n" +  // a reused id
                     " 4713 ?        " + lstart(started) + "\n" +          // no terminal
                     " 4714 pts/5    " + lstart(started + std::chrono::seconds(121)) + "\n" + " 4715 pts/6    " +
                     lstart(started) + "\n" + "garbage\n";
    // The result holds identifiers with the provider in front, not bare session ids, so a caller
    // has to look them up in that form.
    EXPECT_EQ(ClaudeAgentStateReader::terminalIDs(sessions, ps), (std::set<std::string>{std::string("claude:") + uuidA}));
}

// MARK: - The whole read with a fake tool

namespace {

// The script writes its log with a single >, so the file describes the last call alone, unlike the
// growing log of FakeClaude. dir comes first because home and log are built from it.
struct FakeTool {
    TempDir dir;
    fs::path home = dir / "custom-claude";
    fs::path log = dir / "calls";
    fs::path tool;

    // The folder, two environment variables and the arguments are logged before the given
    // behaviour runs, so they are there even if the behaviour fails.
    explicit FakeTool(const std::string& behaviour) {
        fs::create_directories(home / "sessions");
        tool = script(dir, "claude",
                      "{ pwd; printf 'CLAUDE_CONFIG_DIR=%s\\nPATH=%s\\n' \"$CLAUDE_CONFIG_DIR\" \"$PATH\"; "
                      "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } > '" +
                          log.string() + "'\n" + behaviour);
    }
    ClaudeAgentStateReader reader() const { return ClaudeAgentStateReader(home, tool); }
};

// Takes the home folder from the user database and not from HOME, so the expectation holds even
// where HOME has been changed for the test run.
std::string passwdHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_dir : "/";
}

}  // namespace

TEST(ClaudeAgentStateReader, ReadRunsTheListingWithItsEnvironment) {
    // The job started at millisecond 1, decades ago, and is still listed because its state is
    // done.
    FakeTool fake(std::string("printf '%s' '[{\"id\":\"abc12345\",\"cwd\":\"/w\",\"kind\":\"background\",\"startedAt\":1,"
                              "\"sessionId\":\"") +
                  uuidA + "\",\"state\":\"done\"}]'\n");
    auto snapshot = fake.reader().readSnapshot(std::nullopt, 40, listingNow);
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].claudeJobID, "abc12345");

    std::string calls = testsupport::readText(fake.log);
    // The tool runs in the user's home folder, with CLAUDE_CONFIG_DIR set to the custom home. Its
    // own folder heads PATH, so programs installed beside it are found first.
    std::string expectedStart =
        passwdHome() + "\nCLAUDE_CONFIG_DIR=" + fake.home.string() + "\nPATH=" + fake.dir.path().string() + ":";
    EXPECT_EQ(calls.substr(0, expectedStart.size()), expectedStart);
    // The line breaks on both sides make this a match of the complete argument list, so an
    // additional argument would fail it.
    EXPECT_NE(calls.find("\n[agents][--json][--all]\n"), std::string::npos) << calls;

    EXPECT_TRUE(fake.reader().readSnapshot(std::nullopt, 0, listingNow).sessions.empty());
}

TEST(ClaudeAgentStateReader, ReadFailures) {
    {
        FakeTool fake("echo 'unknown command' >&2\nexit 2\n");
        // The exit status is part of the error, so the whole error is compared here and not just
        // its kind.
        try {
            fake.reader().readSnapshot(std::nullopt, 40, listingNow);
            ADD_FAILURE();
        } catch (const Error& error) {
            EXPECT_EQ(error, Error::commandFailed(2));
        }
    }
    {
        // One byte more than 2 MiB is enough to exceed the limit. The bytes are not JSON either,
        // so the size has to be checked before parsing for this kind to come out.
        FakeTool fake("head -c 2097153 /dev/zero\n");
        EXPECT_EQ(errorKindOf([&] { fake.reader().readSnapshot(std::nullopt, 40, listingNow); }),
                  Error::Kind::outputTooLarge);
    }
    {
        // The tool succeeds and prints valid JSON, but an object is not a list of sessions.
        FakeTool fake("printf '{}'\n");
        EXPECT_EQ(errorKindOf([&] { fake.reader().readSnapshot(std::nullopt, 40, listingNow); }), Error::Kind::malformed);
    }
    {
        // With exec, the process to be stopped is the sleep itself and not a shell waiting for it.
        // The default limit is 5 s, and the bound of 9 s below leaves room for a slow machine.
        FakeTool fake("exec sleep 10\n");
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(errorKindOf([&] { fake.reader().readSnapshot(std::nullopt, 40, listingNow); }), Error::Kind::timedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));  // stopped before its 10 s
        // A limit set for a slow machine is the one the text names.
        auto reader = fake.reader();
        // The limit belongs to one reader, so a changed value does not affect those made by later
        // calls of fake.reader().
        reader.listingTimeout = 1.5;
        try {
            reader.readSnapshot(std::nullopt, 40, listingNow);
            ADD_FAILURE();
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Claude Code 状态查询超过 1.5 秒，已停止本次查询。");
        }
    }
    TempDir dir;
    // The explicit path leads to no tool, so the read ends before a process is started.
    EXPECT_EQ(
        errorKindOf([&] { ClaudeAgentStateReader(dir.path(), dir / "missing").readSnapshot(std::nullopt, 40, listingNow); }),
        Error::Kind::unavailable);
}

TEST(ClaudeAgentStateReader, ClaimedTerminalsThatPsCannotConfirmAreDropped) {
    // ps shows this test process, but not started when the listing says (nor, under
    // CI, on a terminal); an editor session that claims no terminal needs no check.
    double started = nowMs - 60'000;
    // Both entries name this test process, so they differ only in their transcript: the session
    // uuidB comes from an editor, while uuidA has no history and claims a terminal.
    std::string listing = std::string("[") + R"({"cwd":"/w","kind":"interactive","startedAt":)" + ms(started) +
                          R"(,"sessionId":")" + uuidA + R"(","status":"idle","pid":)" + std::to_string(::getpid()) +
                          R"(},{"cwd":"/w","kind":"interactive","startedAt":)" + ms(started) + R"(,"sessionId":")" + uuidB +
                          R"(","status":"idle","pid":)" + std::to_string(::getpid()) + "}]";
    // The quoted EOF stops the shell from expanding anything in the listing, so the JSON is
    // printed exactly as built.
    FakeTool fake("cat <<'EOF'\n" + listing + "\nEOF\n");
    CodexSessionSnapshot history{{transcript(uuidB, CodingSessionStatus::completed, "d", "vscode")}, {}};
    auto snapshot = fake.reader().readSnapshot(history, 40, listingNow);
    // The claim that ps does not confirm removes the whole session, not just its terminal fields.
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    EXPECT_EQ(snapshot.sessions[0].sessionID, uuidB);
}

TEST(ClaudeAgentStateReader, RealClaudeListsWithoutSessions) {
    ZADADIZU_REQUIRE_AGENT(real, "claude");
    testsupport::ScopedEnv telemetry("DISABLE_TELEMETRY", "1");
    testsupport::ScopedEnv traffic("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    TempDir dir;
    fs::create_directories(dir / "home");
    // An empty custom home: the real tool prints an empty array, read as no sessions.
    ClaudeAgentStateReader reader(dir / "home", real);
    reader.listingTimeout = 60;  // the tool starts slowly while the whole suite runs
    // No history is passed in, so an empty result rests on the real tool's listing alone.
    auto snapshot = reader.readSnapshot(std::nullopt, 40, listingNow);
    EXPECT_TRUE(snapshot.sessions.empty());
}
