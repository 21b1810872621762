// The history pane over a loader the test publishes by hand: when it loads and stops, what
// the search and the source filter keep, the rows' buttons and what they do, and how the
// states and the read problems look.
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "ZizediZezi/Settings/MainWindowView.h"
#include "ZizediZezi/Settings/SessionHistoryPane.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QToolButton>
#include <QtTest/QTest>

using namespace settingstest;
using monitortest::Harness;
using P = CodingProvider;
using Button = HistoryListModel::Button;

namespace {

// Drives the history pane with a loader that reads no disk: refresh() just marks it as loading,
// and the test publishes sessions with finish() when it chooses. The pane gets a loader from the
// fixture's factory when it comes on screen and drops it when it leaves, so the counts of loads
// and cancels live in the fixture. Times are set against a fixed noon in UTC, which makes day
// headings and clock times exact. Row buttons are painted and are not widgets, so the tests ask
// the delegate where they are and click there.
constexpr double day = 86400;
// Noon (UTC) of a fixed day: the fake reckons days in UTC.
const Date noon = dateFromSeconds(1'765'800'000 - 1'765'800'000 % 86400 + 43200);

// A loader that publishes what the test hands it, with days in UTC.
class ScriptedHistory final : public SessionHistorySource {
public:
    // Points into the fixture, as the cancel counter does, because the loader is gone once the
    // pane hides and the records must outlast it. Null means nothing is recorded.
    std::vector<std::pair<fs::path, fs::path>>* refreshes = nullptr;
    int* cancels = nullptr;
    void refresh(const fs::path& codexHome, const fs::path& claudeHome) override {
        if (refreshes) refreshes->emplace_back(codexHome, claudeHome);
        isLoading.set(true);
    }
    void cancel() override {
        if (cancels) ++*cancels;
    }
    // The loading flag falls last, so whoever reacts to it finds the sessions, problems and time
    // already in place.
    void finish(std::vector<CodingSession> loaded, std::vector<std::string> problems = {}) {
        sessions.set(std::move(loaded));
        issues.set(std::move(problems));
        loadedAt.set(noon);
        isLoading.set(false);
    }
    // Groups by UTC day, newest first. Sorting puts the sessions of one day side by side, so
    // comparing with the last group is enough; the stable sort keeps the given order for equal
    // times.
    std::vector<Day> days(const std::vector<CodingSession>& kept, Date now) const override {
        std::vector<Day> out;
        auto sorted = kept;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
        for (const auto& session : sorted) {
            // A session exactly seven days old still counts; just the older ones are left out.
            if (secondsBetween(session.updatedAt, now) > 7 * day) continue;
            // Rounds down to midnight: a session 26 hours before noon is at 10:00 the day before,
            // and its group starts at 00:00 of that day.
            const Date start = dateFromSeconds(std::floor(secondsBetween(Date{}, session.updatedAt) / day) * day);
            if (out.empty() || out.back().date != start) out.push_back({start, {}});
            out.back().sessions.push_back(session);
        }
        return out;
    }
    std::string zoneID() const override { return "UTC"; }
};

class CopyingNavigation final : public NavigationServices {
public:
    std::vector<std::string> copied, urls;
    void copyText(const std::string& text) override { copied.push_back(text); }
    bool openURL(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
};

CodingSession session(P provider, std::string id, std::string title, std::string cwd, std::string source, double hoursAgo) {
    CodingSession s;
    s.sessionID = std::move(id);
    s.provider = provider;
    s.title = std::move(title);
    s.cwd = std::move(cwd);
    s.source = std::move(source);
    s.status = CodingSessionStatus::completed;
    s.updatedAt = noon - std::chrono::seconds(static_cast<long>(hoursAgo * 3600));
    s.lastActivityAt = s.updatedAt;
    return s;
}

// 1, 2 and 3 hours ago fall on the fixed day, 26 on the day before, and 74 (3 * 24 + 2) three days
// back. The search and button tests rely on these folders, sources and the missing title, so a
// change here reaches their expected rows.
std::vector<CodingSession> week() {
    return {
        session(P::codex, "c-desk", "修复登录页的跳转", "/srv/Users/ana/web-app", "desktop", 1),
        session(P::codex, "c-cli", "Straße 解析器重构", "/home/ana/projects/api", "cli", 2),
        session(P::claude, "k-bg", "", "/home/ana/projects/web-app", "background", 3),
        session(P::claude, "k-vscode", "整理 README", "/home/ana/site", "vscode", 26),
        session(P::codex, "c-old", "三天前的任务", "/home/ana/projects/api", "cli", 74),
    };
}

struct HistoryFixture {
    QuietAnimations quiet;
    Harness h;
    std::shared_ptr<CopyingNavigation> navigation = std::make_shared<CopyingNavigation>();
    CodexMonitorModel& monitor;
    std::vector<std::pair<fs::path, fs::path>> refreshes;
    int cancels = 0;
    int made = 0;
    // Not owned: the pane holds the loader. It points to the newest one and dangles once that pane
    // hides or is destroyed, so finish() may be called only while the pane is up.
    ScriptedHistory* history = nullptr;

