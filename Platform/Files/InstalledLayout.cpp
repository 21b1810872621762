#include "Platform/Files/InstalledLayout.h"

#include <fstream>
#include <string>

namespace veviva {

std::filesystem::path installedlayout::resources(const std::filesystem::path& executable) {
    return (executable.parent_path() / ".." / "share" / "zadadizu").lexically_normal();
}

bool installedlayout::fromDebianPackage(const std::filesystem::path& executable) {
    const std::filesystem::path bin = executable.parent_path();
    const std::filesystem::path usr = bin.parent_path();
    if (bin.filename() != "bin" || usr.filename() != "usr") return false;
    const std::filesystem::path root = usr.parent_path();
    std::ifstream list(root / "var" / "lib" / "dpkg" / "info" / (std::string(desktopIdentifier) + ".list"));
    const std::string wanted = "/usr/bin/" + executable.filename().string();
    for (std::string line; std::getline(list, line);)
        if (line == wanted) return true;
    return false;
}

}  // namespace veviva
