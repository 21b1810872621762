// The phone assistant's model: its settings on a real defaults file, the channel's lifecycle
// on a manual clock with scripted channels, and the pass against recorded operations.
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include "VevivaCore/Monitor/MonitorField.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Chat/ScriptedChannel.h"
#include "tests/VevivaCore/Remote/Model/ModelFakes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

using remotetest::FakeMonitor;
namespace {

// A scripted channel that keeps the settings the model made it with.
class ChannelWithSettings final : public remotetest::ScriptedChannel {
public:
    ChannelWithSettings(const RemoteChannelSettings& settings, std::shared_ptr<Log> log)
        : remotetest::ScriptedChannel(settings.kind, std::move(log)), settings(settings) {}
    // Held by value, so a test can still read what the channel was created with after the model's
    // settings have moved on.
    RemoteChannelSettings settings;
};

// Every operation the pass calls, as one line each; cards are recorded as delivery would.
class RecordingOperations final : public RemoteOperations {
public:
    explicit RecordingOperations(RazuvuVuzi& model) : model_(model) {}
    // Set by the test and returned by requests(), so it stands for the requests open at the time
    // of a pass.
    std::vector<RemoteRequest> waiting;
    std::vector<std::string> calls;
    std::optional<std::string> room;

    std::vector<RemoteRequest> requests(RemoteMonitor&) override {
        // A pass asks for the open requests once, so counting these lines counts passes.
        calls.push_back("requests");
        return waiting;
    }
    void postRequestCard(const RemoteRequest& request, std::optional<Date> waited) override {
        // The model's own map has to be filled in here, because settleCard() below records a line
        // just for keys found in it.
        model_.requestCards[request.key] = {"zv-req-" + request.key, request.key, "text", false};
        calls.push_back("post " + request.key + (waited ? " waited" : ""));
    }
    void settleCard(const std::string& key, const std::string& note) override {
        // erase() returns how many entries went, so settling a request that has no card leaves no
        // trace in calls.
        if (model_.requestCards.erase(key)) calls.push_back("settle " + key + " " + note);
    }
    void leave(bool automatic) override {
        model_.focus.reset();
        calls.push_back(automatic ? "leave auto" : "leave");
    }
    void flushQueued(RemoteMonitor&) override { calls.push_back("flush"); }
    void progress(RemoteMonitor&, Date) override { calls.push_back("progress"); }
    void say(const std::string& title, const Mate::Markdown& markdown) override {
        calls.push_back("say " + title + " " + markdown.text());
    }
    void morning(const std::vector<std::string>& lines) override {
        std::string joined;
        for (const auto& line : lines) joined += (joined.empty() ? "" : "|") + line;
        calls.push_back("morning " + joined);
    }
    void finished(const CodingSession& session) override { calls.push_back("finished " + session.sessionID); }
    void holdAwake(bool on) override {
        // Any non-null pointer stands for being held awake. The line is recorded even when nothing
        // changes, so calls shows what the pass asked for and awake shows the resulting state.
        if (on && !model_.awake) model_.awake = std::make_shared<int>(1);
        if (!on) model_.awake.reset();
        calls.push_back(on ? "awake" : "sleep");
    }
    void refreshBoard(RemoteMonitor&) override { calls.push_back("board"); }
    void attachLaunches(RemoteMonitor&) override { calls.push_back("launches"); }
    void tidyGroups(RemoteMonitor&, Date) override { calls.push_back("groups"); }
    void syncTopCards(RemoteMonitor&, Date) override { calls.push_back("tops"); }
    void checkReads(RemoteMonitor&, Date, bool eager) override { calls.push_back(eager ? "reads eager" : "reads"); }
    // Left out of the record on purpose of the exact call lists below, which therefore say nothing
    // about it.
    void observeLetters(RemoteMonitor&, Date) override {}
    std::optional<std::string> roomCode(RemoteMonitor&, const std::string&) override { return room; }
    void handle(const Mate::Incoming& message) override { calls.push_back("handle " + message.text); }
    void tapped(const Mate::Tap& tap) override { calls.push_back("tap " + tap.buttonID); }

    // saw() compares the whole line, count() its beginning, so count("post hook:1") also takes in
    // "post hook:1 waited".
    bool saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    int count(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.starts_with(prefix); }));
    }

private:
    RazuvuVuzi& model_;
};

// Counts writes, for the cases that must write nothing.
class CountingDefaults final : public UserDefaults {
public:
    explicit CountingDefaults(std::shared_ptr<UserDefaults> inner) : inner_(std::move(inner)) {}
    std::optional<nlohmann::json> value(const std::string& key) const override { return inner_->value(key); }
    // Counted even if the value is the same as before, so rewriting an unchanged setting shows up
    // too. Writes made by the test itself through this object count as well, so compare against a
    // number read earlier.
    void set(const std::string& key, nlohmann::json value) override {
        ++writes;
        inner_->set(key, std::move(value));
    }
    void remove(const std::string& key) override {
        ++writes;
        inner_->remove(key);
    }
    int writes = 0;

private:
    std::shared_ptr<UserDefaults> inner_;
};