    // The comma expression sets customize before h.make() runs; it stands here because monitor is
    // a reference and must be bound in the initializer. The clock moves to noon only after the
    // monitor is made.
    HistoryFixture()
        : monitor((
              h.customize = [this](MonitorDependencies& d) { d.services.navigation = navigation; }, h.make())) {
        h.clock->set(noon);
    }

    SessionHistoryPane::Services services() {
        SessionHistoryPane::Services s;
        s.monitor = &monitor;
        s.clock = h.clock;
        s.locale = "zh_CN";
        s.makeHistory = [this] {
            ++made;
            auto loader = std::make_unique<ScriptedHistory>();
            loader->refreshes = &refreshes;
            loader->cancels = &cancels;
            history = loader.get();
            return loader;
        };
        return s;
    }

    // The local hides the counter of the same name. Showing the pane starts the load, so history
    // is set when this returns.
    std::unique_ptr<SessionHistoryPane> pane() {
        auto made = std::make_unique<SessionHistoryPane>(services());
        made->resize(640, 600);
        made->show();
        settle();
        return made;
    }
};

std::vector<std::string> rowTexts(const SessionHistoryPane& pane) {
    std::vector<std::string> out;
    for (const auto& entry : pane.rows()->entries()) out.push_back((entry.heading ? "# " : "") + entry.text);
    return out;
}

// Clicks where the delegate drew that button of that row.
void click(SessionHistoryPane& pane, int row, Button button) {
    QListView* list = pane.list();
    // Scrolls first, as a row outside the viewport has no place a click could hit. The rectangle
    // is read after settling, when the list has its final offset.
    list->scrollTo(pane.rows()->index(row));
    settle();
    const QRect item = list->visualRect(pane.rows()->index(row));
    for (const auto& [which, place] :
         HistoryRowDelegate::buttons(pane.rows()->entries()[static_cast<std::size_t>(row)], item))
        if (which == button) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center().toPoint());
            settle();
            return;
        }
    ADD_FAILURE() << "no such button on row " << row;
}

