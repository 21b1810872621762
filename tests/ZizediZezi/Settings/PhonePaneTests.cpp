// The phone pane over the phone assistant (scripted channels) and the push notifier (a real
// TLS server for Bark), offscreen: the rows each state shows, what the controls write, the
// two tests. Every state is rendered for a person to look at.
#include "ZizediZezi/Settings/PhonePane.h"

#include "Platform/BackgroundExecutor.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/AssistantFakes.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace settingstest;
using remotetest::ScriptedChannel;
using testsupport::HttpsTestServer;
using testsupport::TempDir;

namespace {

// Runs the phone pane over the assistant model and the push notifier, with a clock, main queue,
// executor, defaults and channel that the test controls. A test sets the models up, calls make()
// to build and show the pane, then finds controls by object name, clicks or types, and checks
// labels and models. Queued work does not run by itself: main-queue jobs wait for refresh(), and
// pushes wait for the executor as well. The temporary folder holds the saved secrets and the
// memory, so a test can read those files or get in their way.
struct PhoneFixture {
    PhoneFixture() {
        // Set before the models are built, so that the times they record start from here: 24 * 365
        // * 56 hours, or 20,440 days, after Date{}.
        clock->set(Date{} + std::chrono::hours(24 * 365 * 56));
        RazuvuVuzi::Services s = remotetest::assistantServices(defaults, clock, queue, folder.path());
        s.isAway = [] { return false; };
        // Channels share one log, so the recorded events outlive the channel that wrote them. The
        // lambda holds this, so the fixture must stay where it was built.
        s.makeChannel = [this](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
            return std::make_unique<ScriptedChannel>(settings.kind, log);
        };
        remote = std::make_shared<RazuvuVuzi>(std::move(s));
        push = std::make_shared<PushNotifier>(
            PushNotifier::Services{defaults, clock, queue, executor, std::make_shared<UnknownUserPresence>(), {}});
    }
    std::unique_ptr<PhonePane> make() {
        PhonePane::Services s;
        s.remote = remote;
        s.push = push;
        s.store = ConfigStore(folder / "config");
        s.home = folder.path();
        s.reveal = [this](const fs::path& folder) { revealed.push_back(folder); };
        auto pane = std::make_unique<PhonePane>(std::move(s));
        pane->resize(640, 1500);
        pane->show();
        settle();
        return pane;
    }
    // The cast holds because makeChannel above builds nothing but ScriptedChannel.
    ScriptedChannel& channel() { return static_cast<ScriptedChannel&>(remote->channel()); }
    void configure() {
        remote->settings().setEnabled(true);
        remote->settings().setClientID("ding-app");
        remote->settings().setSecret("secret");
    }
    // The order matters: draining lets queued jobs change the model, then the pane reads it, then
    // the widgets settle.
    void refresh(PhonePane& pane) {
        queue->drain();
        pane.refresh();
        settle();
    }

    QuietAnimations quiet;
    TempDir folder;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ScriptedChannel::Log> log = std::make_shared<ScriptedChannel::Log>();
    // The two models are declared after the queue, executor and folder they use, so they are
    // destroyed before them.
    std::shared_ptr<RazuvuVuzi> remote;
    std::shared_ptr<PushNotifier> push;
    std::vector<fs::path> revealed;
};

// A missing label gives "(none)", so a misspelt name fails the comparison with a readable value
// instead of reading through a null pointer.
std::string text(const QWidget& root, const char* name) {
    auto* label = root.findChild<QLabel*>(name);
    return label ? label->text().toStdString() : "(none)";
}

bool visible(const QWidget& root, const char* name) { return shown(root.findChild<QWidget*>(name)); }

}  // namespace

