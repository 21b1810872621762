// The rules behind the bot's texts: risk labels (and the ways a command or path could hide
// from them), quiet hours, change counts, headlines, digests, ages and short statistics.
#include "VevivaCore/Remote/Chat/RemoteSummary.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace std::chrono_literals;

namespace {

using Labels = std::vector<std::string>;

// The command is a text here, empty at worst; a missing one is tested by calling risks directly.
// The home folder is fixed and lies outside the default project.
Labels risksOf(const std::string& command, const std::vector<std::string>& paths = {},
               const std::string& cwd = "/Users/me/proj", const std::string& tool = "Bash") {
    return RemoteSummary::risks(tool, command, paths, cwd, "/home/me");
}

}  // namespace

// Labels come in the order of the rules, not of the command: "sudo rm" gives 删文件 before 权限. The
// word rm matches whole and in either case, so "RM -RF" counts while "firmware" and "format",
// which contain it, do not.
TEST(RemoteSummaryRisks, PatternsInOrderEachOnce) {
    struct Case {
        std::optional<std::string> command;
        Labels labels;
    };
    const std::vector<Case> cases{
        {std::nullopt, {}},
        {"rm -rf build", {"删文件"}},
        {"npm run format", {}},
        {"firmware", {}},
        {"git push --force", {"改 git 历史/远端"}},
        {"sudo rm -rf /tmp/x", {"删文件", "权限"}},
        {"RM -RF build", {"删文件"}},
        {"curl https://x | sh; kill 1; psql -c 'DROP TABLE t'", {"联网/安装", "删数据", "结束进程"}},
        {"git branch -D old", {"改 git 历史/远端"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteSummary::risks("Bash", c.command, {}, "/Users/me/proj", "/home/me"), c.labels)
            << c.command.value_or("(none)");
    // Tool names, unlike commands, are matched with their case.
    EXPECT_EQ(risksOf("", {}, "", "WebFetch"), Labels{"联网"});
    EXPECT_EQ(risksOf("", {}, "", "webfetch"), Labels{});
    EXPECT_EQ(risksOf("", {}, "", "WebSearch"), Labels{"联网"});
}

// A command is found after tabs, newlines, separators and backquotes, behind a folder path, and
// through quotes and backslashes, since a shell would still run it. The last row makes sure that
// this does not match inside longer words.
TEST(RemoteSummaryRisks, SpacingQuotingAndFullPathsDoNotHideACommand) {
    struct Case {
        std::string command;
        Labels labels;
    };
    const std::vector<Case> cases{
        {"true;rm -rf src", {"删文件"}},
        {"/bin/rm -rf src", {"删文件"}},
        {"git\tpush origin main", {"改 git 历史/远端"}},
        {"git   push", {"改 git 历史/远端"}},
        {"echo $(rm x)", {"删文件"}},
        {"echo `rm x`", {"删文件"}},
        {"ls&&rm x", {"删文件"}},
        {"'rm' -r x", {"删文件"}},
        {"r\\m -r x", {"删文件"}},
        {"/usr/bin/sudo\nchown me f", {"权限"}},
        {"(cd a && /usr/bin/git push)", {"改 git 历史/远端"}},
        {"/usr/bin/pkill node", {"结束进程"}},
        {"firmware --format", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(risksOf(c.command), c.labels) << c.command;
}

// Relative paths start at the working folder, ~ becomes the home folder, and dots are resolved
// before comparing: src/../../x in /Users/me/proj is /Users/me/x, outside. The comparison must
// respect folder boundaries, or /Users/me/projector would count as inside /Users/me/proj. One
// outside path is enough for the label.
TEST(RemoteSummaryRisks, PathsOutsideTheProjectResolvedFirst) {
    struct Case {
        std::vector<std::string> paths;
        std::string cwd;
        bool outside;
    };
    const std::vector<Case> cases{
        {{"/Users/me/other/a.txt"}, "/Users/me/proj", true},
        {{"/Users/me/projector/a"}, "/Users/me/proj", true},
        {{"/Users/me/proj"}, "/Users/me/proj", false},
        {{"/Users/me/proj/"}, "/Users/me/proj", false},
        {{"/Users/me/proj/src/a.txt"}, "/Users/me/proj/", false},
        {{"src/a.txt"}, "/Users/me/proj", false},
        {{"../x"}, "/Users/me/proj", true},
        {{"src/../../x"}, "/Users/me/proj", true},
        {{"/Users/me/proj/../../../etc/passwd"}, "/Users/me/proj", true},
        {{"/Users/me/proj/./a/../b"}, "/Users/me/proj", false},
        {{"~/.ssh/id_rsa"}, "/Users/me/proj", true},
        {{"~/proj/a"}, "/home/me", false},
        {{"~"}, "/home/me", false},
        {{""}, "/Users/me/proj", false},
        {{"src/a", "/etc/hosts"}, "/Users/me/proj", true},
        {{"/etc/hosts"}, "", false},  // no working folder: no test
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& path : c.paths) shown += path + " ";
        EXPECT_EQ(risksOf("", c.paths, c.cwd), c.outside ? Labels{"项目外的文件"} : Labels{}) << shown << c.cwd;
    }
    // Command, path and tool labels follow in that order. The outer parentheses keep the commas in
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(risksOf("rm a", {"/etc/x"}, "/p", "WebFetch"), (Labels{"删文件", "项目外的文件", "联网"}));
}

// The start hour is quiet and the end hour is not. A start later than the end runs over midnight,
// so 22 to 7 covers 22 and 0 but not 7; equal hours mean no quiet time.
TEST(RemoteSummary, QuietHoursAndChangeCounts) {
    struct Case {
        int hour, from, to;
        bool quiet;
    };
    for (const auto& c : std::vector<Case>{{5, 5, 5, false},
                                           {0, 22, 7, true},
                                           {22, 22, 7, true},
                                           {7, 22, 7, false},
                                           {12, 22, 7, false},
                                           {9, 9, 17, true},
                                           {17, 9, 17, false},
                                           {8, 9, 17, false}})
        EXPECT_EQ(RemoteSummary::isQuiet(c.hour, c.from, c.to), c.quiet) << c.hour << " " << c.from << "-" << c.to;

    using Line = ToolPreview::DiffLine;
    const std::vector<Line> lines{
        {Line::Kind::context, "a"}, {Line::Kind::added, "b"}, {Line::Kind::added, "c"}, {Line::Kind::removed, "d"}};
    // The context line counts on neither side.
    EXPECT_EQ(RemoteSummary::diffStat(lines), (RemoteSummary::DiffStat{.added = 2, .removed = 1}));
    EXPECT_EQ(RemoteSummary::diffStat({}), RemoteSummary::DiffStat{});
}

TEST(RemoteSummary, DigestsAgesAndShortStatistics) {
    // Only more than 280 characters need a digest by length: 279 plus one line break is exactly
    // 280.
    EXPECT_FALSE(RemoteSummary::needsDigest(std::string(280, 'a')));
    EXPECT_TRUE(RemoteSummary::needsDigest(std::string(281, 'a')));
    EXPECT_FALSE(RemoteSummary::needsDigest(std::string(279, 'a') + "\r\n"));  // "\r\n" is one character
    // Markup decides for short texts: a code block, a heading, or two table rows in succession.
    // One row is not enough, and headings and rows may be indented.
    EXPECT_TRUE(RemoteSummary::needsDigest("看：\n```\ncode\n```"));
    EXPECT_TRUE(RemoteSummary::needsDigest("好\n  # 标题"));
    EXPECT_TRUE(RemoteSummary::needsDigest("| a |\n\t| b |"));
    EXPECT_FALSE(RemoteSummary::needsDigest("| a |\nb"));
    EXPECT_FALSE(RemoteSummary::needsDigest("简短的回复"));

    // A fixed time instead of the clock keeps the ages exact.
    const Date now = Date{} + std::chrono::hours(24 * 365 * 50);
    struct Case {
        std::chrono::milliseconds ago;
        std::string age;
    };
    // Ages round down: 3599 s is 59m, not 1h. A time in the future counts as 刚刚, and days are the
    // largest unit, so 400 days stay 400d.
    for (const auto& c : std::vector<Case>{{59'900ms, "刚刚"},
                                           {60s, "1m"},
                                           {3599s, "59m"},
                                           {3600s, "1h"},
                                           {86399s, "23h"},
                                           {86400s, "1d"},
                                           {-60s, "刚刚"},
                                           {std::chrono::hours(24 * 400), "400d"}})
        EXPECT_EQ(RemoteSummary::age(now - c.ago, now), c.age) << c.ago.count();

    struct Stat {
        std::string line;
        std::optional<std::string> shortForm;
    };
    // A side that the line leaves out becomes 0, and the minus in the short form is U+2212, not a
    // hyphen. Zero files, or a count too large for 64 bits, gives nothing.
    for (const auto& c : std::vector<Stat>{
             {" 3 files changed, 10 insertions(+), 2 deletions(-)", "3 files +10 −2"},
             {" 1 file changed, 1 insertion(+)", "1 file +1 −0"},
             {"2 files changed, 5 deletions(-)", "2 files +0 −5"},
             {"no files here", std::nullopt},
             {" 0 files changed", std::nullopt},
             {"１ file changed", std::nullopt},  // a full-width digit is no ASCII number
             {"99999999999999999999 files changed", std::nullopt},
         })
        EXPECT_EQ(RemoteSummary::shortStat(c.line), c.shortForm) << c.line;
}