// Headings are rows as well, so the index counts them. -1 means absent and must not be used as an
// index.
int rowOf(const SessionHistoryPane& pane, const std::string& id) {
    const auto& entries = pane.rows()->entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].heading && entries[i].session.id() == id) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(SessionHistoryPane, LoadsWhenShownStopsWhenHiddenAndKeepsTheListWhileReloading) {
    HistoryFixture f;
    auto pane = f.pane();
    // Shown: one load with the monitor's data folders, the loading state until it publishes.
    ASSERT_EQ(f.refreshes.size(), 1u);
    EXPECT_EQ(f.refreshes[0], std::make_pair(f.monitor.home(P::codex), f.monitor.home(P::claude)));
    EXPECT_TRUE(shown(pane->loadingView()));
    EXPECT_FALSE(shown(pane->list()));
    EXPECT_FALSE(pane->refreshButton()->isEnabled());
    saveRender(*pane, "history-loading");

    f.history->finish(week());
    settle();
    EXPECT_TRUE(shown(pane->list()));
    EXPECT_FALSE(shown(pane->loadingView()));
    EXPECT_TRUE(pane->refreshButton()->isEnabled());
    EXPECT_EQ(rowTexts(*pane),
              (std::vector<std::string>{"# 今天 · 3", "修复登录页的跳转", "Straße 解析器重构", "未命名任务", "# 昨天 · 1",
                                        "整理 README", "# 12月12日星期五 · 1", "三天前的任务"}));
    // Index 0 is the heading, so 3 is the third session, the one without a title. Its folder shows
    // by its last part: /home/ana/projects/web-app gives "web-app".
    EXPECT_EQ(pane->rows()->entries()[3].subtitle, "Claude Code · web-app · Claude Code · 后台");
    EXPECT_EQ(pane->rows()->entries()[1].time, "11:00");
    saveRender(*pane, "history-list");

    // A reload keeps the list on screen and only disables the button.
    QTest::mouseClick(pane->refreshButton(), Qt::LeftButton);
    settle();
    // The button reloads with the loader the pane already has: made reaches 2 only after the pane
    // is shown again.
    EXPECT_EQ(f.refreshes.size(), 2u);
    EXPECT_TRUE(shown(pane->list()));
    EXPECT_FALSE(pane->refreshButton()->isEnabled());

    // Off screen the read stops; back on screen a new loader starts from the loading state.
    pane->hide();
    settle();
    // Hiding cancels the loader and lets it go, so f.history must not be used again until the next
    // show.
    EXPECT_EQ(f.cancels, 1);
    EXPECT_EQ(pane->history(), nullptr);
    pane->show();
    settle();
    EXPECT_EQ(f.made, 2);
    // One load on the first show, one by the button, one on coming back.
    EXPECT_EQ(f.refreshes.size(), 3u);
    EXPECT_TRUE(shown(pane->loadingView()));
    pane.reset();
    EXPECT_EQ(f.cancels, 2);
}

TEST(SessionHistoryPane, SearchAndSourceKeepTheirRowsAndTheEmptyStateReadsTheRawQuery) {
    struct Case {
        const char* name;
        std::optional<P> source;
        QString query;
        std::optional<std::vector<std::string>> rows;  // none: every row; empty: the empty state with `message`
        std::string message;
    };
    const std::vector<Case> cases{
        {"everything", std::nullopt, "", std::nullopt, ""},
        {"only spaces filter nothing", std::nullopt, "   ", std::nullopt, ""},
        {"folder in any case", std::nullopt, "users", std::vector<std::string>{"# 今天 · 1", "修复登录页的跳转"}, ""},
        {"project folder not in titles", std::nullopt, "web-app",
         std::vector<std::string>{"# 今天 · 2", "修复登录页的跳转", "未命名任务"}, ""},
        {"folded letters", std::nullopt, "STRASSE", std::vector<std::string>{"# 今天 · 1", "Straße 解析器重构"}, ""},
        {"source then search", P::claude, "web-app", std::vector<std::string>{"# 今天 · 1", "未命名任务"}, ""},
        {"untitled is not searchable by its stand-in", std::nullopt, "未命名任务", std::vector<std::string>{},
         "试试其他关键词或来源。"},
        {"spaces around no match", P::codex, "  整理  ", std::vector<std::string>{}, "试试其他关键词或来源。"},
    };
    HistoryFixture f;
    auto pane = f.pane();
    f.history->finish(week());
    settle();
    const auto all = rowTexts(*pane);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Source and query are both set each time, so no case inherits a filter from the one
        // before.
        pane->sourceButton(c.source)->click();
        pane->searchField()->setText(c.query);
        settle();
        EXPECT_EQ(rowTexts(*pane), c.rows.value_or(all));
        EXPECT_EQ(shown(pane->emptyView()), c.rows && c.rows->empty());
        if (c.rows && c.rows->empty()) {
            EXPECT_EQ(pane->emptyMessage()->text().toStdString(), c.message);
        }
    }
    saveRender(*pane, "history-no-match");

    // Nothing loaded: the first message, whatever the source.
    auto fresh = f.pane();
    // f.history now points to the second pane's loader, so this fills fresh and leaves the first
    // pane alone.
    f.history->finish({});
    for (auto source : {std::optional<P>(), std::optional<P>(P::codex), std::optional<P>(P::claude)}) {
        fresh->sourceButton(source)->click();
        settle();
        EXPECT_TRUE(shown(fresh->emptyView()));
        EXPECT_EQ(fresh->emptyMessage()->text().toStdString(), "近 7 天没有可读取的本机会话。");
    }
    saveRender(*fresh, "history-empty");
}

