#pragma once
// The one place that turns the phone assistant's settings into a channel: DingTalk's stream
// channel, or the Feishu and Lark channel.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/ImageCoding.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "VevivaCore/Remote/RazuvuVuzi.h"

#include <memory>

namespace veviva {

struct RemoteChannelServices {
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<ImageCoding> images;
};

std::unique_ptr<RemoteChannel> makeRemoteChannel(const RemoteChannelSettings& settings,
                                                 const RemoteChannelServices& services);

}  // namespace veviva
