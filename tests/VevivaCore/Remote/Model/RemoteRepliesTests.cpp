// What a session said and made, for the phone: replies and produced files from the recorded
// Claude Code and Codex transcripts and from cut ones, the files that may leave the computer,
// and real git in temporary repositories, including one whose configuration would run a
// command and a stand-in git that never answers.
#include "VevivaCore/Remote/Model/RemoteReplies.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace phonereplies {

// Paths relative to the fixtures root; moved() joins them to ZADADIZU_FIXTURES.
const char* const claudeRecording = "claude/artifacts/db213c6d-155e-4b90-92c8-69ae26329053.jsonl";
const char* const codexRecording = "codex/artifacts/rollout-2026-12-13T11-26-37-01a26f27-9f44-7931-893c-8ef07582bcca.jsonl";

// Copies a recording to `to` with the folder it was recorded in replaced by this test's project,
// so the absolute paths inside name files the test can create. The replacement goes in as raw
// text, so the project path must need no JSON escaping.
fs::path moved(const char* fixture, const std::string& recordedFolder, const fs::path& project, const fs::path& to) {
    std::string text = testsupport::readText(fs::path(ZADADIZU_FIXTURES) / fixture);
    // The search resumes one character into the text just put in, so a project path must not
    // contain the recorded folder further along, or the loop would keep matching its own output.
    for (auto at = text.find(recordedFolder); at != std::string::npos; at = text.find(recordedFolder, at + 1))
        text.replace(at, recordedFolder.size(), project.string());
    testsupport::writeText(to, text);
    return to;
}

// The provider is set to Claude here; a test with a Codex transcript must replace it before the
// first read.
CodingSession withTranscript(const fs::path& transcript, const fs::path& cwd) {
    return CodingSession{
        .sessionID = "s", .provider = CodingProvider::claude, .cwd = cwd.string(), .rolloutPath = transcript.string()};
}

// Names relative to the root keep the expected lists free of the temporary folder's random path;
// the order of the urls is kept.
std::vector<std::string> named(const std::vector<ArtifactURL>& urls, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& url : urls) out.push_back(RemoteReplies::relative(url, root.string()));
    return out;
}

// Git with a private home, so the user's own configuration never takes part.
struct Repo {
    // Declared first because home and work are initialised from it, in declaration order.
    TempDir dir;
    fs::path home = dir / "home";
    fs::path work = dir / "work";
    RemoteReplies::GitRun run;