TEST(SessionHistoryPane, RowButtonsOpenCopyAndTakeASessionOutOfTheArchive) {
    HistoryFixture f;
    auto sessions = week();
    // Archived before the pane is shown, because the pane takes in the archive when it comes on
    // screen.
    f.monitor.archive({sessions[1]});
    ASSERT_TRUE(f.monitor.archived().contains(sessions[1].id()));
    auto pane = f.pane();
    f.history->finish(sessions);
    settle();

    struct Case {
        std::string id;
        std::vector<Button> buttons;
        std::string action;
    };
    // The action follows the source: the desktop and vscode sessions open, the Codex CLI one
    // copies its id, and the Claude background one copies a command to resume it. The archived
    // session alone has the extra button, which comes before the action.
    const std::vector<Case> cases{
        {sessions[0].id(), {Button::action}, "打开"},
        {sessions[1].id(), {Button::unarchive, Button::action}, "复制 ID"},
        {sessions[2].id(), {Button::action}, "复制恢复命令"},
        {sessions[3].id(), {Button::action}, "打开"},
    };
    for (const auto& c : cases) {
        const int row = rowOf(*pane, c.id);
        ASSERT_GE(row, 0) << c.id;
        const auto& entry = pane->rows()->entries()[static_cast<std::size_t>(row)];
        std::vector<Button> buttons;
        for (const auto& [button, place] : HistoryRowDelegate::buttons(entry, QRectF(0, 0, 580, 60)))
            buttons.push_back(button);
        EXPECT_EQ(buttons, c.buttons) << c.id;
        EXPECT_EQ(HistoryPaneRules::actionTitle(entry.action), c.action) << c.id;
    }
    saveRender(*pane, "history-archived");

    // "复制 ID" copies the id; "取消归档" takes it out of the archive and the button goes, the row stays.
    const int cli = rowOf(*pane, sessions[1].id());
    click(*pane, cli, Button::action);
    EXPECT_EQ(f.navigation->copied, (std::vector<std::string>{"c-cli"}));
    click(*pane, cli, Button::unarchive);
    EXPECT_FALSE(f.monitor.archived().contains(sessions[1].id()));
    EXPECT_EQ(rowOf(*pane, sessions[1].id()), cli);
    EXPECT_FALSE(pane->rows()->entries()[static_cast<std::size_t>(cli)].archived);
    // A session archived while the pane is shown gets its button only when the pane comes back.
    f.monitor.archive({sessions[4]});
    f.history->finish(sessions);
    settle();
    EXPECT_FALSE(pane->rows()->entries()[static_cast<std::size_t>(rowOf(*pane, sessions[4].id()))].archived);
    // A click beside the buttons does nothing.
    const QRect item = pane->list()->visualRect(pane->rows()->index(cli));
    QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, item.topLeft() + QPoint(40, 20));
    settle();
    // The one copy is still that of the action button: neither unarchiving nor this click added to
    // it.
    EXPECT_EQ(f.navigation->copied.size(), 1u);
}

