/*
 * Picks a parent directory for the test's project, makes a uniquely named folder there and deletes
 * it on destruction. Each refused candidate adds its reason to `failure_`, and the first accepted
 * one ends the search.
 */
#include "tests/Support/ProjectFolder.h"

#include "VevivaCore/Sessions/CodingSessionMonitor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

std::vector<fs::path> ProjectFolder::candidates() {
    std::vector<fs::path> out;
    // A variable that is set but empty counts as unset.
    if (const char* chosen = std::getenv("ZADADIZU_TEST_PROJECTS"); chosen && *chosen) out.emplace_back(chosen);
    out.emplace_back("/var/tmp");
    out.emplace_back("/dev/shm");
    return out;
}

ProjectFolder::ProjectFolder() {
    const fs::path checkout = fs::weakly_canonical(ZADADIZU_SOURCE_DIR);
    for (const auto& candidate : candidates()) {
        std::error_code error;
        // Agents report the folder they work in by its real path.
        const fs::path parent = fs::canonical(candidate, error);
        if (error) {
            failure_ += candidate.string() + ": " + error.message() + "; ";
            continue;
        }
        if (veviva::isScratch(veviva::CodingSession{.cwd = parent.string()})) {
            failure_ += parent.string() + " is a temporary folder; ";
            continue;
        }
        // Compares whole path components. With the checkout at /var/tmp/src, the parent /var/tmp
        // stops at `src` and is accepted, while /var/tmp/src/build uses up the checkout's path and
        // is refused.
        const auto [inside, rest] = std::mismatch(checkout.begin(), checkout.end(), parent.begin(), parent.end());
        if (inside == checkout.end()) {
            failure_ += parent.string() + " lies in the checkout; ";
            continue;
        }
        std::string pattern = (parent / "zadadizu-project-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {  // mode 0700
            failure_ += parent.string() + ": " + std::strerror(errno) + "; ";
            continue;
        }
        path_ = pattern;
        // Drops the reasons of earlier candidates, so `failure()` is empty on success.
        failure_.clear();
        return;
    }
    failure_ = "no folder for a project: " + failure_ + "set ZADADIZU_TEST_PROJECTS to one outside the temporary folder";
}

ProjectFolder::~ProjectFolder() {
    std::error_code error;
    // The `error_code` overload reports a failed removal without throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, error);
}

}  // namespace testsupport
