// Usage meters and the context left in Claude Code sessions: what a new reading raises,
// the status-line snapshots with their cache and 48-hour deletion, the estimate for
// sessions without a snapshot, Codex's rollout read off the main thread, the meters shown,
// and the status-line bridge in Claude Code's settings.
#include "VevivaCore/Hooks/AgentUsage.h"
#include "tests/VevivaCore/Monitor/MonitorFakes.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace monitortest;
using testsupport::fileMode;
using testsupport::readText;
using testsupport::writeText;

namespace {

// Unless a test says otherwise the reading is observed at base(). Equality of two readings
// includes this time, so tests that need an equal reading leave it out and tests that need a newer
// one pass their own.
AgentUsage reading(CodingProvider provider, std::vector<UsageWindow> windows, Date observed = base()) {
    return AgentUsage{.provider = provider, .windows = std::move(windows), .observedAt = observed};
}

// The default end lies two hours after base(), so such a window is current at base() and has reset
// by three hours later. The meter tests use both moments.
UsageWindow window(const std::string& label, double used, Date resets = base() + 2h) { return {label, used, resets}; }

// Sets the times by hand because caching, deletion and the choice of the newest file all go by
// them, and a test cannot wait hours. It works on folders too. The time is split into whole
// seconds and the rest, since utimensat wants nanoseconds below one second.
void setModified(const fs::path& file, Date when) {
    const auto since = when.time_since_epoch();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = whole.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count();
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Builds the JSON a status line delivers. A figure passed as nullopt is left out completely, not
// written as null, so a test can have a session with context but no usage, or the other way round.
std::string statusLine(const std::string& session, std::optional<double> context, std::optional<double> fiveHour) {
    Json object{{"session_id", session}};
    if (context) object["context_window"] = {{"remaining_percentage", *context}};
    if (fiveHour)
        object["rate_limits"] = {
            {"five_hour", {{"used_percentage", *fiveHour}, {"resets_at", secondsSinceEpoch(base() + 3h)}}}};
    return object.dump();
}

struct UsageHarness : Harness {
    std::shared_ptr<RecordingPush> push = std::make_shared<RecordingPush>();
    UsageHarness() {
        // Sounds are off by default. Without this seed each check that a sound is absent would
        // pass for the wrong reason.
        defaults->seed("codexSoundEnabled", true);
        // Puts the recording push in place of the real service while a monitor is being made. The
        // function holds a pointer to this harness, so the harness must not be copied or moved
        // before make().
        customize = [this](MonitorDependencies& d) { d.services.push = push; };
    }
    fs::path snapshots() const { return dir / "config" / "claude-statusline"; }
    // The time is set after the writing, because writing a file sets its time to the present. The
    // order cannot be swapped.
    void snapshot(const std::string& name, const std::string& content, Date modified) {
        writeText(snapshots() / name, content);
        setModified(snapshots() / name, modified);
    }
    std::vector<AlertSound::Event> played() const {
        std::vector<AlertSound::Event> events;
        for (const auto& play : sounds->plays) events.push_back(play.event);
        return events;
    }
};

}  // namespace

// MARK: - Readings

TEST(MonitorUsage, ANewReadingWarnsOrChimesOnlyOnTheEdges) {
    using Event = AlertSound::Event;
    // Each case compares two readings in a row. A warning belongs to the step from below 80 to 80
    // or more, and a reset to a steep fall from a high figure. A warning gives a sound and a push,
    // a reset only a sound, so "sounds" and "pushed" can differ in length.
    struct Case {
        std::string name;
        std::vector<UsageWindow> before, after;
        std::vector<Event> sounds;
        std::vector<std::string> pushed;  // push details
    };
    // The half is worth its own case: 84.5 becomes 85 when halves round away from zero, while
    // rounding to the even neighbour would print 84. Windows are matched by label, so a "7d" at 95
    // next to an earlier "5h" has nothing to be compared with and stays silent.
    const std::vector<Case> cases{
        {"79 to 80 warns", {window("5h", 79)}, {window("5h", 80)}, {Event::usageWarning}, {"5h 额度已用 80%"}},
        {"a half rounds away from zero",
         {window("7d", 10)},
         {window("7d", 84.5)},
         {Event::usageWarning},
         {"7d 额度已用 85%"}},
        {"80 to 95 raises nothing more", {window("5h", 80)}, {window("5h", 95)}, {}, {}},
        {"85 to 40 was a reset", {window("5h", 85)}, {window("5h", 40)}, {Event::usageReset}, {}},
        {"100 to 75 is no reset", {window("5h", 100)}, {window("5h", 75)}, {}, {}},
        {"a window without a predecessor", {window("5h", 10)}, {window("7d", 95)}, {}, {}},
        {"each window on its own",
         {window("5h", 79), window("7d", 90)},
         {window("5h", 81), window("7d", 20)},
         {Event::usageWarning, Event::usageReset},
         {"5h 额度已用 81%"}},
    };
    for (const auto& c : cases) {
        UsageHarness h;
        auto& m = h.make();
        // The first reading lies a minute before the second and only sets the starting point. Even
        // one at 100 percent is silent, because there is no earlier figure from which it could
        // have risen.
        m.updateUsage(reading(CodingProvider::codex, c.before, base() - 1min));
        EXPECT_TRUE(h.sounds->plays.empty()) << c.name << ": the first reading raises nothing";
        m.updateUsage(reading(CodingProvider::codex, c.after));
        EXPECT_EQ(h.played(), c.sounds) << c.name;
        std::vector<std::string> details;
        for (const auto& p : h.push->pushes) {
            EXPECT_EQ(p.kind, PushKind::usage);
            EXPECT_EQ(p.title, "Codex 用量提醒");
            EXPECT_EQ(p.sessionTitle, std::nullopt);
            details.push_back(p.detail);
        }
        EXPECT_EQ(details, c.pushed) << c.name;
        // The new reading replaces the old one as a whole. A window that it no longer mentions is
        // gone, not carried over.
        EXPECT_EQ(m.usage().at(CodingProvider::codex).windows, c.after) << c.name;
    }
}

TEST(MonitorUsage, AnEqualReadingPublishesNothingAndSoundsFollowTheirSettings) {
    UsageHarness h;
    // Only completed may sound. The flag on the next line is needed as well: without it the
    // migration would add usageWarning again and the sound would play.
    h.defaults->seed("alertSoundEvents", Json::array({"completed"}));
    h.defaults->seed("alertSoundEventsV2", true);
    auto& m = h.make();
    m.updateUsage(reading(CodingProvider::claude, {window("5h", 79)}));
    int announced = 0;
    auto watch = m.willChange.subscribe([&] { ++announced; });
    // Label, figure, reset time and observation time are all the same as before, so there is
    // nothing to announce. This differs from the settings, where an equal assignment is announced.
    m.updateUsage(reading(CodingProvider::claude, {window("5h", 79)}));
    EXPECT_EQ(announced, 0);
    // The warning's sound is off; its push still goes, under the agent's name.
    m.updateUsage(reading(CodingProvider::claude, {window("5h", 90)}, base() + 1s));
    EXPECT_TRUE(h.sounds->plays.empty());
    // The rise from 79 to 90 crosses 80. The choice of sounds silences only the sound; the push
    // does not look at it.
    ASSERT_EQ(h.push->pushes.size(), 1u);
    EXPECT_EQ(h.push->pushes[0].title, "Claude Code 用量提醒");
}

// Only the step from 10 or more to below 10 sounds: 12 to 9 does, 9 to 5 does not. A session first
// seen at 5 has no earlier figure to fall from, so it is silent too.
TEST(MonitorUsage, TheContextSoundPlaysOnceWhenFallingBelowTenPercent) {
    UsageHarness h;
    auto& m = h.make();
    m.updateContext("claude:a", 12);
    m.updateContext("claude:a", 9);
    m.updateContext("claude:a", 5);
    m.updateContext("claude:b", 5);  // first seen already low
    ASSERT_EQ(h.sounds->plays.size(), 1u);
    EXPECT_EQ(h.sounds->plays[0].event, AlertSound::Event::contextLimit);
    EXPECT_EQ(h.sounds->plays[0].volume, 0.7);
    // The figures are stored whether or not a sound was played.
    EXPECT_EQ(m.contextRemaining(), (std::map<std::string, double>{{"claude:a", 5}, {"claude:b", 5}}));
    EXPECT_TRUE(h.push->pushes.empty());
}

// MARK: - Claude context estimates and snapshots

TEST(MonitorUsage, ContextEstimatesFollowTheTokenCountAndTheDefaultModel) {
    struct Case {
        long long tokens;
        std::optional<std::string> model;
        double left;
    };
    // The figure is what is left of the window, in whole percent. 150,000 of 200,000 leaves 25;
    // with a model marked [1m] the window is 1,000,000 and 85 is left. One token more than 200,000
    // cannot fit the small window, so the large one is assumed: 79.9999 rounds to 80. Exactly
    // 200,000 still fits and leaves 0.
    const std::vector<Case> cases{{150'000, "opus", 25},
                                  {150'000, "opus[1m]", 85},
                                  {200'000, std::nullopt, 0},
                                  {200'001, std::nullopt, 80},
                                  {250'000, std::nullopt, 75}};
    for (const auto& c : cases) {
        UsageHarness h;
        // Without a model no settings file is written at all, so these cases also cover a missing
        // file.
        if (c.model) writeText(h.claudeHome() / "settings.json", Json{{"model", *c.model}}.dump());
        auto claude = session(CodingProvider::claude, "Sess-1", CodingSessionStatus::running, base() - 1min);
        claude.contextTokens = c.tokens;
        h.fake.claudeLive = [&](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            return CodexSessionSnapshot{{claude}, {}};
        };
        auto& m = h.make();
        // The pass has to come first: it brings the session with its token count into the monitor,
        // and the estimate works on that.
        h.pass();
        m.estimateClaudeContext();
        // The session's id keeps its capital letter in the key. at() throws if there is no
        // estimate, so a missing entry fails the test too.
        EXPECT_EQ(m.contextRemaining().at("claude:Sess-1"), c.left) << c.tokens;
    }
}

TEST(MonitorUsage, TheDefaultModelIsReadAgainOnlyWhenItsFileChanged) {
    UsageHarness h;
    const fs::path settings = h.claudeHome() / "settings.json";
    writeText(settings, R"({"model":"opus[1m]"})");
    // A fixed time in place of the present, so that the second version of the file can be given
    // exactly the same one.
    setModified(settings, base() - 1h);
    auto claude = session(CodingProvider::claude, "s", CodingSessionStatus::running, base() - 1min);
    claude.contextTokens = 150'000;
    h.fake.claudeLive = [&](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
        return CodexSessionSnapshot{{claude}, {}};
    };
    auto& m = h.make();
    h.pass();
    m.estimateClaudeContext();
    EXPECT_EQ(m.contextRemaining().at("claude:s"), 85);
    writeText(settings, R"({"model":"opus"})");
    setModified(settings, base() - 1h);  // same time: the cached model stays
    m.estimateClaudeContext();
    EXPECT_EQ(m.contextRemaining().at("claude:s"), 85);
    // Only the time changes here, not the content, and that is enough for the file to be read
    // again. The model without [1m] has the 200,000 window, so 85 drops to 25.
    setModified(settings, base() - 30min);
    m.estimateClaudeContext();
    EXPECT_EQ(m.contextRemaining().at("claude:s"), 25);
    writeText(settings, "not json");
    setModified(settings, base() - 20min);
    m.estimateClaudeContext();
    EXPECT_EQ(m.contextRemaining().at("claude:s"), 25);  // no model: the 200,000-token window
}

TEST(MonitorUsage, SnapshotsAreReadWhenChangedAndDeletedAfterTwoDays) {
    UsageHarness h;
    h.defaults->seed("claudeUsageBridge", true);
    auto claude = session(CodingProvider::claude, "abc", CodingSessionStatus::running, base() - 1min);
    // No model is set, so an estimate for this session would be 25. Any other figure below must
    // come from its snapshot.
    claude.contextTokens = 150'000;
    h.fake.claudeLive = [&](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
        return CodexSessionSnapshot{{claude}, {}};
    };
    auto& m = h.make();
    // One hour past the 48-hour limit, while abc.json at 47 hours is one hour inside it. The id is
    // written "ABC" and expected as "abc", so ids from snapshots are put in lower case.
    h.snapshot("old.json", statusLine("OLD", 50, 10), base() - 49h);
    h.snapshot("abc.json", statusLine("ABC", 61, 20), base() - 47h);
    h.snapshot("newer.json", statusLine("newer", 70, 30), base() - 1h);
    // This file and notes.txt are the newest of all and carry the highest usage. If a hidden name
    // or another ending were let through, the meter would show 99 or 98 instead of 30.
    h.snapshot(".hidden.json", statusLine("hidden", 1, 99), base() - 1min);
    h.snapshot("notes.txt", statusLine("txt", 1, 98), base() - 1min);

    m.refreshUsage(base());
    EXPECT_FALSE(fs::exists(h.snapshots() / "old.json"));
    EXPECT_TRUE(fs::exists(h.snapshots() / "abc.json"));
    EXPECT_EQ(m.contextRemaining(), (std::map<std::string, double>{{"claude:abc", 61}, {"claude:newer", 70}}));
    // The later of the two becomes the meter, observed when its file was written.
    ASSERT_TRUE(m.usage().count(CodingProvider::claude));
    EXPECT_EQ(m.usage().at(CodingProvider::claude).windows.at(0).usedPercent, 30);
    EXPECT_EQ(m.usage().at(CodingProvider::claude).observedAt, base() - 1h);

    // A session with a snapshot keeps the status line's exact figure.
    h.pass();
    // An estimate would lower the figure from 61 to 25. The session is known to the monitor now,
    // so this is the first moment at which the two sources compete.
    m.refreshUsage(base());
    EXPECT_EQ(m.contextRemaining().at("claude:abc"), 61);

    // Unchanged files are not read again; a changed one is; an older meter never replaces a newer one.
    writeText(h.snapshots() / "abc.json", statusLine("ABC", 11, 90));
    // The new content is as long as the old and gets the old time back, so nothing about the file
    // shows the change. The figure from the first reading is expected to stay.
    setModified(h.snapshots() / "abc.json", base() - 47h);
    m.refreshUsage(base());
    EXPECT_EQ(m.contextRemaining().at("claude:abc"), 61);
    // The new time makes the file count as changed and its context of 11 is taken. Its usage of 90
    // is not: it was observed two hours ago, and the meter at 30 only one hour ago.
    setModified(h.snapshots() / "abc.json", base() - 2h);
    m.refreshUsage(base());
    EXPECT_EQ(m.contextRemaining().at("claude:abc"), 11);
    EXPECT_EQ(m.usage().at(CodingProvider::claude).windows.at(0).usedPercent, 30);
}

// Every hook event looks at the snapshots: a flood of them lists the folder only when it
// changed, and a new, rewritten or deleted snapshot is still read at the next event.
TEST(MonitorUsage, AFloodOfEventsListsTheSnapshotFolderOnlyWhenItChanged) {
    UsageHarness h;
    h.defaults->seed("claudeUsageBridge", true);
    auto& m = h.make();
    m.start();
    // Lets the reads begun by start() finish, so they cannot mix with the listings counted below.
    h.finishReads();
    h.snapshot("abc.json", statusLine("abc", 61, 20), base() - 1h);
    // The folder's time is set by the test: a change within one tick of the file system's
    // clock would otherwise leave it as it was.
    setModified(h.snapshots(), base() - 10min);
    int sent = 0;
    // The running number gives each event a session of its own, so the flood is not simply one
    // session repeating itself.
    const auto events = [&](int count) {
        for (int i = 0; i < count; ++i)
            m.receive(message(CodingProvider::claude, event("s" + std::to_string(++sent), "UserPromptSubmit")), nullptr);
    };
    events(1);
    // The count is taken as a base and not fixed at one, because start() may already have listed
    // the folder. Later checks look only at what is added to it.
    const std::uint64_t first = m.claudeSnapshotListings();
    EXPECT_GE(first, 1u);
    EXPECT_EQ(m.contextRemaining().at("claude:abc"), 61);
    events(2'000);
    EXPECT_EQ(m.claudeSnapshotListings(), first) << "2,000 events over an unchanged folder";

    // A new snapshot, written as the bridge writes it: beside, then renamed into place.
    writeText(h.snapshots() / ".new.json.42", statusLine("new", 35, 40));
    setModified(h.snapshots() / ".new.json.42", base() - 1min);
    // Renaming inside a folder keeps the file's own time and puts the finished file in place in
    // one step. The temporary name starts with a dot, and hidden files are not read, so a
    // half-written snapshot is not picked up.
    fs::rename(h.snapshots() / ".new.json.42", h.snapshots() / "new.json");
    // Five minutes ago instead of ten: the folder's time has moved, which is the sign that makes
    // the next event list it.
    setModified(h.snapshots(), base() - 5min);
    events(1);
    EXPECT_EQ(m.claudeSnapshotListings(), first + 1);
    EXPECT_EQ(m.contextRemaining().at("claude:new"), 35);

    // One written over in place and one deleted leave the folder's time: each is seen at once.
    h.snapshot("abc.json", statusLine("abc", 12, 20), base() - 30s);
    events(1);
    EXPECT_EQ(m.contextRemaining().at("claude:abc"), 12);
    fs::remove(h.snapshots() / "new.json");
    // Removing a file changes the folder's time, so it is put back to the value already seen. The
    // deletion must then be noticed from the file itself, without a new listing.
    setModified(h.snapshots(), base() - 5min);
    events(1);
    EXPECT_FALSE(m.contextRemaining().count("claude:new"));
    EXPECT_EQ(m.claudeSnapshotListings(), first + 1);

    // A second later the folder is listed again, for a change its time could not show.
    h.clock->advance(1);
    events(500);
    // The 500 events share one moment on the clock, so only the first of them lists the folder.
    // The limit is one extra listing for a second that has passed, however many events arrive.
    EXPECT_EQ(m.claudeSnapshotListings(), first + 2);
    m.stop();
}

// The bridge is off by default. The snapshot is fresh and valid, so only the setting keeps it from
// being read.
TEST(MonitorUsage, WithoutTheBridgeNoSnapshotIsRead) {
    UsageHarness h;
    auto& m = h.make();
    h.snapshot("abc.json", statusLine("abc", 61, 20), base() - 1h);
    m.refreshUsage(base());
    EXPECT_TRUE(m.contextRemaining().empty());
    EXPECT_TRUE(m.usage().empty());
}

// MARK: - Codex usage

namespace {

// Codex sorts its rollouts into folders by year, month and day. The day is taken in local time, so
// near midnight it can differ from the UTC date of the same moment.
fs::path dayFolder(const fs::path& home, Date day) {
    std::time_t t = std::chrono::system_clock::to_time_t(day);
    std::tm local{};
    localtime_r(&t, &local);
    char path[32];
    std::strftime(path, sizeof path, "%Y/%m/%d", &local);
    return home / "sessions" / path;
}

// One rollout line with a five-hour window, written as 300 minutes. The reset time is cast to a
// whole number, since std::to_string on a floating-point value would add six decimals.
std::string rateLine(double primary) {
    return R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":)" +
           std::to_string(primary) + R"(,"window_minutes":300,"resets_at":)" +
           std::to_string(static_cast<long long>(secondsSinceEpoch(base() + 3h))) + "}}}}";
}

}  // namespace

TEST(MonitorUsage, CodexUsageIsReadOffTheMainThreadAtMostEveryThirtySeconds) {
    UsageHarness h;
    const fs::path rollout = dayFolder(h.codexHome(), base()) / "rollout-1.jsonl";
    writeText(rollout, rateLine(42) + "\n");
    setModified(rollout, base() - 5min);
    auto& m = h.make();

    // The call only queues the read. The fake executor holds it until finishReads(), which lets
    // the test look at the state in between.
    m.refreshUsage(base());
    EXPECT_TRUE(m.isReadingCodexUsage());
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    EXPECT_TRUE(m.usage().empty());  // nothing is read on the calling thread
    m.refreshUsage(base() + 40s);    // one read at a time
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    h.finishReads();
    EXPECT_FALSE(m.isReadingCodexUsage());
    ASSERT_TRUE(m.usage().count(CodingProvider::codex));
    EXPECT_EQ(m.usage().at(CodingProvider::codex).windows.at(0).usedPercent, 42);

    // The thirty seconds count from the read begun at base(), so this is one second too early. The
    // call made at 40 seconds started nothing.
    m.refreshUsage(base() + 29s);
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    // A read that finds nothing keeps the meter and still waits its 30 s.
    fs::remove(rollout);
    m.refreshUsage(base() + 30s);
    h.finishReads();
    EXPECT_EQ(m.usage().at(CodingProvider::codex).windows.at(0).usedPercent, 42);
    // Counted from the read at 30 seconds, this is second 29 again. A read that found no file
    // holds back the next one just as a successful read does.
    m.refreshUsage(base() + 59s);
    EXPECT_EQ(h.executor->pendingCount(), 0u);

    // Two minutes in, the waiting time is long over, so only the hidden meters can be the reason
    // that nothing is queued.
    m.island.showUsage.set(false);
    m.refreshUsage(base() + 2min);
    EXPECT_EQ(h.executor->pendingCount(), 0u);
}

TEST(MonitorUsage, DisplayedMetersFollowTheUsersOrderAndOnlyCurrentWindows) {
    UsageHarness h;
    auto& m = h.make();
    m.updateUsage(reading(CodingProvider::claude, {window("5h", 10)}));
    // One window is current and one ran out an hour ago. A single current window is enough to keep
    // the provider on display.
    m.updateUsage(reading(CodingProvider::codex, {window("5h", 20), window("7d", 30, base() - 1h)}));
    auto providers = [&](Date now) {
        std::vector<CodingProvider> shown;
        for (const auto& u : m.displayedUsage(now)) shown.push_back(u.provider);
        return shown;
    };
    EXPECT_EQ(providers(base()), (std::vector{CodingProvider::claude, CodingProvider::codex}));
    // Whole entries are returned, stale windows included.
    EXPECT_EQ(m.displayedUsage(base()).at(1).windows.size(), 2u);
    // The order is changed directly in the store after the monitor was made, and the next call
    // follows it, so it is looked up on each call and not kept from the start.
    h.defaults->seed("islandUsageOrder", "codex,claude");
    EXPECT_EQ(providers(base()), (std::vector{CodingProvider::codex, CodingProvider::claude}));
    EXPECT_TRUE(providers(base() + 3h).empty());  // every window has reset
    m.island.showUsage.set(false);
    EXPECT_TRUE(m.displayedUsage(base()).empty());
    // Hiding the meters affects only what is displayed. Both readings stay and would be there as
    // soon as the setting is turned on again.
    EXPECT_EQ(m.usage().size(), 2u);
}

// MARK: - Status-line bridge

TEST(MonitorUsage, TwoInstallsAndARemovalKeepTheUsersOwnStatusLine) {
    UsageHarness h;
    // The quotes in the command have to survive being wrapped in another shell command, and
    // "padding" stands for members that the bridge does not need but must not lose.
    const Json own{{"type", "command"}, {"command", "my-line --fancy 'it''s'"}, {"padding", 2}};
    const fs::path settings = h.claudeHome() / "settings.json";
    writeText(settings, Json{{"model", "opus"}, {"statusLine", own}}.dump());
    // A file at this older path is expected to be gone after the install; the snapshots live in a
    // folder with the same name without the ending.
    writeText(h.dir / "config" / "claude-statusline.json", "{}");
    auto& m = h.make();

    m.claudeUsageBridge.set(true);
    // At the second install the settings already hold the bridge's command. Taking that for the
    // user's own line would save the bridge as the original, and the removal could then no longer
    // bring the real one back.
    m.claudeUsageBridge.set(true);
    EXPECT_EQ(h.defaults->value("claudeUsageBridge"), Json(true));
    EXPECT_EQ(m.usageBridgeError(), std::nullopt);
    const fs::path script = h.dir / "config" / "claude-statusline-bridge.sh";
    EXPECT_EQ(readText(script), std::string(ClaudeStatusLineBridge::script));
    EXPECT_FALSE(fs::exists(h.dir / "config" / "claude-statusline.json"));
    const Json installed = Json::parse(readText(settings));
    // The user's command is wrapped exactly once. A second layer from the repeated install would
    // make this comparison fail.
    EXPECT_EQ(installed["statusLine"]["command"],
              ClaudeStatusLineBridge::command(script.string(), own["command"].get<std::string>()));
    EXPECT_EQ(installed["statusLine"]["padding"], 2);
    EXPECT_EQ(installed["model"], "opus");
    const Json saved = Json::parse(readText(h.dir / "config" / "claude-statusline-original.json"));
    EXPECT_EQ(saved, (Json{{"statusLine", own}}));
    // Mode 0600 lets only the owner read and write the file, which holds a command copied out of
    // the user's settings.
    EXPECT_EQ(fileMode(h.dir / "config" / "claude-statusline-original.json"), 0600u);

    m.claudeUsageBridge.set(false);
    EXPECT_EQ(Json::parse(readText(settings)), (Json{{"model", "opus"}, {"statusLine", own}}));
    // The bridge's files stay for a later install.
    EXPECT_TRUE(fs::exists(script));
}

TEST(MonitorUsage, BridgeWithoutAStatusLineOfTheUsersAndItsFailures) {
    {
        UsageHarness h;
        const fs::path settings = h.claudeHome() / "settings.json";
        auto& m = h.make();
        m.claudeUsageBridge.set(true);
        // A stored null says that the user had no status line. This is a definite answer, unlike a
        // saved file that cannot be read, which blocks any change.
        EXPECT_EQ(Json::parse(readText(h.dir / "config" / "claude-statusline-original.json")),
                  (Json{{"statusLine", nullptr}}));
        EXPECT_TRUE(Json::parse(readText(settings)).contains("statusLine"));
        m.claudeUsageBridge.set(false);
        // The member is removed entirely and not left behind as null, so the settings look as if
        // the bridge had not been there.
        EXPECT_FALSE(Json::parse(readText(settings)).contains("statusLine"));
    }
    {
        UsageHarness h;
        // Without Claude's folder there is nothing to install into. The bridge then creates no
        // files of its own and reports no error.
        fs::remove_all(h.claudeHome());
        auto& m = h.make();
        m.claudeUsageBridge.set(true);
        EXPECT_FALSE(fs::exists(h.dir / "config"));
        EXPECT_EQ(m.usageBridgeError(), std::nullopt);
    }
    {
        UsageHarness h;
        // Valid JSON, but an array has no place for a status line. The file must stay as it is,
        // since writing an object would destroy what it holds.
        writeText(h.claudeHome() / "settings.json", "[1, 2]");
        auto& m = h.make();
        m.claudeUsageBridge.set(true);
        EXPECT_EQ(m.usageBridgeError(), "无法修改 settings.json：settings.json 不是 JSON 对象，未修改。");
        EXPECT_EQ(readText(h.claudeHome() / "settings.json"), "[1, 2]");
        writeText(h.claudeHome() / "settings.json", "{}");
        // The setting is already true, yet assigning it again runs the install once more. That is
        // how a user can retry, and success clears the earlier error.
        m.claudeUsageBridge.set(true);
        EXPECT_EQ(m.usageBridgeError(), std::nullopt);
    }
}

TEST(MonitorUsage, FiguresOfSessionsThatAreGoneAreForgotten) {
    UsageHarness h;
    h.defaults->seed("claudeUsageBridge", true);
    auto claude = session(CodingProvider::claude, "listed", CodingSessionStatus::running, base() - 1min);
    claude.contextTokens = 150'000;
    // The fake reads this list by reference at each call, so clearing it later makes the session
    // disappear from the next refresh.
    std::vector<CodingSession> live{claude};
    h.fake.claudeLive = [&](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
        return CodexSessionSnapshot{live, {}};
    };
    auto& m = h.make();
    h.snapshot("snap.json", statusLine("snap", 40, std::nullopt), base() - 1h);
    h.pass();
    h.pass();
    // The two figures have different sources: 25 is estimated from 150,000 of 200,000 tokens, and
    // 40 is read from the snapshot of a session that is not listed.
    EXPECT_EQ(m.contextRemaining(), (std::map<std::string, double>{{"claude:listed", 25}, {"claude:snap", 40}}));

    // The snapshot file is gone and the session no longer listed: both figures go.
    fs::remove(h.snapshots() / "snap.json");
    live.clear();
    h.pass();
    h.pass();
    // A figure lives only as long as its source, be it a listed session or a snapshot file.
    // Otherwise the map would grow with each session that ever ran.
    EXPECT_TRUE(m.contextRemaining().empty());
}

TEST(MonitorUsage, AnUnreadableSavedStatusLineIsNeverTakenForNone) {
    UsageHarness h;
    const fs::path settings = h.claudeHome() / "settings.json";
    const fs::path saved = h.dir / "config" / "claude-statusline-original.json";
    // The settings as an install leaves them, with the user's command "mine" inside the bridge's.
    // The file with the saved original is then the record a removal relies on.
    const std::string installed =
        Json{{"statusLine", {{"type", "command"}, {"command", ClaudeStatusLineBridge::command("/x/bridge.sh", "mine")}}}}
            .dump();
    writeText(settings, installed);
    writeText(saved, "{\"statusLine\": {\"command\": \"mi");  // cut short
    auto& m = h.make();
    // Both directions could lose the user's line: switching off would delete it as if there had
    // been none, and switching on could overwrite the damaged record. The setting starts as false,
    // so the first round is an equal assignment, which still runs the rule.
    for (bool on : {false, true}) {
        m.claudeUsageBridge.set(on);
        EXPECT_EQ(m.usageBridgeError(),
                  "无法修改 settings.json：claude-statusline-original.json 无法读取或不是 JSON 对象，未修改。")
            << on;
        // Both files are compared as raw text. Even rewriting the same JSON in another layout
        // would count as a change.
        EXPECT_EQ(readText(settings), installed) << on;
        EXPECT_EQ(readText(saved), "{\"statusLine\": {\"command\": \"mi") << on;
    }
}
