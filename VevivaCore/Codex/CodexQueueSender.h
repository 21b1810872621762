#pragma once
// Queues a message for a Codex thread's next turn through the Codex command-line tool
// ("codex queue"), and finds that tool for every Codex client of the program.
#include "VevivaCore/Config/LauncherModels.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veviva {

struct CodexQueueCommandResult {
    int exitCode = 0;
    std::string output;  // standard output and standard error, in the order written
    bool timedOut = false;
    bool operator==(const CodexQueueCommandResult&) const = default;
};

struct CodexQueueReceipt {
    std::string threadID;
    std::string queuedMessageID;
    bool operator==(const CodexQueueReceipt&) const = default;
};

class CodexQueueSenderError : public std::runtime_error {
public:
    enum class Kind {
        launchFailed,
        commandFailed,
        invalidThreadID,
        emptyMessage,
        invalidCodexHome,
        executableNotFound,
        executableNotRunnable,
        timedOut,
        invalidReceipt,
    };

    static CodexQueueSenderError launchFailed(std::string reason) { return {Kind::launchFailed, 0, std::move(reason)}; }
    static CodexQueueSenderError commandFailed(int exitCode, std::string output) {
        return {Kind::commandFailed, exitCode, std::move(output)};
    }
    static CodexQueueSenderError invalidThreadID() { return {Kind::invalidThreadID, 0, {}}; }
    static CodexQueueSenderError emptyMessage() { return {Kind::emptyMessage, 0, {}}; }
    static CodexQueueSenderError invalidCodexHome() { return {Kind::invalidCodexHome, 0, {}}; }
    static CodexQueueSenderError executableNotFound() { return {Kind::executableNotFound, 0, {}}; }
    static CodexQueueSenderError executableNotRunnable() { return {Kind::executableNotRunnable, 0, {}}; }
    static CodexQueueSenderError timedOut() { return {Kind::timedOut, 0, {}}; }
    static CodexQueueSenderError invalidReceipt() { return {Kind::invalidReceipt, 0, {}}; }

    Kind kind() const { return kind_; }
    int exitCode() const { return exitCode_; }
    const std::string& detail() const { return detail_; }  // the carried text of launchFailed / commandFailed
    std::string errorDescription() const { return what(); }

    bool operator==(const CodexQueueSenderError& other) const {
        return kind_ == other.kind_ && exitCode_ == other.exitCode_ && detail_ == other.detail_;
    }

private:
    CodexQueueSenderError(Kind kind, int exitCode, std::string detail);
    static std::string describe(Kind kind, const std::string& detail);

    Kind kind_;
    int exitCode_;
    std::string detail_;
};

struct CodexQueueSender {
    // Runs the tool: executable, arguments, environment, time limit in seconds. May throw
    // std::exception (its what() becomes the launch failure's text).
    using Runner = std::function<CodexQueueCommandResult(const std::filesystem::path&, const std::vector<std::string>&,
                                                         const std::map<std::string, std::string>&, double)>;

    // The launch profiles to search (of each only its path and bundle identifier count);
    // throws when the launcher configuration cannot be read.
    using LaunchProfiles = std::function<std::vector<AppProfile>()>;

    std::filesystem::path codexHomeURL;
    std::optional<std::filesystem::path> executableURL;
    double timeoutSeconds = 0;
    Runner runner;

    CodexQueueSender(std::filesystem::path codexHome, std::optional<std::filesystem::path> executable, double timeout);

    // Blocks until the tool has answered or the time limit ran out; call it off the main thread.
    CodexQueueReceipt enqueue(const std::string& threadID, const std::string& message) const;

    // The Codex executable: the explicit one, else "codex" in PATH and the known folders,
    // else inside the Codex app of a launch profile. Throws CodexQueueSenderError.
    static std::filesystem::path resolveExecutable(const std::optional<std::filesystem::path>& explicitURL,
                                                   const std::map<std::string, std::string>& environment,
                                                   const LaunchProfiles& profiles = configuredLaunchProfiles);
    // The same with the folders searched after PATH named (for tests).
    static std::filesystem::path resolveExecutable(const std::optional<std::filesystem::path>& explicitURL,
                                                   const std::map<std::string, std::string>& environment,
                                                   const LaunchProfiles& profiles,
                                                   const std::vector<std::string>& fixedFolders);
    // Those folders: ~/.local/bin of `home`, the usual install folders, and the tool inside
    // the ChatGPT app in both application folders.
    static std::vector<std::string> knownFolders(const std::string& home);
    // The profiles of the launcher configuration in the default configuration folder, read as
    // ConfigStore::load reads it (the built-in ones when there is no configuration file).
    static std::vector<AppProfile> configuredLaunchProfiles();

    // The default runner: argument list (no shell), output into a private temporary file,
    // own process group, terminated at the time limit and killed 1 s later, always reaped.
    static CodexQueueCommandResult runCommandBlocking(const std::filesystem::path& executable,
                                                      const std::vector<std::string>& arguments,
                                                      const std::map<std::string, std::string>& environment, double timeout);
    static std::optional<CodexQueueReceipt> parseReceipt(const std::string& output);
    static bool isCanonicalUUID(const std::string& text);
    // This process's environment.
    static std::map<std::string, std::string> currentEnvironment();
};

}  // namespace veviva
