/*
 * Groups the sessions updated today by repository or working folder, and finds the repositories in
 * the background. RepositoryRoots::track walks folders it has no answer for on the executor, then
 * stores the answers on the main queue and raises `revision`. today only reads answers, so a
 * folder still being walked is grouped under its own path until today runs again. folders and
 * today both trim paths with folderOf, which makes the folders asked about match the keys looked
 * up.
 */
#include "VevivaCore/WorkMap/ProjectGroups.h"

#include "Platform/Log.h"
#include "VevivaCore/Monitor/SessionLabels.h"

#include <algorithm>
#include <sys/stat.h>

namespace veviva {

namespace {

// A working folder as the map keys it: without trailing slashes ("/" stays).
std::string folderOf(const std::string& cwd) {
    std::string folder = cwd;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Empty pieces are dropped: "/a//b/" gives "a" and "b", and "/" gives no parts, which tail turns
// back into "/".
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The last `depth` components joined by "/"; "/" for the root.
std::string tail(const std::vector<std::string>& parts, std::size_t depth) {
    if (parts.empty()) return "/";
    std::string name;
    // The min keeps the unsigned subtraction from wrapping when `depth` exceeds the number of
    // parts.
    for (std::size_t i = parts.size() - std::min(depth, parts.size()); i < parts.size(); ++i)
        name += (name.empty() ? "" : "/") + parts[i];
    return name;
}

}  // namespace

// MARK: - Repository roots

RepositoryRoots::RepositoryRoots(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue)
    : executor_(std::move(executor)), mainQueue_(std::move(mainQueue)) {}

// The flag tells a folder walked without finding a repository from one not answered yet; the root
// is empty in both cases.
RepositoryRoots::Lookup RepositoryRoots::lookup(const std::string& folder) const {
    auto found = answers_.find(folder);
    if (found == answers_.end()) return {};
    return {true, found->second};
}

// Climbs from "/a/b" to "/a" and ends at "/" without testing it. A relative or empty start gives
// nothing.
std::optional<std::string> RepositoryRoots::walk(std::string_view start) {
    std::string folder = folderOf(std::string(start));
    while (!folder.empty() && folder.front() == '/' && folder != "/") {
        struct stat info {};
        // An entry of whatever kind counts, since Git worktrees and submodules have a .git file
        // instead of a folder.
        if (::lstat((folder + "/.git").c_str(), &info) == 0) return folder;
        const auto slash = folder.rfind('/');
        // folderOf trims again because a doubled slash, as in "/a//b", leaves "/a/" after the cut.
        folder = slash == 0 ? "/" : folderOf(folder.substr(0, slash));
    }
    return std::nullopt;
}

// The three containers it shares with the posted block have no lock here, so call it on the main
// queue's thread.
void RepositoryRoots::track(const std::set<std::string>& folders) {
    tracked_ = folders;
    // A folder that leaves and later returns is walked afresh; while it stays tracked its answer
    // is kept, even one without a root.
    std::erase_if(answers_, [&](const auto& entry) { return !folders.contains(entry.first); });
    std::vector<std::string> unknown;
    for (const auto& folder : folders)
        if (!answers_.contains(folder) && !asked_.contains(folder)) unknown.push_back(folder);
    if (unknown.empty()) return;
    // Marks the folders as under way, so that another call before the answers arrive does not walk
    // them twice.
    asked_.insert(unknown.begin(), unknown.end());

    auto alive = alive_.watch();
    executor_->run([this, alive, queue = mainQueue_, unknown = std::move(unknown)] {
        std::vector<std::pair<std::string, std::optional<std::string>>> found;
        try {
            for (const auto& folder : unknown) found.emplace_back(folder, walk(folder));
        } catch (...) {
            Log::error("workmap", "repository walk failed");
        }
        // Posted even after a failed walk: folders already walked keep their answers, and the
        // others leave `asked_`, so a later track can ask again.
        queue->post([this, alive, unknown, found = std::move(found)] {
            // Checked before members are touched, since the object may have gone while the walk
            // ran.
            if (!alive) return;
            for (const auto& folder : unknown) asked_.erase(folder);
            bool changed = false;
            for (const auto& [folder, root] : found) {
                if (!tracked_.contains(folder)) continue;  // no session works there any more
                answers_[folder] = root;
                changed = true;
            }
            // Raised once per batch, however many folders were answered.
            if (changed) revision.set(revision() + 1);
        });
    });
}

// MARK: - Groups

namespace ProjectGroups {

std::set<std::string> folders(const std::vector<CodingSession>& history, const std::vector<CodingSession>& live) {
    std::set<std::string> out;
    for (const auto* list : {&history, &live})
        for (const auto& session : *list)
            if (!session.isProjectless && SessionLabels::projectDirectoryURL(session)) out.insert(folderOf(session.cwd));
    return out;
}

std::vector<ProjectGroup> today(const std::vector<CodingSession>& history, const std::vector<CodingSession>& live, Date now,
                                const LocalCalendar& calendar, const RepositoryRoots& roots) {
    return today(history, live, now, calendar, roots.answers());
}

std::vector<ProjectGroup> today(const std::vector<CodingSession>& history, const std::vector<CodingSession>& live, Date now,
                                const LocalCalendar& calendar, const RepositoryRoots::Answers& roots) {
    const Date start = calendar.startOfDay(now), end = calendar.addingDays(start, 1);

    // One record per id, the later list's winning, in the order first seen.
    std::vector<CodingSession> kept;
    std::map<std::string, std::size_t> byID;
    for (const auto* list : {&history, &live}) {
        for (const auto& session : *list) {
            // The day is half open, so the next midnight is already outside. Filtering before the
            // id check means a live record from another day does not replace today's history
            // record.
            if (session.updatedAt < start || session.updatedAt >= end) continue;
            auto [at, inserted] = byID.try_emplace(session.id(), kept.size());
            if (inserted) {
                kept.push_back(session);
            } else {
                // The newer record takes over the old one's slot, which keeps the first-seen
                // order.
                kept[at->second] = session;
            }
        }
    }

    // Keys: a repository root, else the working folder itself; two fixed keys for the rest.
    std::vector<ProjectGroup> groups;
    std::map<std::string, std::size_t> byKey;
    for (auto& session : kept) {
        std::string key;
        std::string fixedName;
        if (session.isProjectless) {
            key = ProjectGroups::projectlessKey;
            fixedName = projectlessName;
        } else if (!SessionLabels::projectDirectoryURL(session)) {
            key = ProjectGroups::unplacedKey;
            fixedName = SessionLabels::projectName(session);
        } else {
            const std::string folder = folderOf(session.cwd);
            const auto answer = roots.find(folder);
            // No answer yet and an answer without a root both fall back to the folder.
            key = answer != roots.end() && answer->second ? *answer->second : folder;
        }
        auto [at, inserted] = byKey.try_emplace(key, groups.size());
        if (inserted) groups.push_back({key, fixedName, {}});
        groups[at->second].sessions.push_back(std::move(session));
    }

    // Names: the last component, lengthened towards the root while two groups share one.
    std::vector<std::vector<std::string>> parts(groups.size());
    std::vector<std::size_t> depth(groups.size(), 1);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Groups with a fixed name keep it and get no parts.
        if (!groups[i].project.empty()) continue;
        parts[i] = components(groups[i].key);
        groups[i].project = tail(parts[i], 1);
    }
    for (bool lengthened = true; lengthened;) {
        lengthened = false;
        std::map<std::string, int> uses;
        // Counted once per pass, before names change, so groups sharing a name are lengthened
        // together: "/a/x/app" and "/b/x/app" go from "app" to "x/app", then to "a/x/app" and
        // "b/x/app". Fixed names count too, so a folder that clashes with one is lengthened.
        for (const auto& group : groups) ++uses[group.project];
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const bool isPath = !groups[i].key.empty() && groups[i].key.front() == '/';
            // A path already at full length is left alone, which also bounds the number of passes.
            if (!isPath || uses[groups[i].project] < 2 || depth[i] >= parts[i].size()) continue;
            groups[i].project = tail(parts[i], ++depth[i]);
            lengthened = true;
        }
    }

    auto latestFirst = [](const CodingSession& a, const CodingSession& b) { return a.updatedAt > b.updatedAt; };
    // Must come before the groups are sorted, because that comparison takes the front session as
    // the group's latest. A group is created only along with a session, so front() exists. Equal
    // times keep their first-seen order.
    for (auto& group : groups) std::stable_sort(group.sessions.begin(), group.sessions.end(), latestFirst);
    std::stable_sort(groups.begin(), groups.end(), [&](const ProjectGroup& a, const ProjectGroup& b) {
        return latestFirst(a.sessions.front(), b.sessions.front());
    });
    return groups;
}

}  // namespace ProjectGroups
}  // namespace veviva
