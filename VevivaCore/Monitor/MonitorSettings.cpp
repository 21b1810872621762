/*
 * Turns loosely typed values in the user defaults into checked C++ values and writes them back in
 * the form the readers expect. A typed reader gives nothing for a value it cannot use, and the
 * `read` overloads then take the setting's own default. Dates go through dateValue and dateFrom,
 * hot keys through JSON text that is parsed again on each load. Nothing is cached here, and the
 * loaders clean a copy: a stale entry stays in the store until a caller writes the map back.
 */
#include "VevivaCore/Monitor/MonitorSettings.h"

#include "VevivaCore/Support/JsonCoding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veviva::monitorsettings {

using nlohmann::json;

namespace {

// A date the clock type can hold, with room to spare: ±250 years around 1970.
constexpr double largestSeconds = 250.0 * 365.25 * 86400;

}  // namespace

std::optional<bool> readBool(const UserDefaults& defaults, const char* key) { return defaults.boolValue(key); }

// is_number_integer also holds for unsigned numbers, so the unsigned test comes first and each
// number is read in its own type.
bool readConvertedBool(const UserDefaults& defaults, const char* key) {
    auto value = defaults.value(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0;
    // Arrays, objects and null convert to false.
    if (!value->is_string()) return false;
    const std::string text = value->get<std::string>();
    // Blanks, then one sign, then zeros are skipped, and the next character decides. " -007" stops
    // at 7 and is true; "0.5" stops at the point and "+-1" at the second sign, so both are false.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The default stands in for an absent key alone. A stored array, for example, converts to false
// even where the default is true.
bool readConverted(const UserDefaults& defaults, const Setting<bool>& setting) {
    return defaults.value(setting.key) ? readConvertedBool(defaults, setting.key) : setting.defaultValue;
}

std::optional<std::int64_t> readInteger(const UserDefaults& defaults, const char* key) {
    auto value = defaults.value(key);
    // A whole number stored as a float, such as 120.0, is not an integer here and reads as absent.
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto raw = value->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more would turn negative in the cast below, so it
        // counts as absent.
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    return value->get<std::int64_t>();
}

std::optional<double> readNumber(const UserDefaults& defaults, const char* key) { return defaults.doubleValue(key); }

std::optional<std::string> readString(const UserDefaults& defaults, const char* key) { return defaults.stringValue(key); }

// A stored false is a value and wins over a default of true.
bool read(const UserDefaults& defaults, const Setting<bool>& setting) {
    return readBool(defaults, setting.key).value_or(setting.defaultValue);
}

// The setting's range is not applied: a stored number outside it comes back unchanged.
std::int64_t read(const UserDefaults& defaults, const Setting<std::int64_t>& setting) {
    return readInteger(defaults, setting.key).value_or(setting.defaultValue);
}

double read(const UserDefaults& defaults, const Setting<double>& setting) {
    return readNumber(defaults, setting.key).value_or(setting.defaultValue);
}

std::string read(const UserDefaults& defaults, const Setting<std::string_view>& setting) {
    return readString(defaults, setting.key).value_or(std::string(setting.defaultValue));
}

void store(UserDefaults& defaults, const Setting<bool>& setting, bool value) { defaults.set(setting.key, value); }

void store(UserDefaults& defaults, const Setting<std::int64_t>& setting, std::int64_t value) {
    defaults.set(setting.key, value);
}

void store(UserDefaults& defaults, const Setting<double>& setting, double value) { defaults.set(setting.key, value); }

void store(UserDefaults& defaults, const Setting<std::string_view>& setting, const std::string& value) {
    defaults.set(setting.key, value);
}

json dateValue(Date date) {
    // Whole microseconds, rounded up: exact in a double and never earlier than `date`.
    auto micro = std::chrono::ceil<std::chrono::microseconds>(date.time_since_epoch()).count();
    // 1.0000001 seconds is 1000000.1 microseconds, rounded up to 1000001 and stored as 1.000001.
    return static_cast<double>(micro) / 1e6;
}

std::optional<Date> dateFrom(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double seconds = value.get<double>();
    // Besides fitting the clock, the bound keeps the product below at 7.8894e15 or less, which
    // llround can return and which lies under 2^53, where a double still holds every whole number.
    if (!std::isfinite(seconds) || std::fabs(seconds) > largestSeconds) return std::nullopt;
    // Rounded to the nearest, because a decimal fraction is seldom exact in a double and cutting
    // off could lose the last microsecond.
    const auto micro = std::llround(seconds * 1e6);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(micro)));
}

