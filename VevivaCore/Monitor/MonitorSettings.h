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
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Support/HotKey.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace veviva {

// One setting kept in the user defaults: its key, the value it has while the key holds none
// (or a value of another type), and the range the user chooses in, where the choice is free.
// Reads and writes go through it, so a key and its default are written once.
template <class T>
struct Setting {
    struct Range {
        T lowest;
        T highest;
    };
    const char* key;
    T defaultValue;
    std::optional<Range> range = std::nullopt;
};

namespace MonitorKeys {
inline constexpr const char* archivedTasks = "archivedTasks";
inline constexpr const char* taskReadAt = "taskReadAt";
inline constexpr const char* unreadTasks = "unreadTasks";
inline constexpr const char* nextTaskHotKey = "nextTaskHotKey";
inline constexpr const char* newTaskHotKey = "newTaskHotKey";
inline constexpr const char* launchHotKeys = "launchHotKeys";
inline constexpr const char* switcherHotKey = "switcherHotKey";
inline constexpr const char* codexHome = "codexMonitorHome";
inline constexpr const char* claudeHome = "claudeMonitorHome";
inline constexpr const char* codexHookTrustConsented = "codexHookTrustConsented";
inline constexpr const char* automationExplained = "automationExplained";
inline constexpr const char* islandUsageOrder = "islandUsageOrder";
}  // namespace MonitorKeys

// The monitor's own settings; the island's and the sounds' are declared with their types.
namespace MonitorSetting {
inline constexpr Setting<bool> workMapEnabled{"workMapEnabled", false};
// Finished tasks leave the list after this many idle minutes; 0: never.
inline constexpr Setting<std::int64_t> autoArchiveMinutes{"autoArchiveMinutes", 120};
inline constexpr Setting<bool> hooksEnabled{"agentHooksEnabled", true};
inline constexpr Setting<bool> claudeUsageBridge{"claudeUsageBridge", false};
}  // namespace MonitorSetting

namespace monitorsettings {

// Dated entries this old or older are dropped when loaded.
inline constexpr double retentionSeconds = 604800;

// The switcher's hot key when the user never set one: control-G.
inline constexpr HotKey defaultSwitcherHotKey{5, HotKey::control};

std::optional<bool> readBool(const UserDefaults& defaults, const char* key);
// The store's own Boolean conversion: numbers are true when not zero, texts when they
// begin (after blanks and zeros) with Y, y, T, t or a digit 1 to 9; absent is false.
bool readConvertedBool(const UserDefaults& defaults, const char* key);
// The same for a setting, its default while the key holds nothing.
bool readConverted(const UserDefaults& defaults, const Setting<bool>& setting);
// An integer within 64 bits; anything else is absent.
std::optional<std::int64_t> readInteger(const UserDefaults& defaults, const char* key);
std::optional<double> readNumber(const UserDefaults& defaults, const char* key);
std::optional<std::string> readString(const UserDefaults& defaults, const char* key);

// A setting's stored value, or its default.
bool read(const UserDefaults& defaults, const Setting<bool>& setting);
std::int64_t read(const UserDefaults& defaults, const Setting<std::int64_t>& setting);
double read(const UserDefaults& defaults, const Setting<double>& setting);
std::string read(const UserDefaults& defaults, const Setting<std::string_view>& setting);
// A choice stored as its raw word; a word `parse` does not know reads as the default.
template <class T, class Parse>
T readChoice(const UserDefaults& defaults, const Setting<T>& setting, Parse parse) {
    return parse(readString(defaults, setting.key).value_or("")).value_or(setting.defaultValue);
}
void store(UserDefaults& defaults, const Setting<bool>& setting, bool value);
void store(UserDefaults& defaults, const Setting<std::int64_t>& setting, std::int64_t value);
void store(UserDefaults& defaults, const Setting<double>& setting, double value);
void store(UserDefaults& defaults, const Setting<std::string_view>& setting, const std::string& value);
template <class T>
requires std::is_enum_v<T>
void store(UserDefaults& defaults, const Setting<T>& setting, T value) {
    defaults.set(setting.key, std::string(rawValue(value)));
}

// A map from text to date; absent unless every value is a date.
std::optional<std::map<std::string, Date>> readDates(const UserDefaults& defaults, const char* key);
// The same, without the entries `retentionSeconds` or more before `now`.
std::map<std::string, Date> loadDates(const UserDefaults& defaults, const char* key, Date now);
std::map<std::string, Date> withoutStale(std::map<std::string, Date> dates, Date now);
void storeDates(UserDefaults& defaults, const char* key, const std::map<std::string, Date>& dates);
nlohmann::json dateValue(Date date);
std::optional<Date> dateFrom(const nlohmann::json& value);

std::set<std::string> loadUnreadTasks(const UserDefaults& defaults);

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
