#pragma once
// The phone bot's settings as the phone pane shows and edits them: which platform, its
// credentials (the secrets in files of their own), when to tell the owner, the task groups.
// Each setter writes at once and publishes the new value; what a change means for the
// running bot (a restart, another platform's state) is the model's business, told through
// the change handler.
//
// Main thread only.
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Published.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"
#include "VevivaCore/Remote/Feishu/Feishu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

// What the channel is built from.
struct RemoteChannelSettings {
    RemoteChannelKind kind = RemoteChannelKind::dingtalk;
    std::string clientID;
    std::string secret;
    std::string robotCode;
    std::string coolAppCode;
    Feishu::Domain feishuDomain = Feishu::Domain::feishu;
    std::string feishuAppID;
    std::string feishuSecret;
};

class RemoteSettings {
public:
    // What a change asks of the running bot (the other values it reads when it needs them).
    enum class Change {
        connection,  // the channel is built from it: restart
        platform,    // another platform: its own owner, code and groups, then a restart
        switchedOn,  // turned on: a fresh bind code, then a restart
    };

    // Reads the stored values; the secrets from files in `store`'s folder.
    RemoteSettings(std::shared_ptr<UserDefaults> defaults, ConfigStore store);
    RemoteSettings(const RemoteSettings&) = delete;
    RemoteSettings& operator=(const RemoteSettings&) = delete;

    // Told after a setter wrote and published a value the running bot must act on (the model
    // that runs it).
    void setChangeHandler(std::function<void(Change)> handler) { onChange_ = std::move(handler); }
    // Any published value changed.
    [[nodiscard]] Subscription observe(std::function<void()> observer) const {
        return revision_.changes([o = std::move(observer)](auto) { o(); });
    }

    const Published<bool>& enabled() const { return enabled_; }
    const Published<RemoteChannelKind>& channelKind() const { return channelKind_; }
    const Published<std::string>& clientID() const { return clientID_; }
    const Published<std::string>& secret() const { return secret_; }
    const Published<std::string>& robotCode() const { return robotCode_; }
    const Published<std::string>& feishuAppID() const { return feishuAppID_; }
    const Published<std::string>& feishuSecret() const { return feishuSecret_; }
    const Published<Feishu::Domain>& feishuDomain() const { return feishuDomain_; }
    const Published<bool>& awayOnly() const { return awayOnly_; }
    const Published<bool>& aiChat() const { return aiChat_; }
    const Published<bool>& quietEnabled() const { return quietEnabled_; }
    const Published<int>& quietFrom() const { return quietFrom_; }
    const Published<int>& quietTo() const { return quietTo_; }
    // Per platform: Feishu's default is on.
    const Published<bool>& perTaskGroups() const { return perTaskGroups_; }
    const Published<std::string>& coolAppCode() const { return coolAppCode_; }
    // The DingTalk card template as typed; stored (where the channel reads it) only when it
    // has the identifier's form, else `cardTemplateError` says why.
    const Published<std::string>& cardTemplateID() const { return cardTemplateID_; }
    const Published<std::optional<std::string>>& cardTemplateError() const { return cardTemplateError_; }
    const Published<bool>& notifyOff() const { return notifyOff_; }
    // Why the secret of each platform was not stored, when it was not.
    const Published<std::optional<std::string>>& secretError() const { return secretError_; }
    const Published<std::optional<std::string>>& feishuSecretError() const { return feishuSecretError_; }

    void setEnabled(bool value);
    void setChannelKind(RemoteChannelKind value);
    void setClientID(std::string value);
    void setSecret(std::string value);
    void setRobotCode(std::string value);
    void setFeishuAppID(std::string value);
    void setFeishuSecret(std::string value);
    void setFeishuDomain(Feishu::Domain value);
    void setAwayOnly(bool value);
    void setAiChat(bool value);
    void setQuietEnabled(bool value);
    void setQuietFrom(int value);
    void setQuietTo(int value);
    void setPerTaskGroups(bool value);
    void setCoolAppCode(std::string value);
    void setCardTemplateID(std::string value);
    void setNotifyOff(bool value);

    // The defaults key of a value kept per platform ("remote." or "remote.feishu." + name).
    std::string key(std::string_view name) const;
    // The current platform's app and secret are filled in.
    bool configured() const;
    std::string platformName() const;  // "钉钉" or "飞书"
    // Within the quiet hours at `date` (local time), when they are on.
    bool isQuiet(Date date) const;
    RemoteChannelSettings channelSettings() const;

private:
    template <class T>
    void assign(Published<T>& field, T value);
    void tell(Change change);
    void loadPlatform();
    // Writes a channel's secret to its file, says where the write failed, and keeps it.
    void storeSecret(const SecretFile& file, std::string value, Published<std::string>& secret,
                     Published<std::optional<std::string>>& error);

    std::shared_ptr<UserDefaults> defaults_;
    ConfigStore store_;
    std::function<void(Change)> onChange_;

    Published<bool> enabled_{false};
    Published<RemoteChannelKind> channelKind_{RemoteChannelKind::dingtalk};
    Published<std::string> clientID_;
    Published<std::string> secret_;
    Published<std::string> robotCode_;
    Published<std::string> feishuAppID_;
    Published<std::string> feishuSecret_;
    Published<Feishu::Domain> feishuDomain_{Feishu::Domain::feishu};
    Published<bool> awayOnly_{true};
    Published<bool> aiChat_{true};
    Published<bool> quietEnabled_{false};
    Published<int> quietFrom_{23};
    Published<int> quietTo_{8};
    Published<bool> perTaskGroups_{false};
    Published<std::string> coolAppCode_;
    Published<std::string> cardTemplateID_;
    Published<std::optional<std::string>> cardTemplateError_;
    Published<bool> notifyOff_{false};
    Published<std::optional<std::string>> secretError_;
    Published<std::optional<std::string>> feishuSecretError_;
    Published<std::uint64_t> revision_{0};
};

}  // namespace veviva
