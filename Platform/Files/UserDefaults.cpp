#include "Platform/Files/UserDefaults.h"

#include "Platform/Files/DefaultsSaves.h"

#include "Platform/Files/FileIO.h"
#include "Platform/JsonText.h"
#include "Platform/Log.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>
#include <system_error>

namespace veviva {

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<long long> UserDefaults::integerValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<long long>();
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *v) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<nlohmann::json> UserDefaults::objectValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

std::optional<nlohmann::json> MemoryUserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryUserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void MemoryUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::string bytes;
    try {
        bytes = fileio::readFile(file_);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return;
        loadError_ = error.what();
        writable_ = false;
        return;
    }
    auto parsed = jsontext::parse(bytes);
    if (!parsed || !parsed->is_object()) {
        loadError_ = "not a JSON object: " + file_.string();
        writable_ = false;  // keep the user's file for inspection
        return;
    }
    // Every change rewrites the whole file: one holding a number that would come back changed
    // is read but never written.
    if (!jsontext::numbersSurviveRewriting(bytes)) {
        loadError_ = "numbers that cannot be written back unchanged: " + file_.string();
        writable_ = false;
    }
    values_ = std::move(*parsed);
}

std::optional<nlohmann::json> JsonFileUserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

namespace {

// Each settings file's save state, by file: what failed last, whether that changed since the
// watchers were told, and the watchers.
struct SaveState {
    std::optional<std::string> failure;
    bool untold = false;
    std::map<std::uint64_t, std::function<void()>> watchers;
};
std::mutex saveStatesLock;
std::map<std::filesystem::path, SaveState>& saveStates() {
    static std::map<std::filesystem::path, SaveState> states;
    return states;
}
std::uint64_t nextWatcher = 0;

void noteSave(const std::filesystem::path& file, std::optional<std::string> failure) {
    std::lock_guard lock(saveStatesLock);
    SaveState& state = saveStates()[file];
    if (state.failure.has_value() != failure.has_value()) state.untold = true;
    state.failure = std::move(failure);
}

// Outside the defaults' own lock, so a watcher may read them.
void tellSave(const std::filesystem::path& file) {
    std::vector<std::function<void()>> watchers;
    {
        std::lock_guard lock(saveStatesLock);
        SaveState& state = saveStates()[file];
        if (!std::exchange(state.untold, false)) return;
        for (const auto& [id, watcher] : state.watchers) watchers.push_back(watcher);
    }
    for (const auto& watcher : watchers) watcher();
}

}  // namespace

void JsonFileUserDefaults::set(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
        save();
    }
    tellSave(file_);
}

void JsonFileUserDefaults::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (values_.erase(key) > 0) save();
    }
    tellSave(file_);
}

void JsonFileUserDefaults::save() {
    if (!writable_) {
        noteSave(file_, loadError_.value_or("unreadable"));
        return;
    }
    try {
        fileio::createFolders(file_.parent_path());
        fileio::writeAtomically(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        noteSave(file_, std::nullopt);
    } catch (const std::system_error& error) {
        // Settings stay in memory; the next change tries again.
        Log::error("defaults", "could not save " + file_.string() + ": " + error.code().message());
        noteSave(file_, error.code().message());
    }
}

namespace defaultssaves {

std::optional<std::string> failure(const UserDefaults& defaults) {
    const auto* file = dynamic_cast<const JsonFileUserDefaults*>(&defaults);
    if (!file) return std::nullopt;
    std::lock_guard lock(saveStatesLock);
    auto found = saveStates().find(file->file());
    return found == saveStates().end() ? std::nullopt : found->second.failure;
}

Subscription watch(const UserDefaults& defaults, std::function<void()> changed) {
    const auto* file = dynamic_cast<const JsonFileUserDefaults*>(&defaults);
    if (!file) return {};
    std::lock_guard lock(saveStatesLock);
    const std::uint64_t id = ++nextWatcher;
    saveStates()[file->file()].watchers.emplace(id, std::move(changed));
    return Subscription([path = file->file(), id] {
        std::lock_guard lock(saveStatesLock);
        if (auto found = saveStates().find(path); found != saveStates().end()) found->second.watchers.erase(id);
    });
}

}  // namespace defaultssaves

}  // namespace veviva
