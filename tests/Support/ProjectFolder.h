#pragma once
// A private project folder for a real agent whose session the monitor must list. The monitor
// leaves out sessions that work in a temporary folder (/tmp and the like), so this folder lies
// below the build folder instead of the temporary one; it is removed with its contents.
#include <filesystem>

namespace testsupport {

class ProjectFolder {
public:
    ProjectFolder();
    ~ProjectFolder();
    ProjectFolder(const ProjectFolder&) = delete;
    ProjectFolder& operator=(const ProjectFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
