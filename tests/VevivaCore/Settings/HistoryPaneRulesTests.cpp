// The history pane's search, filter, messages and row texts over sessions in project
// folders (never temporary ones, which the history leaves out).
#include "VevivaCore/Settings/HistoryPaneRules.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace veviva;
namespace H = HistoryPaneRules;
using P = CodingProvider;

namespace {

CodingSession session(P provider, std::string id, std::string title, std::string cwd, std::string source = "cli") {
    CodingSession s;
    s.sessionID = std::move(id);
    s.provider = provider;
    s.title = std::move(title);
    s.cwd = std::move(cwd);
    s.source = std::move(source);
    return s;
}

// Reads id(), not sessionID: a Claude session comes back as "claude:b" while a Codex one stays
// "a", which is why the wanted lists below mix both forms.
std::vector<std::string> ids(const std::vector<CodingSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id());
    return out;
}

}  // namespace

TEST(HistoryPaneRules, SearchAndFilter) {
    // "Users" stands only in the first path, and "web-app" ends two paths but is in no title, so
    // hits on them prove that the folder is searched. The third session has no title at all.
    const std::vector<CodingSession> all{
        session(P::codex, "a", "修复登录", "/srv/Users/ana/web-app"),
        session(P::claude, "b", "Refactor the Straße parser", "/home/ana/projects/api"),
        session(P::codex, "c", "", "/home/ana/projects/web-app"),
        session(P::claude, "d", "ΣΕΛΙΔΑ rewrite", "/home/ana/site"),
    };
    struct Case {
        const char* name;
        std::optional<P> provider;
        std::string query;
        std::vector<std::string> wanted;
    };
    // Results keep the input order. U+3000 is the ideographic space, trimmed like the ASCII
    // blanks. Full folding turns ß into ss, so STRASSE finds Straße, which lowercasing alone would
    // miss. The last query does occur in the first title, but that is a Codex session and the
    // provider rules it out.
    const std::vector<Case> cases{
        {"nothing typed", std::nullopt, "", {"a", "claude:b", "c", "claude:d"}},
        {"only spaces filter nothing", std::nullopt, " \t\u3000", {"a", "claude:b", "c", "claude:d"}},
        {"the working folder in any case", std::nullopt, "users", {"a"}},
        {"a project folder's name", std::nullopt, "web-app", {"a", "c"}},
        {"trimmed", std::nullopt, "  web-app\n", {"a", "c"}},
        {"full case folding", std::nullopt, "STRASSE", {"claude:b"}},
        {"Greek letter case", std::nullopt, "σελιδα", {"claude:d"}},
        {"the empty title's stand-in is no title", std::nullopt, "未命名任务", {}},
        {"provider first", P::codex, "web-app", {"a", "c"}},
        {"provider with nothing typed", P::claude, "", {"claude:b", "claude:d"}},
        {"no match", P::claude, "登录", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(H::filter(all, c.provider, c.query)), c.wanted) << c.name;

    EXPECT_EQ(H::emptyMessage(""), "近 7 天没有可读取的本机会话。");
    // Any typed character counts here, even blanks, while filter() treats the same query as none.
    EXPECT_EQ(H::emptyMessage("   "), "试试其他关键词或来源。");
    EXPECT_EQ(H::emptyMessage("x"), "试试其他关键词或来源。");
}

TEST(HistoryPaneRules, RowTextsAndActions) {
    struct Case {
        CodingSession session;
        std::string subtitle;
        H::RowAction action;
    };
    // The subtitle joins the provider, the last part of the folder and a readable name for the
    // source. The provider alone does not settle the action: a Claude session in the background
    // offers its resume command but one from VS Code opens, and a Codex session opens from the
    // desktop app but offers only its ID from the command line.
    const std::vector<Case> cases{
        {session(P::claude, "1", "t", "/home/ana/web-app", "background"), "Claude Code · web-app · Claude Code · 后台",
         H::RowAction::copyResumeCommand},
        {session(P::claude, "2", "t", "/home/ana/web-app", "vscode"), "Claude Code · web-app · Claude Code · VS Code",
         H::RowAction::open},
        {session(P::codex, "3", "t", "/home/ana/api", "desktop"), "Codex · api · Codex App", H::RowAction::open},
        {session(P::codex, "4", "t", "/home/ana/api", "cli"), "Codex · api · Codex CLI", H::RowAction::copyID},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(H::subtitle(c.session), c.subtitle) << c.session.sessionID;
        EXPECT_EQ(H::action(c.session), c.action) << c.session.sessionID;
    }
    EXPECT_EQ(H::actionTitle(H::RowAction::open), "打开");
    EXPECT_EQ(H::actionTitle(H::RowAction::copyResumeCommand), "复制恢复命令");
    EXPECT_EQ(H::actionTitle(H::RowAction::copyID), "复制 ID");
    EXPECT_EQ(H::title(session(P::codex, "5", "", "/home/ana/api")), "未命名任务");
    // The direction override and the newline are spelled out, so a title can neither reorder its
    // text nor break the row.
    EXPECT_EQ(H::title(session(P::codex, "6", "evil\u202eTXT.exe\nline", "/home/ana/api")), "evil\\u{202E}TXT.exe\\nline");
    EXPECT_EQ(H::dayHeading("今天", 3), "今天 · 3");
}

TEST(HistoryPaneRules, DayTitlesAndTimesInTheZoneAndLocale) {
    // Local wall times, written as UTC moments.
    const auto utc = [](int y, int mo, int d, int h, int mi) {
        std::tm t{};
        // tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        // timegm reads the fields as UTC; mktime would use the process's zone and shift the whole
        // table with the machine.
        return std::chrono::system_clock::from_time_t(timegm(&t));
    };
    struct Case {
        const char* name;
        // day may be any moment of the day meant, not just its midnight: 05:00Z is midnight in New
        // York but 13:00 in Shanghai.
        Date day, now;
        const char* zone;
        const char* locale;
        std::string title;
    };
    // In the Berlin case the day starts at 23:00Z and now is 22:30Z on the next date, 23.5 hours
    // later but 00:30 on the following local day. Subtracting 24 hours would land at 23:30 two
    // dates back, so yesterday has to come from calendar days.
    const std::vector<Case> cases{
        {"today", utc(2026, 12, 13, 16, 0), utc(2026, 12, 14, 2, 0), "Asia/Shanghai", "zh_CN", "今天"},
        {"yesterday", utc(2026, 12, 12, 16, 0), utc(2026, 12, 14, 2, 0), "Asia/Shanghai", "zh_CN", "昨天"},
        {"older, Chinese", utc(2026, 12, 11, 16, 0), utc(2026, 12, 14, 2, 0), "Asia/Shanghai", "zh_CN", "12月12日星期六"},
        {"older, English", utc(2026, 12, 11, 5, 0), utc(2026, 12, 14, 2, 0), "America/New_York", "en_US", "Friday, Dec 11"},
        // One moment, two zones: New York's today is already yesterday in Shanghai.
        {"today in New York", utc(2026, 12, 13, 5, 0), utc(2026, 12, 14, 1, 30), "America/New_York", "zh_CN", "今天"},
        {"yesterday in Shanghai", utc(2026, 12, 13, 5, 0), utc(2026, 12, 14, 1, 30), "Asia/Shanghai", "zh_CN", "昨天"},
        // The 23-hour day of the spring change: 24 hours back from just past midnight is two days back.
        {"after the clocks went forward", utc(2026, 3, 28, 23, 0), utc(2026, 3, 29, 22, 30), "Europe/Berlin", "zh_CN",
         "昨天"},
    };
    for (const auto& c : cases) EXPECT_EQ(H::Dates(c.zone, c.locale).dayTitle(c.day, c.now), c.title) << c.name;

    const Date afternoon = utc(2026, 12, 14, 7, 5);  // 15:05 in Shanghai
    EXPECT_EQ(H::Dates("Asia/Shanghai", "zh_CN").clockTime(afternoon), "15:05");
    // The locale picks the 12-hour clock here, and the gap before PM is U+202F, a narrow no-break
    // space, so an ordinary space would not compare equal.
    EXPECT_EQ(H::Dates("Asia/Shanghai", "en_US").clockTime(afternoon), "3:05\u202fPM");
    EXPECT_EQ(H::Dates("Europe/Berlin", "de_DE").clockTime(afternoon), "08:05");
    // One formatter, many calls: the calendar it keeps does not leak one answer into the next.
    const H::Dates shanghai("Asia/Shanghai", "zh_CN");
    for (const auto& c : cases) {
        // The kept formatter is bound to one zone and locale, so only the Shanghai rows, which are
        // all zh_CN, can be asked of it.
        if (std::string(c.zone) == "Asia/Shanghai") {
            EXPECT_EQ(shanghai.dayTitle(c.day, c.now), c.title) << c.name;
        }
    }
}
