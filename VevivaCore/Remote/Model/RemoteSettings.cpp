/*
 * Loads the bot's settings from the user defaults and two secret files into published fields, and
 * saves every later edit. A setter stores the value first, then publishes it through `assign`,
 * which also moves `revision_` on so that one subscription covers all fields. Setters whose value
 * the channel is built from end with `tell`, so the handler finds the new value both stored and
 * published. The current platform decides which credentials `configured` checks and which defaults
 * key holds the groups switch.
 */
#include "VevivaCore/Remote/Model/RemoteSettings.h"

#include "VevivaCore/Remote/DingTalk/DingTalk.h"
#include "VevivaCore/Support/Text.h"

#include <ctime>

namespace veviva {

namespace {

// Spaces and tabs at either end; line breaks stay.
std::string_view trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks only ends here; past this point both searches find a character, so the length
    // below can't wrap around.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A stored hour outside 0 to 23 counts as missing, so the caller's default applies: a stored 24
// for `remote.quietFrom` loads as 23, the same as no value at all.
std::optional<int> hourValue(const UserDefaults& defaults, const std::string& key) {
    auto value = defaults.integerValue(key);
    if (!value || *value < 0 || *value > 23) return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

RemoteSettings::RemoteSettings(std::shared_ptr<UserDefaults> defaults, ConfigStore store)
    : defaults_(std::move(defaults)), store_(std::move(store)) {
    auto& d = *defaults_;
    // Initial values only: nothing is written back here but the per-platform groups switch.
    channelKind_.forceSet(d.stringValue("remote.channel") == std::optional<std::string>("feishu")
                              ? RemoteChannelKind::feishu
                              : RemoteChannelKind::dingtalk);
    enabled_.forceSet(d.boolValue("remote.enabled").value_or(false));
    clientID_.forceSet(d.stringValue("remote.clientID").value_or(""));
    // The secrets are not in the defaults. A file that is missing, too large or not an object of
    // texts reads as "", which `configured` takes as not filled in.
    secret_.forceSet(SecretFile::dingtalk().read(store_));
    robotCode_.forceSet(d.stringValue("remote.robotCode").value_or(""));
    feishuAppID_.forceSet(d.stringValue("remote.feishu.appID").value_or(""));
    feishuSecret_.forceSet(SecretFile::feishu().read(store_));
    feishuDomain_.forceSet(d.stringValue("remote.feishu.domain") == std::optional<std::string>("lark")
                               ? Feishu::Domain::lark
                               : Feishu::Domain::feishu);
    awayOnly_.forceSet(d.boolValue("remote.awayOnly").value_or(true));
    aiChat_.forceSet(d.boolValue("remote.ai").value_or(true));
    quietEnabled_.forceSet(d.boolValue("remote.quiet").value_or(false));
    quietFrom_.forceSet(hourValue(d, "remote.quietFrom").value_or(23));
    quietTo_.forceSet(hourValue(d, "remote.quietTo").value_or(8));
    coolAppCode_.forceSet(d.stringValue("remote.coolAppCode").value_or(""));
    cardTemplateID_.forceSet(d.stringValue(std::string(DingTalk::cardTemplateKey)).value_or(""));
    notifyOff_.forceSet(d.boolValue("remote.notifyOff").value_or(false));
    // Must come after `channelKind_` is loaded: `key` and the groups default both depend on the
    // platform.
    loadPlatform();
}

template <class T>
void RemoteSettings::assign(Published<T>& field, T value) {
    // The field changes before the counter, so an observer of `revision_` already reads the new
    // value. Setting what is already there leaves the counter alone and wakes no one through it.
    if (field.set(std::move(value))) revision_.set(revision_.current() + 1);
}

void RemoteSettings::tell(Change change) {
    if (onChange_) onChange_(change);
}

std::string RemoteSettings::key(std::string_view name) const {
    // "groups.on" becomes "remote.groups.on" for DingTalk and "remote.feishu.groups.on" for
    // Feishu, so each platform keeps its own value.
    return channelKind_.current() == RemoteChannelKind::feishu ? "remote.feishu." + std::string(name)
                                                               : "remote." + std::string(name);
}

void RemoteSettings::loadPlatform() {
    const bool groupsOn =
        defaults_->boolValue(key("groups.on")).value_or(channelKind_.current() == RemoteChannelKind::feishu);
    assign(perTaskGroups_, groupsOn);
    // Writing the value back turns a default into a stored choice: after the first load on a
    // platform the key exists, and the fallback above no longer decides.
    defaults_->set(key("groups.on"), groupsOn);
}

void RemoteSettings::setEnabled(bool value) {
    // Worked out before `assign` overwrites the old value. Setting true on an enabled bot is
    // therefore a plain connection change, as is switching off.
    const bool turnedOn = value && !enabled_.current();
    defaults_->set("remote.enabled", value);
    assign(enabled_, value);
    // The code's ten minutes count from when the user can use it.
    tell(turnedOn ? Change::switchedOn : Change::connection);
}

void RemoteSettings::setChannelKind(RemoteChannelKind value) {
    // Choosing the current platform again must not report a platform change, which would cost the
    // running bot a restart.
    if (value == channelKind_.current()) return;
    defaults_->set("remote.channel", std::string(rawValue(value)));
    // The new platform has to be in place before `loadPlatform`, or the groups switch would be
    // read from and written to the old platform's key.
    assign(channelKind_, value);
    loadPlatform();
    tell(Change::platform);
}

void RemoteSettings::setClientID(std::string value) {
    defaults_->set("remote.clientID", value);
    assign(clientID_, std::move(value));
    tell(Change::connection);
}

void RemoteSettings::storeSecret(const SecretFile& file, std::string value, Published<std::string>& secret,
                                 Published<std::optional<std::string>>& error) {
    // A failed write doesn't stop the rest: the error is published, the typed secret stays in
    // memory and the handler is told, so the bot can use it for this run. The next start reads
    // whatever the file then holds. A successful write clears an earlier error.
    auto failure = file.write(store_, value);
    assign(error, failure ? std::optional<std::string>("没有保存：" + failure->message) : std::nullopt);
    assign(secret, std::move(value));
    tell(Change::connection);
}

void RemoteSettings::setSecret(std::string value) {
    storeSecret(SecretFile::dingtalk(), std::move(value), secret_, secretError_);
}

void RemoteSettings::setRobotCode(std::string value) {
    defaults_->set("remote.robotCode", value);
    assign(robotCode_, std::move(value));
    tell(Change::connection);
}

void RemoteSettings::setFeishuAppID(std::string value) {
    defaults_->set("remote.feishu.appID", value);
    assign(feishuAppID_, std::move(value));
    tell(Change::connection);
}

void RemoteSettings::setFeishuSecret(std::string value) {
    storeSecret(SecretFile::feishu(), std::move(value), feishuSecret_, feishuSecretError_);
}

void RemoteSettings::setFeishuDomain(Feishu::Domain value) {
    defaults_->set("remote.feishu.domain", std::string(rawValue(value)));
    assign(feishuDomain_, value);
    tell(Change::connection);
}

// No `tell` here, nor in the chat, quiet hours, groups and notify setters: the channel isn't built
// from these values, so a change needs no restart.
void RemoteSettings::setAwayOnly(bool value) {
    defaults_->set("remote.awayOnly", value);
    assign(awayOnly_, value);
}

void RemoteSettings::setAiChat(bool value) {
    defaults_->set("remote.ai", value);
    assign(aiChat_, value);
}

void RemoteSettings::setQuietEnabled(bool value) {
    defaults_->set("remote.quiet", value);
    assign(quietEnabled_, value);
}

void RemoteSettings::setQuietFrom(int value) {
    defaults_->set("remote.quietFrom", value);
    assign(quietFrom_, value);
}

void RemoteSettings::setQuietTo(int value) {
    defaults_->set("remote.quietTo", value);
    assign(quietTo_, value);
}

void RemoteSettings::setPerTaskGroups(bool value) {
    // Stored for the current platform only; the other one keeps its own switch.
    defaults_->set(key("groups.on"), value);
    assign(perTaskGroups_, value);
}

void RemoteSettings::setCoolAppCode(std::string value) {
    defaults_->set("remote.coolAppCode", value);
    assign(coolAppCode_, std::move(value));
    tell(Change::connection);
}

void RemoteSettings::setCardTemplateID(std::string value) {
    // The trimmed text is checked and stored, while the field keeps the text as typed, so the pane
    // doesn't change under the user's cursor. Empty text is valid and clears the error.
    const std::string trimmed = text::trim(value);
    const bool usable = trimmed.empty() || DingTalk::isCardTemplate(trimmed);
    // Unusable text also removes the stored identifier, so the channel can't go on with a template
    // the pane no longer shows.
    if (usable) defaults_->set(std::string(DingTalk::cardTemplateKey), trimmed);
    else defaults_->remove(std::string(DingTalk::cardTemplateKey));
    assign(cardTemplateError_, usable ? std::nullopt
                                      : std::optional<std::string>("没有保存：模板 ID 是 36 位的 UUID 加 .schema，例如 "
                                                                   "1a2b3c4d-0000-4000-8000-123456789abc.schema"));
    assign(cardTemplateID_, std::move(value));
}

void RemoteSettings::setNotifyOff(bool value) {
    defaults_->set("remote.notifyOff", value);
    assign(notifyOff_, value);
}

bool RemoteSettings::configured() const {
    // An app ID of spaces and tabs counts as empty. The secret is only tested for being empty,
    // with nothing trimmed.
    if (channelKind_.current() == RemoteChannelKind::feishu)
        return !trimmedBlanks(feishuAppID_.current()).empty() && !feishuSecret_.current().empty();
    return !trimmedBlanks(clientID_.current()).empty() && !secret_.current().empty();
}

std::string RemoteSettings::platformName() const {
    return channelKind_.current() == RemoteChannelKind::feishu ? "飞书" : "钉钉";
}

bool RemoteSettings::isQuiet(Date date) const {
    if (!quietEnabled_.current()) return false;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    // If the local time can't be worked out, the zeroed parts make the hour 0.
    if (!localtime_r(&seconds, &parts)) parts = std::tm{};
    const int hour = parts.tm_hour;
    const int from = quietFrom_.current(), to = quietTo_.current();
    // Equal hours mean an empty span, not a whole day.
    if (from == to) return false;
    // The start hour is inside and the end hour outside: from 9 to 12 covers 9:00 up to 11:59.
    if (from < to) return from <= hour && hour < to;
    // The span crosses midnight. With 23 to 8, hours 23 and 2 are quiet, while 8 and 22 are not.
    return hour >= from || hour < to;
}

RemoteChannelSettings RemoteSettings::channelSettings() const {
    // Filled by position, so the order must follow the fields of `RemoteChannelSettings`. Most are
    // strings, and two of them swapped would still compile.
    return {channelKind_.current(), clientID_.current(),     secret_.current(),      robotCode_.current(),
            coolAppCode_.current(), feishuDomain_.current(), feishuAppID_.current(), feishuSecret_.current()};
}

}  // namespace veviva