// A local date, so hours and months are the user's own.
Date localDate(int year, int month, int day, int hour, int minute = 0) {
    // std::tm counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2.
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // A negative value makes mktime work out for itself whether daylight saving time applies on
    // that date.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// Holds what the model needs from outside and makes the model on request, so a test can put values
// into defaults before the model reads them. The clock moves by hand, and the queue is built on
// that same clock.
struct VuziHarness {
    explicit VuziHarness(std::shared_ptr<UserDefaults> store = nullptr)
        : defaults(std::make_shared<CountingDefaults>(store ? store : std::make_shared<MemoryUserDefaults>())) {
        // Noon lies outside the default quiet hours of 23 to 8, and the month decides which call
        // counter is used: remote.calls.2026-3.
        clock->set(localDate(2026, 3, 14, 12));
    }

    RazuvuVuzi& make() {
        RazuvuVuzi::Services s = remotetest::modelServices(defaults, clock, queue, folder.path());
        // Asked again on each call, so a test can set away between two passes.
        s.isAway = [this] { return away; };
        s.makeChannel = [this](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
            auto channel = std::make_unique<ChannelWithSettings>(settings, log);
            channels.push_back(channel.get());
            return channel;
        };
        s.makeOperations = [this](RazuvuVuzi& model) -> std::unique_ptr<RemoteOperations> {
            auto made = std::make_unique<RecordingOperations>(model);
            // The model owns the operations; this pointer is good for as long as that model lives,
            // and a second make() replaces it.
            ops = made.get();
            return made;
        };
        model = std::make_unique<RazuvuVuzi>(std::move(s));
        return *model;
    }
    // Configured, on, bound and connected, attached to the monitor.
    RazuvuVuzi& connected() {
        // Stored before make(), because the model takes its settings from the defaults when it is
        // built. The secret is the exception and comes from a file in the config folder.
        defaults->set("remote.enabled", true);
        defaults->set("remote.clientID", "ding1");
        defaults->set("remote.ownerID", "owner-1");
        fs::create_directories(folder / "config");
        testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"s3"})");
        auto& m = make();
        m.attach(monitor);
        // Nothing connects by itself here: the test reports the status through the host, as a real
        // channel would. The model must be attached first, since this goes to the channel that is
        // current after attach().
        current().host()->channelStatus(RemoteStatus::connected());
        // Whatever was called while connecting is dropped, so tests start from an empty record.
        ops->calls.clear();
        return m;
    }
    // The cast holds because makeChannel above creates no other type. Ask again after a restart,
    // as the model may have replaced the channel.
    ChannelWithSettings& current() { return static_cast<ChannelWithSettings&>(model->channel()); }

    TempDir folder;
    std::shared_ptr<CountingDefaults> defaults;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    // Shared by all channels of one harness. The number in front of an event tells which channel
    // it came from; after connected() that is 2.
    std::shared_ptr<ChannelWithSettings::Log> log = std::make_shared<ChannelWithSettings::Log>();
    std::vector<ChannelWithSettings*> channels;
    RecordingOperations* ops = nullptr;
    bool away = false;
    // Declared last and so destroyed first, while the queue, monitor, log and folder it works with
    // still exist.
    std::unique_ptr<RazuvuVuzi> model;
};

// A Codex session without title or folder; tests that need another provider or title change it
// afterwards.
CodingSession session(const std::string& id, CodingSessionStatus status, Date at) {
    CodingSession s;
    s.provider = CodingProvider::codex;
    s.sessionID = id;
    s.status = status;
    s.lastActivityAt = at;
    return s;
}

// Worked out from the clock at the moment of the call. The result does not move along, so
// advancing the clock later makes the session older.
Date ago(const VuziHarness& h, double seconds) {
    return h.clock->now() - std::chrono::duration_cast<Date::duration>(Seconds(seconds));
}

}  // namespace

// MARK: - Settings

TEST(RazuvuVuziSettings, FirstStartOnAFileWritesTheChannelStateOnlyAndReadsTheDefaults) {
    TempDir folder;
    // A real file rather than the memory store, so that the second store below can show what
    // reached the disk.
    auto file = std::make_shared<JsonFileUserDefaults>(folder / "defaults.json");
    VuziHarness h(file);
    auto& m = h.make();
    EXPECT_EQ(m.settings().channelKind().current(), RemoteChannelKind::dingtalk);
    EXPECT_FALSE(m.settings().enabled().current());
    EXPECT_TRUE(m.settings().awayOnly().current());
    EXPECT_TRUE(m.settings().aiChat().current());
    EXPECT_FALSE(m.settings().quietEnabled().current());
    EXPECT_EQ(m.settings().quietFrom().current(), 23);
    EXPECT_EQ(m.settings().quietTo().current(), 8);
    EXPECT_FALSE(m.settings().perTaskGroups().current());
    EXPECT_FALSE(m.menuLine());
    EXPECT_FALSE(m.configured());
    ASSERT_EQ(m.bindCode().current().size(), 4u);
    EXPECT_TRUE(std::all_of(m.bindCode().current().begin(), m.bindCode().current().end(), ::isdigit));
    // Read back from disk by a second store: the code, its time and the group switch were written.
    JsonFileUserDefaults again(folder / "defaults.json");
    EXPECT_EQ(again.stringValue("remote.bindCode"), m.bindCode().current());
    EXPECT_TRUE(again.doubleValue("remote.bindCodeAt"));
    EXPECT_EQ(again.boolValue("remote.groups.on"), false);
    // Reading a default does not store it: a setting the user has not touched has no key in the
    // file.
    EXPECT_FALSE(again.value("remote.enabled"));
    EXPECT_EQ(testsupport::fileMode(folder / "defaults.json"), 0600u);
    EXPECT_TRUE(h.queue->timedCount() == 0 && h.log->events.empty());  // nothing scheduled, nothing run
}

TEST(RazuvuVuziSettings, ValuesOfTheWrongTypeFallBackToTheirDefaults) {
    VuziHarness h;
    h.defaults->set("remote.awayOnly", "yes");
    // A number is not taken for a switch: 0 would mean false, yet the setting keeps its default of
    // true. In the same way the text "22" is not read as an hour.
    h.defaults->set("remote.ai", 0);
    h.defaults->set("remote.quietFrom", "22");
    // The right type but no hour of the day, so this falls back to 8 as well.
    h.defaults->set("remote.quietTo", 99);
    h.defaults->set("remote.channel", "lark");
    h.defaults->set("remote.feishu.domain", "larkk");
    h.defaults->set("remote.groups.on", "on");
    auto& m = h.make();
    EXPECT_TRUE(m.settings().awayOnly().current());
    EXPECT_TRUE(m.settings().aiChat().current());
    EXPECT_EQ(m.settings().quietFrom().current(), 23);
    EXPECT_EQ(m.settings().quietTo().current(), 8);
    EXPECT_EQ(m.settings().channelKind().current(), RemoteChannelKind::dingtalk);
    EXPECT_EQ(m.settings().feishuDomain().current(), Feishu::Domain::feishu);
    EXPECT_FALSE(m.settings().perTaskGroups().current());
    EXPECT_EQ(h.defaults->boolValue("remote.groups.on"), false);  // written back in its type
}

