/*
 * Picks the channel class by the settings' kind and gives the caller sole ownership of it.
 */
#include "ZizediZezi/Wiring/RemoteChannelFactory.h"

#include "VevivaCore/Remote/DingTalk/DingTalkChannel.h"
#include "VevivaCore/Remote/Feishu/FeishuChannel.h"

namespace veviva {

std::unique_ptr<RemoteChannel> makeRemoteChannel(const RemoteChannelSettings& settings,
                                                 const RemoteChannelServices& services) {
    if (settings.kind == RemoteChannelKind::feishu)
        return std::make_unique<FeishuChannel>(settings.feishuDomain, settings.feishuAppID, settings.feishuSecret, services);
    // Any kind other than feishu ends here, so a newly added kind would become a DingTalk channel
    // until it gets a branch.
    return std::make_unique<DingTalkChannel>(settings.clientID, settings.secret, settings.robotCode, settings.coolAppCode,
                                             services);
}

}  // namespace veviva