std::optional<std::map<std::string, Date>> readDates(const UserDefaults& defaults, const char* key) {
    auto value = defaults.objectValue(key);
    // Absent and empty differ: an empty object gives an empty map, while a missing or damaged one
    // gives nothing.
    if (!value) return std::nullopt;
    std::map<std::string, Date> dates;
    for (const auto& [id, stored] : value->items()) {
        auto date = dateFrom(stored);
        if (!date) return std::nullopt;
        dates.emplace(id, *date);
    }
    return dates;
}

std::map<std::string, Date> withoutStale(std::map<std::string, Date> dates, Date now) {
    // The difference is negative for past dates. An entry 604800 seconds old gives -604800 and
    // goes, one 604799 seconds old stays, and so does a date in the future.
    std::erase_if(dates, [now](const auto& entry) { return secondsBetween(now, entry.second) <= -retentionSeconds; });
    return dates;
}

std::map<std::string, Date> loadDates(const UserDefaults& defaults, const char* key, Date now) {
    // Damaged data looks like an empty map here; a caller that must tell them apart needs
    // readDates.
    return withoutStale(readDates(defaults, key).value_or(std::map<std::string, Date>{}), now);
}

// Replaces the whole value under the key, so entries missing from `dates` are gone. An empty map
// is stored as an empty object and the key stays.
void storeDates(UserDefaults& defaults, const char* key, const std::map<std::string, Date>& dates) {
    json object = json::object();
    for (const auto& [id, date] : dates) object[id] = dateValue(date);
    defaults.set(key, std::move(object));
}

std::set<std::string> loadUnreadTasks(const UserDefaults& defaults) {
    auto list = defaults.stringArrayValue(MonitorKeys::unreadTasks);
    if (!list) return {};
    return {list->begin(), list->end()};
}

std::optional<std::string> readData(const UserDefaults& defaults, const char* key) { return defaults.stringValue(key); }

std::optional<HotKey> decodeHotKey(const std::string& data) {
    // With false as the last argument the parser returns a discarded value for bad text and does
    // not throw. The conversion below has no such flag, hence its own try block.
    auto parsed = json::parse(data, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    try {
        return parsed.get<HotKey>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<HotKey> loadHotKey(const UserDefaults& defaults, const char* key) {
    auto data = readData(defaults, key);
    if (!data) return std::nullopt;
    return decodeHotKey(*data);
}

std::optional<HotKey> loadSwitcherHotKey(const UserDefaults& defaults) {
    auto data = readData(defaults, MonitorKeys::switcherHotKey);
    // Here an absent key means the default, while in loadHotKey it means no hot key.
    if (!data) return defaultSwitcherHotKey;
    return decodeHotKey(*data);
}

std::map<std::string, HotKey> loadLaunchHotKeys(const UserDefaults& defaults) {
    auto data = readData(defaults, MonitorKeys::launchHotKeys);
    if (!data) return {};
    auto parsed = json::parse(*data, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    std::map<std::string, HotKey> hotKeys;
    for (const auto& [key, value] : parsed.items()) {
        // One bad entry discards the whole map, including entries already converted, so the caller
        // never gets part of it.
        if (!value.is_object()) return {};
        try {
            hotKeys.emplace(key, value.get<HotKey>());
        } catch (const std::exception&) {
            return {};
        }
    }
    return hotKeys;
}

void storeHotKey(UserDefaults& defaults, const char* key, const std::optional<HotKey>& hotKey) {
    if (!hotKey) {
        defaults.remove(key);
        return;
    }
    // Stored as JSON text and not as a nested object, because readData accepts strings.
    defaults.set(key, json(*hotKey).dump());
}

void storeSwitcherHotKey(UserDefaults& defaults, const std::optional<HotKey>& hotKey) {
    // Empty data is present but is not JSON, so decodeHotKey turns it into no hot key.
    defaults.set(MonitorKeys::switcherHotKey, hotKey ? json(*hotKey).dump() : std::string());
}

void storeLaunchHotKeys(UserDefaults& defaults, const std::map<std::string, HotKey>& hotKeys) {
    json object = json::object();
    for (const auto& [key, hotKey] : hotKeys) object[key] = hotKey;
    defaults.set(MonitorKeys::launchHotKeys, object.dump());
}

}  // namespace veviva::monitorsettings