TEST(SessionHistoryPane, ReadProblemsAndTitlesArePlainText) {
    HistoryFixture f;
    auto pane = f.pane();
    auto sessions = week();
    // Markup, a line break and U+202E, the mark that forces text to run right to left: each could
    // change how a row looks if passed on as it is.
    sessions[0].title = "<b>加粗</b>\n第二行\u202e";
    f.history->finish(sessions, {"Codex：无法读取 state_5.sqlite：<i>权限不足</i>\n"});
    settle();
    ASSERT_TRUE(shown(pane->issuesBox()));
    auto* issue = named<QLabel>(*pane->issuesBox(), "history.issue");
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->textFormat(), Qt::PlainText);
    // The tags stay as written and the line break becomes a visible backslash and n, so a problem
    // stays on one line.
    EXPECT_EQ(issue->text().toStdString(), "Codex：无法读取 state_5.sqlite：<i>权限不足</i>\\n");
    const std::string title = pane->rows()->entries()[static_cast<std::size_t>(rowOf(*pane, sessions[0].id()))].text;
    EXPECT_EQ(title.find('\n'), std::string::npos);
    EXPECT_NE(title.find("<b>加粗</b>"), std::string::npos);
    EXPECT_EQ(title.find("\u202e"), std::string::npos);
    // A long Chinese title is cut with an ellipsis inside its row.
    sessions[1].title = std::string(60, 'x') + "把近七天的全部会话按本机时间分组后逐条列出并在右侧给出操作按钮";
    f.history->finish(sessions, {"Codex：无法读取 state_5.sqlite：权限不足"});
    settle();
    saveRender(*pane, "history-issues");
    f.history->finish(sessions, {});
    settle();
    EXPECT_FALSE(shown(pane->issuesBox()));
}

TEST(SessionHistoryPane, InTheWindowItLoadsWhenChosenAndStopsWhenLeft) {
    HistoryFixture f;
    Published<MainPane> router{MainPane::general};
    SettingsPaneRegistry panes;
    // Registers just a recipe: the pane is made when its page is chosen, so made is still 0 after
    // the window is shown. The parent passed in owns the new widget.
    panes.add(MainPane::history, [&](QWidget* parent) -> QWidget* { return new SessionHistoryPane(f.services(), parent); });
    MainWindowView view({&router, &f.monitor, &panes, std::string("0.1.0")});
    view.resize(860, 640);
    view.show();
    settle();
    EXPECT_EQ(f.made, 0);
    QTest::mouseClick(view.item(MainPane::history), Qt::LeftButton);
    settle();
    ASSERT_EQ(f.made, 1);
    ASSERT_TRUE(named<SessionHistoryPane>(view, "historyPane"));
    EXPECT_EQ(view.headerTitle()->text(), "历史记录");
    f.history->finish(week(), {"Claude Code：无法读取 projects：权限不足"});
    settle();
    saveRender(view, "window-history");
    router.set(MainPane::general);
    settle();
    EXPECT_EQ(f.cancels, 1);
    // Leaving the page destroys the pane and does not merely hide it.
    EXPECT_FALSE(named<SessionHistoryPane>(view, "historyPane"));
}

TEST(SessionHistoryPane, FourThousandSessionsMakeNoWidgetPerRow) {
    HistoryFixture f;
    auto pane = f.pane();
    f.history->finish({});
    settle();
    // Counted after an empty load, so the widgets around the list are already there and growth
    // could come only from the rows.
    const auto widgets = pane->findChildren<QWidget*>().size();
    std::vector<CodingSession> many;
    // The age i % 140 runs from 0 to 139 hours, under the 168 of seven days, so no session is left
    // out. 139 hours before noon is 17:00 six days back, which together with the fixed day makes
    // seven headings.
    for (int i = 0; i < 4000; ++i)
        many.push_back(session(i % 2 ? P::codex : P::claude, "s" + std::to_string(i), "任务 " + std::to_string(i),
                               "/home/ana/projects/p" + std::to_string(i % 40), "cli", (i % 140) * 1.0));
    f.history->finish(many);
    settle();
    const auto sessionRows = [&] {
        return std::count_if(pane->rows()->entries().begin(), pane->rows()->entries().end(),
                             [](const auto& entry) { return !entry.heading; });
    };
    EXPECT_EQ(sessionRows(), 4000);
    EXPECT_EQ(pane->rows()->rowCount(), 4000 + 7);  // seven days
    EXPECT_EQ(pane->findChildren<QWidget*>().size(), widgets);
    // A keystroke filters the loaded rows again.
    pane->searchField()->setText("p39");
    settle();
    // The match is in the folder: i % 40 is 39 for 4000 / 40 = 100 sessions, and no title or other
    // folder contains "p39".
    EXPECT_EQ(sessionRows(), 100);
}
