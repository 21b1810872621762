#include "tests/Support/ProjectFolder.h"

#include <cstdlib>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

ProjectFolder::ProjectFolder() {
    const fs::path parent = fs::path(ZADADIZU_BIN_DIR).parent_path() / "test-projects";
    std::error_code error;
    fs::create_directories(parent, error);
    std::string pattern = (parent / "project-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;  // mode 0700
}

ProjectFolder::~ProjectFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
}

}  // namespace testsupport
