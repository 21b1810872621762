/*
 * Works out the installation's folders from the text of the executable's path, and reads dpkg's
 * file list to tell whether a package put the executable there.
 */
#include "Platform/Files/InstalledLayout.h"

#include <fstream>
#include <string>

namespace veviva {

std::filesystem::path installedlayout::resources(const std::filesystem::path& executable) {
    // Purely textual, no link is resolved: /opt/x/bin/zadadizu gives /opt/x/share/zadadizu.
    return (executable.parent_path() / ".." / "share" / "zadadizu").lexically_normal();
}

std::filesystem::path installedlayout::icons(const std::filesystem::path& executable) {
    return (executable.parent_path() / ".." / "share" / "icons" / "hicolor").lexically_normal();
}

bool installedlayout::installedByPackage(const std::filesystem::path& executable, const std::filesystem::path& dpkgInfo) {
    std::ifstream list(dpkgInfo / (std::string(desktopIdentifier) + ".list"));
    for (std::string line; std::getline(list, line);)
        if (line == executable.string()) return true;
    return false;
}

bool installedlayout::fromDebianPackage(const std::filesystem::path& executable) {
    const std::filesystem::path bin = executable.parent_path();
    const std::filesystem::path usr = bin.parent_path();
    if (bin.filename() != "bin" || usr.filename() != "usr") return false;
    const std::filesystem::path root = usr.parent_path();
    // For /mnt/usr/bin/zadadizu the root is /mnt, so /usr/bin/zadadizu is looked up in
    // /mnt/var/lib/dpkg/info.
    return installedByPackage(std::filesystem::path("/usr/bin") / executable.filename(),
                              root / "var" / "lib" / "dpkg" / "info");
    return false;
}

}  // namespace veviva
