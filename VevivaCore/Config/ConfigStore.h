#pragma once
// The configuration folder: where every file of the program lives, and the one
// JSON writer and reader that all of them follow.
#include "Platform/Desktop/Workspace.h"
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Support/JsonCoding.h"

#include <filesystem>
#include <optional>
#include <string>

namespace veviva {

// One command-line launch, stored by the application for the --run-cli helper.
struct CLILaunchRequest {
    std::string id;
    Date createdAt{};
    LauncherConfiguration configuration;
    AppProfile profile;
    std::optional<std::string> launchPath;  // the application's PATH when the request was made

    bool operator==(const CLILaunchRequest&) const = default;
};

void to_json(Json& j, const CLILaunchRequest& value);
void from_json(const Json& j, CLILaunchRequest& value);

class ConfigStore {
public:
    // No root given: $VEVIVA_HOME when absolute, else $XDG_CONFIG_HOME/Veviva, else ~/.config/Veviva.
    explicit ConfigStore(std::optional<std::filesystem::path> rootURL = std::nullopt);

    // The rule behind the constructor, with its inputs named (null pointers are unset variables).
    static std::filesystem::path resolveRoot(const std::optional<std::filesystem::path>& rootURL, const char* vevivaHome,
                                             const char* xdgConfigHome, const std::filesystem::path& home);

    const std::filesystem::path& rootURL() const { return root_; }
    std::filesystem::path configURL() const { return root_ / "config.json"; }
    std::filesystem::path statusURL() const { return root_ / "status.json"; }
    std::filesystem::path receiptsURL() const { return root_ / "receipts"; }
    std::filesystem::path requestsURL() const { return root_ / "requests"; }
    std::filesystem::path hookSocketURL() const { return root_ / "hooks.sock"; }

    // Throw LauncherError::operation("无效的启动请求 ID。") unless `id` is a canonical UUID.
    std::filesystem::path requestURL(const std::string& id) const;
    std::filesystem::path receiptURL(const std::string& id) const;

    // Folders made 0700, keys sorted, slashes unescaped, whole-second UTC dates,
    // written atomically, file mode 0600. Errors reach the caller as they came.
    template <class T>
    void write(const T& value, const std::filesystem::path& url) const {
        writeJSON(Json(value), url);
    }
    void writeJSON(const Json& value, const std::filesystem::path& url) const;

    // Throws std::system_error for a read error, JsonDecodingError or a JSON
    // parse error for content that does not decode.
    template <class T>
    T read(const std::filesystem::path& url) const {
        return coding::decode<T>(readJSON(url));
    }
    Json readJSON(const std::filesystem::path& url) const;

    // The launcher's files.
    // The stored configuration, checked; the defaults (nothing written) when there is none.
    LauncherConfiguration load(const Workspace& workspace) const;
    LauncherConfiguration load() const;
    // Checks first; a configuration that fails is not written.
    void save(const LauncherConfiguration& configuration) const;
    // Nothing when status.json is missing or holds null.
    std::optional<LauncherStatus> loadStatus() const;
    void saveStatus(const LauncherStatus& status) const;
    void saveRequest(const CLILaunchRequest& request) const;
    CLILaunchRequest loadRequest(const std::string& id) const;
    void saveReceipt(const LaunchRecord& record, const std::string& requestID) const;
    // Every readable receipt, in the order of the folder listing; unreadable ones are skipped.
    std::vector<LaunchRecord> loadReceipts() const;

    bool operator==(const ConfigStore&) const = default;

private:
    std::filesystem::path root_;
};

}  // namespace veviva
