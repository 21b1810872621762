// What the board, the top cards and the progress notes remember between passes must follow
// every change they show: a title or state at the same place, another session in that place,
// a request that comes or goes, a letter the code table gives to another key, a gone session.
#include "VevivaCore/Remote/Reports/RemoteBoard.h"
#include "VevivaCore/Remote/Reports/ReportsMemo.h"
#include "VevivaCore/Remote/Reports/TopCards.h"

#include "tests/VevivaCore/Remote/Reports/ReportsFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using reportstest::ReportsBot;

namespace reportsmemotest {

// Takes the bare id. The records that tests read below hold it with the agent in front for Claude,
// so s2 appears there as claude:s2, while groups are keyed by the bare s2.
CodingSession memoJob(const std::string& id, const std::string& title, CodingSessionStatus status) {
    CodingSession s = remotetest::task(id, title);
    s.status = status;
    return s;
}

// Leaves `kind` at its default, which the cards below word as an approval, 要你同意.
RemoteRequest memoApproval(const std::string& key, const CodingSession& session, const std::string& command) {
    RemoteRequest r;
    r.key = key;
    r.session = session;
    r.actionable = true;
    r.tool = "Bash";
    r.command = command;
    return r;
}

// The code table hands `key`'s letter to nobody and forgets `key`, as a reloaded table may.
void memoDropCode(RazuvuVuzi& model, const std::string& key) {
    // The table is two maps that mirror each other, key to letter and letter to key, so both
    // entries must go. The letter is read through `held`, so that iterator is erased last. A
    // failed assertion leaves this helper but not the test that called it.
    auto held = model.keys.find(key);
    ASSERT_NE(held, model.keys.end());
    model.codes.erase(held->second);
    model.keys.erase(held);
}

bool memoHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace reportsmemotest

using namespace reportsmemotest;

// Opens one live board, then makes one change per case and runs two passes: the first must send
// one update with the new part and without the old one, the second must send nothing. The cases
// share the monitor and build on each other, so their order matters.
TEST(RemoteBoard, ALiveBoardFollowsEveryChangeItShowsAndAnUnchangedPassSendsNothing) {
    ReportsBot t;
    auto& monitor = t.monitor();
    monitor.list = {memoJob("s1", "一号任务", CodingSessionStatus::running),
                    memoJob("s2", "二号任务", CodingSessionStatus::completed)};
    // The request keeps its own copy of s1, so later changes to the list do not reach the session
    // inside the request.
    monitor.waiting = {memoApproval("hook:r1", monitor.list[0], "npm test")};
    // The list command puts up the board that the later passes update.
    t.ops().handlers().list(monitor);
    t.settle();
    // A reference to the channel's own record: removing an entry below resets what the next count
    // starts from.
    auto& boards = t.channel().boards;
    ASSERT_EQ(boards.size(), 1u);
    auto& board = t.ops().board();

    // `shows` and `gone` are functions because a new letter is known only after the change and the
    // pass; they are called after both.
    struct Case {
        std::string name;
        std::function<void()> change;
        std::function<std::string()> shows;  // a part the update must hold
        std::function<std::string()> gone;   // a part it must no longer hold
    };
    // Wraps a fixed part as a function, holding its own copy of the text.
    auto text = [](std::string part) { return [part] { return part; }; };
    // The letter a case took away: filled by `change` and read later by the same case's `gone`.
    std::string lost;
    // s1 is called 三号任务 from the first case on. When the last session is dropped the list is s4,
    // s1, s3, so 四号任务 goes and 三号任务 stays. A context of 9.5 must show as 9%, rounded down.
    const std::vector<Case> cases{
        {"a title at the same place", [&] { monitor.list[0].title = "三号任务"; }, text("三号任务"), text("一号任务")},
        {"a state", [&] { monitor.list[1].status = CodingSessionStatus::failed; }, text("失败"), text("已完成")},
        {"little context left", [&] { monitor.context["claude:s2"] = 9.5; }, text("上下文剩 9%"), text("")},
        {"news", [&] { monitor.unread.insert("claude:s2"); }, text("新动态"), text("")},
        {"the request's command", [&] { monitor.waiting[0].command = "npm run lint"; }, text("npm run lint"),
         text("npm test")},
        {"another session in the same place",
         [&] { monitor.list[1] = memoJob("s3", "四号任务", CodingSessionStatus::completed); }, text("四号任务"),
         text("二号任务")},
        {"the code table gives up a session's letter",
         [&] {
             // The letter has to be read before it is dropped, since asking afterwards may give
             // another one.
             lost = t.ops().code(monitor.list[0]);
             memoDropCode(*t.bot.model, RemoteLetters::sessionPrefix + monitor.list[0].id());
         },
         [&] { return "**" + t.ops().code(monitor.list[0]) + "　三号任务**"; },
         [&] { return "**" + lost + "　三号任务**"; }},
        {"the code table gives up a request's letter",
         [&] {
             // The part looked for is the encoded /y link up to its closing bracket, so a letter
             // cannot match as the beginning of a longer one.
             lost = t.ops().code("hook:r1");
             memoDropCode(*t.bot.model, "hook:r1");
         },
         [&] { return "%2Fy%20" + t.ops().code("hook:r1") + ")"; }, [&] { return "%2Fy%20" + lost + ")"; }},
        {"a session in front",
         [&] { monitor.list.insert(monitor.list.begin(), memoJob("s4", "五号任务", CodingSessionStatus::running)); },
         text("五号任务"), text("")},
        {"a gone session", [&] { monitor.list.pop_back(); }, text("三号任务"), text("四号任务")},
        {"the request answered", [&] { monitor.waiting.clear(); }, text("在跑"), text("npm run lint")},
    };
    for (const auto& k : cases) {
        lost.clear();
        k.change();
        // The same 30 s pass before the changed and the unchanged pass, so the silence of the
        // second does not come from a shorter wait.
        t.bot.later(30);
        t.pass();
        // Stops the test here, because the next lines read boards[1].
        ASSERT_EQ(boards.size(), 2u) << k.name;
        EXPECT_TRUE(memoHas(boards[1], k.shows())) << k.name << "\n" << boards[1];
        // A case that only adds something names no lost part. Searching for an empty part would
        // succeed in any text, so the check is skipped.
        if (const std::string gone = k.gone(); !gone.empty()) {
            EXPECT_FALSE(memoHas(boards[1], gone)) << k.name << "\n" << boards[1];
        }
        // What the board remembers is what a fresh look sees.
        EXPECT_EQ(board.card(monitor, false, std::nullopt), board.board()->card) << k.name;
        // Takes the update off the record, so that the unchanged pass is again measured against
        // one entry.
        boards.pop_back();
        t.bot.later(30);
        t.pass();
        EXPECT_EQ(boards.size(), 1u) << k.name << ": an unchanged pass sent " << boards.back();
        // Drops whatever an unchanged pass did send, so one failing case does not upset the count
        // in the next.
        boards.resize(1);
    }
}

// Follows one session's card through a move in the list, a new title, a lost letter and a request,
// and expects an event only when the card's text changes.
TEST(TopCards, ACardFollowsItsSessionWhereverItSitsAndWhicheverLetterItHolds) {
    ReportsBot t({.groups = true});
    auto& monitor = t.monitor();
    monitor.list = {memoJob("s1", "一号", CodingSessionStatus::running),
                    memoJob("s2", "二号", CodingSessionStatus::running)};
    // Only s2 has a group, so s1 gets no top card. The call replaces the whole set of groups: a
    // later call that leaves out s3 takes its group away.
    t.bot.model->setGroups({{"s2", Mate::Group{"c-s2", "h-s2", "g-s2"}}});
    // Runs one pass a minute later and empties the channel's record, so each call returns the
    // events of its own pass alone.
    auto pins = [&] {
        t.bot.later(60);
        t.pass();
        auto out = t.channel().pins;
        t.channel().pins.clear();
        return out;
    };
    const std::string first = t.ops().code(monitor.list[1]);
    // The card's name comes from the session id, zv-top-s2, and it goes to the group's
    // conversation, c-s2.
    ASSERT_EQ(pins(), (std::vector<std::string>{"pin zv-top-s2 #c-s2 " + first + " · 二号 · 在跑 · shop · claude | "}));

    // From here on s2 sits at index 0, and index 1 is s1 until s3 replaces it; the later lines
    // rely on these places.
    std::swap(monitor.list[0], monitor.list[1]);
    EXPECT_TRUE(pins().empty()) << "the same card in another place";
    monitor.list[1] = memoJob("s3", "三号", CodingSessionStatus::running);
    EXPECT_TRUE(pins().empty()) << "a session without a group in the place of one without";
    monitor.list[0].title = "二号改";
    // An update and not a second pin, because the card is already up under the same name.
    EXPECT_EQ(pins(), (std::vector<std::string>{"update zv-top-s2 #c-s2 " + first + " · 二号改 · 在跑 · shop · claude | "}));

    // A group for a session already listed: its card at the next pass.
    t.bot.model->setGroups({{"s2", Mate::Group{"c-s2", "h-s2", "g-s2"}}, {"s3", Mate::Group{"c-s3", "h-s3", "g-s3"}}});
    const auto made = pins();
    // s2's card did not change, so the new group's card is the only event.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].starts_with("pin zv-top-s3 #c-s3 " + t.ops().code(monitor.list[1]) + " · 三号 ")) << made[0];

    // The table gives up s2's letter: the card asks again and shows the new one.
    memoDropCode(*t.bot.model, RemoteLetters::sessionPrefix + monitor.list[0].id());
    const auto moved = pins();
    // Asked after the pass, so it was the card and not this test that first had to get a new
    // letter.
    const std::string again = t.ops().code(monitor.list[0]);
    EXPECT_NE(again, first);
    EXPECT_EQ(moved, (std::vector<std::string>{"update zv-top-s2 #c-s2 " + again + " · 二号改 · 在跑 · shop · claude | "}));

    // A request comes and goes.
    monitor.waiting = {memoApproval("hook:r", monitor.list[0], "make")};
    const auto asked = pins();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(memoHas(asked[0], "等你处理") && memoHas(asked[0], "要你同意：make · 看下面的卡片")) << asked[0];
    monitor.waiting.clear();
    // With the request gone the card returns to exactly the text it had before, which still takes
    // an update because the phone was showing the request.
    EXPECT_EQ(pins(), (std::vector<std::string>{"update zv-top-s2 #c-s2 " + again + " · 二号改 · 在跑 · shop · claude | "}));
    EXPECT_TRUE(pins().empty());

    // A group that goes takes its card's record; one that comes back is pinned anew.
    t.bot.model->setGroups({{"s2", Mate::Group{"c-s2", "h-s2", "g-s2"}}});
    pins();
    // s3 is still listed and running, but without a group it no longer has a record.
    EXPECT_EQ(t.bot.model->topCards, (std::set<std::string>{"s2"}));
}

// A running time belongs to a session and not to its place in the list: it is set when a pass
// first sees the session running and kept while it stays there.
TEST(RemoteReports, RunningTimesAndDigestsFollowTheSessionInEachPlace) {
    ReportsBot t;
    auto& monitor = t.monitor();
    auto& reports = t.ops().reports();
    monitor.list = {reportstest::running("a", "甲"), reportstest::running("b", "乙")};
    // The clock moves only when the test moves it, so this is also the time the first pass sees.
    const Date start = t.bot.model->now();
    t.pass();
    t.bot.later(10);
    t.pass();
    // The second pass, ten seconds later, must leave both start times alone.
    EXPECT_EQ(reports.runningSince, (std::map<std::string, Date>{{"claude:a", start}, {"claude:b", start}}));

    monitor.list[1] = reportstest::running("c", "丙");
    t.pass();
    const Date later = start + std::chrono::seconds(10);
    // c took b's place but starts at its own first pass, ten seconds in, and b's entry is gone.
    EXPECT_EQ(reports.runningSince, (std::map<std::string, Date>{{"claude:a", start}, {"claude:c", later}}));

    // The same id under another agent is another session.
    monitor.list[0].provider = CodingProvider::codex;
    t.bot.later(5);
    t.pass();
    // The Codex session is keyed by the bare a, so it starts anew at 15 s while claude:c keeps its
    // 10 s.
    EXPECT_EQ(reports.runningSince,
              (std::map<std::string, Date>{{"a", later + std::chrono::seconds(5)}, {"claude:c", later}}));

    // A digest of a gone session is dropped though the sessions stayed as they were.
    reports.digests["claude:a"] = {"r", "d"};
    reports.digests["claude:c"] = {"r", "d"};
    t.pass();
    EXPECT_EQ(reports.digests.size(), 1u);
    EXPECT_TRUE(reports.digests.contains("claude:c"));
    monitor.list.pop_back();
    t.pass();
    EXPECT_TRUE(reports.digests.empty());
    // What remains is the Codex session a.
    EXPECT_EQ(reports.runningSince.size(), 1u);
}

// `update` returns true when the face differs from what it remembered and then remembers the new
// state, so the same request given twice must return false the second time.
TEST(ReportsMemo, ARequestFaceSeesEveryPartACardIsMadeFrom) {
    const CodingSession session = remotetest::task("s1", "x");
    RemoteRequest base = memoApproval("hook:r", session, "make");
    AgentQuestion question;
    question.text = "选哪个？";
    question.options = {{"甲", ""}, {"乙", ""}};
    base.questions = {question};
    // Letter to key, the direction in which the face checks whether its letter still belongs to
    // the request.
    std::map<std::string, std::string> codes{{"a", "hook:r"}, {"b", "hook:other"}};
    int asked = 0;
    // Looks the key up in the table above and counts the calls; a key without an entry gets z.
    const reportsmemo::Code code = [&](const std::string& key) {
        ++asked;
        for (const auto& [letter, holder] : codes)
            if (holder == key) return letter;
        return std::string("z");
    };
    struct Case {
        std::string name;
        std::function<void(RemoteRequest&)> change;
    };
    // Each case changes one part of a request, so a part the face overlooks fails under its own
    // name.
    const std::vector<Case> cases{
        {"key", [](RemoteRequest& r) { r.key = "hook:other"; }},
        {"session", [](RemoteRequest& r) { r.session->sessionID = "s2"; }},
        {"agent", [](RemoteRequest& r) { r.session->provider = CodingProvider::codex; }},
        {"no session", [](RemoteRequest& r) { r.session.reset(); }},
        {"kind", [](RemoteRequest& r) { r.kind = PushKind::plan; }},
        {"actionable", [](RemoteRequest& r) { r.actionable = false; }},
        {"tool", [](RemoteRequest& r) { r.tool = "Write"; }},
        {"detail", [](RemoteRequest& r) { r.detail = "src/a.c"; }},
        {"command", [](RemoteRequest& r) { r.command.reset(); }},
        {"question text", [](RemoteRequest& r) { r.questions[0].text = "哪个？"; }},
        {"multi-select", [](RemoteRequest& r) { r.questions[0].multiSelect = true; }},
        {"an option", [](RemoteRequest& r) { r.questions[0].options[1].label = "丙"; }},
        {"another option",
         [](RemoteRequest& r) {
             r.questions[0].options.push_back({"丁", ""});
         }},
        {"another question", [](RemoteRequest& r) { r.questions.push_back(r.questions[0]); }},
    };
    for (const auto& k : cases) {
        // A new face for each case: the first update is true because nothing is remembered yet.
        RequestFace face;
        EXPECT_TRUE(face.update(base, &code, codes)) << k.name;
        EXPECT_FALSE(face.update(base, &code, codes)) << k.name;
        // The change is made on a copy, so `base` stays the same for the next case.
        RemoteRequest changed = base;
        k.change(changed);
        EXPECT_TRUE(face.update(changed, &code, codes)) << k.name;
        EXPECT_FALSE(face.update(changed, &code, codes)) << k.name;
    }

    // The letter is asked once, then only again when the table no longer gives it to the key.
    RequestFace face;
    // The cases above also asked for letters, so the count starts again.
    asked = 0;
    face.update(base, &code, codes);
    face.update(base, &code, codes);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(face.code, "a");
    // The request is the same and only the table moved: a now belongs to another key, so the kept
    // letter is stale and the face must ask a second time and get c.
    codes = {{"a", "hook:other"}, {"c", "hook:r"}};
    EXPECT_TRUE(face.update(base, &code, codes));
    EXPECT_EQ(face.code, "c");
    EXPECT_EQ(asked, 2);
}
