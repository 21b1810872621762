// The monitor's settings in the user defaults: defaults, load-time cleaning, change rules,
// hot keys, the sound-event migration, the island's screen, and the data folders.
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;

namespace {

// The six events that sound when the store holds no usable choice. AlertSound::Event has a seventh
// name used in these tests, spam, which is left out here, so a result that contains it can only
// come from a stored or assigned choice.
const std::set<AlertSound::Event> everyDefaultEvent{AlertSound::Event::completed,    AlertSound::Event::attention,
                                                    AlertSound::Event::failed,       AlertSound::Event::contextLimit,
                                                    AlertSound::Event::usageWarning, AlertSound::Event::usageReset};

}  // namespace

// Covers the getters and also the side effects of building a monitor. Reading a setting must not
// run its change rule, because that rule would store the value and could call an observer.
TEST(MonitorSettings, AnEmptyStoreGivesEveryDefaultAndWritesOnlyTheMigrationFlag) {
    Harness h;
    auto& m = h.make();
    EXPECT_TRUE(m.island.enabled());
    EXPECT_TRUE(m.island.showPreviews());
    EXPECT_FALSE(m.workMapEnabled());
    EXPECT_TRUE(m.archived().empty());
    EXPECT_TRUE(m.readAt().empty());
    EXPECT_EQ(m.autoArchiveMinutes(), 120);
    EXPECT_TRUE(m.unreadIDs().empty());
    EXPECT_FALSE(m.sound.enabled());
    EXPECT_EQ(m.sound.theme(), AlertSound::Theme::zezurizu);
    EXPECT_EQ(m.sound.volume(), 0.7);
    EXPECT_TRUE(m.sound.interfaceSounds());
    EXPECT_EQ(m.sound.events(), everyDefaultEvent);
    EXPECT_EQ(m.island.screenID(), "");
    EXPECT_EQ(m.nextTaskHotKey(), std::nullopt);
    EXPECT_EQ(m.newTaskHotKey(), std::nullopt);
    EXPECT_TRUE(m.launchHotKeys().empty());
    // Unlike the other hot keys, the switcher has a default of its own. Clearing it therefore
    // needs a stored mark, since a missing key would bring this default back.
    EXPECT_EQ(m.switcherHotKey(), (HotKey{5, HotKey::control}));
    EXPECT_TRUE(m.hooksEnabled());
    EXPECT_EQ(m.island.compactStyle(), IslandCompactStyle::detailed);
    EXPECT_TRUE(m.island.autoExpandOnAttention());
    EXPECT_TRUE(m.island.smartSuppression());
    EXPECT_TRUE(m.island.attentionShortcutsEnabled());
    EXPECT_EQ(m.island.attentionShortcutModifier(), AttentionShortcutModifier::control);
    EXPECT_TRUE(m.island.showUsage());
    EXPECT_FALSE(m.claudeUsageBridge());
    EXPECT_EQ(m.island.fontDelta(), 0);
    EXPECT_EQ(m.island.maxWidth(), 680);
    EXPECT_EQ(m.island.maxHeight(), 0);
    EXPECT_EQ(m.island.completionCardHeight(), 240);

    // The whole list is compared, so one extra write fails the test even if it stored the default
    // value. Values put in with seed() are not counted as writes, which lets other tests fill the
    // store and still expect an empty list.
    EXPECT_EQ(h.defaults->writes, std::vector<std::string>{"alertSoundEventsV2"});
    EXPECT_EQ(h.defaults->value("alertSoundEventsV2"), Json(true));
    // Nothing is started or made early.
    EXPECT_FALSE(m.isStarted());
    // The voice is made together with the monitor, while the summarizer waits for the first
    // publication, for instance an assignment to autoArchiveMinutes.
    EXPECT_EQ(h.voicesMade, 1);
    EXPECT_EQ(h.summarizersMade, 0);
    EXPECT_FALSE(m.hasArtifactTracker());
    EXPECT_TRUE(m.summaries().empty() && m.summaryIcons().empty() && m.artifacts().empty());
    EXPECT_TRUE(h.sounds->plays.empty());
    // Building the monitor leaves no work on the executor or the queue, so a test that counts
    // pending reads later starts from zero.
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    EXPECT_EQ(h.queue->pendingCount() + h.queue->timedCount(), 0u);
    EXPECT_TRUE(h.registry->presentation.empty());
}