TEST(PhonePane, OffShowsOnlyTheSwitchAndNoFooterOrOverlapNote) {
    PhoneFixture f;
    // Push is on from the start, so the overlap note depends on the bot's switch alone: absent
    // while that is off, there once it is on.
    f.push->setEnabled(true);
    auto pane = f.make();
    EXPECT_TRUE(visible(*pane, "phone.enabled"));
    EXPECT_FALSE(visible(*pane, "phone.remoteRows"));
    EXPECT_FALSE(visible(*pane, "phone.remote.footer"));
    EXPECT_FALSE(visible(*pane, "phone.overlap"));
    EXPECT_TRUE(visible(*pane, "phone.barkKinds"));
    saveRender(*pane, "phone-off");

    // The switch writes the model, which shows the rest.
    pane->findChild<settingsform::Switch*>("phone.enabled")->click();
    f.refresh(*pane);
    EXPECT_TRUE(f.remote->settings().enabled().current());
    EXPECT_TRUE(visible(*pane, "phone.remoteRows"));
    EXPECT_TRUE(visible(*pane, "phone.overlap"));
    EXPECT_EQ(text(*pane, "phone.connection"), "填好 Client ID 和 Client Secret 后自动连接");
    EXPECT_EQ(text(*pane, "phone.binding"), "在钉钉里给机器人发 /bind " + f.remote->bindCode().current());
    EXPECT_FALSE(pane->findChild<QPushButton*>("phone.remoteTest")->isEnabled());
    EXPECT_TRUE(text(*pane, "phone.remote.footer").find("「Downloads/Zadadizu」") != std::string::npos);
}

TEST(PhonePane, DingTalkBoundConnectedAndItsFields) {
    PhoneFixture f;
    f.configure();
    f.remote->setOwner("owner-1", "");
    f.remote->settings().setPerTaskGroups(true);
    // Two spaces are not an empty string, yet the note must still show, so the pane has to look
    // past blanks when it judges the code.
    f.remote->settings().setCoolAppCode("  ");
    f.remote->channelStatus(RemoteStatus::connected());
    auto pane = f.make();
    EXPECT_EQ(pane->findChild<QLineEdit*>("phone.clientID")->text(), "ding-app");
    EXPECT_EQ(text(*pane, "phone.connection"), "✓ 已连接");
    EXPECT_EQ(text(*pane, "phone.binding"), "已绑定");
    EXPECT_TRUE(visible(*pane, "phone.unbind"));
    EXPECT_FALSE(visible(*pane, "phone.binding.note"));
    EXPECT_TRUE(visible(*pane, "phone.coolAppCode"));
    EXPECT_TRUE(visible(*pane, "phone.coolAppCode.note"));  // only spaces
    EXPECT_FALSE(visible(*pane, "phone.entries.row"));
    EXPECT_TRUE(pane->findChild<QPushButton*>("phone.remoteTest")->isEnabled());
    saveRender(*pane, "phone-dingtalk-bound");

    // Typing writes the model at once; the secret goes to its file only.
    auto* id = pane->findChild<QLineEdit*>("phone.clientID");
    // The key lands at the end of "ding-app". There is no refresh between typing and the check, so
    // the write must not wait for the queue.
    QTest::keyClicks(id, "2");
    EXPECT_EQ(f.remote->settings().clientID().current(), "ding-app2");
    auto* secret = pane->findChild<KeyField*>("phone.secret")->input();
    QTest::keyClicks(secret, "x");
    // Compares the whole document, so a further key in the file would fail. "secret" from
    // configure() plus the typed "x" gives "secretx".
    EXPECT_EQ(Json::parse(testsupport::readText(f.folder / "config" / "dingtalk.json")),
              (Json{{"clientSecret", "secretx"}}));

    // "解除" forgets the owner and shows the bind command with the new code.
    pane->findChild<QPushButton*>("phone.unbind")->click();
    f.refresh(*pane);
    EXPECT_EQ(text(*pane, "phone.binding"), "在钉钉里给机器人发 /bind " + f.remote->bindCode().current());
    EXPECT_TRUE(visible(*pane, "phone.binding.note"));
    saveRender(*pane, "phone-dingtalk-unbound");
}

