#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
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
    std::optional<std::vector<std::string>> stringArrayValue(const std::string& key) const;  // any non-string element: absent
    std::optional<nlohmann::json> objectValue(const std::string& key) const;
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

private:
    void save();  // with mutex_ held

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> loadError_;
    bool writable_ = true;
};

}  // namespace veviva