// Apart from islandMaxHeight, each seeded setting differs from its default, so a field that looked
// under the wrong key would show the default and fail here.
TEST(MonitorSettings, StoredValuesLoadIntoTheirFields) {
    Harness h;
    auto& d = *h.defaults;
    d.seed("codexIslandEnabled", false);
    d.seed("codexShowPreviews", false);
    d.seed("workMapEnabled", true);
    d.seed("autoArchiveMinutes", 30);
    d.seed("codexSoundEnabled", true);
    d.seed("alertSoundTheme", "wood");
    d.seed("alertSoundVolume", 0.25);
    d.seed("interfaceSounds", false);
    // Names are checked one by one: "nonsense" is dropped while "failed" and "spam" stay, so three
    // stored names load as two events. One unknown name does not send the whole set back to the
    // default.
    d.seed("alertSoundEvents", Json::array({"failed", "nonsense", "spam"}));
    // Without this flag the migration would add contextLimit, usageWarning and usageReset to the
    // two stored events, and would write the flag itself. Both the event check and the empty write
    // list below depend on it.
    d.seed("alertSoundEventsV2", "any value at all");
    d.seed("codexIslandScreenID", "screen-2");
    // A hot key is kept as a string holding JSON text, not as a nested object. An object with the
    // same members is refused on load.
    d.seed("nextTaskHotKey", R"({"keyCode":45,"modifiers":10})");
    d.seed("launchHotKeys", R"({"newTaskCommand.codexApp":{"keyCode":1,"modifiers":8}})");
    d.seed("switcherHotKey", R"({"keyCode":3,"modifiers":4})");
    d.seed("agentHooksEnabled", false);
    d.seed("islandCompactStyle", "clean");
    d.seed("attentionShortcutModifier", "command");
    d.seed("claudeUsageBridge", true);
    d.seed("islandFontDelta", -2);
    d.seed("islandMaxHeight", 0);
    auto& m = h.make();
    EXPECT_FALSE(m.island.enabled());
    EXPECT_FALSE(m.island.showPreviews());
    EXPECT_TRUE(m.workMapEnabled());
    EXPECT_EQ(m.autoArchiveMinutes(), 30);
    EXPECT_TRUE(m.sound.enabled());
    EXPECT_EQ(m.sound.theme(), AlertSound::Theme::wood);
    EXPECT_EQ(m.sound.volume(), 0.25);
    EXPECT_FALSE(m.sound.interfaceSounds());
    EXPECT_EQ(m.sound.events(), (std::set<AlertSound::Event>{AlertSound::Event::failed, AlertSound::Event::spam}));
    EXPECT_EQ(m.island.screenID(), "screen-2");
    EXPECT_EQ(m.nextTaskHotKey(), (HotKey{45, 10}));
    EXPECT_EQ(m.launchHotKeys(), (std::map<std::string, HotKey>{{"newTaskCommand.codexApp", HotKey{1, 8}}}));
    EXPECT_EQ(m.switcherHotKey(), (HotKey{3, 4}));
    EXPECT_FALSE(m.hooksEnabled());
    EXPECT_EQ(m.island.compactStyle(), IslandCompactStyle::clean);
    EXPECT_EQ(m.island.attentionShortcutModifier(), AttentionShortcutModifier::command);
    EXPECT_TRUE(m.claudeUsageBridge());
    EXPECT_EQ(m.island.fontDelta(), -2);
    EXPECT_EQ(m.island.maxHeight(), 0);
    EXPECT_TRUE(h.defaults->writes.empty());  // the migration had run before
}

