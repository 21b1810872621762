/*
 * Chooses the configuration folder, names the request and receipt files in it, and reads and
 * writes JSON. The root is resolved once, at construction, so later changes to the environment
 * have no effect on a store.
 */
#include "VevivaCore/ConfigStore.h"

#include "Platform/FileWriting.h"
#include "VevivaCore/LauncherError.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Uuid.h"

#include <cstdlib>

namespace veviva {

namespace fs = std::filesystem;

ConfigStore::ConfigStore(std::optional<fs::path> rootURL)
    : root_(resolveRoot(rootURL, std::getenv("VEVIVA_HOME"), std::getenv("XDG_CONFIG_HOME"), userHome())) {}

fs::path ConfigStore::userHome() { return paths::userHome(); }

fs::path ConfigStore::resolveRoot(const std::optional<fs::path>& rootURL, const char* vevivaHome,
                                  const char* xdgConfigHome, const fs::path& home) {
    if (rootURL) return *rootURL;
    // An empty or relative value is passed over and the next source is tried. VEVIVA_HOME is used
    // as it stands, while the others get a "Veviva" subfolder.
    if (vevivaHome && vevivaHome[0] == '/') return fs::path(vevivaHome);
    if (xdgConfigHome && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "Veviva";
    return home / ".config" / "Veviva";
}

// The ID becomes a file name, so text such as "../x" must be refused before a path is built.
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
    // The folder must exist before the file is written; both modes give access to the owner only.
    fileio::createFolders(url.parent_path(), 0700);
    fileio::writeAtomically(url, json::pretty(value), 0600);
}

Json ConfigStore::readJSON(const fs::path& url) const {
    return Json::parse(fileio::readFile(url));
}

}  // namespace veviva
