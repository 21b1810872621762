// The labels and predicates shown for a session.
#include "Platform/Desktop/DesktopApplications.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;
using namespace veviva::SessionLabels;

namespace {

const std::string uuidID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Builds a completed session at the harness's base time, then sets the fields the labels read. The
// defaults are an absolute folder and a well-formed UUID, so a row names just what it varies. As
// the arguments are positional, a row that changes the folder must first pass nullopt for the pid
// and the job.
CodingSession make(CodingProvider provider, const std::string& source, std::optional<int> pid = std::nullopt,
                   std::optional<std::string> job = std::nullopt, const std::string& cwd = "/work/project",
                   const std::string& id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d") {
    auto s = session(provider, id, CodingSessionStatus::completed, base(), cwd);
    s.source = source;
    s.terminalProcessID = pid;
    s.claudeJobID = std::move(job);
    return s;
}

// Two fixed lookups that ignore the pid: this one answers for any process, the next for none.
// Passing this one to a session without a pid therefore shows that the label didn't take the
// host's name.
const HostAppName iTerm = [](int) -> std::optional<std::string> { return std::string("iTerm2"); };
const HostAppName none = [](int) -> std::optional<std::string> { return std::nullopt; };

}  // namespace

TEST(SessionLabels, OpenLabelAndDirectReturn) {
    using P = CodingProvider;
    struct Case {
        CodingSession session;
        std::string open;
        bool direct;
    };
    // The label and the direct flag are checked separately because they can disagree: a VS Code
    // session of Claude Code in "~/x" keeps its label but can't be opened directly, and so does a
    // background job whose id is "bad job!". A terminal pid outranks the other routes: the
    // background job with pid 42 returns to its terminal, while the same job without a pid is
    // attached to. Relative folders, and a folder with a line break in the Codex resume case, rule
    // out the direct route.
    const std::vector<Case> cases{
        {make(P::claude, "background", 42, "abcdef01"), "返回原终端", true},
        {make(P::gemini, "cli"), "查看定位提示", false},
        {make(P::cursor, "cursor"), "在 Cursor 中打开项目", true},
        {make(P::cursor, "cursor", std::nullopt, std::nullopt, "relative"), "查看定位提示", false},
        {make(P::claude, "background", std::nullopt, "abcdef01"), "在终端中连接", true},
        {make(P::claude, "background", std::nullopt, "bad job!"), "在终端中连接", false},
        {make(P::claude, "vscode"), "在 VS Code 中打开", true},
        {make(P::claude, "vscode", std::nullopt, std::nullopt, "~/x"), "在 VS Code 中打开", false},
        {make(P::claude, "cli"), "查看定位提示", false},
        {make(P::codex, "desktop"), "打开任务", true},
        {make(P::codex, "desktop", std::nullopt, std::nullopt, "/work/project", "not-a-uuid"), "打开任务", false},
        {make(P::codex, "veviva"), "打开任务", true},
        {make(P::codex, "editor"), "在 VS Code 中打开", true},
        // Only a terminal session of Codex has a resume command.
        {make(P::codex, "vscode"), "打开 Codex", false},
        {make(P::codex, "app-server"), "打开 Codex", false},
        {make(P::codex, "app"), "打开 Codex", false},
        {make(P::codex, "cli"), "在终端中恢复", true},
        {make(P::codex, "cli", std::nullopt, std::nullopt, "/work/pro\nject"), "查看定位提示", false},
        {make(P::codex, "cli", 7), "返回原终端", true},
    };
    for (const auto& c : cases) {
        // Names the failing row. The pid and the job id are not in the trace, so the three
        // background rows of Claude Code share one text and are told apart by the expected label.
        SCOPED_TRACE(std::string(rawValue(c.session.provider)) + "/" + c.session.source + "/" + c.session.cwd);
        EXPECT_EQ(openLabel(c.session), c.open);
        EXPECT_EQ(canReturnDirectly(c.session), c.direct);
    }
}