// A value of the wrong type reads as the default, and stays in the store until the user
// changes the setting.
TEST(MonitorSettings, WrongTypesReadAsDefaultsAndAreNotOverwritten) {
    // The list holds pairs and not a map because it is walked twice: once to seed the store and
    // once to prove that each value is still there, unchanged, after loading and after a refresh.
    const std::vector<std::pair<std::string, Json>> stored{
        {"codexIslandEnabled", "no"},
        {"codexShowPreviews", 0},
        {"autoArchiveMinutes", "30"},
        {"autoArchiveMinutes2", 1},  // an unknown key is left alone
        {"alertSoundTheme", "Wood"},
        {"alertSoundVolume", "loud"},
        {"alertSoundEvents", "completed"},
        {"codexIslandScreenID", 7},
        {"nextTaskHotKey", Json{{"keyCode", 1}, {"modifiers", 2}}},  // an object, not data
        {"newTaskHotKey", R"({"keyCode":-1,"modifiers":2})"},
        {"switcherHotKey", 42},  // no data at all: the default
        {"launchHotKeys", R"({"a":{"keyCode":1,"modifiers":2},"b":{"keyCode":1}})"},
        {"archivedTasks", Json{{"a", "yesterday"}}},
        {"taskReadAt", Json::array()},
        {"unreadTasks", Json::array({"a", 1})},
        {"islandCompactStyle", "Clean"},
        {"attentionShortcutModifier", "shift"},
        {"islandMaxWidth", 680.5},
        {"completionCardHeight", 18446744073709551615ull},
    };
    Harness h;
    for (const auto& [key, value] : stored) h.defaults->seed(key, value);
    // With the flag present the migration has nothing to write, so any write recorded further down
    // would come from cleaning up one of the bad values.
    h.defaults->seed("alertSoundEventsV2", true);
    auto& m = h.make();
    EXPECT_TRUE(m.island.enabled());
    // The number 0 is not taken for false here. Only workMapEnabled converts other types; for this
    // setting a number means that the default, true, applies.
    EXPECT_TRUE(m.island.showPreviews());
    EXPECT_EQ(m.autoArchiveMinutes(), 120);
    // Theme names are matched with their case: "wood" loads as a theme, "Wood" does not. The same
    // holds for "Clean" as a compact style.
    EXPECT_EQ(m.sound.theme(), AlertSound::Theme::zezurizu);
    EXPECT_EQ(m.sound.volume(), 0.7);
    // A lone string is not a list with one name. Had it been read as one, only completed would
    // sound; instead all six default events do.
    EXPECT_EQ(m.sound.events(), everyDefaultEvent);
    EXPECT_EQ(m.island.screenID(), "");
    EXPECT_EQ(m.nextTaskHotKey(), std::nullopt);
    // The text is valid JSON with both members, but a key code of -1 is out of range, so the hot
    // key counts as absent.
    EXPECT_EQ(m.newTaskHotKey(), std::nullopt);
    EXPECT_EQ(m.switcherHotKey(), (HotKey{5, HotKey::control}));
    // Entry "a" is complete and "b" lacks its modifiers. The map loads whole or not at all, so the
    // good entry is lost with the bad one.
    EXPECT_TRUE(m.launchHotKeys().empty());
    // The only mark holds a word instead of a stored date, so no archived task results from it.
    EXPECT_TRUE(m.archived().empty());
    EXPECT_TRUE(m.readAt().empty());
    EXPECT_EQ(m.island.compactStyle(), IslandCompactStyle::detailed);
    EXPECT_EQ(m.island.attentionShortcutModifier(), AttentionShortcutModifier::control);
    EXPECT_EQ(m.island.maxWidth(), 680);
    // The stored number is 2 to the power 64 minus 1, too large for a signed 64-bit integer. A
    // plain cast would turn it into -1, so it has to be refused before any conversion.
    EXPECT_EQ(m.island.completionCardHeight(), 240);

    // A refresh and its publication leave the unusable values as they are too.
    h.pass();
    // GoogleTest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(h.defaults->writes.empty()) << h.defaults->writes.front();
    // This also covers autoArchiveMinutes2, a key the monitor does not know: it must neither be
    // removed nor rewritten.
    for (const auto& [key, value] : stored) EXPECT_EQ(h.defaults->value(key), value) << key;

    // The user's own change replaces one.
    m.island.maxWidth.set(500);
    EXPECT_EQ(h.defaults->value("islandMaxWidth"), Json(500));
}

