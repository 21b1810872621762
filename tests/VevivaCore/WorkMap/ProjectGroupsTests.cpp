// Today's sessions grouped by repository: the ".git" walk off the main thread, its cache
// kept to the folders still shown, and names that stay unique.
#include "VevivaCore/WorkMap/ProjectGroups.h"

#include "VevivaCore/Support/Iso8601.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace veviva;
using namespace std::chrono_literals;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid timestamp. The literals
// here carry their own offset, which keeps them independent of the machine's time zone.
Date at(const char* text) { return *iso8601::parse(text); }

// 15:00 at +02:00 is summer time in Berlin, the calendar zone of the fixture, so today runs from
// 00:00 to 24:00 at that same offset, and ages of up to four hours stay well inside it.
const Date now = at("2026-06-10T15:00:00+02:00");

// One time fills both updatedAt and lastActivityAt, so these tests do not tell which of the two
// the grouping reads. The folder is stored as its plain string, so a trailing "/" survives.
CodingSession session(std::string id, const fs::path& cwd, Date updatedAt, std::string title = "") {
    return CodingSession{.sessionID = std::move(id),
                         .title = std::move(title),
                         .cwd = cwd.string(),
                         .updatedAt = updatedAt,
                         .lastActivityAt = updatedAt};
}

struct Fixture {
    TempDir root;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    // Built from the two members above, which must therefore stay declared before it.
    RepositoryRoots roots{executor, queue};
    LocalCalendar calendar = *LocalCalendar::inZone("Europe/Berlin");

    // Parents are created as needed and existing folders are accepted, so nested folders can be
    // asked for in any order. An empty ".git" directory is enough to make a repository.
    fs::path folder(const std::string& relative, bool repository = false) {
        fs::create_directories(root / relative);
        if (repository) fs::create_directories(root / relative / ".git");
        return root / relative;
    }

    std::vector<ProjectGroup> groups(const std::vector<CodingSession>& history,
                                     const std::vector<CodingSession>& live = {}) {
        // Tracking comes first because it queues the walks that the grouping depends on. The first
        // call groups by whatever is known so far, and a call after answer() uses the roots found.
        roots.track(ProjectGroups::folders(history, live));
        return ProjectGroups::today(history, live, now, calendar, roots);
    }
    // The walk runs on the executor, its answer on the main queue.
    void answer() {
        // The order matters: the queue holds no answer until the executor has run the walk that
        // posts it.
        executor->runAll();
        queue->drain();
    }
};

// Keeps names and ids in the order given, so comparing two shapes also checks how groups and their
// sessions are sorted.
std::vector<std::pair<std::string, std::vector<std::string>>> shape(const std::vector<ProjectGroup>& groups) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& group : groups) {
        std::vector<std::string> ids;
        for (const auto& s : group.sessions) ids.push_back(s.sessionID);
        out.emplace_back(group.project, ids);
    }
    return out;
}

using Shape = std::vector<std::pair<std::string, std::vector<std::string>>>;

}  // namespace

TEST(ProjectGroups, SubfoldersOfARepositoryShareOneGroupOnceTheWalkAnswers) {
    Fixture f;
    const auto app = f.folder("work/app", true);
    const auto src = f.folder("work/app/src"), docs = f.folder("work/app/docs/guide");
    const auto plain = f.folder("scratchpad/tool");
    // The ages are listed out of order. By newest activity they run b (14:00), c (13:00), a
    // (12:00), d (11:00), which is the order expected of the four separate groups below.
    const std::vector<CodingSession> history = {session("a", src, now - 3h), session("b", docs, now - 1h),
                                                session("c", plain, now - 2h), session("d", app, now - 4h)};

    // Until the walk answers (it runs on the executor, never here), each folder is its own group.
    EXPECT_EQ(shape(f.groups(history)), (Shape{{"guide", {"b"}}, {"tool", {"c"}}, {"src", {"a"}}, {"app", {"d"}}}));
    // A folder whose walk is still pending is not counted.
    EXPECT_EQ(f.roots.count(), 0u);
    EXPECT_EQ(f.executor->pendingCount(), 1u);  // one piece of work for all four folders
    EXPECT_EQ(f.groups(history).size(), 4u);    // asking again starts nothing new
    EXPECT_EQ(f.executor->pendingCount(), 1u);

    const auto revision = f.roots.revision();
    f.answer();
    EXPECT_GT(f.roots.revision(), revision);
    auto groups = f.groups(history);
    // The three app folders merge. The group ranks by its newest session, b at 14:00, and so stays
    // ahead of tool at 13:00; inside it the sessions run newest first.
    EXPECT_EQ(shape(groups), (Shape{{"app", {"b", "a", "d"}}, {"tool", {"c"}}}));
    EXPECT_EQ(groups[0].key, app.string());
    EXPECT_EQ(groups[1].key, plain.string());   // no ".git" above: the folder stands for itself
    EXPECT_EQ(f.executor->pendingCount(), 0u);  // answers are kept
}

