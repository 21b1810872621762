#pragma once
// The trust Codex holds for this program's own hooks in its hooks.json, read and written
// through a short-lived Codex app-server child ("hooks/list", "config/batchWrite").
//
// Only marked hooks whose command is byte-equal to the command this program installs now
// are ours to count and to trust. A marked hook whose command was changed by hand is
// counted on its own (`changedByHand`) and never trusted without the user.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Support/Json.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace veviva {

struct CodexHookRuntimeStatus {
    long total = 0;      // distinct keys of our hooks
    long trusted = 0;    // every reported entry enabled and "trusted" or "managed"
    long modified = 0;   // an entry "modified", none disabled
    long untrusted = 0;  // not reported, or in no state above
    long disabled = 0;   // an entry with `enabled` false
    // Marked hooks in hooks.json whose command is not ours (edited by hand): outside the
    // counts above, shown so the user can look at them.
    long changedByHand = 0;
    bool operator==(const CodexHookRuntimeStatus&) const = default;
};

class CodexHookRuntimeStatusReaderError : public std::runtime_error {
public:
    enum class Kind { invalidCodexHome, invalidHooksConfiguration, invalidResponse, timeout };
    explicit CodexHookRuntimeStatusReaderError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const CodexHookRuntimeStatusReaderError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

class CodexHookTrustWriterError : public std::runtime_error {
public:
    enum class Kind { writeRejected, stillUntrusted, invalidCodexHome, invalidResponse };
    static CodexHookTrustWriterError writeRejected(std::string message);
    static CodexHookTrustWriterError stillUntrusted(long count);
    static CodexHookTrustWriterError invalidCodexHome();
    // Also an invalid Codex home, but one whose folder is there: its hooks.json is missing,
    // cannot be read or is no JSON object, which `why` says.
    static CodexHookTrustWriterError unusableHooksFile(std::string why);
    static CodexHookTrustWriterError invalidResponse();
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    long count() const { return count_; }
    bool operator==(const CodexHookTrustWriterError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && count_ == other.count_;
    }

private:
    CodexHookTrustWriterError(Kind kind, std::string message, long count);
    Kind kind_;
    std::string message_;
    long count_;
};

// What both sides share: the hooks file of a Codex home and our keys in it.
struct CodexHookKeys {
    std::filesystem::path home;  // links resolved
    std::string hooksPath;       // home + "/hooks.json"
    std::set<std::string> keys;  // hooksPath + ":" + trust key, our exact command only
    long changedByHand = 0;      // marked keys whose command is not ours

    // Our keys in a parsed hooks.json (`settings`) of the hooks file at `hooksPath`.
    static CodexHookKeys of(const Json& settings, const std::string& hooksPath, std::string_view installedCommand);
};

using CodexProcessEnvironment = std::function<std::map<std::string, std::string>()>;

class CodexHookRuntimeStatusReader {
public:
    // `installedCommand`: the hook command this program installs now.
    CodexHookRuntimeStatusReader(std::optional<std::filesystem::path> executableURL, double timeoutSeconds,
                                 std::string installedCommand);

    // The program's environment the child inherits (CODEX_HOME is set on top); the
    // process's own when empty.
    CodexProcessEnvironment processEnvironment;

    // The budget of the whole exchange: 0.1 ... 60 s, 10 s when not finite.
    static double budget(double seconds);

    // Blocking; throws CodexHookRuntimeStatusReaderError, or what the file system, the
    // executable lookup and the connection throw. Never on the main thread.
    CodexHookRuntimeStatus readNow(const std::filesystem::path& codexHome) const;
    // The same on `executor` (the application's pool when empty); the status, or the
    // error's text, arrives on `mainQueue`.
    using Completion = std::function<void(std::variant<CodexHookRuntimeStatus, std::string>)>;
    void read(std::filesystem::path codexHome, std::shared_ptr<MainQueue> mainQueue,
              std::shared_ptr<BackgroundExecutor> executor, Completion completion) const;

    // The count of a whole "hooks/list" response over the key set. Throws invalidResponse.
    static CodexHookRuntimeStatus status(std::string_view response, const std::set<std::string>& keys,
                                         const std::string& sourcePath);

private:
    std::optional<std::filesystem::path> executableURL_;
    double timeoutSeconds_;
    std::string installedCommand_;
};

class CodexHookTrustWriter {
public:
    CodexHookTrustWriter(std::optional<std::filesystem::path> executableURL, double timeoutSeconds,
                         std::string installedCommand);

    CodexProcessEnvironment processEnvironment;

    // The time-out of each request: 1 ... 60 s, 1 s for NaN.
    static double requestTimeout(double seconds);

    // Blocking; the number of hooks whose trust was written. Throws CodexHookTrustWriterError,
    // CodexHookRuntimeStatusReaderError (a confirming reply of the wrong shape), or what the
    // executable lookup and the connection throw. Never on the main thread.
    long trustNow(const std::filesystem::path& codexHome) const;
    using Completion = std::function<void(std::variant<long, std::string>)>;
    void trust(std::filesystem::path codexHome, std::shared_ptr<MainQueue> mainQueue,
               std::shared_ptr<BackgroundExecutor> executor, Completion completion) const;

    // Our hooks Codex holds as untrusted or modified, with the hash it reports for each.
    static std::map<std::string, std::string> untrustedHashes(std::string_view response, const std::set<std::string>& keys,
                                                              const std::string& sourcePath);
    static Json batchWriteParams(const std::map<std::string, std::string>& hashes, const std::string& configPath);
    // The failure a "config/batchWrite" response reports; nothing when it reports none.
    static std::optional<std::string> errorMessage(std::string_view response);

private:
    std::optional<std::filesystem::path> executableURL_;
    double timeoutSeconds_;
    std::string installedCommand_;
};

}  // namespace veviva