// Numbers are true unless they are zero. For text, leading spaces, a sign and zeros are passed
// over and the next character decides: " +0009" reaches the 9 and is true, "-0" has nothing left
// and is false. A leading Y, y, t or T is true as well, and an object gives false instead of the
// default.
TEST(MonitorSettings, TheStoresOwnBooleanConversionForTheWorkMap) {
    const std::vector<std::pair<Json, bool>> cases{
        {true, true},  {false, false}, {1, true},        {0, false},
        {2.5, true},   {"YES", true},  {"yes", true},    {"true", true},
        {"T", true},   {"1", true},    {" +0009", true}, {"0", false},
        {"no", false}, {"", false},    {"-0", false},    {Json::object(), false},
    };
    // Each value gets a harness of its own, so no case can see the store of the one before.
    for (const auto& [value, expected] : cases) {
        Harness h;
        h.defaults->seed("workMapEnabled", value);
        EXPECT_EQ(h.make().workMapEnabled(), expected) << value.dump();
    }
}

TEST(MonitorSettings, DatedMarksOfAWeekOrMoreAreDroppedOnLoadButNotRewritten) {
    using monitorsettings::dateValue;
    const Date now = base();
    // A week is 7 × 86,400 = 604,800 seconds. The limit itself is already too old, so "week" is
    // dropped and "younger", one second inside it, is kept. Changing the comparison from one side
    // of equal to the other breaks this pair.
    const Json marks{{"week", dateValue(now - 604800s)},
                     {"younger", dateValue(now - 604799s)},
                     {"future", dateValue(now + 60s)},
                     {"fraction", dateValue(now - 1500ms)}};
    Harness h;
    h.defaults->seed("archivedTasks", marks);
    h.defaults->seed("taskReadAt", marks);
    auto& m = h.make();
    // A mark in the future has a negative age and stays, and the half second in "fraction"
    // survives the trip through the stored form.
    const std::map<std::string, Date> kept{{"younger", now - 604799s}, {"future", now + 60s}, {"fraction", now - 1500ms}};
    EXPECT_EQ(m.archived(), kept);
    EXPECT_EQ(m.readAt(), kept);
    // The old mark is dropped only from the loaded map. The store still holds all four, because
    // loading does not write.
    EXPECT_EQ(h.defaults->value("archivedTasks"), marks);
    EXPECT_EQ(h.defaults->value("taskReadAt"), marks);
}

TEST(MonitorSettings, StoredDatesKeepMicrosecondsAndNeverMoveEarlier) {
    using namespace monitorsettings;
    // The odd microseconds show any loss of precision: a value stored in whole seconds or
    // milliseconds would not come back equal.
    const Date exact = at("2026-12-13T08:00:00Z") + 123456us;
    EXPECT_EQ(dateFrom(dateValue(exact)), exact);
    const Date finer = exact + 1ns;
    // What does not fit into microseconds is rounded up, so .123456001 comes back as .123457.
    // Rounding down would return a mark that lies before the moment it recorded.
    EXPECT_EQ(dateFrom(dateValue(finer)), exact + 1us);
    EXPECT_EQ(dateFrom(Json("2026-12-13")), std::nullopt);
    // Converting a floating-point number that is out of range to an integer is undefined behaviour
    // in C++, so a size like this must be caught before the conversion and reported as no date.
    EXPECT_EQ(dateFrom(Json(1e300)), std::nullopt);
}

// The stored ids are not published as they stand. They wait until a refresh has listed the
// sessions and then count only for those that exist.
TEST(MonitorSettings, RestoredUnreadIdsSeedTheSessionMonitorOnly) {
    Harness h;
    h.defaults->seed("unreadTasks", Json::array({"claude:a", "claude:a", "claude:b"}));
    // Only session "a" is reported, already completed a minute ago. The stored "claude:b"
    // therefore has no session to belong to.
    h.fake.claudeLive = [](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
        return CodexSessionSnapshot{{session(CodingProvider::claude, "a", CodingSessionStatus::completed, base() - 60s)},
                                    {}};
    };
    auto& m = h.make();
    // Before the first pass no session is known, so nothing is shown as unread although the store
    // holds three entries.
    EXPECT_TRUE(m.unreadIDs().empty());
    h.pass();
    // The duplicate "claude:a" collapses into one, and "claude:b" falls away because no such
    // session was listed.
    EXPECT_EQ(m.unreadIDs(), std::set<std::string>{"claude:a"});
}