TEST(ProjectGroups, RepositoriesNamedAlikeAreToldApartByTheirParents) {
    Fixture f;
    const auto work = f.folder("work/app", true), play = f.folder("play/app", true);
    // These two share even "x/app", so one parent is not enough and the names grow to "a/x/app"
    // and "b/x/app". One parent does separate work from play, and the lone tool keeps its bare
    // name.
    const auto deep1 = f.folder("a/x/app", true), deep2 = f.folder("b/x/app", true);
    const auto lone = f.folder("solo/tool", true);
    // Appending an empty path element gives the first folder a trailing separator.
    const std::vector<CodingSession> history = {session("w", work / "", now - 1min), session("p", play, now - 2min),
                                                session("d1", deep1, now - 3min), session("d2", deep2, now - 4min),
                                                session("t", lone, now - 5min)};
    f.groups(history);
    f.answer();
    auto groups = f.groups(history);
    EXPECT_EQ(shape(groups),
              (Shape{{"work/app", {"w"}}, {"play/app", {"p"}}, {"a/x/app", {"d1"}}, {"b/x/app", {"d2"}}, {"tool", {"t"}}}));
    EXPECT_EQ(groups[0].key, work.string());  // the trailing "/" of the working folder is no other key
}

TEST(ProjectGroups, TodayOnlyOnePerIDLiveWinsAndFixedGroups) {
    Fixture f;
    const auto app = f.folder("app", true);
    // The day starts at local midnight: 23:59:59 the evening before falls out, 00:01 counts.
    std::vector<CodingSession> history = {
        session("same", app, now - 2h, "from history"), session("yesterday", app, at("2026-06-09T23:59:59+02:00")),
        session("midnight", app, at("2026-06-10T00:01:00+02:00")),
        session("tmp", "/tmp/job", now - 30min),  // scratch sessions count here
    };
    // The flag outweighs the folder: this path is absolute, yet the session goes to the
    // projectless group.
    auto projectless = session("loose", "/home/dev/anything", now - 10min);
    projectless.isProjectless = true;
    history.push_back(projectless);
    // A relative path cannot be placed on disk, so the session lands in the unplaced group instead
    // of being dropped.
    auto relative = session("nowhere", "relative/path", now - 20min);
    history.push_back(relative);
    // "same" is in both lists, and the live copy replaces the older one. That moves the app group
    // to 14:55, ahead of the groups at 14:50, 14:40 and 14:30. "tomorrow" sits exactly on the next
    // midnight, which is already outside today.
    std::vector<CodingSession> live = {session("same", app, now - 5min, "live"),
                                       session("tomorrow", app, at("2026-06-11T00:00:00+02:00"))};
    f.groups(history, live);
    f.answer();
    auto groups = f.groups(history, live);
    EXPECT_EQ(
        shape(groups),
        (Shape{{"app", {"same", "midnight"}}, {"临时会话", {"loose"}}, {"未指定项目", {"nowhere"}}, {"job", {"tmp"}}}));
    EXPECT_EQ(groups[0].sessions[0].title, "live");
    EXPECT_EQ(groups[1].key, ProjectGroups::projectlessKey);
    EXPECT_EQ(groups[2].key, ProjectGroups::unplacedKey);
}

TEST(ProjectGroups, TheWalkIsCachedPrunedAndSeesAnyKindOfGitEntry) {
    Fixture f;
    const auto worktree = f.folder("tree");
    testsupport::writeText(worktree / ".git", "gitdir: /elsewhere\n");  // a linked worktree's file
    const auto linked = f.folder("linked");
    fs::create_symlink("/nonexistent", linked / ".git");  // never followed
    const auto none = f.folder("none/deeper");
    // "sub" was never created: the walk climbs from the path it is given and does not need the
    // folder itself to exist.
    EXPECT_EQ(RepositoryRoots::walk((worktree / "sub").string()), worktree.string());
    EXPECT_EQ(RepositoryRoots::walk(linked.string() + "//"), linked.string());
    // Holds only while no folder above the temporary directory has a ".git" entry of its own.
    EXPECT_EQ(RepositoryRoots::walk(none.string()), std::nullopt);
    EXPECT_EQ(RepositoryRoots::walk("relative/path"), std::nullopt);

    f.roots.track({worktree.string(), none.string()});
    f.answer();
    EXPECT_EQ(f.roots.count(), 2u);
    EXPECT_EQ(f.roots.lookup(worktree.string()).root, worktree.string());
    // Finding no repository is an answer too. It is kept with an empty root, so the folder is not
    // walked again.
    EXPECT_TRUE(f.roots.lookup(none.string()).answered);
    EXPECT_FALSE(f.roots.lookup(none.string()).root);

    // A ".git" made later is not seen while the folder stays shown; it is once the folder
    // left the map and came back.
    fs::create_directories(none / ".git");
    f.roots.track({worktree.string(), none.string()});
    EXPECT_EQ(f.executor->pendingCount(), 0u);
    // Each call hands over the whole set of shown folders; one that is left out loses its cached
    // answer.
    f.roots.track({worktree.string()});
    EXPECT_EQ(f.roots.count(), 1u);
    EXPECT_FALSE(f.roots.lookup(none.string()).answered);
    f.roots.track({worktree.string(), none.string()});
    f.answer();
    EXPECT_EQ(f.roots.lookup(none.string()).root, none.string());

    // An answer for a folder that left the map while its walk ran is dropped.
    f.roots.track({worktree.string(), linked.string()});
    // The walk for the linked folder is already queued here, so its result arrives after the
    // folder has gone.
    f.roots.track({worktree.string()});
    f.answer();
    EXPECT_FALSE(f.roots.lookup(linked.string()).answered);
    EXPECT_EQ(f.roots.count(), 1u);
}
