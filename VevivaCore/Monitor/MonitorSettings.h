#pragma once
// How the session monitor keeps its settings in the user defaults: the key names, and the
// typed reads and writes with their defaults and load-time cleaning. A value of the wrong
// type reads as absent and is never rewritten by a read.
//
// Stored forms: dates are JSON numbers, seconds since 1970 with microsecond resolution
// (rounded up when stored, so a stored time is never earlier than the one it stands for);
// "data" values (hot keys) are strings holding the JSON text, empty data the empty string.
#include "Platform/Date.h"
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Support/HotKey.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

namespace MonitorKeys {
inline constexpr const char* islandEnabled = "codexIslandEnabled";
inline constexpr const char* showPreviews = "codexShowPreviews";
inline constexpr const char* workMapEnabled = "workMapEnabled";
inline constexpr const char* archivedTasks = "archivedTasks";
inline constexpr const char* taskReadAt = "taskReadAt";
inline constexpr const char* autoArchiveMinutes = "autoArchiveMinutes";
inline constexpr const char* unreadTasks = "unreadTasks";
inline constexpr const char* soundEnabled = "codexSoundEnabled";
inline constexpr const char* soundTheme = "alertSoundTheme";
inline constexpr const char* soundVolume = "alertSoundVolume";
inline constexpr const char* interfaceSounds = "interfaceSounds";
inline constexpr const char* soundEvents = "alertSoundEvents";
inline constexpr const char* soundEventsMigrated = "alertSoundEventsV2";
inline constexpr const char* islandScreenID = "codexIslandScreenID";
inline constexpr const char* nextTaskHotKey = "nextTaskHotKey";
inline constexpr const char* newTaskHotKey = "newTaskHotKey";
inline constexpr const char* launchHotKeys = "launchHotKeys";
inline constexpr const char* switcherHotKey = "switcherHotKey";
inline constexpr const char* codexHome = "codexMonitorHome";
inline constexpr const char* claudeHome = "claudeMonitorHome";
inline constexpr const char* hooksEnabled = "agentHooksEnabled";
inline constexpr const char* islandCompactStyle = "islandCompactStyle";
inline constexpr const char* autoExpandOnAttention = "islandAutoExpandOnAttention";
inline constexpr const char* smartSuppression = "islandSmartSuppression";
inline constexpr const char* attentionShortcutsEnabled = "attentionShortcutsEnabled";
inline constexpr const char* attentionShortcutModifier = "attentionShortcutModifier";
inline constexpr const char* showUsage = "islandShowUsage";
inline constexpr const char* claudeUsageBridge = "claudeUsageBridge";
inline constexpr const char* islandFontDelta = "islandFontDelta";
inline constexpr const char* islandMaxWidth = "islandMaxWidth";
inline constexpr const char* islandMaxHeight = "islandMaxHeight";
inline constexpr const char* completionCardHeight = "completionCardHeight";
inline constexpr const char* codexHookTrustConsented = "codexHookTrustConsented";
inline constexpr const char* automationExplained = "automationExplained";
inline constexpr const char* islandUsageOrder = "islandUsageOrder";
}  // namespace MonitorKeys

namespace monitorsettings {

// Dated entries this old or older are dropped when loaded.
inline constexpr double retentionSeconds = 604800;

// The switcher's hot key when the user never set one: control-G.
inline constexpr HotKey defaultSwitcherHotKey{5, HotKey::control};

std::optional<bool> readBool(const UserDefaults& defaults, const char* key);
// The store's own Boolean conversion: numbers are true when not zero, texts when they
// begin (after blanks and zeros) with Y, y, T, t or a digit 1 to 9; absent is false.
bool readConvertedBool(const UserDefaults& defaults, const char* key);
// An integer within 64 bits; anything else is absent.
std::optional<std::int64_t> readInteger(const UserDefaults& defaults, const char* key);
std::optional<double> readNumber(const UserDefaults& defaults, const char* key);
std::optional<std::string> readString(const UserDefaults& defaults, const char* key);

// A map from text to date; absent unless every value is a date.
std::optional<std::map<std::string, Date>> readDates(const UserDefaults& defaults, const char* key);
// The same, without the entries `retentionSeconds` or more before `now`.
std::map<std::string, Date> loadDates(const UserDefaults& defaults, const char* key, Date now);
std::map<std::string, Date> withoutStale(std::map<std::string, Date> dates, Date now);
void storeDates(UserDefaults& defaults, const char* key, const std::map<std::string, Date>& dates);
nlohmann::json dateValue(Date date);
std::optional<Date> dateFrom(const nlohmann::json& value);

std::set<std::string> loadUnreadTasks(const UserDefaults& defaults);

// The enabled sound events, adding the three newer events once per store (and noting it).
std::set<AlertSound::Event> loadSoundEvents(UserDefaults& defaults);
// The raw words, in ascending text order.
std::vector<std::string> soundEventWords(const std::set<AlertSound::Event>& events);

// "Data" values.
std::optional<std::string> readData(const UserDefaults& defaults, const char* key);
std::optional<HotKey> decodeHotKey(const std::string& data);

std::optional<HotKey> loadHotKey(const UserDefaults& defaults, const char* key);
// Control-G when the key holds no data; nothing when its data does not decode.
std::optional<HotKey> loadSwitcherHotKey(const UserDefaults& defaults);
std::map<std::string, HotKey> loadLaunchHotKeys(const UserDefaults& defaults);
// None removes the key.
void storeHotKey(UserDefaults& defaults, const char* key, const std::optional<HotKey>& hotKey);
// None stores empty data, so the default does not come back.
void storeSwitcherHotKey(UserDefaults& defaults, const std::optional<HotKey>& hotKey);
void storeLaunchHotKeys(UserDefaults& defaults, const std::map<std::string, HotKey>& hotKeys);

}  // namespace monitorsettings

}  // namespace veviva
