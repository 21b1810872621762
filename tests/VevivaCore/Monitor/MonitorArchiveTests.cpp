// Unread marks and read times, the archive, and the 12 s activity notice.
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace monitortest;
using Status = CodingSessionStatus;

namespace {

// Fixture whose fake live scan hands out whatever `claude` holds when it is read. A test changes
// the vector and then runs h.pass(); until that pass the model works with the sessions it already
// knew.
struct MonitorArchiving : ::testing::Test {
    Harness h;
    CodexMonitorModel* model = nullptr;
    std::vector<CodingSession> claude;

    void SetUp() override {
        // Set before make(), so the model reads from the vector from its first pass on. Each call
        // copies `claude` as it stands at that moment.
        h.fake.claudeLive = [this](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            return CodexSessionSnapshot{claude, {}};
        };
        model = &h.make();
    }
    // The returned reference points into the vector, so a further add() can reallocate and leave
    // it dangling. The tests index `claude` afresh instead of keeping it.
    CodingSession& add(const std::string& id, Status status, Date last) {
        claude.push_back(session(CodingProvider::claude, id, status, last));
        return claude.back();
    }
    // Sorted, so the checks don't depend on the stored order. A missing key and an empty list both
    // give {}, which means this helper cannot tell them apart.
    std::vector<std::string> storedUnread() const {
        auto stored = h.defaults->value("unreadTasks");
        if (!stored) return {};
        auto list = stored->get<std::vector<std::string>>();
        std::sort(list.begin(), list.end());
        return list;
    }
};

// Puts an "HH:MM" time on one fixed UTC day, so "10:31" lies exactly 31 minutes after "10:00".
Date clockTime(const char* hhmm) { return at((std::string("2026-12-13T") + hhmm + ":00Z").c_str()); }

}  // namespace

TEST_F(MonitorArchiving, MarkingReadStoresTheUnreadSetAndTheReadTime) {
    h.pass();  // the trackers' first look
    // Both sessions first turn up after the opening pass, already finished and with activity one
    // second past base(). The next pass reports them as unread.
    add("a", Status::completed, base() + std::chrono::seconds(1));
    add("b", Status::failed, base() + std::chrono::seconds(1));
    h.clock->advance(5);
    h.pass();
    ASSERT_EQ(model->unreadIDs(), (std::set<std::string>{"claude:a", "claude:b"}));
    EXPECT_EQ(storedUnread(), (std::vector<std::string>{"claude:a", "claude:b"}));
    int changes = 0;
    model->onChange = [&] { ++changes; };

    // Moves the clock away from the time of the last pass, so the checks below show that the read
    // time is taken when markRead runs.
    h.clock->advance(60);
    model->markRead(claude[0]);
    EXPECT_EQ(model->unreadIDs(), std::set<std::string>{"claude:b"});
    EXPECT_EQ(storedUnread(), std::vector<std::string>{"claude:b"});
    EXPECT_EQ(model->readAt().at("claude:a"), h.clock->now());
    EXPECT_EQ(monitorsettings::readDates(*h.defaults, "taskReadAt")->at("claude:a"), h.clock->now());
    EXPECT_EQ(changes, 1);
    // Marking an already read session changes nothing stored.
    const int writes = h.defaults->writesOf("taskReadAt");
    model->markRead(claude[0]);
    EXPECT_EQ(h.defaults->writesOf("taskReadAt"), writes);
    // onChange fires for the repeated call too, although the read times were not written again. A
    // listener cannot take the call as proof that something changed.
    EXPECT_EQ(changes, 2);
}