TEST(RazuvuVuziSettings, EachPlatformKeepsItsOwnOwnerCodeAndGroupsAcrossSwitches) {
    VuziHarness h;
    // The DingTalk keys carry no platform name, while those for Feishu start with remote.feishu,
    // which is what keeps the two sets apart.
    h.defaults->set("remote.ownerID", "ding-owner");
    h.defaults->set("remote.ownerName", "钉");
    auto& m = h.make();
    const std::string dingCode = m.bindCode().current();

    // The switch loads the other platform's state at once, without the queue having to run; just
    // the restart of the channel is delayed.
    m.settings().setChannelKind(RemoteChannelKind::feishu);
    EXPECT_EQ(h.defaults->stringValue("remote.channel"), "feishu");
    // The default differs by platform: groups per task start on for Feishu and off for DingTalk.
    EXPECT_TRUE(m.settings().perTaskGroups().current());
    EXPECT_EQ(h.defaults->boolValue("remote.feishu.groups.on"), true);
    EXPECT_EQ(h.defaults->stringValue("remote.feishu.bindCode"), m.bindCode().current());
    EXPECT_EQ(m.ownerID(), "");
    EXPECT_EQ(h.defaults->stringValue("remote.ownerID"), "ding-owner");
    // No monthly limit is known for Feishu, so there is no number to warn about; for DingTalk it
    // is 10000.
    EXPECT_EQ(m.monthlyCalls(), std::nullopt);

    m.settings().setChannelKind(RemoteChannelKind::dingtalk);
    EXPECT_EQ(m.ownerID(), "ding-owner");
    EXPECT_EQ(m.ownerName().current(), "钉");
    EXPECT_EQ(m.bindCode().current(), dingCode);
    EXPECT_EQ(m.monthlyCalls(), 10000);

    // The same platform again: nothing written, nothing reloaded, no restart.
    h.queue->advance(2);
    // The restart left over from the two switches has run by now, so it is not in the counts taken
    // here.
    const int writes = h.defaults->writes;
    const int made = h.log->made;
    m.settings().setChannelKind(RemoteChannelKind::dingtalk);
    // Checked before the queue moves on, since a restart that was scheduled would show here as a
    // timer.
    EXPECT_EQ(h.queue->timedCount(), 0u);
    h.queue->advance(2);
    EXPECT_EQ(h.defaults->writes, writes);
    EXPECT_EQ(h.log->made, made);
}

TEST(RazuvuVuziSettings, StoredGroupsAreKeptOnlyAsListsOfThree) {
    VuziHarness h;
    h.defaults->set(
        "remote.groups",
        nlohmann::json{
            {"s1", {"cid", "chat", "名字"}}, {"two", {"a", "b"}}, {"four", {"a", "b", "c", "d"}}, {"mixed", {"a", 2, "c"}}});
    auto& m = h.make();
    // Of the four entries, "two" is too short, "four" is too long and "mixed" has the right length
    // but holds a number, which leaves s1.
    ASSERT_EQ(m.groups().size(), 1u);
    EXPECT_EQ(m.groups().at("s1"), (Mate::Group{"cid", "chat", "名字"}));
    // The entries that were refused are gone from the store too, not just from memory.
    EXPECT_EQ(h.defaults->objectValue("remote.groups"), (nlohmann::json{{"s1", {"cid", "chat", "名字"}}}));
}

TEST(RazuvuVuziSettings, SecretsLiveOnlyInTheirFilesAndAFailedWriteIsShown) {
    VuziHarness h;
    auto& m = h.make();
    m.settings().setSecret("dt-secret");
    m.settings().setFeishuSecret("fs-secret");
    const auto config = h.folder / "config";
    EXPECT_EQ(nlohmann::json::parse(testsupport::readText(config / "dingtalk.json")),
              (nlohmann::json{{"clientSecret", "dt-secret"}}));
    EXPECT_EQ(testsupport::fileMode(config / "dingtalk.json"), 0600u);
    EXPECT_EQ(testsupport::fileMode(config / "feishu.json"), 0600u);
    EXPECT_FALSE(m.settings().secretError().current());
    EXPECT_FALSE(h.defaults->value("remote.secret") || h.defaults->value("remote.clientSecret"));

    // A folder in the file's place: the write fails and the pane gets the reason.
    fs::remove(config / "feishu.json");
    // With something inside it, the folder cannot be removed like a file or an empty folder could.
    fs::create_directories(config / "feishu.json" / "x");
    m.settings().setFeishuSecret("other");
    ASSERT_TRUE(m.settings().feishuSecretError().current());
    EXPECT_TRUE(m.settings().feishuSecretError().current()->starts_with("没有保存："));
    // The two secrets have separate errors: the DingTalk file can still be written, so its error
    // stays empty while the Feishu one is set.
    m.settings().setSecret("again");
    EXPECT_FALSE(m.settings().secretError().current());
}

TEST(RazuvuVuziSettings, ConfiguredTrimsOnlySpacesAndTabs) {
    VuziHarness h;
    auto& m = h.make();
    m.settings().setSecret("s");
    // A newline is not trimmed, so on its own it already counts as a client id. The last id in the
    // list is a good one, which leaves the secret as the sole reason for the result after the
    // loop.
    for (const auto& [id, configured] :
         std::vector<std::pair<std::string, bool>>{{"", false}, {" \t ", false}, {"\n", true}, {" ding ", true}}) {
        m.settings().setClientID(id);
        EXPECT_EQ(m.configured(), configured) << id;
    }
    m.settings().setSecret("");
    EXPECT_FALSE(m.configured());
}