// Assignments are not compared with the old value first. Code that assigns a setting in answer to
// its own announcement would therefore go round in a circle.
TEST(MonitorSettings, AnEqualAssignmentIsAnnouncedStoredAndRunsItsRuleAgain) {
    Harness h;
    auto& m = h.make();
    int willChange = 0, screenChanged = 0;
    std::vector<std::int64_t> streamed;
    auto signal = m.willChange.subscribe([&] { ++willChange; });
    auto stream = m.island.fontDelta.subscribe([&](const std::int64_t& value) { streamed.push_back(value); });
    m.onIslandScreenChanged = [&] { ++screenChanged; };
    // Drops whatever subscribing itself may have delivered, so the check below sees the assignment
    // alone.
    streamed.clear();

    m.island.fontDelta.set(m.island.fontDelta());
    EXPECT_EQ(willChange, 1);
    EXPECT_EQ(streamed, std::vector<std::int64_t>{0});
    EXPECT_EQ(h.defaults->writesOf("islandFontDelta"), 1);
    EXPECT_EQ(screenChanged, 1);

    // The auto-archive limit publishes again on every assignment.
    EXPECT_FALSE(m.hasSummarizer());
    m.autoArchiveMinutes.set(m.autoArchiveMinutes());
    // The first assignment publishes, and publishing is what makes the summarizer. The check has
    // to be an ASSERT because the next line follows the pointer.
    ASSERT_NE(h.summarizer, nullptr);
    EXPECT_EQ(h.summarizer->updates.size(), 1u);
    // The same number again still gives a second update, so the count follows assignments and not
    // changes.
    m.autoArchiveMinutes.set(m.autoArchiveMinutes());
    EXPECT_EQ(h.summarizer->updates.size(), 2u);
}