// The optional DingTalk card template: typed in the pane, kept where the channel reads it only
// in the identifier's form (a UUID and ".schema"), else an orange line says why and nothing is
// kept; a line says what it brings. Feishu has no such field.
TEST(PhonePane, TheDingTalkCardTemplateIsKeptOnlyInItsForm) {
    PhoneFixture f;
    f.configure();
    auto pane = f.make();
    auto* field = pane->findChild<QLineEdit*>("phone.cardTemplate");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(visible(*pane, "phone.cardTemplate"));
    EXPECT_TRUE(visible(*pane, "phone.cardTemplate.note"));
    EXPECT_FALSE(visible(*pane, "phone.cardTemplate.error"));
    const std::string valid = "4f0e8d1a-3b2c-4d5e-8f90-a1b2c3d4e5f6.schema";
    // The accepted forms come first: as is, with blanks around it that are trimmed for storage,
    // and in capitals, which are kept. The refused ones lack the suffix, have 11 digits in the
    // last group, an underscore for a hyphen, "g" as a digit, or no UUID at all. Empty text is a
    // case of its own: it is stored as "" and shows no error.
    struct Case {
        std::string typed;
        std::optional<std::string> kept;  // the stored value; nothing: none
    } cases[] = {
        {valid, valid},
        {"  " + valid + " ", valid},
        {"4F0E8D1A-3B2C-4D5E-8F90-A1B2C3D4E5F6.schema", "4F0E8D1A-3B2C-4D5E-8F90-A1B2C3D4E5F6.schema"},
        {"4f0e8d1a-3b2c-4d5e-8f90-a1b2c3d4e5f6", std::nullopt},
        {"4f0e8d1a-3b2c-4d5e-8f90-a1b2c3d4e5f.schema", std::nullopt},
        {"4f0e8d1a_3b2c-4d5e-8f90-a1b2c3d4e5f6.schema", std::nullopt},
        {"4f0e8d1g-3b2c-4d5e-8f90-a1b2c3d4e5f6.schema", std::nullopt},
        {"tpl.schema", std::nullopt},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QString::fromStdString(c.typed));
        f.refresh(*pane);
        EXPECT_EQ(f.remote->settings().cardTemplateID().current(), c.typed) << "the field keeps what was typed";
        // Refused text must also remove what an earlier case stored: the one in capitals leaves a
        // value, and the next expects none.
        EXPECT_EQ(f.defaults->stringValue("remote.cardTemplateID"), c.kept);
        EXPECT_EQ(visible(*pane, "phone.cardTemplate.error"), !c.kept.has_value());
    }
    QTest::keyClicks(field, QString::fromStdString(valid));
    f.refresh(*pane);
    saveRender(*pane, "phone-dingtalk-template");
    f.remote->settings().setChannelKind(RemoteChannelKind::feishu);
    f.refresh(*pane);
    EXPECT_FALSE(visible(*pane, "phone.cardTemplate"));
}

TEST(PhonePane, FeishuFailedAndTheEntriesHint) {
    PhoneFixture f;
    f.configure();
    f.remote->settings().setChannelKind(RemoteChannelKind::feishu);
    f.push->setEnabled(true);
    auto pane = f.make();
    EXPECT_FALSE(visible(*pane, "phone.dingtalk"));
    EXPECT_TRUE(visible(*pane, "phone.feishu"));
    // The credentials from configure() belong to DingTalk; Feishu keeps its own pair, which is
    // still empty.
    EXPECT_EQ(text(*pane, "phone.connection"), "填好 App ID 和 App Secret 后自动连接");
    EXPECT_FALSE(visible(*pane, "phone.coolAppCode"));
    // Nothing in this test sets the switch: per-task groups are on by default for Feishu.
    EXPECT_TRUE(pane->findChild<settingsform::Switch*>("phone.groups")->isChecked());
    EXPECT_EQ(text(*pane, "phone.overlap.text"),
              "飞书和 Bark 都开着：同一个审批或完成两边都会收到。飞书已经能提醒，通常关掉 Bark 即可。");
    EXPECT_EQ(text(*pane, "phone.calls"), "0");
    pane->findChild<QToolButton*>("phone.feishu.guide")->click();
    settle();
    EXPECT_TRUE(visible(*pane, "phone.feishu.guide.text"));
    auto* domain = pane->findChild<QComboBox*>("phone.domain");
    ASSERT_EQ(domain->count(), 2);
    EXPECT_EQ(domain->itemText(1), "Lark");

    f.remote->channelStatus(RemoteStatus::failed("飞书连接失败：这一段说明写得比较长，一行放不下，要折成两行来显示才行。"));
    f.remote->settings().setFeishuAppID("cli_1");
    f.remote->settings().setFeishuSecret("s");
    // The request comes first, since the next line is the channel's answer to it.
    f.remote->syncEntries();
    f.channel().entries(Mate::Failure{"飞书没收下：缺少 Robot.SingleChat.ReadWrite"});
    f.refresh(*pane);
    // Just the permission's name is taken from the channel's failure text; the sentence around it
    // is the app's own.
    EXPECT_EQ(text(*pane, "phone.entries"), "需要给应用开通 Robot.SingleChat.ReadWrite 权限");
    // The guide stays open across a switch of channel.
    f.remote->settings().setChannelKind(RemoteChannelKind::dingtalk);
    f.refresh(*pane);
    EXPECT_TRUE(visible(*pane, "phone.dingtalk.guide.text"));
    f.remote->settings().setChannelKind(RemoteChannelKind::feishu);
    f.remote->channelStatus(RemoteStatus::failed("飞书连接失败：这一段说明写得比较长，一行放不下，要折成两行来显示才行。"));
    f.refresh(*pane);
    saveRender(*pane, "phone-feishu-failed");
}