TEST_F(MonitorArchiving, ArchivingHidesFinishedSessionsUntilTheyMoveAgain) {
    h.clock->set(clockTime("10:00"));
    add("done", Status::completed, clockTime("10:00"));
    add("busy", Status::running, clockTime("10:00"));
    h.pass();
    int changes = 0;
    model->onChange = [&] { ++changes; };
    model->archive({claude[1]});  // running: nothing at all
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(h.defaults->value("archivedTasks"));

    // In a mixed list the running session is skipped and the finished one is still archived, with
    // one onChange for the whole call.
    model->archive({claude[0], claude[1]});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(h.listed(), std::vector<std::string>{"claude:busy"});
    // The stored time equals the session's last activity, 10:00 in both cases. Equal does not
    // count as newer, so the pass at 10:30 keeps the session hidden.
    EXPECT_EQ(monitorsettings::readDates(*h.defaults, "archivedTasks")->at("claude:done"), clockTime("10:00"));
    h.clock->set(clockTime("10:30"));
    h.pass();
    EXPECT_EQ(h.listed(), std::vector<std::string>{"claude:busy"});

    // New activity at 10:31 brings it back and deletes the entry.
    claude[0].lastActivityAt = clockTime("10:31");
    h.clock->set(clockTime("10:31"));
    h.pass();
    EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:done", "claude:busy"}));
    EXPECT_FALSE(model->archived().count("claude:done"));
    EXPECT_TRUE(monitorsettings::readDates(*h.defaults, "archivedTasks")->empty());
}

TEST_F(MonitorArchiving, AWaitingHookRequestBringsAnArchivedSessionBack) {
    add("done", Status::completed, base());
    h.pass();
    model->archive({claude[0]});
    EXPECT_TRUE(h.listed().empty());
    WaitingHook hook;
    // The session's status and activity time stay as they were and no pass runs here, so the
    // waiting request alone must lift the archive entry. bash("done", ...) ties it to the session
    // with that ID.
    model->receive(message(CodingProvider::claude, bash("done", "ls")), hook.responder);
    h.finishReads();
    EXPECT_EQ(h.listed(), std::vector<std::string>{"claude:done"});
    EXPECT_FALSE(model->archived().count("claude:done"));
}

TEST_F(MonitorArchiving, UnarchivingListsOnlyWhatTheVisibilityRuleKeeps) {
    add("recent", Status::completed, base());
    // Five hours without activity puts this session outside the visibility rule. Losing its
    // archive entry is therefore not enough to list it again.
    add("ancient", Status::completed, base() - std::chrono::hours(5));
    h.pass();
    model->archive(claude);
    EXPECT_TRUE(h.listed().empty());
    model->unarchive("claude:recent");
    model->unarchive("claude:ancient");
    // An ID without an archive entry is accepted and leaves the other sessions as they are.
    model->unarchive("never-archived");
    EXPECT_EQ(h.listed(), std::vector<std::string>{"claude:recent"});
    EXPECT_TRUE(monitorsettings::readDates(*h.defaults, "archivedTasks")->empty());
}

TEST(MonitorArchiveRules, StaysArchivedAndDesktopThreadReconciliation) {
    const Date archivedAt = clockTime("10:00");
    auto s = session(CodingProvider::codex, "t", Status::completed, clockTime("10:00"));
    EXPECT_TRUE(MonitorArchive::staysArchived(s, archivedAt));
    // Without an archive time there is nothing to stay in, whatever the session's status.
    EXPECT_FALSE(MonitorArchive::staysArchived(s, std::nullopt));
    s.lastActivityAt = clockTime("10:01");
    EXPECT_FALSE(MonitorArchive::staysArchived(s, archivedAt));
    // Activity an hour before the archive time would keep the session archived; the waiting status
    // overrides that.
    s.lastActivityAt = clockTime("09:00");
    s.status = Status::waiting;
    EXPECT_FALSE(MonitorArchive::staysArchived(s, archivedAt));

    using Set = std::set<std::string>;
    // The arguments are the IDs known so far, the IDs asked about and the IDs found archived. "a"
    // was not asked about and stays, "b" was asked about and not found, so it goes, and "c" is
    // new. With nullopt there is no answer, and the known set {"a", "b"} is kept whole.
    EXPECT_EQ(MonitorArchive::reconciledArchivedThreadIDs({"a", "b"}, {"b", "c"}, Set{"c"}), (Set{"a", "c"}));
    EXPECT_EQ(MonitorArchive::reconciledArchivedThreadIDs({"a", "b"}, {"b", "c"}, std::nullopt), (Set{"a", "b"}));
}

