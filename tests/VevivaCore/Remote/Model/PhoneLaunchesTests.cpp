// Tasks started from the phone until their session shows up: the minute marks on a manual
// clock, and a session two launches could take.
#include "Platform/Clock.h"
#include "VevivaCore/Remote/Model/PhoneLaunches.h"
#include "VevivaCore/Support/Iso8601.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace phonetasks {

// Ages in these tests are counted from this one instant. Dereferencing the parse result relies on
// the literal being a valid date, since an empty optional must not be dereferenced.
Date start() { return *iso8601::parse("2026-12-13T08:00:00Z"); }

// Provider, id and folder are what the launches are matched on here; the title is the same for all
// sessions. The provider ends up in s.id(), so "new" from Claude is reported as "claude:new".
CodingSession made(CodingProvider provider, const std::string& id, const fs::path& cwd) {
    return CodingSession{.sessionID = id, .provider = provider, .title = "t", .cwd = cwd.string()};
}

// Collects what attach() reports as plain strings, so a test can compare whole lists. The lambdas
// capture this, so a Told has to outlive the Effects it hands out and must not be moved meanwhile.
struct Told {
    std::vector<std::string> entered;  // session id and note
    std::vector<std::string> said;     // text and header
    PhoneLaunches::Effects effects() {
        return {
            .code = [](const std::string& key) { return key == "task:claude:new" ? "b" : "c"; },
            .enter = [this](const CodingSession& s,
                            const Mate::Markdown& note) { entered.push_back(s.id() + " " + note.text()); },
            .say = [this](const std::string& text, const std::string& header) { said.push_back(text + " | " + header); }};
    }
};

}  // namespace phonetasks

using namespace phonetasks;

TEST(PhoneLaunches, AttachedOnceOrGivenUpAtTheTenMinuteMark) {
    testsupport::TempDir folder;
    // The launch below names the folder through the link while its session reports the real path,
    // so the two match only if the link is resolved.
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

    // A null entered or said means that nothing of that kind may be reported.
    struct Case {
        const char* name;
        double age;
        bool sessionShows;
        const char* entered;
        const char* said;
        bool stays;
    };
    // The limit is exclusive: at exactly 600 s the launch is still pending, and at 601 s it is
    // dropped with a message under its own header.
    const std::vector<Case> cases{
        {"599 s, session", 599, true, "claude:new ✓ started claude in shop as **b**", nullptr, false},
        {"600 s, none", 600, false, nullptr, nullptr, true},
        {"601 s, none", 601, false, nullptr, "✗ 10 分钟还没看到新任务 · 回电脑看看终端 | hdr", false},
    };
    for (const auto& c : cases) {
        Told told;
        // The ids in before were listed when the task was started, so claude:old cannot be the
        // session this launch is waiting for.
        std::vector<Launch> launches{{.directory = folder / "link",
                                      .provider = CodingProvider::claude,
                                      .before = {"claude:old"},
                                      .at = start(),
                                      .header = "hdr"}};
        // None of these three may be taken: the first was there before, the second has another
        // provider and the third runs in another folder.
        std::vector<CodingSession> sessions{made(CodingProvider::claude, "old", shop),
                                            made(CodingProvider::codex, "codex-new", shop),
                                            made(CodingProvider::claude, "elsewhere", other)};
        if (c.sessionShows) sessions.push_back(made(CodingProvider::claude, "new", shop));
        PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(static_cast<int>(c.age)), told.effects());
        EXPECT_EQ(told.entered, c.entered ? std::vector<std::string>{c.entered} : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(told.said, c.said ? std::vector<std::string>{c.said} : std::vector<std::string>{}) << c.name;
        // Attaching and giving up both remove the launch from the caller's vector; a launch still
        // waiting stays in it.
        EXPECT_EQ(launches.size(), c.stays ? 1u : 0u) << c.name;
    }

    // A Codex app thread is looked for in Codex.
    Launch app{.directory = shop, .provider = CodingProvider::codex, .target = TaskTarget::codexApp};
    // The target decides where the user is sent to look. The launch given up above has no target
    // set and names the terminal (终端) instead.
    EXPECT_EQ(PhoneLaunches::gaveUpText(app), "✗ 10 分钟还没看到新任务 · 回电脑看看 Codex");
}

TEST(PhoneLaunches, OneSessionGoesToOneLaunchAndTheNextSessionToTheNext) {
    testsupport::TempDir folder;
    const fs::path shop = folder / "shop";
    fs::create_directories(shop);
    using PhoneLaunches::Launch;
    // Same folder, same provider and no before list, so one new session fits both launches; the
    // one earlier in the list gets it.
    std::vector<Launch> launches{{.directory = shop, .provider = CodingProvider::claude, .at = start(), .header = "first"},
                                 {.directory = shop,
                                  .provider = CodingProvider::claude,
                                  .at = start() + std::chrono::seconds(5),
                                  .header = "second"}};
    std::vector<CodingSession> sessions{made(CodingProvider::claude, "new", shop)};

    Told told;
    PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(30), told.effects());
    EXPECT_EQ(told.entered, std::vector<std::string>{"claude:new ✓ started claude in shop as **b**"});
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].header, "second");

    // The next scan does not hand the same session to the second launch.
    PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(33), told.effects());
    // The session is still listed and still fits the second launch by folder and provider, so the
    // unchanged count shows that a session already taken is passed over.
    EXPECT_EQ(told.entered.size(), 1u);
    ASSERT_EQ(launches.size(), 1u);

    // Its own session, listed later, is its.
    sessions.push_back(made(CodingProvider::claude, "newer", shop));
    PhoneLaunches::attach(launches, sessions, start() + std::chrono::seconds(36), told.effects());
    // The code callback answers "b" for claude:new and "c" for other keys, so the letter also
    // shows which session key was asked for.
    EXPECT_EQ(told.entered.back(), "claude:newer ✓ started claude in shop as **c**");
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(told.said.empty());
}

TEST(PhoneLaunches, ADraftCountsForLessThanTenMinutes) {
    ManualClock clock(start());
    const PhoneLaunches::NewDraft draft{.prompt = "fix the login", .at = clock.now()};
    clock.advance(599);
    // The whole draft comes back, not just a yes or no. Unlike a launch, which is kept at exactly
    // 600 s, a draft has lapsed at that mark: 599 s is active, 600 s is not.
    EXPECT_EQ(PhoneLaunches::activeDraft(draft, clock.now()), std::optional(draft));
    clock.advance(1);
    EXPECT_FALSE(PhoneLaunches::activeDraft(draft, clock.now()));
    EXPECT_FALSE(PhoneLaunches::activeDraft(std::nullopt, clock.now()));
}