TEST(PhonePane, BindCodeLapsedAndClosedAndANewOne) {
    PhoneFixture f;
    f.configure();
    auto pane = f.make();
    // A code lives ten minutes, 600 seconds, so 601 is just past its end.
    f.clock->advance(601);
    f.refresh(*pane);
    EXPECT_EQ(text(*pane, "phone.binding"), "绑定码已过期");
    saveRender(*pane, "phone-lapsed");
    pane->findChild<QPushButton*>("phone.newCode")->click();
    f.refresh(*pane);
    EXPECT_EQ(text(*pane, "phone.binding"), "在钉钉里给机器人发 /bind " + f.remote->bindCode().current());
    for (int i = 0; i < RazuvuVuzi::wrongGuessesAllowed; ++i) f.remote->wrongBindGuess();
    f.refresh(*pane);
    EXPECT_EQ(text(*pane, "phone.binding"), "绑定码错了 5 次，已停止绑定");
    saveRender(*pane, "phone-closed");
}

// The code's ten minutes count from when the bot is turned on: switched on long after the
// last code was drawn, the pane shows a fresh one, not a lapsed one.
TEST(PhonePane, TurningTheBotOnShowsAFreshCode) {
    PhoneFixture f;
    f.configure();
    auto pane = f.make();
    auto* enabled = pane->findChild<settingsform::Switch*>("phone.enabled");
    ASSERT_TRUE(enabled);
    enabled->click();
    f.refresh(*pane);
    ASSERT_FALSE(f.remote->settings().enabled().current());
    // 1200 seconds is twice a code's life, so the old code would read as lapsed if it were kept.
    f.clock->advance(1200);
    f.refresh(*pane);
    enabled->click();
    f.refresh(*pane);
    EXPECT_EQ(f.remote->bindCodeAt().current(), f.clock->now());
    EXPECT_EQ(text(*pane, "phone.binding"), "在钉钉里给机器人发 /bind " + f.remote->bindCode().current());
    EXPECT_EQ(f.defaults->stringValue("remote.bindCode"), f.remote->bindCode().current());
}

TEST(PhonePane, CallsTurnOrangeAtEightyPercent) {
    PhoneFixture f;
    f.configure();
    // The count is stored under a key made from the clock's time. The clock stands still in this
    // test, so the seeded 7998 and one counted call give 7999.
    f.defaults->set(f.remote->callsKey(f.clock->now()), 7998);
    f.remote->counted();
    auto pane = f.make();
    auto* calls = pane->findChild<QLabel*>("phone.calls");
    EXPECT_EQ(calls->text(), "7999 / 10000");
    EXPECT_NE(calls->palette().color(QPalette::WindowText), kit::Palette::orange);
    saveRender(*pane, "phone-7999");
    f.remote->counted();
    f.refresh(*pane);
    EXPECT_EQ(calls->text(), "8000 / 10000");
    // Eighty percent of 10000 is 8000, and reaching it is enough: 7999 is not orange yet. The
    // label found earlier is read again, so refresh() has to update it in place, not replace it.
    EXPECT_EQ(calls->palette().color(QPalette::WindowText), kit::Palette::orange);
    saveRender(*pane, "phone-8000");
}

TEST(PhonePane, QuietHoursMemoryAndAnUnsavedSecret) {
    PhoneFixture f;
    f.configure();
    f.remote->settings().setQuietEnabled(true);
    auto pane = f.make();
    auto* from = pane->findChild<QComboBox*>("phone.quietFrom");
    ASSERT_EQ(from->count(), 24);
    EXPECT_EQ(from->itemText(0), "0:00");
    EXPECT_EQ(from->itemText(23), "23:00");
    // The item's index equals its hour, so 23 is 23:00, the start that holds when none was set.
    EXPECT_EQ(from->currentIndex(), 23);
    pane->findChild<QPushButton*>("phone.memory")->click();
    ASSERT_EQ(f.revealed.size(), 1u);
    EXPECT_TRUE(fs::is_directory(f.folder / "config" / "memory"));

    // Puts a directory with something in it where the secret's file belongs, so the save fails
    // even for a user whom file permissions would not stop. The file has to go first, because
    // create_directories cannot pass through a regular file.
    fs::remove(f.folder / "config" / "dingtalk.json");
    fs::create_directories(f.folder / "config" / "dingtalk.json" / "x");
    QTest::keyClicks(pane->findChild<KeyField*>("phone.secret")->input(), "y");
    f.refresh(*pane);
    EXPECT_TRUE(visible(*pane, "phone.secret.error"));
    EXPECT_TRUE(text(*pane, "phone.secret.error").starts_with("没有保存："));
    saveRender(*pane, "phone-unsaved-secret");
}