TEST(RazuvuVuziSettings, CallCounterKeysAndTheOneWarningAtEightyPercent) {
    VuziHarness h;
    auto& m = h.make();
    // The month is written without a leading zero; padding it would look up a different counter.
    EXPECT_EQ(m.callsKey(localDate(2026, 3, 5, 10)), "remote.calls.2026-3");
    EXPECT_EQ(m.callsKey(localDate(2026, 11, 5, 10)), "remote.calls.2026-11");
    // Counting goes on from the stored number: two calls bring 7998 to 8000, which is 80 percent
    // of 10000, and the third must not warn again.
    h.defaults->set("remote.calls.2026-3", 7998);
    m.counted();  // 7999
    EXPECT_EQ(h.ops->count("say"), 0);
    m.counted();  // 8000
    m.counted();  // 8001
    EXPECT_EQ(m.callsThisMonth().current(), 8001);
    EXPECT_EQ(h.defaults->integerValue("remote.calls.2026-3"), 8001);
    ASSERT_EQ(h.ops->count("say"), 1);
    // The text gives 8000, the count at which the warning was made, although one more call has
    // been counted since.
    EXPECT_EQ(h.ops->calls.back(),
              "say quota ⚠ 本月钉钉接口已用 8000 / 10000（标准版额度）· 看板的更新也算在内，少开看板能省");

    m.settings().setChannelKind(RemoteChannelKind::feishu);
    // Crossing the same mark on Feishu is silent because that platform has no limit, so the one
    // warning counted below is still the earlier one.
    h.defaults->set("remote.feishu.calls.2026-3", 7999);
    m.counted();
    EXPECT_EQ(m.callsThisMonth().current(), 8000);
    EXPECT_EQ(h.ops->count("say"), 1);
}

TEST(RazuvuVuziSettings, QuietHoursAcrossMidnight) {
    VuziHarness h;
    auto& m = h.make();
    // With from later than to, the range runs over midnight. The first hour belongs to it and the
    // last does not: 22 is quiet, 6 is not.
    m.settings().setQuietEnabled(true);
    m.settings().setQuietFrom(22);
    m.settings().setQuietTo(6);
    for (const auto& [hour, quiet] : std::vector<std::pair<int, bool>>{
             {22, true}, {23, true}, {0, true}, {5, true}, {6, false}, {21, false}, {12, false}}) {
        h.clock->set(localDate(2026, 3, 14, hour));
        EXPECT_EQ(m.isQuiet(), quiet) << hour;
    }
    // Equal hours mean an empty range, not a whole day, so 9 to 9 is not quiet even at 9.
    m.settings().setQuietFrom(9);
    m.settings().setQuietTo(9);
    h.clock->set(localDate(2026, 3, 14, 9));
    EXPECT_FALSE(m.isQuiet());
    m.settings().setQuietFrom(9);
    m.settings().setQuietTo(17);
    EXPECT_TRUE(m.isQuiet());
    m.settings().setQuietEnabled(false);
    EXPECT_FALSE(m.isQuiet());
}

TEST(RazuvuVuziSettings, MenuLineFollowsStatusOwnerNotificationsAndRoom) {
    VuziHarness h;
    auto& m = h.connected();
    EXPECT_EQ(m.menuLine(), "钉钉远程：已连接 · 在大厅");
    // Being in a room takes both: focus names the session, and the operations have to return a
    // code for it.
    m.focus = "B";
    h.ops->room = "B";
    EXPECT_EQ(m.menuLine(), "钉钉远程：已连接 · 在 B 里");
    // From here each state hides the one before: paused notifications hide the room, a missing
    // owner hides the pause, and a channel that is not connected hides the owner.
    m.settings().setNotifyOff(true);
    EXPECT_EQ(m.menuLine(), "钉钉远程：已连接 · 通知已关（/on 打开）");
    m.unbind();
    EXPECT_EQ(m.menuLine(), "钉钉远程：已连接 · 未绑定");
    h.current().host()->channelStatus(RemoteStatus::failed("钉钉连不上"));
    EXPECT_EQ(m.menuLine(), "钉钉远程：未连接 · 钉钉连不上");
    h.current().host()->channelStatus(RemoteStatus::connecting());
    EXPECT_EQ(m.menuLine(), "钉钉远程：连接中…");
    m.settings().setEnabled(false);
    EXPECT_FALSE(m.menuLine());
}

TEST(RazuvuVuziSettings, UnbindForgetsTheOwnerDrawsANewCodeAndTurnsTheMonitorFlagOff) {
    VuziHarness h;
    auto& m = h.connected();
    m.awake = std::make_shared<int>(1);
    // Uses up the allowed guesses so that binding is closed, which unbinding must then open again.
    for (int i = 0; i < RazuvuVuzi::wrongGuessesAllowed; ++i) m.wrongBindGuess();
    ASSERT_TRUE(m.bindClosed().current());
    const std::string code = m.bindCode().current();
    // Without this minute the new code's time would equal the old one, and the check of bindCodeAt
    // below would prove nothing.
    h.clock->advance(60);
    m.unbind();
    EXPECT_EQ(m.ownerID(), "");
    EXPECT_FALSE(h.defaults->value("remote.ownerID"));
    EXPECT_FALSE(m.bindClosed().current());
    EXPECT_EQ(h.defaults->stringValue("remote.bindCode"), m.bindCode().current());
    EXPECT_EQ(m.bindCodeAt().current(), h.clock->now());
    EXPECT_EQ(h.monitor->remoteEnabled.back(), false);
    EXPECT_FALSE(m.awake);
    (void)code;                                // a new draw may repeat the old one: one chance in ten thousand
    EXPECT_EQ(h.log->events.back(), "2 run");  // the channel keeps running

    // Without an owner the test message says how to bind and sends nothing.
    std::optional<std::string> answer;
    m.sendTest([&](std::optional<std::string> a) { answer = a; });
    // Answered on the spot with the code just drawn, and the log still ends with the run event, so
    // nothing went out.
    EXPECT_EQ(answer, "请先在钉钉里给机器人发 /bind " + m.bindCode().current() + "。");
    EXPECT_EQ(h.log->events.back(), "2 run");
    EXPECT_FALSE(m.bindCodeLapsed());
    // The age counts from the unbinding, when the code was drawn, and not from the first start:
    // fresh at 0 s, lapsed at 601 s.
    h.clock->advance(601);
    EXPECT_TRUE(m.bindCodeLapsed());
}

