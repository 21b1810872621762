#pragma once
// Today's sessions of the work map, grouped by the repository that holds their working
// folder. A group is known by the repository root's path and named by its last component,
// with as many parent folders as it takes to tell two roots of the same name apart. The
// ".git" walk runs off the main thread; until it answers, a session groups under its folder.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/LocalCalendar.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

// The repository root of each working folder the map shows, asked of the file system once
// per folder and forgotten when no session works there any more. Main thread only.
class RepositoryRoots {
public:
    RepositoryRoots(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue);
    RepositoryRoots(const RepositoryRoots&) = delete;
    RepositoryRoots& operator=(const RepositoryRoots&) = delete;

    struct Lookup {
        bool answered = false;
        std::optional<std::string> root;  // none: no ".git" above the folder
    };
    Lookup lookup(const std::string& folder) const;
    // The answers so far by folder, to group with away from the main thread.
    using Answers = std::map<std::string, std::optional<std::string>>;
    const Answers& answers() const { return answers_; }

    // Keeps the answers for these folders only and walks the ones not yet asked, all in
    // one piece of background work.
    void track(const std::set<std::string>& folders);
    // Grows whenever answers arrive, so the map groups again.
    Published<std::uint64_t> revision{0};

    std::size_t count() const { return answers_.size(); }

    // The nearest folder, from `folder` upwards and short of "/", that holds an item named
    // ".git" (a folder, a file or a link, never followed). Blocking.
    static std::optional<std::string> walk(std::string_view folder);

private:
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<MainQueue> mainQueue_;
    Answers answers_;
    std::set<std::string> asked_;  // walks under way
    std::set<std::string> tracked_;
    Lifetime alive_;
};

struct ProjectGroup {
    std::string key;                      // the repository root's path; see ProjectGroups for the other keys
    std::string project;                  // the name shown, unique among the groups
    std::vector<CodingSession> sessions;  // latest update first
    bool operator==(const ProjectGroup&) const = default;
};

namespace ProjectGroups {

inline constexpr const char* projectlessName = "临时会话";
inline constexpr const char* projectlessKey = "projectless";
inline constexpr const char* unplacedKey = "unplaced";  // sessions without a project folder

// The history's sessions, then the live ones (a live record replaces the history's of the
// same id), those updated today, grouped and ordered latest first.
std::vector<ProjectGroup> today(const std::vector<CodingSession>& history, const std::vector<CodingSession>& live, Date now,
                                const LocalCalendar& calendar, const RepositoryRoots& roots);
// The same with the roots' answers as they stood when asked.
std::vector<ProjectGroup> today(const std::vector<CodingSession>& history, const std::vector<CodingSession>& live, Date now,
                                const LocalCalendar& calendar, const RepositoryRoots::Answers& roots);

// The working folders whose repository the map needs to know (trailing "/" dropped).
std::set<std::string> folders(const std::vector<CodingSession>& history, const std::vector<CodingSession>& live);

}  // namespace ProjectGroups
}  // namespace veviva