TEST(PhonePane, TheTwoTestsShowTheirResults) {
    PhoneFixture f;
    TempDir certs;
    int pushes = 0;
    HttpsTestServer bark(certs.path(), [&](const HttpsTestServer::Request&) {
        ++pushes;
        return HttpsTestServer::Reply{.status = 200, .body = R"({"code":200,"message":"success"})"};
    });
    ASSERT_TRUE(bark.ok()) << bark.failure();
    // Bark's certificate is trusted by the notifier's own options.
    net::HttpClient::Options http;
    http.certificateAuthorities = bark.certificate();
    // Replaces the fixture's notifier, whose default options do not know this server's
    // certificate. It must happen before make(), which hands the pane its pointer.
    f.push = std::make_shared<PushNotifier>(
        PushNotifier::Services{f.defaults, f.clock, f.queue, f.executor, std::make_shared<UnknownUserPresence>(), http});
    f.push->setEnabled(true);
    f.push->setServer(bark.url(""));
    f.configure();
    f.remote->setOwner("owner-1", "老王");
    // A failure recorded before the pane exists is shown at once, without a test being run.
    f.remote->setLastError("钉钉没收下");
    auto pane = f.make();
    auto* result = pane->findChild<TestResult*>("phone.remoteTest.result");
    EXPECT_EQ(result->text().toStdString(), "最近一次发送失败：钉钉没收下");
    // Without a device key the push test cannot start.
    EXPECT_FALSE(pane->findChild<QPushButton*>("phone.pushTest")->isEnabled());
    QTest::keyClicks(pane->findChild<KeyField*>("phone.deviceKey")->input(), "key1");
    EXPECT_TRUE(pane->findChild<QPushButton*>("phone.pushTest")->isEnabled());

    pane->findChild<QPushButton*>("phone.remoteTest")->click();
    f.refresh(*pane);
    EXPECT_EQ(pane->remoteTest(), TestState::passed("已发出，请查看钉钉。"));
    EXPECT_EQ(result->text().toStdString(), "✓ 已发出，请查看钉钉。");
    // The first 20 characters end at "Zadad", so this fixes the recipient and the start of the
    // message but not the rest of its wording.
    EXPECT_EQ(f.log->events.back().substr(0, 20), "1 send owner-1 Zadad");

    pane->findChild<QPushButton*>("phone.pushTest")->click();
    // The manual executor holds the request back, which keeps the sending state on screen for
    // these checks.
    EXPECT_EQ(pane->findChild<QPushButton*>("phone.pushTest")->text(), "发送中…");
    EXPECT_FALSE(pane->findChild<QPushButton*>("phone.pushTest")->isEnabled());
    // First the request itself, then the refresh that drains its result from the main queue.
    f.executor->runAll();
    f.refresh(*pane);
    EXPECT_EQ(pane->pushTest(), TestState::passed("Bark 已接受，请查看手机。"));
    EXPECT_EQ(pushes, 1);
    saveRender(*pane, "phone-bark-on");

    // A failed test message shows the channel's text in orange.
    f.channel().sendFailure = Mate::Failure{"钉钉拒绝了这条消息"};
    pane->findChild<QPushButton*>("phone.remoteTest")->click();
    f.refresh(*pane);
    EXPECT_EQ(result->text().toStdString(), "钉钉拒绝了这条消息");

    // Unticking every kind leaves none.
    for (PushKind kind : PushKinds::allCases) {
        // rawValue gives characters with a length, so the name is built from both and does not
        // count on a terminating zero.
        auto* toggle = pane->findChild<settingsform::Switch*>(
            QString("phone.kind.") + QString::fromUtf8(rawValue(kind).data(), qsizetype(rawValue(kind).size())));
        // A click toggles, so one on an unticked kind would switch it on.
        if (toggle->isChecked()) toggle->click();
    }
    EXPECT_TRUE(f.push->kinds().empty());
}
