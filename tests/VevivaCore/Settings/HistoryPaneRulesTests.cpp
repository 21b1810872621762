// The history pane's search, filter, messages and row texts over sessions in project
// folders (never temporary ones, which the history leaves out).
#include "VevivaCore/Settings/HistoryPaneRules.h"

#include <gtest/gtest.h>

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

std::vector<std::string> ids(const std::vector<CodingSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id());
    return out;
}

}  // namespace

TEST(HistoryPane, SearchAndFilter) {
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
    EXPECT_EQ(H::emptyMessage("   "), "试试其他关键词或来源。");
    EXPECT_EQ(H::emptyMessage("x"), "试试其他关键词或来源。");
}

TEST(HistoryPane, RowTextsAndActions) {
    struct Case {
        CodingSession session;
        std::string subtitle;
        H::RowAction action;
    };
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
    EXPECT_EQ(H::title(session(P::codex, "6", "evil\u202eTXT.exe\nline", "/home/ana/api")), "evil\\u{202E}TXT.exe\\nline");
    EXPECT_EQ(H::dayHeading("今天", 3), "今天 · 3");
}
