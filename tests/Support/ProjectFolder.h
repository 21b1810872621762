#pragma once
// A private project folder for a real agent whose session the monitor must list. The monitor
// leaves out sessions that work in a temporary folder (/tmp and the like), and a checkout may
// itself lie in one, so the folder is made in the first of $ZADADIZU_TEST_PROJECTS, /var/tmp
// and /dev/shm that is not such a folder; it is removed with its contents.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class ProjectFolder {
public:
    ProjectFolder();
    ~ProjectFolder();
    ProjectFolder(const ProjectFolder&) = delete;
    ProjectFolder& operator=(const ProjectFolder&) = delete;

    // Empty when no candidate could take it; `failure()` then says why.
    const std::filesystem::path& path() const { return path_; }
    const std::string& failure() const { return failure_; }
    std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

    // Where the folders go, in order of preference.
    static std::vector<std::filesystem::path> candidates();

private:
    std::filesystem::path path_;
    std::string failure_;
};

}  // namespace testsupport
