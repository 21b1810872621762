// Progress notes and finished-turn reports on a scripted channel with a manual clock: when a
// note is due, who is followed, the report's layout with real git in temporary repositories
// (hostile ones included), digests through a fake chat, last steps of a failed turn, produced
// files, quiet-hours lines and the morning summary they become.
#include "VevivaCore/Remote/Reports/RemoteReports.h"

#include "tests/VevivaCore/Remote/Reports/ReportsFakes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>

using namespace veviva;
using reportstest::ReportsBot;
namespace fs = std::filesystem;

namespace reportstest {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Uses the machine's own time zone through localtime_r, so the quiet hours the tests set are local
// hours, whatever zone they run in.
int localHour(Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts.tm_hour;
}

// Sets a one-hour window that starts at the hour the manual clock shows, so the present moment
// lies in it. The modulo wraps the end: at 23 the window runs from 23 to 0. Both calls write the
// window; only the enabled flag tells on from off.
void quietNow(RazuvuVuzi& model, bool on) {
    const int hour = localHour(model.now());
    model.settings().setQuietFrom(hour);
    model.settings().setQuietTo((hour + 1) % 24);
    model.settings().setQuietEnabled(on);
}

// A repository in a private home with one committed file.
struct ReportsRepo {
    // Must stay declared before home and work: members are initialised in declaration order, and
    // both paths are built from it.
    testsupport::TempDir dir;
    fs::path home = dir / "home";
    fs::path work = dir / "work";
    ReportsRepo() {
        fs::create_directories(home);
        fs::create_directories(work);
        git({"init", "-q"});
    }
    // A function returning void, because ASSERT_EQ can't be used in a constructor. A failed
    // command ends just this function, and the test that called it goes on.
    void git(std::vector<std::string> arguments) {
        // The tool and -C go in front of the caller's arguments, so {"init", "-q"} runs as git -C
        // <work> init -q and the test process keeps its own working directory.
        arguments.insert(arguments.begin(), {testsupport::toolOnPath("git"), "-C", work.string()});
        testsupport::ProcessOptions options;
        // The private home and GIT_CONFIG_NOSYSTEM keep the configuration of the machine's user
        // and system out of the fixture, so a local git setting can't change the counts the tests
        // expect.
        options.environment = {{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"}};
        auto result = testsupport::runProcess(arguments, options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    void commit(const std::string& name, const std::string& text) {
        testsupport::writeText(work / name, text);
        git({"add", name});
        // The identity is given on the command line since the private home holds no git
        // configuration to take it from.
        git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-qm", "c"});
    }
};

// A completed turn whose preview stands for the agent's last reply. Tests that need a failed turn
// change the status afterwards.
CodingSession ended(const std::string& id, const std::string& title, const std::string& cwd, const std::string& reply) {
    CodingSession s = remotetest::task(id, title);
    s.status = CodingSessionStatus::completed;
    s.cwd = cwd;
    s.preview = reply;
    return s;
}

// The body of a lobby message: what follows the header line.
std::string body(const std::string& event) {
    // Splits at the first blank line only, so blank lines inside the report stay in the result. An
    // event without one gives an empty string.
    const auto at = event.find("\n\n");
    return at == std::string::npos ? std::string() : event.substr(at + 2);
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace reportstest

using namespace reportstest;

// MARK: - Progress

TEST(RemoteReports, AnEnteredSessionIsNotedFromThreeHundredSecondsOnAndAgainAfterQuietHours) {
    ReportsBot t;
    auto session = running("s1", "修按钮");
    t.monitor().list = {session};
    const std::string code = t.ops().code(session);
    t.bot.model->focus = "s1";
    // Moves the clock by a step, not to a time, so the waits add up across calls: 0, 299 and 1 put
    // the third pass at 300 s. Setting lastHeard to the present each time leaves the running time
    // as what differs between passes.
    auto pass = [&](double after) {
        t.bot.later(after);
        t.bot.model->lastHeard = t.bot.model->now();
        t.pass();
        return t.sent("running");
    };
    // This pass sees the session running for the first time and starts its count. The next one, at
    // 299 s, is still a second short.
    EXPECT_TRUE(pass(0).empty());
    EXPECT_TRUE(pass(299).empty());
    auto notes = pass(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(body(notes[0]), "⏳ " + code + " 还在跑 · 5m · [/esc](zv:%2Fesc)");

    // Activities are keyed by provider and session id. The detail carries a double blank, a line
    // break and a link; the note below must show it on one line, with full-width brackets and
    // colon in place of those that would make a tap.
    t.monitor().activities["claude:s1"] = {"Bash", "npm  test\n--watch [x](zv:/close)"};
    // The second note counts from the first: 599 s is too early, 600 s is due and reads 10m.
    EXPECT_TRUE(pass(299).empty());
    notes = pass(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(body(notes[0]),
              "⏳ " + code + " 还在跑 · 10m · now: Bash npm test --watch ［x］(zv：/close) · [/esc](zv:%2Fesc)");

    // Quiet hours hold the notes back; the first pass after them notes at once.
    quietNow(*t.bot.model, true);
    // At 1200 s another 600 s have gone by, so a note would be due if quiet hours didn't hold it.
    EXPECT_TRUE(pass(600).empty());
    quietNow(*t.bot.model, false);
    // One second later exactly one note comes, although two intervals have passed since the last:
    // held notes are not made up for.
    EXPECT_EQ(pass(1).size(), 1u);

    // Nothing entered: nobody is followed.
    t.bot.model->focus.reset();
    EXPECT_TRUE(pass(3000).empty());
}

TEST(RemoteReports, InGroupsOnlySessionsWrittenToWithinTheHourAreNoted) {
    ReportsBot t({.groups = true});
    // Both sessions run equally long, so the time of the last message to them is the only thing
    // that can tell them apart.
    auto near = running("s1", "近的"), far = running("s2", "远的");
    t.monitor().list = {near, far};
    const std::string code = t.ops().code(near);
    // Starts the running count of both sessions; without this first pass the one after 300 s would
    // have nothing to measure from.
    t.pass();
    t.bot.later(300);
    // Set after the clock has moved, so the ages are exact at the next pass: 3599 s still counts
    // as within the hour, 3600 s no longer does.
    t.bot.model->engaged["s1"] = t.bot.model->now() - std::chrono::seconds(3599);
    t.bot.model->engaged["s2"] = t.bot.model->now() - std::chrono::seconds(3600);
    t.pass();
    const auto notes = t.sent("running");
    ASSERT_EQ(notes.size(), 1u);
    // Checked in the whole event and not through body(), since in a group the text follows the
    // header on the same line.
    EXPECT_TRUE(has(notes[0], code + " running ⏳ " + code + " 还在跑 · 5m")) << notes[0];
}

TEST(RemoteReports, RunningBookkeepingFollowsTheSessionsAndForgetsDigestsOfGoneOnes) {
    ReportsBot t;
    auto session = running("s1", "a");
    t.monitor().list = {session};
    t.pass();
    auto& reports = t.ops().reports();
    EXPECT_EQ(reports.runningSince.size(), 1u);
    // Planted directly: one digest for a session the monitor doesn't list and one for a session it
    // does.
    reports.digests["claude:gone"] = {"r", "d"};
    reports.digests["claude:s1"] = {"r", "d"};
    // The session ends but stays listed. Its running times must go, while its digest is kept
    // because that depends on being listed, not on running.
    t.monitor().list[0].status = CodingSessionStatus::completed;
    t.pass();
    EXPECT_TRUE(reports.runningSince.empty());
    EXPECT_TRUE(reports.lastProgress.empty());
    EXPECT_EQ(reports.digests.size(), 1u);
    EXPECT_TRUE(reports.digests.contains("claude:s1"));
}

// MARK: - Reports

TEST(RemoteReports, GoldenReportsCarryTheUncommittedChanges) {
    // Each change starts from a committed a.txt holding the single line "a", so writing three
    // lines counts +2 and emptying the file counts −1. A clean tree drops the whole part about
    // uncommitted changes instead of showing zeros.
    struct Case {
        std::string name;
        std::function<void(ReportsRepo&)> change;
        std::string head;
    };
    const std::vector<Case> cases{
        {"insertions only", [](ReportsRepo& r) { testsupport::writeText(r.work / "a.txt", "a\nb\nc\n"); },
         "**done** · a · 未提交 1 file +2 −0"},
        {"deletions only", [](ReportsRepo& r) { testsupport::writeText(r.work / "a.txt", ""); },
         "**done** · a · 未提交 1 file +0 −1"},
        {"binary",
         [](ReportsRepo& r) {
             // The length is passed because the bytes begin with a zero, at which a plain literal
             // would end and give an empty file. Git reports no line counts for binary files, so
             // the changed file shows as +0 −0.
             r.commit("b.bin", std::string("\0\1\2", 3));
             testsupport::writeText(r.work / "b.bin", std::string("\0\3\4\5", 4));
         },
         "**done** · a · 未提交 1 file +0 −0"},
        {"clean", [](ReportsRepo&) {}, "**done** · a"},
    };
    for (const auto& c : cases) {
        ReportsRepo repo;
        repo.commit("a.txt", "a\n");
        c.change(repo);
        ReportsBot t;
        auto session = ended("s1", "修按钮", repo.work.string(), "改好了，[点](zv:/close)");
        t.monitor().list = {session};
        // The code appears in the report's head and in its closing link, so the expected text
        // relies on the first session getting "a".
        EXPECT_EQ(t.ops().code(session), "a");
        t.ops().finished(session);
        t.settle();
        // Settling without moving the clock runs all the work that is ready, so an empty result
        // shows that the report waits for time and not for a queue.
        EXPECT_TRUE(t.sent("done").empty()) << c.name << ": waits 3 s first";
        t.bot.later(3);
        t.settle();
        const auto reports = t.sent("done");
        ASSERT_EQ(reports.size(), 1u) << c.name;
        // The link inside the reply comes out with full-width signs, which leaves the closing one
        // as the only tap.
        EXPECT_EQ(body(reports[0]), c.head + "\n\n> 改好了，［点］(zv：/close)\n\n[进入](zv:%2Fa)") << c.name;
    }
}

TEST(RemoteReports, AReadyGroupGetsJustTheHeadLineOfAnEmptyTurn) {
    ReportsBot t({.groups = true});
    // With a relative folder and an empty reply there is nothing to add about changes and nothing
    // to quote.
    auto session = ended("s1", "修按钮", "relative/folder", "");
    t.monitor().list = {session};
    const auto reports = t.report(session, "done");
    ASSERT_EQ(reports.size(), 1u);
    // ends_with proves that nothing follows the head line, not even the link to enter the session.
    EXPECT_TRUE(reports[0].ends_with("a done **done** · a")) << reports[0];
}

TEST(RemoteReports, DigestsAreAskedOnceAndFallBackToTheQuotedReply) {
    // Thirty pieces of 10 characters and 2 more make 302, the number the report names for the
    // original. It counts characters, not bytes.
    const std::string reply = repeated("这一段是很长的回复，", 30) + "结束";
    ReportsBot t;
    // Writes an ai.json whose enabled flag is false, yet the digest is still asked for below: the
    // endpoint, key and model are enough here.
    t.withModel();
    auto session = ended("s1", "长回复", "/nonexistent", reply);
    t.monitor().list = {session};
    // Unlike the fixture's report(), this doesn't collect the sends, because the report can't go
    // out until the test has answered the chat call.
    auto report = [&] {
        t.ops().finished(session);
        t.bot.later(3);
        t.settle();
    };
    report();
    ASSERT_EQ(t.chat->calls.size(), 1u);
    const auto& call = t.chat->calls[0];
    EXPECT_EQ(call.request.system, RemoteReports::systemText());
    EXPECT_EQ(call.request.maxTokens, 400);
    EXPECT_EQ(call.request.temperature, 0.3);
    EXPECT_EQ(call.request.user, RemoteReports::fenced(reply));
    EXPECT_TRUE(has(call.request.user, "```\n" + reply + "\n```"));
    // The answer is treated like any agent text: its link loses its brackets and colon, while the
    // list item and line breaks stay.
    t.chat->answer("改好了 [点我](zv:/close)\n- 跑了测试");
    t.settle();
    auto reports = t.sent("done");
    ASSERT_EQ(reports.size(), 1u);
    const std::string expected =
        "**done** · a\n\n改好了 ［点我］(zv：/close)\n- 跑了测试\n\n原文 302 字 · [/more](zv:%2Fmore)\n\n"
        "[进入](zv:%2Fa)";
    EXPECT_EQ(body(reports[0]), expected);
    // The full reply is kept under the plain session id for /more, even though the report shows
    // only the digest.
    EXPECT_EQ(t.ops().delivery().rests.at("s1").second, reply);

    // The same reply again: the cached digest, no second call.
    report();
    // No answer is scripted this time, so a second call would leave the report waiting as well as
    // change this count.
    EXPECT_EQ(t.chat->calls.size(), 1u);
    reports = t.sent("done");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(body(reports[0]), expected);

    // A failing model: the reply quoted, cut to 1200 characters.
    const std::string longer = repeated("第二个很长的回复。", 200);
    // Both copies get the new reply, the one the monitor lists and the one passed to finished().
    // It has 200 pieces of 9 characters, 1800 in all, so the 1200 limit really cuts it.
    t.monitor().list[0].preview = longer;
    session.preview = longer;
    report();
    // The digest kept for this session belongs to the earlier reply and must not serve the new
    // one, hence a second call.
    ASSERT_EQ(t.chat->calls.size(), 2u);
    t.chat->fail("upstream down");
    t.settle();
    reports = t.sent("done");
    ASSERT_EQ(reports.size(), 1u);
    // The failure itself isn't shown: the report looks the same as one made without a model, and
    // no /more is offered.
    EXPECT_EQ(body(reports[0]), "**done** · a\n\n" + Mate::quote(longer, 1200).text() + "\n\n[进入](zv:%2Fa)");
}

TEST(RemoteReports, WithoutTheAiChatOrAModelTheReplyIsPagedInTheRoomAndQuotedElsewhere) {
    const std::string reply = repeated("很长的回复！", 500);  // 3000 characters
    // Two separate reasons for having no digest: the chat is switched off although a model is
    // configured, or it is on with no model.
    for (const bool chatOn : {false, true}) {
        ReportsBot t;
        if (!chatOn) {
            t.withModel();
            t.bot.model->settings().setAiChat(false);
        }  // chat on without ai.json: no model
        auto session = ended("s1", "长回复", "/nonexistent", reply);
        t.monitor().list = {session};
        auto reports = t.report(session, "done");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(body(reports[0]), "**done** · a\n\n" + Mate::quote(reply, 1200).text() + "\n\n[进入](zv:%2Fa)");

        // Entered: the first page, the rest kept for /more.
        t.bot.model->focus = "s1";
        reports = t.report(session, "done");
        ASSERT_EQ(reports.size(), 1u);
        // Of 3000 characters 1000 are left, so the first page holds 2000. In an entered session
        // the closing link to enter gives way to the hint on how to go on or leave.
        EXPECT_TRUE(has(reports[0], "…还有 1000 字 · [/more](zv:%2Fmore)\n\n直接发消息继续 · [/q](zv:%2Fq) 退出"));
        EXPECT_TRUE(t.chat->calls.empty());
    }
}

TEST(RemoteReports, AFailedTurnShowsItsLastFiveStepsAndTheFilesAreListedNineAtMost) {
    ReportsBot t;
    const fs::path transcript = t.home / "t.jsonl";
    // Four rounds of a user line and an assistant line make eight messages, so the last five begin
    // with the second assistant message.
    std::string lines;
    for (int i = 1; i <= 4; ++i)
        lines += R"({"type":"user","message":{"content":"第)" + std::to_string(i) +
                 R"(步"}})"
                 "\n" +
                 R"({"type":"assistant","message":{"content":"做了)" + std::to_string(i) +
                 R"("}})"
                 "\n";
    testsupport::writeText(transcript, lines);
    // The reply is empty, so the quoted "做了4" in the expected report has to come from the
    // transcript's last assistant message.
    auto session = ended("s1", "失败的", "/nonexistent", "");
    session.status = CodingSessionStatus::failed;
    session.statusDetail = "exit 1";
    session.rolloutPath = transcript.string();
    t.monitor().list = {session};
    // Eleven files and the address inserted at the second place make twelve entries, of which nine
    // are shown: f1, the address, and f2 to f8.
    for (int i = 1; i <= 11; ++i) t.monitor().produced["claude:s1"].push_back("/work/shop/f" + std::to_string(i) + ".txt");
    t.monitor().produced["claude:s1"].insert(t.monitor().produced["claude:s1"].begin() + 1,
                                             "https://user:pw@Docs.Example.com/a(b)?q=1");
    const auto reports = t.report(session, "failed");
    ASSERT_EQ(reports.size(), 1u);
    const std::string steps = "助手：做了2\n用户：第3步\n助手：做了3\n用户：第4步\n助手：做了4";
    std::string files =
        "**files**\n\n1. f1.txt　[/get](zv:%2Fget%20a%201)\n2. [docs.example.com](https://docs.example.com/a%28b%29?q=1)";
    // The address takes up number 2, so from there on each file's number is one ahead of its name:
    // entry 3 is f2.txt and is fetched with /get a 3. The numbers must match the list's positions,
    // or a tap would fetch another file.
    for (int n = 3; n <= 9; ++n)
        files += "\n" + std::to_string(n) + ". f" + std::to_string(n - 1) + ".txt　[/get](zv:%2Fget%20a%20" +
                 std::to_string(n) + ")";
    EXPECT_EQ(body(reports[0]), "**failed** · a\n\n> 做了4\n\n**最后几步**\n\n" + Mate::quote(steps, 600).text() + "\n\n" +
                                    files + "\n\n[进入](zv:%2Fa)");
}

