// Tasks started from the phone until their session shows up, and the sessions paragraph of the
// assistant's situation: the minute marks on a manual clock, a session two launches could
// take, and the paragraph word for word.
#include "Platform/Clock.h"
#include "VevivaCore/Remote/Model/PhoneLaunches.h"
#include "VevivaCore/Remote/Reports/RemoteSituation.h"
#include "VevivaCore/Support/Iso8601.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace phonetasks {

Date start() { return *iso8601::parse("2026-12-13T08:00:00Z"); }

CodingSession made(CodingProvider provider, const std::string& id, const fs::path& cwd) {
    return CodingSession{.sessionID = id, .provider = provider, .title = "t", .cwd = cwd.string()};
}

struct Told {
    std::vector<std::string> entered;  // session id and note
    std::vector<std::string> said;     // text and header
    PhoneLaunches::Effects effects() {
        return {.code = [](const std::string& key) { return key == "task:claude:new" ? "b" : "c"; },
                .enter = [this](const CodingSession& s, const Mate::Markdown& note) {
                    entered.push_back(s.id() + " " + note.text());
                },
                .say = [this](const std::string& text, const std::string& header) { said.push_back(text + " | " + header); }};
    }
};

}  // namespace phonetasks

using namespace phonetasks;

TEST(PhoneLaunches, AttachedOnceOrGivenUpAtTheTenMinuteMark) {
    testsupport::TempDir folder;
    const fs::path shop = folder / "shop", other = folder / "other";
    fs::create_directories(shop);
    fs::create_directories(other);
    fs::create_directory_symlink(shop, folder / "link");
    ManualClock clock(start());
    using PhoneLaunches::Launch;

    // Nothing pending: nothing happens.
    {
        Told told;
        std::vector<Launch> none;
        PhoneLaunches::attach(none, {made(CodingProvider::claude, "x", shop)}, clock.now(), told.effects());
        EXPECT_TRUE(told.entered.empty() && told.said.empty());
    }

    struct Case {
        const char* name;
        double age;
        bool sessionShows;
        const char* entered;
        const char* said;
        bool stays;
    };
    const std::vector<Case> cases{
        {"599 s, session", 599, true, "claude:new ✓ started claude in shop as **b**", nullptr, false},
        {"600 s, none", 600, false, nullptr, nullptr, true},
        {"601 s, none", 601, false, nullptr, "✗ 10 分钟还没看到新任务 · 回电脑看看终端 | hdr", false},
    };
    for (const auto& c : cases) {
        Told told;
        std::vector<Launch> launches{{.directory = folder / "link", .provider = CodingProvider::claude,
                                      .before = {"claude:old"}, .at = start(), .header = "hdr"}};
        std::vector<CodingSession> sessions{made(CodingProvider::claude, "old", shop),
                                            made(CodingProvider::codex, "codex-new", shop),
                                            made(CodingProvider::claude, "elsewhere", other)};
        if (c.sessionShows) sessions.push_back(made(CodingProvider::claude, "new", shop));
        PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(static_cast<int>(c.age)), told.effects());
        EXPECT_EQ(told.entered, c.entered ? std::vector<std::string>{c.entered} : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(told.said, c.said ? std::vector<std::string>{c.said} : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(launches.size(), c.stays ? 1u : 0u) << c.name;
    }

    // A Codex app thread is looked for in Codex.
    Launch app{.directory = shop, .provider = CodingProvider::codex, .target = TaskTarget::codexApp};
    EXPECT_EQ(PhoneLaunches::gaveUpText(app), "✗ 10 分钟还没看到新任务 · 回电脑看看 Codex");
}

TEST(PhoneLaunches, OneSessionGoesToOneLaunchAndTheNextSessionToTheNext) {
    testsupport::TempDir folder;
    const fs::path shop = folder / "shop";
    fs::create_directories(shop);
    using PhoneLaunches::Launch;
    std::vector<Launch> launches{
        {.directory = shop, .provider = CodingProvider::claude, .at = start(), .header = "first"},
        {.directory = shop, .provider = CodingProvider::claude, .at = start() + std::chrono::seconds(5), .header = "second"}};
    std::vector<CodingSession> sessions{made(CodingProvider::claude, "new", shop)};

    Told told;
    PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(30), told.effects());
    EXPECT_EQ(told.entered, std::vector<std::string>{"claude:new ✓ started claude in shop as **b**"});
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].header, "second");

    // The next scan does not hand the same session to the second launch.
    PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(33), told.effects());
    EXPECT_EQ(told.entered.size(), 1u);
    ASSERT_EQ(launches.size(), 1u);

    // Its own session, listed later, is its.
    sessions.push_back(made(CodingProvider::claude, "newer", shop));
    PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(36), told.effects());
    EXPECT_EQ(told.entered.back(), "claude:newer ✓ started claude in shop as **c**");
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(told.said.empty());
}

