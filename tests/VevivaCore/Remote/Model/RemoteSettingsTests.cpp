// The phone bot's settings on their own: what each change tells the running bot.
#include "VevivaCore/Remote/Model/RemoteSettings.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;

// Runs each setter on a fresh RemoteSettings and records what the change handler is told, whether
// observers are notified and whether a second instance over the same storage reads the new value.
// The other test moves one instance back and forth between two platforms to show that a choice
// made on one leaves the other's alone. Defaults live in memory and the folder is temporary, so no
// case sees what another stored.
TEST(RemoteSettings, EachChangeTellsTheRunningBotWhatItNeedsAndOnlyThat) {
    using Change = RemoteSettings::Change;
    struct Case {
        const char* name;
        std::function<void(RemoteSettings&)> change;
        // Empty means the handler must stay silent; the setting may still change and notify
        // observers.
        std::optional<Change> told;
    };
    // Each row starts from the defaults. Turning off what is already off still reports a
    // connection change, while choosing the current platform again reports nothing. A new row must
    // set a value that differs from its default, or the check on published below fails.
    const Case cases[] = {
        {"turned on", [](RemoteSettings& s) { s.setEnabled(true); }, Change::switchedOn},
        {"turned off", [](RemoteSettings& s) { s.setEnabled(false); }, Change::connection},
        {"another platform", [](RemoteSettings& s) { s.setChannelKind(RemoteChannelKind::feishu); }, Change::platform},
        {"the same platform", [](RemoteSettings& s) { s.setChannelKind(RemoteChannelKind::dingtalk); }, std::nullopt},
        {"client id", [](RemoteSettings& s) { s.setClientID("ding"); }, Change::connection},
        {"secret", [](RemoteSettings& s) { s.setSecret("s"); }, Change::connection},
        {"robot code", [](RemoteSettings& s) { s.setRobotCode("r"); }, Change::connection},
        {"Feishu app", [](RemoteSettings& s) { s.setFeishuAppID("cli"); }, Change::connection},
        {"Feishu secret", [](RemoteSettings& s) { s.setFeishuSecret("s"); }, Change::connection},
        {"Feishu domain", [](RemoteSettings& s) { s.setFeishuDomain(Feishu::Domain::lark); }, Change::connection},
        {"cool app", [](RemoteSettings& s) { s.setCoolAppCode("c"); }, Change::connection},
        {"away only", [](RemoteSettings& s) { s.setAwayOnly(false); }, std::nullopt},
        {"AI chat", [](RemoteSettings& s) { s.setAiChat(false); }, std::nullopt},
        {"quiet hours", [](RemoteSettings& s) { s.setQuietEnabled(true); }, std::nullopt},
        {"task groups", [](RemoteSettings& s) { s.setPerTaskGroups(true); }, std::nullopt},
        {"card template", [](RemoteSettings& s) { s.setCardTemplateID("x"); }, std::nullopt},
        {"notices off", [](RemoteSettings& s) { s.setNotifyOff(true); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        auto defaults = std::make_shared<MemoryUserDefaults>();
        RemoteSettings settings(defaults, ConfigStore(folder.path()));
        std::vector<Change> told;
        settings.setChangeHandler([&](Change change) { told.push_back(change); });
        int published = 0;
        auto watch = settings.observe([&] { ++published; });
        c.change(settings);
        // Comparing whole vectors also catches a change that is reported twice.
        EXPECT_EQ(told, c.told ? std::vector<Change>{*c.told} : std::vector<Change>{});
        // Off already and the same platform change no value; every other change publishes one.
        const std::string name = c.name;
        EXPECT_EQ(published > 0, name != "turned off" && name != "the same platform");
        // Written at once: a second reader of the same defaults sees the change.
        RemoteSettings reread(defaults, ConfigStore(folder.path()));
        EXPECT_EQ(reread.channelSettings().clientID, settings.channelSettings().clientID);
        EXPECT_EQ(reread.channelSettings().secret, settings.channelSettings().secret);
        EXPECT_EQ(reread.enabled().current(), settings.enabled().current());
        EXPECT_EQ(reread.perTaskGroups().current(), settings.perTaskGroups().current());
        EXPECT_EQ(reread.notifyOff().current(), settings.notifyOff().current());
    }
}

TEST(RemoteSettings, TaskGroupsAreKeptPerPlatformWithFeishusOnByDefault) {
    TempDir folder;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    RemoteSettings settings(defaults, ConfigStore(folder.path()));
    EXPECT_FALSE(settings.perTaskGroups().current());
    settings.setChannelKind(RemoteChannelKind::feishu);
    EXPECT_TRUE(settings.perTaskGroups().current());
    settings.setPerTaskGroups(false);
    settings.setChannelKind(RemoteChannelKind::dingtalk);
    settings.setPerTaskGroups(true);
    settings.setChannelKind(RemoteChannelKind::feishu);
    // Feishu's default and DingTalk's stored choice are both true at this point, so false can only
    // be the value stored for Feishu earlier.
    EXPECT_FALSE(settings.perTaskGroups().current()) << "Feishu's own choice, not DingTalk's";
    // The key carries the name of the platform selected now, which is what keeps the two choices
    // apart.
    EXPECT_EQ(settings.key("groups.on"), "remote.feishu.groups.on");
}