TEST(SessionLabels, SourceLocationNoteAndClient) {
    using P = CodingProvider;
    struct Case {
        CodingSession session;
        std::string source;
        std::string location;
        std::optional<std::string> note;
    };
    // The first rows have no pid, so location and note come from the source alone, though the
    // lookup would answer. The last two rows carry pid 9: the location becomes the host's name and
    // the source label stays as it was. The note follows the host for the unconfirmed Codex
    // source, but stays "后台" for the background job. An empty Codex source counts as the CLI.
    const std::vector<Case> cases{
        {make(P::gemini, "x"), "Gemini CLI", "本地", std::nullopt},
        {make(P::cursor, "x"), "Cursor", "Cursor", std::nullopt},
        {make(P::claude, "background"), "Claude Code · 后台", "后台", "后台"},
        {make(P::claude, "vscode"), "Claude Code · VS Code", "VS Code", std::nullopt},
        {make(P::claude, "cli"), "Claude Code", "本地", std::nullopt},
        {make(P::codex, "desktop"), "Codex App", "Codex App", std::nullopt},
        {make(P::codex, "veviva"), "Codex · Zadadizu", "Zadadizu", std::nullopt},
        {make(P::codex, "editor"), "Codex · VS Code", "VS Code", std::nullopt},
        {make(P::codex, "vscode"), "Codex · 来源未确认", "来源未确认", "来源未确认"},
        {make(P::codex, "app"), "Codex · 来源未确认", "来源未确认", "来源未确认"},
        {make(P::codex, "app-server"), "Codex · App Server", "App Server", std::nullopt},
        {make(P::codex, ""), "Codex CLI", "CLI", std::nullopt},
        {make(P::codex, "app", 9), "Codex · 来源未确认", "iTerm2", "iTerm2"},
        {make(P::claude, "background", 9), "Claude Code · 后台", "iTerm2", "后台"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.session.provider)) + "/" + c.session.source);
        EXPECT_EQ(sourceLabel(c.session), c.source);
        EXPECT_EQ(locationLabel(c.session, iTerm), c.location);
        EXPECT_EQ(locationNote(c.session, iTerm), c.note);
    }
    // A pid whose host can't be named still gives a generic terminal label, not an empty one.
    EXPECT_EQ(locationLabel(make(P::codex, "cli", 9), none), "终端");
    EXPECT_EQ(originalClientLabel(make(P::codex, "cli", 9), iTerm), "iTerm2");
    EXPECT_EQ(originalClientLabel(make(P::codex, "cli", 9), none), "终端");
    // Without a pid the lookup's answer is not used, and the label falls back to the client's own
    // name.
    EXPECT_EQ(originalClientLabel(make(P::gemini, "cli"), iTerm), "Gemini CLI");
}

