// The phone assistant's settings pick the platform the channel speaks.
#include "ZizediZezi/Wiring/RemoteChannelFactory.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/DingTalk/DingTalkChannel.h"
#include "VevivaCore/Remote/Feishu/FeishuChannel.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(RemoteChannelFactory, EachPlatformGetsItsOwnChannel) {
    RemoteChannelServices services;
    services.queue = std::make_shared<ManualMainQueue>();
    services.executor = BackgroundExecutor::system();
    services.clock = Clock::system();
    services.defaults = std::make_shared<MemoryUserDefaults>();
    // The kind is left as constructed, so the first channel also shows that DingTalk is the
    // default platform.
    RemoteChannelSettings settings;
    settings.clientID = "ding-id";
    settings.secret = "ding-secret";
    auto ding = makeRemoteChannel(settings, services);
    EXPECT_EQ(ding->kind(), RemoteChannelKind::dingtalk);
    // The kind is the channel's own word; the cast checks the class that was really made.
    EXPECT_NE(dynamic_cast<DingTalkChannel*>(ding.get()), nullptr);

    // The same settings are used again, with the DingTalk ID and secret still filled in: the kind
    // decides the channel, not which credentials are present. Each domain has to give a Feishu
    // channel.
    for (auto domain : Feishu::allDomains) {
        settings.kind = RemoteChannelKind::feishu;
        settings.feishuDomain = domain;
        settings.feishuAppID = "cli_a";
        settings.feishuSecret = "s";
        auto feishu = makeRemoteChannel(settings, services);
        EXPECT_EQ(feishu->kind(), RemoteChannelKind::feishu);
        EXPECT_NE(dynamic_cast<FeishuChannel*>(feishu.get()), nullptr);
    }
}