TEST(MonitorSettings, ChangeRulesStoreAndTellTheirObservers) {
    Harness h;
    auto& m = h.make();
    std::vector<std::string> calls;
    m.onIslandScreenChanged = [&] { calls.push_back("screen"); };
    m.onIslandVisibilityChanged = [&](bool visible) { calls.push_back(visible ? "visible" : "hidden"); };
    m.onTaskHotKeysChanged = [&] { calls.push_back("hot keys"); };
    auto& d = *h.defaults;

    // One row holds an assignment, the key it must write, the exact value stored there and the
    // callbacks expected, in order. An empty list of calls is a claim too: that setting must not
    // disturb any of the three observers.
    struct Case {
        std::function<void()> assign;
        std::string key;
        Json stored;
        std::vector<std::string> calls;
    };
    // The rows run one after the other on a single monitor, so each starts from what the rows
    // before it left behind. The switch for sounds is missing here because turning it on plays a
    // sound, which the last check rules out.
    const std::vector<Case> cases{
        {[&] { m.island.enabled.set(false); }, "codexIslandEnabled", false, {"hidden"}},
        {[&] { m.island.showPreviews.set(false); }, "codexShowPreviews", false, {}},
        {[&] { m.workMapEnabled.set(true); }, "workMapEnabled", true, {}},
        {[&] { m.sound.theme.set(AlertSound::Theme::droplet); }, "alertSoundTheme", "droplet", {}},
        {[&] { m.sound.volume.set(0.3); }, "alertSoundVolume", 0.3, {}},
        {[&] { m.sound.interfaceSounds.set(false); }, "interfaceSounds", false, {}},
        {[&] {
             // The events are given out of order on purpose. A std::set does not keep that order,
             // and the stored array must come out the same each time: attention, spam, usageReset.
             m.sound.events.set({AlertSound::Event::usageReset, AlertSound::Event::attention, AlertSound::Event::spam});
         },
         "alertSoundEvents",
         Json::array({"attention", "spam", "usageReset"}),
         {}},
        {[&] { m.island.screenID.set("screen-9"); }, "codexIslandScreenID", "screen-9", {"screen"}},
        {[&] { m.island.compactStyle.set(IslandCompactStyle::clean); }, "islandCompactStyle", "clean", {"screen"}},
        {[&] { m.island.autoExpandOnAttention.set(false); }, "islandAutoExpandOnAttention", false, {}},
        {[&] { m.island.smartSuppression.set(false); }, "islandSmartSuppression", false, {}},
        {[&] { m.island.attentionShortcutsEnabled.set(false); }, "attentionShortcutsEnabled", false, {"screen"}},
        {[&] { m.island.attentionShortcutModifier.set(AttentionShortcutModifier::option); },
         "attentionShortcutModifier",
         "option",
         {"screen"}},
        {[&] { m.island.showUsage.set(false); }, "islandShowUsage", false, {}},
        {[&] { m.island.fontDelta.set(3); }, "islandFontDelta", 3, {"screen"}},
        {[&] { m.island.maxWidth.set(900); }, "islandMaxWidth", 900, {"screen"}},
        {[&] { m.island.maxHeight.set(400); }, "islandMaxHeight", 400, {"screen"}},
        {[&] { m.island.completionCardHeight.set(300); }, "completionCardHeight", 300, {}},
        {[&] {
             // The stored text is compared as a string, so the order of its members and the
             // absence of spaces are part of what is checked.
             m.nextTaskHotKey.set(HotKey{45, 10});
         },
         "nextTaskHotKey",
         R"({"keyCode":45,"modifiers":10})",
         {"hot keys"}},
        {[&] {
             m.newTaskHotKey.set(HotKey{46, 8});
         },
         "newTaskHotKey",
         R"({"keyCode":46,"modifiers":8})",
         {"hot keys"}},
        {[&] {
             m.switcherHotKey.set(HotKey{5, 12});
         },
         "switcherHotKey",
         R"({"keyCode":5,"modifiers":12})",
         {"hot keys"}},
        {[&] {
             m.launchHotKeys.set({{"newTaskCommand.claudeITerm.fullAccess", HotKey{2, 3}}});
         },
         "launchHotKeys",
         R"({"newTaskCommand.claudeITerm.fullAccess":{"keyCode":2,"modifiers":3}})",
         {"hot keys"}},
    };
    for (const auto& c : cases) {
        // Without this the calls of earlier rows would pile up and each comparison after the first
        // callback would fail.
        calls.clear();
        c.assign();
        EXPECT_EQ(d.value(c.key), c.stored) << c.key;
        EXPECT_EQ(calls, c.calls) << c.key;
    }
    // Not one setting is stored by a change of another.
    EXPECT_TRUE(h.sounds->plays.empty());
}

// The sound belongs to the step from off to on, not to the assignment. It is a sample of what the
// user has chosen, so it has to use the theme and volume set just before.
TEST(MonitorSettings, SwitchingSoundsOnPlaysTheCompletedSoundOnce) {
    Harness h;
    auto& m = h.make();
    m.sound.theme.set(AlertSound::Theme::crystal);
    m.sound.volume.set(0.4);
    // Off to off: the assignment runs its rule but there is no step to on, so nothing plays.
    m.sound.enabled.set(false);
    EXPECT_TRUE(h.sounds->plays.empty());
    m.sound.enabled.set(true);
    ASSERT_EQ(h.sounds->plays.size(), 1u);
    EXPECT_EQ(h.sounds->plays[0].event, AlertSound::Event::completed);
    EXPECT_EQ(h.sounds->plays[0].theme, AlertSound::Theme::crystal);
    EXPECT_EQ(h.sounds->plays[0].volume, 0.4);
    // On to on stays silent. The rule has to know the previous value, since equal assignments run
    // it as well.
    m.sound.enabled.set(true);
    m.sound.enabled.set(false);
    EXPECT_EQ(h.sounds->plays.size(), 1u);
    EXPECT_EQ(h.defaults->value("codexSoundEnabled"), Json(false));
}

