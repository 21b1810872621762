#pragma once
#include "Platform/Published.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// The interface and feature settings, by key. Values are JSON values; the typed
// readers treat a value of the wrong type as absent, as every owner of a key expects.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;

    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<long long> integerValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;  // integers count too
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArrayValue(
        const std::string& key) const;  // any non-string element: absent
    std::optional<nlohmann::json> objectValue(const std::string& key) const;

    // Whether the store holds its latest change. A full disk or a file kept aside because it
    // could not be read leaves changes in memory only: the user is shown that, and nothing that
    // must survive a restart relies on them. A store that keeps nothing on disk never fails.
    // Why the latest change is not kept; nothing once one was.
    virtual std::optional<std::string> lastSaveError() const { return std::nullopt; }
    // `changed` runs after a change whose outcome differs from the one before (failed or kept),
    // on the thread that made it, without any lock of the defaults held.
    [[nodiscard]] virtual Subscription observeSaves(std::function<void()> /*changed*/) const { return {}; }
};

// For tests and for callers that want nothing on disk.
class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
};

// One JSON object in a file of mode 0600, written atomically on every change.
// A file that exists but cannot be read or parsed is kept aside, never overwritten.
class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(std::filesystem::path file);

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }
    // Why the file could not be loaded, when it could not.
    const std::optional<std::string>& loadError() const { return loadError_; }

    std::optional<std::string> lastSaveError() const override;
    Subscription observeSaves(std::function<void()> changed) const override;

private:
    // What failed last, whether that changed since the watchers were told, and the watchers.
    // Shared with the watchers' subscriptions, which may outlive the store.
    struct SaveState {
        std::mutex lock;
        std::optional<std::string> failure;
        bool untold = false;
        std::map<std::uint64_t, std::function<void()>> watchers;
        std::uint64_t nextWatcher = 0;
    };

    void save();  // with mutex_ held
    void noteSave(std::optional<std::string> failure);
    // Outside the defaults' own lock, so a watcher may read them.
    void tellSave();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> loadError_;
    bool writable_ = true;
    std::shared_ptr<SaveState> saves_ = std::make_shared<SaveState>();
};

}  // namespace veviva