TEST(PhoneLaunches, ADraftCountsForLessThanTenMinutes) {
    ManualClock clock(start());
    const PhoneLaunches::NewDraft draft{.prompt = "fix the login", .at = clock.now()};
    clock.advance(599);
    EXPECT_EQ(PhoneLaunches::activeDraft(draft, clock.now()), std::optional(draft));
    clock.advance(1);
    EXPECT_FALSE(PhoneLaunches::activeDraft(draft, clock.now()));
    EXPECT_FALSE(PhoneLaunches::activeDraft(std::nullopt, clock.now()));
}

TEST(RemoteSituation, TheSessionsParagraphWordForWord) {
    const Date now = start();
    std::map<std::string, std::string> summaries{{"shop-1", "tests pass"}};
    std::map<std::string, std::vector<fs::path>> artifacts{{"shop-1", {"/a", "/b"}}, {"one", {"/a"}}, {"none", {}}};
    std::set<std::string> unread{"shop-1", "claude:late"};
    const RemoteSituation::Inputs inputs{summaries, artifacts, unread, [](const std::string&) { return "b"; }, now};
    auto at = [&](int secondsAgo) { return now - std::chrono::seconds(secondsAgo); };
    auto session = [&](const std::string& id, CodingSessionStatus status, int ago) {
        return CodingSession{.sessionID = id, .provider = CodingProvider::codex, .title = "Fix login",
                             .cwd = "/work/shop", .lastActivityAt = at(ago), .status = status};
    };

    auto done = session("shop-1", CodingSessionStatus::completed, 420);
    done.preview = "not shown beside a summary";
    EXPECT_EQ(RemoteSituation::sessionLine(0, done, inputs),
              "- b · done · 上次活动 7m 前（可 close） · codex · shop · Fix login · 现状：tests pass · 2 files · unread");

    struct Case {
        const char* name;
        CodingSession session;
        std::size_t position;
        std::string line;
    };
    auto withPreview = [](CodingSession s, std::string preview) {
        s.preview = std::move(preview);
        return s;
    };
    auto titled = [](CodingSession s, std::string title) {
        s.title = std::move(title);
        return s;
    };
    auto late = session("late", CodingSessionStatus::idle, 30);
    late.provider = CodingProvider::claude;
    const std::vector<Case> cases{
        {"running, 30 s", session("r", CodingSessionStatus::running, 30), 0,
         "- b · running · 上次活动 刚刚 · codex · shop · Fix login"},
        {"waiting, future", session("w", CodingSessionStatus::waiting, -90), 0,
         "- b · waiting · 上次活动 刚刚 · codex · shop · Fix login"},
        {"failed, 3 h", session("f", CodingSessionStatus::failed, 3 * 3600), 0,
         "- b · failed · 上次活动 3h 前（可 close） · codex · shop · Fix login"},
        {"interrupted, 2 d", session("i", CodingSessionStatus::interrupted, 2 * 86400), 0,
         "- b · stopped · 上次活动 2d 前（可 close） · codex · shop · Fix login"},
        {"unknown reads idle", session("u", CodingSessionStatus::unknown, 30), 0,
         "- b · idle · 上次活动 刚刚（可 close） · codex · shop · Fix login"},
        {"one file, empty title", titled(session("one", CodingSessionStatus::idle, 30), ""), 0,
         "- b · idle · 上次活动 刚刚（可 close） · codex · shop · 未命名任务 · 1 files"},
        {"an empty list of files", session("none", CodingSessionStatus::running, 30), 0,
         "- b · running · 上次活动 刚刚 · codex · shop · Fix login"},
        {"preview of two words", withPreview(session("p", CodingSessionStatus::running, 30), "alpha\n\n beta "), 11,
         "- b · running · 上次活动 刚刚 · codex · shop · Fix login · 最近：alpha beta"},
        {"long preview", withPreview(session("p", CodingSessionStatus::running, 30), std::string(300, 'x')), 0,
         "- b · running · 上次活动 刚刚 · codex · shop · Fix login · 最近：" + std::string(119, 'x') + "…"},
        {"13th: short", withPreview(done, "p"), 12,
         "- b · done · 上次活动 7m 前（可 close） · codex · shop · Fix login · unread"},
        {"claude id", late, 12, "- b · idle · 上次活动 刚刚（可 close） · claude · shop · Fix login · unread"},
        {"a title with a line break", titled(session("r", CodingSessionStatus::running, 30), "a\n- c · waiting"), 0,
         "- b · running · 上次活动 刚刚 · codex · shop · a - c · waiting"},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteSituation::sessionLine(c.position, c.session, inputs), c.line) << c.name;

    EXPECT_EQ(RemoteSituation::sessionsParagraph({}, inputs), "sessions（共 0 个）：\n（现在没有）");
    std::vector<CodingSession> many;
    for (int i = 0; i < 41; ++i) many.push_back(session("s" + std::to_string(i), CodingSessionStatus::running, 30));
    const auto all = RemoteSituation::sessionsParagraph(many, inputs);
    EXPECT_TRUE(all.starts_with("sessions（共 41 个，只列了前 40 个）：\n- b"));
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 40);
    many.pop_back();
    const auto forty = RemoteSituation::sessionsParagraph(many, inputs);
    EXPECT_TRUE(forty.starts_with("sessions（共 40 个）：\n"));
    EXPECT_EQ(std::count(forty.begin(), forty.end(), '\n'), 40);
}
