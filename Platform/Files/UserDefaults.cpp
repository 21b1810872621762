/*
 * Stores settings as JSON values by key, either in memory or in one JSON file. The typed getters
 * go through value and answer nothing when the key is missing or holds another type. The
 * file-backed store loads once, in its constructor; after that a change updates the values and
 * rewrites the whole file under mutex_. The outcome of saving lives in the shared saves_ state
 * with its own lock: save records it while mutex_ is held, and tellSave calls the watchers after
 * mutex_ is released.
 */
#include "Platform/Files/UserDefaults.h"

#include "Platform/Files/FileIO.h"
#include "Platform/JsonText.h"
#include "Platform/Log.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace veviva {

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<long long> UserDefaults::integerValue(const std::string& key) const {
    auto v = value(key);
    // A number written as 3.0 is floating point and gives nothing here, while doubleValue takes 3
    // as well.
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
        // One element of another type voids the whole list; it is not dropped from it.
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
        // A missing file is a normal start: no load error is recorded and writable_ is left alone.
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
        // Unlike the cases above this does not return, so the values are still loaded.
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

void JsonFileUserDefaults::set(const std::string& key, nlohmann::json value) {
    {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
        // Saving under the lock keeps the writes in the order of the changes; otherwise an older
        // state could replace a newer one on disk.
        save();
    }
    // Outside the lock, so a watcher may read or change this store.
    tellSave();
}

void JsonFileUserDefaults::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        // Removing an absent key leaves the file alone.
        if (values_.erase(key) > 0) save();
    }
    tellSave();
}

void JsonFileUserDefaults::save() {
    if (!writable_) {
        // The change stays in memory, and the reason found at loading is reported as the save
        // failure.
        noteSave(loadError_.value_or("unreadable"));
        return;
    }
    try {
        fileio::createFolders(file_.parent_path());
        // The replace handler substitutes invalid UTF-8; the strict default would throw a
        // type_error, which the catch below does not take.
        fileio::writeAtomically(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        noteSave(std::nullopt);
    } catch (const std::system_error& error) {
        // Settings stay in memory; the next change tries again.
        Log::error("defaults", "could not save " + file_.string() + ": " + error.code().message());
        noteSave(error.code().message());
    }
}

void JsonFileUserDefaults::noteSave(std::optional<std::string> failure) {
    std::lock_guard lock(saves_->lock);
    // A switch between working and failing is news; a second failure with another text updates
    // failure but does not set untold.
    if (saves_->failure.has_value() != failure.has_value()) saves_->untold = true;
    saves_->failure = std::move(failure);
}

void JsonFileUserDefaults::tellSave() {
    std::vector<std::function<void()>> watchers;
    {
        std::lock_guard lock(saves_->lock);
        // Takes the news and clears it under the lock, so one of two threads arriving here tells
        // it. The watchers are copied to run unlocked, free to subscribe or unsubscribe.
        if (!std::exchange(saves_->untold, false)) return;
        for (const auto& [id, watcher] : saves_->watchers) watchers.push_back(watcher);
    }
    for (const auto& watcher : watchers) watcher();
}

std::optional<std::string> JsonFileUserDefaults::lastSaveError() const {
    std::lock_guard lock(saves_->lock);
    return saves_->failure;
}

Subscription JsonFileUserDefaults::observeSaves(std::function<void()> changed) const {
    std::lock_guard lock(saves_->lock);
    const std::uint64_t id = ++saves_->nextWatcher;
    saves_->watchers.emplace(id, std::move(changed));
    // The weak pointer lets a subscription outlive the store: ending it then does nothing.
    return Subscription([weak = std::weak_ptr<SaveState>(saves_), id] {
        if (auto saves = weak.lock()) {
            std::lock_guard lock(saves->lock);
            saves->watchers.erase(id);
        }
    });
}

}  // namespace veviva