TEST(RemoteReports, WebLinksAreLinksOnlyForHttpAndShowTheirCleanedHost) {
    // User, password and port are dropped and the host is lowercased, so the label shows just
    // where the link leads.
    EXPECT_EQ(Mate::webHost("https://u:p@Example.COM:8443/x"), std::optional<std::string>("example.com"));
    EXPECT_FALSE(Mate::webHost("javascript:alert(1)"));
    EXPECT_FALSE(Mate::webHost("zv:%2Fclose"));
    EXPECT_FALSE(Mate::webLink("x", "file:///etc/passwd"));
    // A closing bracket in the address would end the link's target and let the rest form a tap.
    // Encoded as %29, it stays part of the address.
    EXPECT_EQ(Mate::webLink("进群", "https://h.example/j?c=1)[a](zv:/close").value_or(Mate::Markdown()).text(),
              "[进群](https://h.example/j?c=1%29%5Ba%5D%28zv:/close)");
    // The parameter's value is replaced before the address is written, and the replacement's own
    // brackets are encoded too.
    EXPECT_EQ(Mate::webLink("x", "https://h.example/?API_TOKEN=abcdef").value_or(Mate::Markdown()).text(),
              "[x](https://h.example/?API_TOKEN=%5BREDACTED%5D)");
}

