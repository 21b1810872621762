/*
 * Resolves one root folder at construction and derives every file path from it. Typed saves turn
 * their value into JSON and end in writeJSON, while typed loads start in readJSON and then decode,
 * so file modes and the checks on raw bytes are set in one place. The object holds no cached
 * contents, so each load reads the disk again.
 */
#include "VevivaCore/Config/ConfigStore.h"

#include "Platform/Files/FileIO.h"
#include "Platform/JsonText.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Uuid.h"

#include <cstdlib>

namespace veviva {

namespace fs = std::filesystem;

ConfigStore::ConfigStore(std::optional<fs::path> rootURL)
    : root_(resolveRoot(rootURL, std::getenv("VEVIVA_HOME"), std::getenv("XDG_CONFIG_HOME"), paths::userHome())) {}

fs::path ConfigStore::resolveRoot(const std::optional<fs::path>& rootURL, const char* vevivaHome, const char* xdgConfigHome,
                                  const fs::path& home) {
    if (rootURL) return *rootURL;
    // An unset, empty or relative value falls through to the next choice: with VEVIVA_HOME "conf"
    // and XDG_CONFIG_HOME "/x" the root is /x/Veviva. This folder is taken as it stands, with no
    // "Veviva" added.
    if (vevivaHome && vevivaHome[0] == '/') return fs::path(vevivaHome);
    if (xdgConfigHome && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "Veviva";
    return home / ".config" / "Veviva";
}

// The id becomes a file name, and a canonical UUID holds no path separator, so the result stays
// directly inside its folder.
static void checkRequestID(const std::string& id) {
    if (!uuid::isCanonical(id)) throw LauncherError::operation("无效的启动请求 ID。");
}

fs::path ConfigStore::requestURL(const std::string& id) const {
    checkRequestID(id);
    return requestsURL() / (id + ".json");
}

fs::path ConfigStore::receiptURL(const std::string& id) const {
    checkRequestID(id);
    return receiptsURL() / (id + ".json");
}

void ConfigStore::writeJSON(const Json& value, const fs::path& url) const {
    // The parent must exist before the write; this also makes the requests and receipts folders on
    // first use.
    fileio::createFolders(url.parent_path(), 0700);
    fileio::writeAtomically(url, json::pretty(value), 0600);
}

Json ConfigStore::readJSON(const fs::path& url) const {
    std::string bytes = fileio::readFile(url);
    // Checked before parsing: a NUL would end the text early, deep nesting overflows the stack.
    if (bytes.find('\0') != std::string::npos) throw JsonDecodingError("a NUL byte in " + url.string());
    if (jsontext::nestsDeeperThan(bytes)) throw JsonDecodingError("nested too deep: " + url.string());
    return Json::parse(bytes);
}

VEVIVA_JSON_CODING(CLILaunchRequest, id, createdAt, configuration, profile, launchPath)

static bool fileExists(const fs::path& file) {
    // A link whose target is gone fails exists() but still counts here, so load() goes on to the
    // read instead of quietly returning the defaults.
    std::error_code error;
    return fs::exists(file, error) || fs::is_symlink(file, error);
}

LauncherConfiguration ConfigStore::load(const Workspace& workspace) const {
    if (!fileExists(configURL())) return LauncherConfiguration::defaults(workspace);
    auto configuration = read<LauncherConfiguration>(configURL());
    configuration.validate();
    return configuration;
}

LauncherConfiguration ConfigStore::load() const { return load(*Workspace::system()); }

void ConfigStore::save(const LauncherConfiguration& configuration) const {
    // Runs before the write, so a configuration that throws here leaves the stored file as it was.
    configuration.validate();
    write(configuration, configURL());
}

std::optional<LauncherStatus> ConfigStore::loadStatus() const {
    if (!fileExists(statusURL())) return std::nullopt;
    Json value = readJSON(statusURL());
    if (value.is_null()) return std::nullopt;
    return coding::decode<LauncherStatus>(value);
}

void ConfigStore::saveStatus(const LauncherStatus& status) const { write(status, statusURL()); }

void ConfigStore::saveRequest(const CLILaunchRequest& request) const { write(request, requestURL(request.id)); }

CLILaunchRequest ConfigStore::loadRequest(const std::string& id) const { return read<CLILaunchRequest>(requestURL(id)); }

// The record is filed under the request's id, so a second receipt for the same request replaces
// the first.
void ConfigStore::saveReceipt(const LaunchRecord& record, const std::string& requestID) const {
    write(record, receiptURL(requestID));
}

std::vector<LaunchRecord> ConfigStore::loadReceipts() const {
    std::vector<LaunchRecord> records;
    std::error_code error;
    // Without this check a folder not yet made would throw from the iterator instead of giving an
    // empty list.
    if (!fs::exists(receiptsURL(), error)) return records;
    fs::directory_iterator it(receiptsURL());  // a failure to list is thrown
    for (const auto& entry : it) {
        if (entry.path().extension() != ".json") continue;
        // The try sits inside the loop, so one bad receipt costs only itself.
        try {
            records.push_back(read<LaunchRecord>(entry.path()));
        } catch (...) {
            // A receipt that cannot be read is skipped.
        }
    }
    return records;
}

}  // namespace veviva