// Clearing takes two forms. A hot key whose default is none can simply lose its stored key; the
// switcher must store something that says "none", or its default would return at the next start.
TEST(MonitorSettings, ClearedHotKeysStayClearedAfterARestart) {
    Harness h;
    {
        auto& m = h.make();
        m.nextTaskHotKey.set(HotKey{45, 10});
        // Set first and then cleared, so the check below proves that a value already stored is
        // removed, not just that none was written.
        m.nextTaskHotKey.set(std::nullopt);
        m.newTaskHotKey.set(std::nullopt);
        m.switcherHotKey.set(std::nullopt);
        m.launchHotKeys.set({{"newTaskCommand.codexITerm", HotKey{9, 2}}});
    }
    EXPECT_EQ(h.defaults->value("nextTaskHotKey"), std::nullopt);
    EXPECT_EQ(h.defaults->value("newTaskHotKey"), std::nullopt);
    EXPECT_EQ(h.defaults->value("switcherHotKey"), Json(""));  // empty data, so control-G stays away
    // Another make() on the same harness builds a monitor over the same store, which stands for a
    // restart of the program.
    auto& again = h.make();
    EXPECT_EQ(again.nextTaskHotKey(), std::nullopt);
    EXPECT_EQ(again.newTaskHotKey(), std::nullopt);
    EXPECT_EQ(again.switcherHotKey(), std::nullopt);
    EXPECT_EQ(again.launchHotKeys(), (std::map<std::string, HotKey>{{"newTaskCommand.codexITerm", HotKey{9, 2}}}));
}

// The flag separates a user who has not met the newer events from one who has switched them off.
// Both may have only "completed" in the store.
TEST(MonitorSettings, TheNewerSoundEventsAreAddedOncePerStore) {
    Harness h;
    h.defaults->seed("alertSoundEvents", Json::array({"completed"}));
    {
        auto& m = h.make();
        // One stored event plus the three newer ones gives four. The merged set exists only in
        // memory; the stored list keeps its single name until the user changes the setting.
        EXPECT_EQ(m.sound.events(),
                  (std::set<AlertSound::Event>{AlertSound::Event::completed, AlertSound::Event::contextLimit,
                                               AlertSound::Event::usageWarning, AlertSound::Event::usageReset}));
        EXPECT_EQ(h.defaults->value("alertSoundEventsV2"), Json(true));
        EXPECT_EQ(h.defaults->value("alertSoundEvents"), Json::array({"completed"}));  // written only on a change
        // The user turns the three newer events off again. The next monitor must respect that, so
        // the flag has to be in the store by then.
        m.sound.events.set({AlertSound::Event::completed});
    }
    EXPECT_EQ(h.make().sound.events(), std::set<AlertSound::Event>{AlertSound::Event::completed});

    // An empty array is a real choice of no sounds. It must be told apart from a missing key,
    // which gives the six defaults.
    Harness silent;
    silent.defaults->seed("alertSoundEvents", Json::array());
    silent.defaults->seed("alertSoundEventsV2", false);  // any stored value counts as migrated
    EXPECT_TRUE(silent.make().sound.events().empty());
}