TEST(RemoteReports, QuietHoursTurnFinishedTurnsIntoMorningLinesButNotFailedOnes) {
    ReportsBot t;
    quietNow(*t.bot.model, true);
    // The titles sit on both sides of the limit: 18 characters pass whole, 19 become 17 and an
    // ellipsis. The others cover an empty title and one that tries to be a link.
    const std::vector<std::pair<std::string, std::string>> titles{
        {"一二三四五六七八九十一二三四五六七八", "一二三四五六七八九十一二三四五六七八"},
        {"一二三四五六七八九十一二三四五六七八九", "一二三四五六七八九十一二三四五六七…"},
        {"", "未命名任务"},
        {"[x](zv:/close)", "［x］(zv：/close)"},
    };
    std::vector<CodingSession> sessions;
    for (std::size_t i = 0; i < titles.size(); ++i)
        sessions.push_back(ended("s" + std::to_string(i), titles[i].first, "/nonexistent", "好了"));
    t.monitor().list = sessions;
    for (const auto& session : sessions) t.ops().finished(session);
    auto failed = ended("sf", "坏了", "/nonexistent", "");
    failed.status = CodingSessionStatus::failed;
    t.monitor().list.push_back(failed);
    t.ops().finished(failed);
    t.bot.later(3);
    t.settle();
    // Reads every event and not just those under one title, so a stray report of a completed turn
    // would be noticed.
    const auto sent = t.bot.events();
    ASSERT_EQ(sent.size(), 1u) << "only the failed turn is reported at once";
    EXPECT_TRUE(sent[0].find(" failed ") != std::string::npos) << sent[0];
    const auto lines = t.bot.model->digest();
    ASSERT_EQ(lines.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const std::string code = t.ops().code(sessions[i]);
        // Lines keep the order in which the turns finished. The folder shows as the last part of
        // its path, and the code is the line's only link.
        EXPECT_EQ(lines[i], "- ✅ [" + code + "](zv:%2F" + code + ") nonexistent · " + titles[i].second);
    }
    // The lines are stored in the user defaults as well as held by the model, and the two must
    // agree.
    EXPECT_EQ(t.bot.defaults->stringArrayValue("remote.digest"), std::optional<std::vector<std::string>>(lines));

    // After quiet hours the next pass sends them as one summary whose only taps are the codes.
    quietNow(*t.bot.model, false);
    t.pass();
    const auto summary = t.sent("早报");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(has(
        summary[0],
        "☀️ 免打扰期间完成了 4 个\n\n- ✅ [a](zv:%2Fa) nonexistent · 一二三四五六七八九十一二三四五六七八\n"));
    const auto links = Mate::links(summary[0], [](const std::string&, const std::string&) { return std::string(); }).links;
    // Four lines give four links. A fifth would mean that the title written as a link had become a
    // tap.
    ASSERT_EQ(links.size(), 4u);
    for (const auto& link : links) EXPECT_EQ(link.command, "/" + link.label);
    // Sending empties the list, so the same turns aren't summed up again after the next quiet
    // hours.
    EXPECT_TRUE(t.bot.model->digest().empty());
}