TEST(RazuvuVuziSettings, TestMessageGoesToTheOwnerAndClearsTheLastError) {
    VuziHarness h;
    auto& m = h.connected();
    m.setLastError("旧的失败");
    // Starts with a value, because success is reported as an empty answer: finding nullopt
    // afterwards proves that the callback ran.
    std::optional<std::string> answer = "unset";
    m.sendTest([&](std::optional<std::string> a) { answer = a; });
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(h.log->events.back(), "2 send owner-1 Zadadizu test [Zadadizu] test\n\nconnected · `/list` to see sessions");
    EXPECT_FALSE(m.lastError().current());

    m.setLastError("旧的失败");
    h.current().sendFailure = Mate::Failure{"钉钉没收下"};
    m.sendTest([&](std::optional<std::string> a) { answer = a; });
    EXPECT_EQ(answer, "钉钉没收下");
    // A failed test goes to the caller only; the error shown before is neither cleared nor
    // replaced.
    EXPECT_EQ(m.lastError().current(), "旧的失败");
}

TEST(RazuvuVuziSettings, InboxIsThePrivateDownloadSubfolder) {
    TempDir home;
    EXPECT_EQ(RazuvuVuzi::inbox(home.path()), home / "Downloads" / "Zadadizu");
    EXPECT_EQ(RazuvuVuzi::inboxName(home.path()), "Downloads/Zadadizu");
    // In force until the end of the test, so the harness below also gets its inbox under 下载. $HOME
    // in the file is replaced by the home passed in, not by that of the process.
    testsupport::ScopedEnv env("XDG_CONFIG_HOME", (home / "cfg").string());
    fs::create_directories(home / "cfg");
    testsupport::writeText(home / "cfg" / "user-dirs.dirs", "# x\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    EXPECT_EQ(RazuvuVuzi::inbox(home.path()), home / "下载" / "Zadadizu");
    EXPECT_EQ(RazuvuVuzi::inboxName(home.path()), "下载/Zadadizu");
    // The slash of the command is percent-encoded inside the link target, and a full-width space
    // separates the two links.
    EXPECT_EQ(RazuvuVuzi::quickLinks().text(), "[/list](zv:%2Flist)\u3000[/help](zv:%2Fhelp)");

    // Made ours on first use; a link in its place is refused.
    VuziHarness h;
    h.make();
    const auto inbox = RazuvuVuzi::inbox(h.folder.path());
    EXPECT_EQ(h.model->prepareInbox(), std::nullopt);
    EXPECT_EQ(testsupport::fileMode(inbox), 0700u);
    // The inbox must still be empty here, as fs::remove does not delete a folder with contents.
    fs::remove(inbox);
    fs::create_directory_symlink(h.folder.path(), inbox);
    EXPECT_TRUE(h.model->prepareInbox());
}

TEST(RazuvuVuziSettings, AttachmentsGoOnlyToTheirOwnGroupsSessionOrAnyWhenUnbound) {
    VuziHarness h;
    auto& m = h.make();
    m.attachments = {"/d/lobby.txt", "/d/a.png", "/d/b.pdf", "/d/lobby 2.txt"};
    // Files without an entry here came from the lobby and belong to no session.
    m.attachmentRooms = {{"/d/a.png", "s-a"}, {"/d/b.pdf", "s-b"}};
    auto a = session("s-a", CodingSessionStatus::idle, h.clock->now());
    // A session gets the lobby files and its own, in the order they arrived, but not the one bound
    // to s-b.
    EXPECT_EQ(m.files(a), (std::vector<std::string>{"/d/lobby.txt", "/d/a.png", "/d/lobby 2.txt"}));
    EXPECT_EQ(m.files(std::nullopt), (std::vector<std::string>{"/d/lobby.txt", "/d/lobby 2.txt"}));

    m.dropAttachments(m.files(a));
    EXPECT_EQ(m.attachments, std::vector<std::string>{"/d/b.pdf"});
    // Dropping a file also removes its room, so no entry is left behind for a path that is no
    // longer attached.
    EXPECT_EQ(m.attachmentRooms, (std::map<std::string, std::string>{{"/d/b.pdf", "s-b"}}));
}

// MARK: - Lifecycle

TEST(RazuvuVuziLifecycle, FiveChangesInHalfASecondRestartOnceASecondAfterTheLast) {
    VuziHarness h;
    auto& m = h.connected();
    const int made = h.log->made;
    for (int i = 0; i < 5; ++i) {
        m.settings().setClientID("ding" + std::to_string(i));
        h.queue->advance(0.1);
    }
    // The fifth change was followed by 0.1 s in the loop, so this makes 0.95 s since the last one,
    // just short of the delay. The next 0.1 s passes it.
    h.queue->advance(0.85);
    EXPECT_EQ(h.log->made, made);
    h.queue->advance(0.1);
    EXPECT_EQ(h.log->made, made + 1);
    // The settings are read when the restart runs and not when it is scheduled, so the last of the
    // five ids is used.
    EXPECT_EQ(h.current().settings.clientID, "ding4");
    EXPECT_EQ(h.log->events.back(), std::to_string(made + 1) + " run");
    h.queue->advance(5);
    EXPECT_EQ(h.log->made, made + 1);

    // Settings that do not touch the connection never restart it.
    m.settings().setQuietEnabled(true);
    m.settings().setAwayOnly(false);
    m.settings().setAiChat(false);
    m.settings().setPerTaskGroups(true);
    m.settings().setNotifyOff(true);
    // Well past the one-second delay, so a restart caused by any of these would have happened.
    h.queue->advance(3);
    EXPECT_EQ(h.log->made, made + 1);
}

TEST(RazuvuVuziLifecycle, PlatformSwitchStopsTheRunningChannelAtOnceAndDropsItsReports) {
    VuziHarness h;
    auto& m = h.connected();
    // Weak, so that the test itself does not keep the host alive; it can then see whether the
    // model let go of it.
    std::weak_ptr<RemoteChannelHost> oldHost = h.current().host();
    m.settings().setChannelKind(RemoteChannelKind::feishu);
    // Stopped first, then disconnected, and both before the queue has moved: a platform switch
    // does not wait out the delay as other changes do.
    EXPECT_EQ(h.log->events[h.log->events.size() - 2], "2 stop");
    EXPECT_EQ(h.log->events.back(), "2 disconnect");
    EXPECT_EQ(m.status().current(), RemoteStatus::off());
    // The old channel is no longer heard: neither its status nor its messages reach the model.
    EXPECT_TRUE(oldHost.expired());
    // Back within the second: one restart, with a DingTalk channel.
    m.settings().setChannelKind(RemoteChannelKind::dingtalk);
    const int made = h.log->made;
    // Long enough for the delayed restart. Two switches within the second end in one new channel,
    // made for the platform chosen last.
    h.queue->advance(1.5);
    EXPECT_EQ(h.log->made, made + 1);
    EXPECT_EQ(h.current().settings.kind, RemoteChannelKind::dingtalk);
    EXPECT_EQ(h.log->events.back(), std::to_string(made + 1) + " run");
}

TEST(RazuvuVuziLifecycle, OnWithoutCredentialsStaysOffAndOffStopsTheChannel) {
    VuziHarness h;
    auto& m = h.make();
    m.attach(h.monitor);
    m.settings().setEnabled(true);
    h.queue->advance(1);
    EXPECT_EQ(m.status().current(), RemoteStatus::off());
    // The monitor is told that remote use is off although the switch is on, because without
    // credentials nothing can run.
    EXPECT_EQ(h.monitor->remoteEnabled.back(), false);
    EXPECT_TRUE(std::none_of(h.log->events.begin(), h.log->events.end(), [](auto& e) { return e.ends_with("run"); }));

    // Configured but nobody bound: the channel runs so that /bind can arrive; the flag stays off.
    m.settings().setClientID("ding");
    m.settings().setSecret("s");
    h.queue->advance(1);
    EXPECT_TRUE(h.log->events.back().ends_with(" run"));
    EXPECT_EQ(h.monitor->remoteEnabled.back(), false);
    h.current().host()->channelStatus(RemoteStatus::connected());

    m.awake = std::make_shared<int>(1);
    m.settings().setEnabled(false);
    h.queue->advance(1);
    EXPECT_EQ(m.status().current(), RemoteStatus::off());
    // Turning the switch off must also release the hold, or the computer would stay awake for a
    // channel that has stopped.
    EXPECT_FALSE(m.awake);
    EXPECT_EQ(h.monitor->remoteEnabled.back(), false);
}

TEST(RazuvuVuziLifecycle, ScansAreDebouncedAndAttachingTwiceDoesNotDoubleThem) {
    VuziHarness h;
    auto& m = h.connected();
    // A second subscription to the same monitor would show below as more passes than expected.
    m.attach(h.monitor);
    h.current().host()->channelStatus(RemoteStatus::connected());
    h.ops->calls.clear();
    // A flood every 100 ms for 2 s: one pass, 300 ms after the last change.
    for (int i = 0; i < 20; ++i) {
        h.monitor->willChange.fire();
        h.queue->advance(0.1);
    }
    EXPECT_EQ(h.ops->count("requests"), 0);
    // The last change is already 0.1 s old when the loop ends, so this makes 0.35 s and passes the
    // 0.3 s pause.
    h.queue->advance(0.25);
    EXPECT_EQ(h.ops->count("requests"), 1);
    h.queue->advance(1);
    EXPECT_EQ(h.ops->count("requests"), 1);

    // A burst that never pauses still gets a pass every 5 s.
    for (int i = 0; i < 120; ++i) {
        h.monitor->willChange.fire();
        h.queue->advance(0.1);
    }
    // The 120 changes span 12 s, so passes fall due at about 5 s and 10 s; together with the one
    // from the first flood that makes three.
    EXPECT_EQ(h.ops->count("requests"), 3);
}

TEST(RazuvuVuziLifecycle, EntriesInstallOncePerConnectionAndRetryAfterFiveMinutes) {
    VuziHarness h;
    auto& m = h.connected();
    m.syncEntries();
    m.syncEntries();  // one at a time
    ASSERT_TRUE(h.current().entries);
    // Moved out and then set to null by hand, because a moved-from std::function may hold
    // anything. The checks below read null as no new request having been made.
    auto first = std::move(h.current().entries);
    h.current().entries = nullptr;
    first(Mate::Failure{"需要 Robot.SingleChat.ReadWrite"});
    EXPECT_EQ(m.shortcutsError().current(), "需要 Robot.SingleChat.ReadWrite");
    // Right after a failure another call does nothing; 300 s later, exactly, it asks again.
    m.syncEntries();
    EXPECT_FALSE(h.current().entries);
    h.clock->advance(300);
    m.syncEntries();
    ASSERT_TRUE(h.current().entries);
    h.current().entries(RemoteDone{});
    h.current().entries = nullptr;
    EXPECT_FALSE(m.shortcutsError().current()) << "the later success clears the error";
    // After a success there is nothing left to install on this connection, however much time
    // passes.
    m.syncEntries();
    EXPECT_FALSE(h.current().entries);
    // A restart starts over and clears the error.
    m.restart();
    EXPECT_FALSE(m.shortcutsError().current());
    m.syncEntries();
    EXPECT_TRUE(h.current().entries);
}

// MARK: - The pass

TEST(RazuvuVuziScan, NothingHappensUnlessOnBoundAndConnected) {
    VuziHarness h;
    auto& m = h.connected();
    // The fields are the key, the session if there is one, and whether the phone can answer it.
    h.ops->waiting = {{"hook:1", std::nullopt, true}};
    h.current().host()->channelStatus(RemoteStatus::connecting());
    m.scan();
    h.current().host()->channelStatus(RemoteStatus::failed("x"));
    m.scan();
    h.current().host()->channelStatus(RemoteStatus::connected());
    m.unbind();
    m.scan();
    // Not even requests was recorded, so such a pass stops before it looks at the monitor.
    EXPECT_TRUE(h.ops->calls.empty());
    EXPECT_TRUE(m.announced.empty());
}

TEST(RazuvuVuziScan, CardsFollowTheTellingRule) {
    VuziHarness h;
    auto& m = h.connected();
    auto s = session("sess-1", CodingSessionStatus::waiting, ago(h, 10));
    h.ops->waiting = {{"hook:1", s, true}, {"hook:2", std::nullopt, true}};
    m.scan();  // away-only, at the computer, nothing engaged: no card
    EXPECT_EQ(h.ops->count("post"), 0);
    // Seen and told are kept apart: both requests are noted at first sight although no card was
    // sent, and the time of waiting counts from there.
    EXPECT_EQ(m.announced.size(), 2u);
    // Recent dealings from the phone allow a card even while the user is at the computer. hook:2
    // has no session, so this cannot help it.
    m.engaged["sess-1"] = ago(h, 600);  // dealt with from the phone ten minutes ago
    m.scan();
    EXPECT_TRUE(h.ops->saw("post hook:1"));
    EXPECT_FALSE(h.ops->saw("post hook:2"));
    h.away = true;
    m.scan();
    EXPECT_TRUE(h.ops->saw("post hook:2"));
    // Three passes have run by now, and hook:1 was not posted again by the third.
    EXPECT_EQ(h.ops->count("post"), 2);  // each told once
}

TEST(RazuvuVuziScan, OneReminderStrictlyAfterNineHundredSeconds) {
    VuziHarness h;
    auto& m = h.connected();
    m.settings().setAwayOnly(false);
    h.ops->waiting = {{"hook:1", std::nullopt, true}, {"hook:2", std::nullopt, false}};
    m.scan();
    // Exactly 900 s is not yet enough; at 901 s the old card is settled and a new one is posted,
    // with the wait cut to whole minutes: 901 / 60 gives 15.
    h.clock->advance(900);
    m.scan();
    EXPECT_EQ(h.ops->count("settle"), 0);
    h.clock->advance(1);
    m.scan();
    EXPECT_TRUE(h.ops->saw("settle hook:1 ⏰ 已等 15m · 看下面新的卡片"));
    EXPECT_TRUE(h.ops->saw("post hook:1 waited"));
    EXPECT_FALSE(h.ops->saw("post hook:2 waited"));  // cannot be answered from the phone
    h.clock->advance(1000);
    m.scan();
    // The reminder is not repeated, although more than another 900 s have gone by.
    EXPECT_EQ(h.ops->count("post hook:1 waited"), 1);
}

TEST(RazuvuVuziScan, ARequestSeenLongBeforeItsCardIsRemindedInTheSamePass) {
    VuziHarness h;
    auto& m = h.connected();
    h.ops->waiting = {{"hook:1", std::nullopt, true}};
    m.scan();  // seen, not told
    // The wait runs from when the request was first seen, not from its card: 1801 s make 30 whole
    // minutes, even though the card is posted in this very pass.
    h.clock->advance(1801);
    h.away = true;
    h.ops->calls.clear();
    m.scan();
    // Entry 0 is the requests call, so the three card calls in question are entries 1 to 3.
    const std::vector<std::string> cards(h.ops->calls.begin() + 1, h.ops->calls.begin() + 4);
    EXPECT_EQ(cards,
              (std::vector<std::string>{"post hook:1", "settle hook:1 ⏰ 已等 30m · 看下面新的卡片", "post hook:1 waited"}));
}

TEST(RazuvuVuziScan, AnsweredRequestsAreSettledAndForgotten) {
    VuziHarness h;
    auto& m = h.connected();
    m.settings().setAwayOnly(false);
    h.ops->waiting = {{"hook:1", std::nullopt, true}};
    m.scan();
    h.ops->waiting.clear();
    m.scan();
    EXPECT_TRUE(h.ops->saw("settle hook:1 ✓ 已处理"));
    // The request has to leave announced as well, or it would be taken for an old one if the same
    // key came back.
    EXPECT_TRUE(m.requestCards.empty() && m.announced.empty());
    // Coming back, it is new again.
    h.ops->waiting = {{"hook:1", std::nullopt, true}};
    m.scan();
    EXPECT_EQ(h.ops->count("post hook:1"), 2);
}

TEST(RazuvuVuziScan, PausedNotificationsRunOnlyTheShortPassAndCatchUpWhenBack) {
    VuziHarness h;
    auto& m = h.connected();
    m.settings().setAwayOnly(false);
    m.settings().setNotifyOff(true);
    h.ops->waiting = {{"hook:1", std::nullopt, true}};
    m.scan();
    // The whole list is compared, so this also shows what a paused pass leaves out: cards,
    // progress, the board, groups, top cards and reads.
    EXPECT_EQ(h.ops->calls, (std::vector<std::string>{"requests", "flush", "launches", "awake"}));
    // A request met during the pause is not noted as seen, which is why it gets its card as soon
    // as notifications are back on.
    EXPECT_TRUE(m.announced.empty());
    m.settings().setNotifyOff(false);
    m.scan();
    EXPECT_TRUE(h.ops->saw("post hook:1"));
}

TEST(RazuvuVuziScan, MorningDigestAfterTheQuietHours) {
    VuziHarness h;
    auto& m = h.connected();
    m.settings().setQuietEnabled(true);
    m.setDigest({"A 完成", "B 完成", "C 失败"});
    // The default quiet hours end at 8. At 7 the digest is held back, and 8 is the first hour in
    // which it may go out.
    h.clock->set(localDate(2026, 3, 15, 7));
    m.scan();
    EXPECT_EQ(h.ops->count("morning"), 0);
    h.clock->set(localDate(2026, 3, 15, 8));
    m.scan();
    EXPECT_TRUE(h.ops->saw("morning A 完成|B 完成|C 失败"));
    EXPECT_TRUE(m.digest().empty());
    // Emptied in the store too, as an empty list, so a restart would not send the same digest a
    // second time.
    EXPECT_EQ(h.defaults->stringArrayValue("remote.digest"), std::vector<std::string>{});
}

TEST(RazuvuVuziScan, FinishedTurnsAreReportedOncePerEndWhileFreshAndUnread) {
    VuziHarness h;
    auto& m = h.connected();
    m.settings().setAwayOnly(false);
    auto done = session("old", CodingSessionStatus::completed, ago(h, 30));
    h.monitor->list = {done};
    h.monitor->unread = {done.id()};
    m.scan();  // the first pass only learns what had ended
    EXPECT_EQ(h.ops->count("finished"), 0);

    h.clock->advance(10);
    // Only this one meets all the conditions. The others fail one each: stale ended 600 s ago,
    // read is not in unread, and cut was interrupted rather than completed or failed.
    auto fresh = session("new", CodingSessionStatus::failed, ago(h, 5));
    auto stale = session("stale", CodingSessionStatus::completed, ago(h, 600));
    auto read = session("read", CodingSessionStatus::completed, ago(h, 5));
    auto cut = session("cut", CodingSessionStatus::interrupted, ago(h, 5));
    h.monitor->list = {done, fresh, stale, read, cut};
    h.monitor->unread = {done.id(), fresh.id(), stale.id(), cut.id()};
    m.scan();
    EXPECT_EQ(h.ops->count("finished"), 1);
    EXPECT_TRUE(h.ops->saw("finished new"));
    m.scan();
    EXPECT_EQ(h.ops->count("finished"), 1);
    // Its turn ends again later: reported again.
    h.clock->advance(60);
    // The newer end time is what makes this count as another end; the session and its status are
    // the same as before.
    done.lastActivityAt = ago(h, 1);
    h.monitor->list = {done};
    m.scan();
    EXPECT_TRUE(h.ops->saw("finished old"));
    // Sessions no longer listed are forgotten once too old to matter.
    h.clock->advance(600);
    h.monitor->list = {};
    m.scan();
    // Dereferenced because it is empty-able: the first pass gives it a value, and that is how
    // later passes know there is something to compare with.
    EXPECT_TRUE(m.reportedFinish->empty());
}

// Passes that see the same ended sessions skip them; whatever changed, the pass reports what
// one that looked at every session would.
TEST(RazuvuVuziScan, AfterAnyChangeOfTheEndedSessionsEveryNewEndIsReported) {
    using Sessions = std::vector<CodingSession>;
    // Each change works on the three sessions set up below: index 0 is a, completed; 1 is b,
    // failed; 2 is c, still running.
    const struct {
        const char* name;
        std::function<void(Sessions&, const VuziHarness&)> change;
        std::vector<std::string> reported;
    } cases[] = {
        {"nothing", [](Sessions&, const VuziHarness&) {}, {}},
        {"a turn ends again", [](Sessions& s, const VuziHarness& h) { s[0].lastActivityAt = ago(h, 1); }, {"a"}},
        {"a running session ends",
         [](Sessions& s, const VuziHarness& h) {
             s[2].status = CodingSessionStatus::completed;
             s[2].lastActivityAt = ago(h, 1);
         },
         {"c"}},
        {"two ended sessions change places", [](Sessions& s, const VuziHarness&) { std::swap(s[0], s[1]); }, {}},
        {"another ended session in one's place",
         [](Sessions& s, const VuziHarness& h) { s[1] = session("e", CodingSessionStatus::failed, ago(h, 1)); },
         {"e"}},
        {"the same id by another agent",
         [](Sessions& s, const VuziHarness&) { s[0].provider = CodingProvider::claude; },
         {"a"}},
        {"a renamed session", [](Sessions& s, const VuziHarness&) { s[0].title = "改名了"; }, {}},
        {"an ended session gone", [](Sessions& s, const VuziHarness&) { s.erase(s.begin()); }, {}},
        {"a turn ends again after one is gone",
         [](Sessions& s, const VuziHarness& h) {
             // With a gone, index 0 is b, so a comparison by position would confuse the two.
             s.erase(s.begin());
             s[0].lastActivityAt = ago(h, 1);
         },
         {"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VuziHarness h;
        auto& m = h.connected();
        m.settings().setAwayOnly(false);
        Sessions sessions{session("a", CodingSessionStatus::completed, ago(h, 30)),
                          session("b", CodingSessionStatus::failed, ago(h, 30)),
                          session("c", CodingSessionStatus::running, ago(h, 30))};
        h.monitor->list = sessions;
        // Marked unread under the Claude identity as well, so the case that changes the provider
        // is not silenced by counting as read.
        for (const auto& s : sessions) {
            h.monitor->unread.insert(s.id());
            h.monitor->unread.insert(CodingSession::identity(CodingProvider::claude, s.sessionID));
        }
        // This session joins the list through one of the changes and is marked unread in advance.
        h.monitor->unread.insert("e");
        m.scan();  // learns what had ended
        h.clock->advance(10);
        // A pass over an unchanged list comes before the change, so the change is met by a model
        // that has already had a reason to skip these sessions.
        m.scan();
        c.change(sessions, h);
        h.monitor->list = sessions;
        h.ops->calls.clear();
        m.scan();
        std::vector<std::string> reported;
        // The prefix "finished " is nine characters long, so what remains is the session id, in
        // the order the reports were made.
        for (const auto& call : h.ops->calls)
            if (call.starts_with("finished ")) reported.push_back(call.substr(9));
        EXPECT_EQ(reported, c.reported);
        h.ops->calls.clear();
        m.scan();
        EXPECT_EQ(h.ops->count("finished"), 0);  // each end once
    }
}

TEST(RazuvuVuziScan, RoomTimeoutKeepAwakeAndTheCatchUpOrder) {
    VuziHarness h;
    auto& m = h.connected();
    // Exactly 1800 s of silence do not yet end the stay in a room; the one second added below
    // does.
    m.lastHeard = ago(h, 1800);
    m.focus = "A";
    h.monitor->running = 1;
    m.scan();
    EXPECT_FALSE(h.ops->saw("leave auto"));
    EXPECT_TRUE(h.ops->saw("awake"));
    h.clock->advance(1);
    // With nothing running and no request waiting, the hold is released: the same pass that
    // recorded awake before now records sleep.
    h.monitor->running = 0;
    h.ops->calls.clear();
    // Last dealt with an hour ago, so the pass drops it from engaged.
    m.engaged["gone"] = ago(h, 3600);
    m.scan();
    // The order of a full pass matters here. The room is left before the queued messages are
    // flushed, so the flush already finds the user in the lobby.
    EXPECT_EQ(h.ops->calls, (std::vector<std::string>{"requests", "leave auto", "flush", "progress", "sleep", "board",
                                                      "launches", "groups", "tops", "reads"}));
    EXPECT_TRUE(m.engaged.empty());
    // The pass also starts installing the entries on the current channel, which shows in the
    // channel's log and not among the operations.
    EXPECT_EQ(h.log->events.back(), "2 entries");
}