TEST(MonitorSettings, TheIslandsScreenAndWhyItIsNotShown) {
    const IslandDisplayOption main{"main", "Built-in · 系统主屏幕", false};
    const IslandDisplayOption second{"second", "Side · 屏幕 2", false};
    const IslandDisplayOption mirror{"mirror", "Mirror · 系统主屏幕", true};
    // Expected when a chosen screen is not in the list. The island is then hidden and not moved to
    // another screen, so the user's choice still holds when the screen returns.
    const std::string gone = "所选屏幕已断开，灵动岛暂时隐藏；重新连接后会自动恢复。";
    // Expected when the island's own screen is mirrored. The island is still shown there; the
    // message only explains that the mirror copies it.
    const std::string mirrored = "当前屏幕正在镜像投屏，系统会同步整屏内容；使用扩展屏模式可只在所选屏幕显示灵动岛。";
    struct Case {
        std::vector<IslandDisplayOption> screens;
        std::string chosen;
        std::optional<std::string> screen;
        std::optional<std::string> message;
    };
    // With no screen chosen the first one in the list is taken, and an empty list then gives
    // neither a screen nor a message, since nothing the user picked is missing. A mirrored screen
    // matters only when it is the island's: with "second" chosen beside a mirrored one there is no
    // message.
    const std::vector<Case> cases{
        {{main, second}, "", "main", std::nullopt},
        {{main, second}, "second", "second", std::nullopt},
        {{main, second}, "elsewhere", std::nullopt, gone},
        {{}, "", std::nullopt, std::nullopt},
        {{}, "second", std::nullopt, gone},
        {{mirror, second}, "", "mirror", mirrored},
        {{mirror, second}, "second", "second", std::nullopt},
        {{second, mirror}, "mirror", "mirror", mirrored},
    };
    for (const auto& c : cases) {
        Harness h;
        h.screens->screens = c.screens;
        h.defaults->seed("codexIslandScreenID", c.chosen);
        auto& m = h.make();
        EXPECT_EQ(m.displays(), c.screens);
        auto screen = m.islandScreen();
        // Only the id is compared, and it is read only if there is a screen, so "no screen" turns
        // into an empty optional instead of a bad access.
        EXPECT_EQ(screen ? std::optional<std::string>(screen->id) : std::nullopt, c.screen) << c.chosen;
        EXPECT_EQ(m.islandDisplayMessage(), c.message) << c.chosen;
    }
}

TEST(MonitorSettings, DataFoldersComeFromTheStoreThenTheEnvironmentThenTheHome) {
    Harness h;
    // Takes away whatever the harness has set, so the first monitor has only the home folder to go
    // by.
    h.environment.clear();
    {
        auto& m = h.make();
        EXPECT_EQ(m.codexHome(), h.userHome() / ".codex");
        EXPECT_EQ(m.claudeHome(), h.userHome() / ".claude");
        EXPECT_EQ(m.home(CodingProvider::gemini), h.userHome() / ".gemini");
        EXPECT_EQ(m.home(CodingProvider::cursor), h.userHome() / ".cursor");
    }
    h.environment["CODEX_HOME"] = "/somewhere/codex";
    h.environment["CLAUDE_CONFIG_DIR"] = "/somewhere/claude";
    {
        auto& m = h.make();
        EXPECT_EQ(m.codexHome(), fs::path("/somewhere/codex"));
        EXPECT_EQ(m.claudeHome(), fs::path("/somewhere/claude"));
    }
    // The two variables are still set at this point, which is what proves that a stored folder
    // goes before the environment.
    h.defaults->seed("codexMonitorHome", "/chosen/codex");
    h.defaults->seed("claudeMonitorHome", "/chosen/claude");
    auto& m = h.make();
    EXPECT_EQ(m.codexHome(), fs::path("/chosen/codex"));
    EXPECT_EQ(m.claudeHome(), fs::path("/chosen/claude"));
}

// The registry is told whether the island can be seen, which needs both an enabled island and a
// connected screen. The list records each report, so repeated values count.
TEST(MonitorSettings, ThePresentationOfAppServerRequestsFollowsTheIslandOnceStarted) {
    Harness h;
    h.screens->screens = {{"main", "Main", false}};
    auto& m = h.make();
    m.island.enabled.set(false);
    EXPECT_TRUE(h.registry->presentation.empty());  // no observer yet
    m.start();
    // Starting reports the current state at once. It is false because the island was switched off
    // before the start, when that change reached nobody.
    EXPECT_EQ(h.registry->presentation, std::vector<bool>{false});
    m.island.enabled.set(true);
    EXPECT_EQ(h.registry->presentation, (std::vector<bool>{false, true}));
    m.island.screenID.set("disconnected");
    // The island is still enabled, but no screen has this id, so it cannot be shown and the report
    // turns false.
    EXPECT_EQ(h.registry->presentation, (std::vector<bool>{false, true, false}));
    m.stop();
    // Stopping reports false again although the last report was already false; the end state does
    // not depend on what came before it.
    EXPECT_EQ(h.registry->presentation, (std::vector<bool>{false, true, false, false}));
}