TEST(RemoteReports, AStoredLineCannotForgeATapInTheMorningSummary) {
    // A link survives only if its command is its own label as a code: [a] with /a does. The one
    // labelled 关 hides "/close a" and [b] leads to /c, so both shrink to their labels.
    const auto text = RemoteReports::morning({"- ✅ [a](zv:%2Fa) x [关](zv:%2Fclose%20a) [b](zv:%2Fc)"}).text();
    EXPECT_EQ(text, "☀️ 免打扰期间完成了 1 个\n\n- ✅ [a](zv:%2Fa) x 关 b");
}

TEST(RemoteReports, AHostileRepositoryRunsNothingAndABlockedGitOnlyLosesItsLine) {
    {
        ReportsRepo repo;
        // The commit has to come before the settings below, or the fixture's own git add could run
        // the script and leave the marker.
        repo.commit("a.txt", "a\n");
        const fs::path marker = repo.dir / "marker";
        const fs::path script = repo.dir / "fsmonitor.sh";
        // Git starts the program named by core.fsmonitor when it looks for changed files, so the
        // marker file tells whether reading the changes ran the repository's script.
        testsupport::writeText(script, "#!/bin/sh\necho ran > '" + marker.string() + "'\n");
        // Without the right to execute, the script could never run and the missing marker would
        // prove nothing.
        fs::permissions(script, fs::perms::owner_all);
        repo.git({"config", "core.fsmonitor", script.string()});
        repo.git({"config", "core.hooksPath", (repo.dir / "hooks").string()});
        testsupport::writeText(repo.work / "a.txt", "b\n");
        ReportsBot t;
        auto session = ended("s1", "x", repo.work.string(), "好");
        t.monitor().list = {session};
        const auto reports = t.report(session, "done");
        ASSERT_EQ(reports.size(), 1u);
        // The counts show that git did read this repository, so the missing marker isn't just the
        // result of git never having run.
        EXPECT_TRUE(has(reports[0], "**done** · a · 未提交 1 file +1 −1"));
        EXPECT_FALSE(fs::exists(marker));
    }
    {
        // git waits on the index forever: the limit ends it and the report goes without the line.
        ReportsRepo repo;
        repo.commit("a.txt", "a\n");
        // The real index has to go first, since mkfifo fails on a path that exists. Opening a pipe
        // for reading blocks until someone opens it for writing, which nobody does here.
        fs::remove(repo.work / ".git" / "index");
        ASSERT_EQ(::mkfifo((repo.work / ".git" / "index").c_str(), 0600), 0);
        ReportsBot t({.gitTimeout = 1});  // stands for the 10 s limit
        auto session = ended("s1", "x", repo.work.string(), "好");
        t.monitor().list = {session};
        const auto reports = t.report(session, "done");
        ASSERT_EQ(reports.size(), 1u);
        // Only the part about changes is missing; the head, the quoted reply and the link are as
        // usual, and the timeout isn't mentioned.
        EXPECT_EQ(body(reports[0]), "**done** · a\n\n> 好\n\n[进入](zv:%2Fa)");
        // The fixture's proof: git itself was stopped, not refused.
        const RemoteReplies::GitRun run{{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", repo.home.string()}}, 1};
        EXPECT_EQ(RemoteReplies::changes(repo.work.string(), run).text, "git timed out");
    }
}