TEST(SessionLabels, FallbackResultProjectAndDetail) {
    // The background job gets the attach command even with a pid set. Other Claude Code sessions
    // get the resume command, and the Codex and Cursor sessions only the session id.
    EXPECT_EQ(fallbackActionLabel(make(CodingProvider::claude, "background", 3, "abcdef01")), "复制连接命令");
    EXPECT_EQ(fallbackActionLabel(make(CodingProvider::claude, "cli")), "复制恢复命令");
    EXPECT_EQ(fallbackActionLabel(make(CodingProvider::codex, "cli")), "复制会话 ID");
    EXPECT_EQ(fallbackActionLabel(make(CodingProvider::cursor, "cli")), "复制会话 ID");

    // One session is changed step by step from here, so the order of the checks matters: each step
    // keeps what the earlier ones set.
    auto s = make(CodingProvider::codex, "cli");
    // An empty preview counts as no preview, so being completed is not enough for a result.
    s.preview = "";
    EXPECT_FALSE(hasResult(s));
    s.status = CodingSessionStatus::interrupted;
    s.preview = "stopped";
    EXPECT_TRUE(hasResult(s));
    s.preview = "";
    // With the preview empty again, the rollout path alone makes a result.
    s.rolloutPath = "/r.jsonl";
    EXPECT_TRUE(hasResult(s));
    // The rollout path is still set here, so it is the running status that withholds the result.
    s.status = CodingSessionStatus::running;
    EXPECT_FALSE(hasResult(s));

    struct Folder {
        std::string cwd;
        bool projectless;
        std::optional<std::string> url;
        std::string name;
    };
    // Both spellings of the folder, with and without the last slash, give one URL ending in a
    // slash. A projectless session keeps that URL and changes only its name. A folder that is
    // empty, relative, starts with "~" or holds a line break gives no URL and the unspecified
    // name.
    const std::vector<Folder> folders{
        {"/work/project", false, "/work/project/", "project"},
        {"/work/project/", false, "/work/project/", "project"},
        {"/work/project", true, "/work/project/", "临时会话"},
        {"~/project", false, std::nullopt, "未指定项目"},
        {"project", false, std::nullopt, "未指定项目"},
        {"/work/pro\nject", false, std::nullopt, "未指定项目"},
        {"", false, std::nullopt, "未指定项目"},
    };
    for (const auto& f : folders) {
        auto folderSession = make(CodingProvider::claude, "cli", std::nullopt, std::nullopt, f.cwd);
        folderSession.isProjectless = f.projectless;
        auto url = projectDirectoryURL(folderSession);
        // Comparing optionals keeps a missing URL distinct from an empty one.
        EXPECT_EQ(url ? std::optional<std::string>(url->string()) : std::nullopt, f.url) << f.cwd;
        EXPECT_EQ(projectName(folderSession), f.name) << f.cwd;
    }

    auto detail = make(CodingProvider::claude, "cli");
    detail.status = CodingSessionStatus::failed;
    EXPECT_EQ(secondaryStatusDetail(detail), std::nullopt);
    detail.statusDetail = "exit 2";
    for (auto status : {CodingSessionStatus::failed, CodingSessionStatus::interrupted, CodingSessionStatus::idle,
                        CodingSessionStatus::unknown}) {
        detail.status = status;
        EXPECT_EQ(secondaryStatusDetail(detail), std::optional<std::string>("exit 2"));
    }
    // The detail text is still "exit 2" here, so the status alone hides it.
    for (auto status : {CodingSessionStatus::running, CodingSessionStatus::waiting, CodingSessionStatus::completed}) {
        detail.status = status;
        EXPECT_EQ(secondaryStatusDetail(detail), std::nullopt);
    }
}

TEST(SessionLabels, AgeLabel) {
    struct Case {
        double seconds;
        std::string label;
    };
    // Ages are cut down to whole units, never rounded up: 3599 seconds is 59 full minutes, and
    // nine days and five seconds is "9d". Each larger unit begins exactly at its boundary, at 60,
    // 3600 and 86400. A negative age, where the start lies after now, is held at "0m".
    for (const auto& c : std::vector<Case>{{59, "0m"},
                                           {-30, "0m"},
                                           {60, "1m"},
                                           {3599, "59m"},
                                           {3600, "1h"},
                                           {86399, "23h"},
                                           {86400, "1d"},
                                           {86400 * 9 + 5, "9d"},
                                           {119.9, "1m"}}) {
        const Date now = base();
        // The cast brings a fractional count such as 119.9 to the clock's own duration, so that
        // the result is still a Date.
        const Date since = now - std::chrono::duration_cast<Date::duration>(Seconds(c.seconds));
        EXPECT_EQ(ageLabel(since, now), c.label) << c.seconds;
    }
}

// The chain runs 30, 20, 10, and only 10 is a running application. The lookup from 30 must climb
// past 20, which has none, and gives the localized name rather than the bundle identifier. From 10
// it starts at parent 1 and finds nothing.
TEST(SessionLabels, TheHostLookupNamesTheApplicationAboveTheProcess) {
    auto processes = std::make_shared<SimulatedProcessTable>();
    processes->add({.info = {.pid = 30, .parentPID = 20}});
    processes->add({.info = {.pid = 20, .parentPID = 10}});
    processes->add({.info = {.pid = 10, .parentPID = 1}});
    auto applications = std::make_shared<SimulatedDesktopApplications>();
    applications->setRunning({DesktopApplication{
        .pid = 10, .bundleIdentifier = "org.example.term", .localizedName = "Example Terminal", .bundlePath = "/opt/term"}});
    auto host = hostAppName(processes, applications);
    EXPECT_EQ(host(30), std::optional<std::string>("Example Terminal"));
    EXPECT_EQ(host(10), std::nullopt);  // never the process itself
}