    Repo() {
        fs::create_directories(home);
        fs::create_directories(work);
        run.environment = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home.string()}};
    }
    // Runs the real git for setting up, apart from the code under test. It returns void because
    // ASSERT_EQ needs that; a failure leaves this function, while the calling test goes on.
    void git(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {testsupport::toolOnPath("git"), "-C", work.string()});
        testsupport::ProcessOptions options;
        // The system-wide configuration is switched off as well, since a private HOME hides just
        // the user's own.
        options.environment = {{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"}};
        auto result = testsupport::runProcess(arguments, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    // The repository is made on the first call, so further calls add commits to the same one. The
    // identity is given on the command line because the private home holds none and git would
    // refuse to commit.
    void committed(const std::string& name, const std::string& text) {
        if (!fs::exists(work / ".git")) git({"init", "-q"});
        testsupport::writeText(work / name, text);
        git({"add", name});
        git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-qm", "c"});
    }
    RemoteReplies::Changes changes() const { return RemoteReplies::changes(work.string(), run); }
};

using GitKind = RemoteReplies::Changes::Kind;

}  // namespace phonereplies

using namespace phonereplies;

// The files are written before the transcripts are read, because listing() leaves out files that
// are missing from the disk.
TEST(RemoteReplies, RecordedTranscriptsGiveTheReplyAndTheFilesNewestFirst) {
    TempDir folder;
    const fs::path project = folder / "proj";
    testsupport::writeText(project / "report.md", "# Report\n");
    testsupport::writeText(project / "chart.png", "png");
    testsupport::writeText(project / "analysis.ipynb", "{}");
    const auto claude = withTranscript(moved(claudeRecording, "/tmp/rec-claude/proj", project, folder / "c.jsonl"), project);
    EXPECT_EQ(RemoteReplies::reply(claude),
              "Wrote the report to " + (project / "report.md").string() +
                  " and a chart (chart.png, see [the notebook](analysis.ipynb)). Docs: "
                  "https://example.com/docs/guides/install/step-two.html (preview at http://localhost:8080/).");
    const auto turns = RemoteReplies::producedTurns(claude);
    ASSERT_EQ(turns.size(), 2u);
    const auto newest = RemoteReplies::newestFirst(turns);
    // The notebook exists and the reply links to it, yet it is not among the produced files
    // expected here.
    EXPECT_EQ(named(newest, project), (std::vector<std::string>{"https://example.com/docs/guides/install/step-two.html",
                                                                "chart.png", "report.md", "http://localhost:8080/"}));
    // Each link is a percent-encoded command: "zv:%2Fget%20b%20chart.png" reads "/get b
    // chart.png", with the "b" passed in. A long web address is cut to its host, an ellipsis and
    // its last part, and the link carries that same short name, not the full address.
    EXPECT_EQ(RemoteReplies::listing(newest, "b", project.string()).text(),
              "\n\n**它产出过的**\n\n"
              "- [example.com/…/step-two.html](zv:%2Fget%20b%20example.com%2F%E2%80%A6%2Fstep-two.html)\n"
              "- [chart.png](zv:%2Fget%20b%20chart.png)\n"
              "- [report.md](zv:%2Fget%20b%20report.md)\n"
              "- [localhost:8080](zv:%2Fget%20b%20localhost%3A8080)");

    testsupport::writeText(project / "notes.md", "# Notes\n");
    testsupport::writeText(project / "readme.md", "new\n");
    auto codex = withTranscript(moved(codexRecording, "/tmp/rec-codex/proj", project, folder / "r.jsonl"), project);
    codex.provider = CodingProvider::codex;
    EXPECT_EQ(RemoteReplies::reply(codex), "Added `notes.md` and updated " + (project / "readme.md").string() +
                                               "; the design is at https://example.com/design/v2/overview.pdf.");
    EXPECT_EQ(named(RemoteReplies::newestFirst(RemoteReplies::producedTurns(codex)), project),
              (std::vector<std::string>{"https://example.com/design/v2/overview.pdf", "readme.md", "notes.md"}));
}

TEST(RemoteReplies, CutTailsAndMissingTranscriptsFallBack) {
    TempDir folder;
    const fs::path project = folder / "p";
    testsupport::writeText(project / "early.md", "x");
    testsupport::writeText(project / "late.md", "x");
    const auto reply = [](const std::string& text) {
        return Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}
            .dump();
    };
    const auto user = Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", "go on"}}}}.dump();
    // The only reply names a file and lies in a line the budgets cut into.
    const fs::path cut = folder / "cut.jsonl";
    // Both files exist on disk, so early.md can be absent from the result only because its line,
    // over 600,000 characters long, was not read whole. The short reply after it must still be
    // found.
    testsupport::writeText(cut, reply("wrote " + (project / "early.md").string() + " " + std::string(600'000, 'x')) + "\n" +
                                    user + "\n" + reply("then " + (project / "late.md").string()) + "\n");
    auto session = withTranscript(cut, project);
    EXPECT_EQ(RemoteReplies::reply(session), "then " + (project / "late.md").string());
    EXPECT_EQ(named(RemoteReplies::newestFirst(RemoteReplies::producedTurns(session)), project),
              std::vector<std::string>{"late.md"});

    // Now the sole reply is too long to be read whole, and with no other text to show the
    // session's own fields take over.
    testsupport::writeText(cut, reply(std::string(300'000, 'x')) + "\n" + user + "\n");
    session.preview = "the preview";
    session.statusDetail = "it broke";
    EXPECT_EQ(RemoteReplies::reply(session), "the preview");
    // The detail was already set for the check above and was passed over; the failed status is
    // what puts it before the preview.
    session.status = CodingSessionStatus::failed;
    EXPECT_EQ(RemoteReplies::reply(session), "it broke");
    // A session without a transcript takes the same fallback for its reply and gives no turns,
    // rather than an error.
    session.rolloutPath.reset();
    EXPECT_EQ(RemoteReplies::reply(session), "it broke");
    EXPECT_TRUE(RemoteReplies::producedTurns(session).empty());
}

TEST(RemoteReplies, OrderNamesAndListings) {
    const auto a = ArtifactURL::file("/proj/shop/a.c"), b = ArtifactURL::file("/proj/shop/b.c"),
               c = ArtifactURL::web("https://example.com/c");
    // The last turn comes first and keeps its inner order, and a repeated file stays at its newest
    // place: {a, b} then {c, a} gives c, a, and then b from the older turn.
    EXPECT_EQ(RemoteReplies::newestFirst({{a, b}, {c, a}}), (std::vector<ArtifactURL>{c, a, b}));
    EXPECT_EQ(RemoteReplies::newestFirst({{a}, {}, {a}}), (std::vector<ArtifactURL>{a}));
    EXPECT_TRUE(RemoteReplies::newestFirst({}).empty());
    EXPECT_TRUE(RemoteReplies::newestFirst({{}, {}}).empty());

    const auto main = ArtifactURL::file("/proj/shop/src/main.c");
    // A trailing slash on the root changes nothing, a root elsewhere leaves the full path, and an
    // empty root acts like "/", taking off just the leading slash.
    const std::vector<std::pair<std::string, std::string>> roots{{"/proj/shop", "src/main.c"},
                                                                 {"/proj/shop/", "src/main.c"},
                                                                 {"/proj/other", "/proj/shop/src/main.c"},
                                                                 {"", "proj/shop/src/main.c"}};
    for (const auto& [root, name] : roots) EXPECT_EQ(RemoteReplies::relative(main, root), name) << root;
    // The root must match whole folder names: "/proj/shop" is a text prefix of this path too, and
    // cutting there would give "2/a.c".
    EXPECT_EQ(RemoteReplies::relative(ArtifactURL::file("/proj/shop2/a.c"), "/proj/shop"), "/proj/shop2/a.c");
    EXPECT_EQ(RemoteReplies::relative(c, "/proj/shop"), "https://example.com/c");

    TempDir folder;
    const fs::path project = folder / "proj";
    std::vector<ArtifactURL> ten;
    for (int i = 0; i < 10; ++i) {
        const auto file = project / ("f" + std::to_string(i) + ".md");
        testsupport::writeText(file, "x");
        ten.push_back(ArtifactURL::file(file.string()));
    }
    const auto listing = RemoteReplies::listing(ten, "b", project.string()).text();
    // Four line breaks surround the heading and seven separate eight entries, so f0 to f7 are
    // shown and the last two of the ten are left out.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4 + 7);
    EXPECT_NE(listing.find("[f7.md]"), std::string::npos);
    EXPECT_EQ(listing.find("[f8.md]"), std::string::npos);
    EXPECT_EQ(RemoteReplies::listing({}, "b", project.string()).text(), " · 它还没产出文件");
}

TEST(RemoteReplies, OnlyFilesThatMayLeaveAreOffered) {
    TempDir folder;
    const fs::path project = folder / "proj", outside = folder / "outside";
    testsupport::writeText(project / "report.md", "x");
    testsupport::writeText(project / ".env.md", "x");
    testsupport::writeText(project / ".hidden" / "inside.md", "x");
    testsupport::writeText(project / "server.key", "x");
    testsupport::writeText(project / "SERVER.KEY", "x");
    testsupport::writeText(outside / "secret.md", "x");
    // Both links have paths inside the project but lead outside it, one as the file itself and one
    // as a folder on the way, so comparing path text alone would let them through.
    fs::create_symlink(outside / "secret.md", project / "link.md");
    fs::create_directory_symlink(outside, project / "via");
    // Its name looks like any document's, so the file type has to be checked; opening a pipe for
    // reading would otherwise wait for a writer.
    ASSERT_EQ(::mkfifo((project / "pipe.md").c_str(), 0600), 0);

    // The dot names end in .md like the allowed report, so the leading dot, on the file or on a
    // folder above it, is what rules them out. The key file is refused in either case of letters.
    // The last entry is refused for being a relative path, though report.md exists in the project.
    const std::vector<std::pair<fs::path, bool>> cases{
        {project / "report.md", true},
        {project / ".env.md", false},
        {project / ".hidden" / "inside.md", false},
        {project / "server.key", false},
        {project / "SERVER.KEY", false},
        {outside / "secret.md", false},
        {project / "link.md", false},
        {project / "via" / "secret.md", false},
        {project / "pipe.md", false},
        {project / "missing.md", false},
        {"report.md", false},
    };
    std::vector<ArtifactURL> all;
    for (const auto& [file, may] : cases) {
        EXPECT_EQ(RemoteReplies::maySend(file, project.string()), may) << file;
        all.push_back(ArtifactURL::file(file.string()));
    }
    // The project folder must be absolute too, even for a file that is otherwise allowed.
    EXPECT_FALSE(RemoteReplies::maySend(project / "report.md", "proj"));
    // The listing applies the same rule, so of the eleven files one is offered.
    EXPECT_EQ(RemoteReplies::listing(all, "b", project.string()).text(),
              "\n\n**它产出过的**\n\n- [report.md](zv:%2Fget%20b%20report.md)");
}

TEST(RemoteReplies, GitCountsTrackedChangesAndNeverReadsAFailureAsClean) {
    {
        Repo repo;
        repo.committed("five.txt", "1\n2\n3\n4\n5\n");
        EXPECT_EQ(repo.changes(), (RemoteReplies::Changes{GitKind::clean, ""}));
        // An untracked file is not counted.
        testsupport::writeText(repo.work / "new.txt", "n\n");
        EXPECT_EQ(repo.changes().kind, GitKind::clean);
        testsupport::writeText(repo.work / "five.txt", "");
        // Emptying the five-line file removes five lines. The expected text uses the minus sign
        // "−", not a hyphen.
        EXPECT_EQ(repo.changes(), (RemoteReplies::Changes{GitKind::changed, "1 file +0 −5"}));
        EXPECT_EQ(RemoteReplies::uncommitted(repo.work.string(), repo.run), std::optional<std::string>("1 file +0 −5"));
        // A staged file counts against HEAD.
        repo.git({"add", "new.txt"});
        // The one line of new.txt joins the count once staged: two files, one line added, five
        // removed.
        EXPECT_EQ(repo.changes(), (RemoteReplies::Changes{GitKind::changed, "2 files +1 −5"}));
        // Our own GIT_DIR never sends git elsewhere.
        auto run = repo.run;
        // Set on a copy, so repo.run stays as it was. The folder does not exist, so a git that
        // obeyed the variable would fail instead of reporting changes.
        run.environment["GIT_DIR"] = (repo.dir / "nowhere").string();
        EXPECT_EQ(RemoteReplies::changes(repo.work.string(), run).kind, GitKind::changed);
    }
    std::vector<std::string> logged;
    // The sink holds a reference to `logged`, so it must be removed before that vector goes out of
    // scope.
    Log::setSink([&](Log::Level, std::string_view, std::string_view message) { logged.emplace_back(message); });
    {
        // With no commit yet there is no HEAD to compare with, so git fails even though a file is
        // staged. That must come out as failed and as no text, never as clean.
        Repo unborn;
        unborn.git({"init", "-q"});
        testsupport::writeText(unborn.work / "a.txt", "a\n");
        unborn.git({"add", "a.txt"});
        EXPECT_EQ(unborn.changes().kind, GitKind::failed);
        EXPECT_EQ(RemoteReplies::uncommitted(unborn.work.string(), unborn.run), std::nullopt);

        // Its work folder exists but was never made a repository.
        Repo plain;
        EXPECT_EQ(plain.changes().kind, GitKind::failed);
        for (const std::string& folder : std::vector<std::string>{"", "relative/path", (plain.dir / "missing").string()})
            EXPECT_EQ(RemoteReplies::changes(folder, plain.run).kind, GitKind::failed) << folder;
        auto noGit = plain.run;
        // This folder is never created, so no git can be found there.
        noGit.environment["PATH"] = (plain.dir / "empty").string();
        EXPECT_EQ(RemoteReplies::changes(plain.work.string(), noGit),
                  (RemoteReplies::Changes{GitKind::failed, "git not found"}));
    }
    // Removed ahead of the ASSERT below, which would return from the test on failure and leave the
    // sink pointing at a dead vector.
    Log::setSink(nullptr);
    // Seven calls fail in the block above, yet they leave one message between them.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("git exited with 128"), std::string::npos);
}

TEST(RemoteReplies, ARepositorysOwnCommandNeverRuns) {
    Repo repo;
    repo.committed("a.txt", "a\n");
    const fs::path marker = repo.dir / "marker";
    const fs::path monitor = repo.dir / "fsmonitor.sh";
    // Git runs the program named by core.fsmonitor when it looks for changed files; this one
    // leaves the marker as its trace.
    testsupport::writeText(monitor, "#!/bin/sh\necho ran > '" + marker.string() + "'\n");
    fs::permissions(monitor, fs::perms::owner_all);
    repo.git({"config", "core.fsmonitor", monitor.string()});
    testsupport::writeText(repo.work / "a.txt", "b\n");

    // The fixture's proof: plain git runs it.
    repo.git({"diff", "--shortstat", "HEAD"});
    // Without this proof the final check would also pass if the script simply could not run.
    ASSERT_TRUE(fs::exists(marker));
    // Cleared so that a marker found later can come only from changes().
    fs::remove(marker);

    // The right count shows that the command was kept out without losing the answer.
    EXPECT_EQ(repo.changes(), (RemoteReplies::Changes{GitKind::changed, "1 file +1 −1"}));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(RemoteReplies, AStalledGitIsStoppedAndReaped) {
    EXPECT_EQ(RemoteReplies::GitRun{}.timeout, 10);
    Repo repo;
    const fs::path bin = repo.dir / "bin", pidFile = repo.dir / "pid";
    // The shell writes its own process id and exec then turns that same process into sleep, so the
    // id in the file belongs to the process that has to be stopped.
    testsupport::writeText(bin / "git", "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 600\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    auto run = repo.run;
    run.environment["PATH"] = bin.string() + ":/usr/bin:/bin";
    run.timeout = 1;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(RemoteReplies::changes(repo.work.string(), run), (RemoteReplies::Changes{GitKind::failed, "git timed out"}));
    // A wide margin for a slow machine, still far below the 600 seconds of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    const int pid = std::stoi(testsupport::readText(pidFile));
    // Signal 0 sends nothing and just asks whether the process exists. A killed process that
    // nobody has waited for still counts as existing, so ESRCH shows that it was reaped as well as
    // stopped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}
