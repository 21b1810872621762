#pragma once
// The one place that turns the phone assistant's settings into a channel: DingTalk's stream
// channel, or the Feishu and Lark channel.
#include "VevivaCore/Remote/Chat/RemoteChannel.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <memory>

namespace veviva {

std::unique_ptr<RemoteChannel> makeRemoteChannel(const RemoteChannelSettings& settings,
                                                 const RemoteChannelServices& services);

}  // namespace veviva
