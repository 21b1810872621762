#pragma once
// Running a script in the desktop's scripting language, for terminals that are driven by
// scripts rather than by a command-line tool. Linux has no such language: its backend
// cannot make a script at all. The simulated backend answers what a test tells it to.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct ScriptError {
    std::optional<long long> number;  // the script error number, when the error carried one
    std::string message;
    bool operator==(const ScriptError&) const = default;
};

struct ScriptOutcome {
    std::optional<std::string> text;  // the result as text, when it has one
    std::optional<ScriptError> error;
    bool operator==(const ScriptOutcome&) const = default;
};

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Whether scripts can run here at all.
    virtual bool isAvailable() const = 0;
    // Blocks until the script ended. Nothing when no script could be made from the text.
    virtual std::optional<ScriptOutcome> run(const std::string& source) = 0;
    // Whether scripts may already control the application without asking the user; never asks.
    virtual bool isPermitted(const std::string& bundleIdentifier) const = 0;

    static std::shared_ptr<ScriptRunner> system();
};

class UnavailableScriptRunner final : public ScriptRunner {
public:
    bool isAvailable() const override { return false; }
    std::optional<ScriptOutcome> run(const std::string&) override { return std::nullopt; }
    bool isPermitted(const std::string&) const override { return false; }
};

class SimulatedScriptRunner final : public ScriptRunner {
public:
    using Handler = std::function<std::optional<ScriptOutcome>(const std::string& source)>;

    // Without a handler every script runs without error and gives an empty text.
    void setHandler(Handler handler);
    std::vector<std::string> scripts() const;
    void setPermitted(std::vector<std::string> bundleIdentifiers);

    bool isAvailable() const override { return true; }
    std::optional<ScriptOutcome> run(const std::string& source) override;
    bool isPermitted(const std::string& bundleIdentifier) const override;

private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> permitted_;
    std::vector<std::string> scripts_;
};

}  // namespace veviva