TEST_F(MonitorArchiving, TheActivityNoticeSoundsPushesSpeaksAndEndsAfterTwelveSeconds) {
    model->sound.enabled.set(true);
    model->sound.events.set({AlertSound::Event::completed, AlertSound::Event::failed, AlertSound::Event::attention});
    // Drops whatever was played up to here, so the list compared at the end holds the notices'
    // sounds alone.
    h.sounds->plays.clear();
    auto done = session(CodingProvider::claude, "done", Status::completed, base());
    done.title = "";
    done.preview = "All tests pass";
    auto broke = session(CodingProvider::codex, "broke", Status::failed, base());
    broke.statusDetail = "exit 1";
    auto waits = asking("asks", base(), "Deploy now?");
    // Waiting without a question: it is spoken and sounds like the others but sends no push, hence
    // three pushes against four announcements.
    auto quiet = session(CodingProvider::claude, "quiet", Status::waiting, base());

    model->showActivityNotice(done);
    EXPECT_EQ(model->latestActivity(), std::optional<CodingSession>(done));
    h.queue->advance(5);
    model->showActivityNotice(broke);  // replaces the first and starts its own 12 s
    model->showActivityNotice(waits);
    model->showActivityNotice(quiet);
    // The first notice came at 0 s and the later ones at 5 s. This step reaches 16.9 s, past the
    // 12 s mark where a leftover timer of the first notice would have cleared the new one; the
    // next 0.1 s reaches 17 s.
    h.queue->advance(11.9);
    EXPECT_EQ(model->latestActivity(), std::optional<CodingSession>(quiet));
    h.queue->advance(0.1);
    EXPECT_EQ(model->latestActivity(), std::nullopt);

    ASSERT_EQ(h.pushes->sent.size(), 3u);
    EXPECT_EQ(h.pushes->sent[0].kind, PushKind::completed);
    EXPECT_EQ(h.pushes->sent[0].title, "Claude Code 任务完成");
    EXPECT_EQ(h.pushes->sent[0].detail, "All tests pass");
    EXPECT_EQ(h.pushes->sent[0].sessionTitle, std::optional<std::string>("未命名任务"));
    EXPECT_EQ(h.pushes->sent[1].title, "Codex 任务失败");
    EXPECT_EQ(h.pushes->sent[1].detail, "exit 1");
    EXPECT_EQ(h.pushes->sent[2].title, "Codex 有问题等你回答");
    EXPECT_EQ(h.pushes->sent[2].detail, "Deploy now?");
    std::vector<Announcement::Kind> kinds;
    for (const auto& a : h.voice->said) kinds.push_back(a.kind);
    EXPECT_EQ(kinds, (std::vector<Announcement::Kind>{Announcement::Kind::completed, Announcement::Kind::failed,
                                                      Announcement::Kind::question, Announcement::Kind::waiting}));
    EXPECT_EQ(h.voice->said[2].detail, "Deploy now?");
    EXPECT_EQ(h.voice->said[3].detail, "");
    EXPECT_EQ(h.sounds->events(),
              (std::vector<AlertSound::Event>{AlertSound::Event::completed, AlertSound::Event::failed,
                                              AlertSound::Event::attention, AlertSound::Event::attention}));
}

TEST_F(MonitorArchiving, ReadingOrArchivingTheNoticedSessionEndsTheNotice) {
    add("a", Status::completed, base());
    add("b", Status::completed, base());
    h.pass();
    model->showActivityNotice(claude[0]);
    // Reading another session must leave the notice alone; it ends when its own session is read or
    // archived.
    model->markRead(claude[1]);
    EXPECT_TRUE(model->latestActivity());
    model->markRead(claude[0]);
    EXPECT_FALSE(model->latestActivity());
    model->showActivityNotice(claude[1]);
    model->archive({claude[1]});
    EXPECT_FALSE(model->latestActivity());
}
