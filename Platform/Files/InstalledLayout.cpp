#include "Platform/Files/InstalledLayout.h"

namespace veviva {

std::filesystem::path installedlayout::resources(const std::filesystem::path& executable) {
    return (executable.parent_path() / ".." / "share" / "zadadizu").lexically_normal();
}

}  // namespace veviva
