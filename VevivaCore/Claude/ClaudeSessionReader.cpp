/*
 * Turns a home's project folders into a list of sessions. A read first settles which transcript
 * files exist, reusing the last folder listing unless the watch reports a change, then copies the
 * newest candidates out from under the lock and parses them in turn. Parsing goes through one of
 * two process-wide caches keyed by path and file state, so an unchanged file can be answered
 * without opening it. The listing's facts (name, size, time, inode) decide what is opened; the
 * transcript's own lines then decide whether it is shown.
 */
#include "VevivaCore/Claude/ClaudeSessionReader.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Files/FolderChanges.h"
#include "Platform/Files/RegularFiles.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxProjectFolders = 256;
constexpr std::size_t maxCandidates = 4096;
// Equals headWindow plus tailWindow (262,144 + 524,288), so in a longer file the two windows
// cannot overlap and no line is consumed twice. Changing one of the three means rechecking that
// sum.
constexpr std::int64_t wholeFileLimit = 786'432;
constexpr std::size_t headWindow = 262'144;
constexpr std::size_t tailWindow = 524'288;

const char* const noProjectsFolder = "未找到可读取的 Claude Code projects 会话目录。";
const char* const projectsUnlistable = "无法读取 Claude Code projects 目录。";
const char* const boundedDiagnostic = "Claude Code 会话较多，本次仅扫描有界范围内的主会话。";
const char* const unreadableFolderDiagnostic = "部分 Claude Code 项目目录不可读。";
const char* const malformedDiagnostic = "部分 Claude Code 日志行不完整或不可读，已跳过。";

// One transcript as the listing saw it. Size, time and inode become the cache signature in parse,
// so they are taken from a single fstatat result.
struct Candidate {
    std::string path;
    std::string id;
    Date modifiedAt{};
    std::int64_t size = 0;
    std::uint64_t inode = 0;
};

struct ListedEntry {
    std::string name;
    std::optional<struct stat> info;  // absent when the properties could not be fetched
};

// Both counters count attempts: they are raised before the open, so a failed one is included.
std::atomic<std::uint64_t> foldersListedSoFar{0};
std::atomic<std::uint64_t> transcriptsOpenedSoFar{0};

// The visible entries of a folder; nothing when it cannot be listed.
// `followLink` false: a link put in the folder's place is not listed.
std::optional<std::vector<ListedEntry>> listFolder(const fs::path& folder, bool followLink = true) {
    ++foldersListedSoFar;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    // fdopendir takes over the descriptor only on success; on failure it still has to be closed
    // here. On the normal path closedir closes it.
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<ListedEntry> entries;
    // readdir reports its own failure only through errno, so clear it before every call:
    // a file that vanished before fstatat leaves ENOENT behind, which is no listing error.
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string name = entry->d_name;
        // Skips "." and ".." along with hidden entries.
        if (name.empty() || name[0] == '.') continue;
        ListedEntry listed{name, std::nullopt};
        struct stat info {};
        // A link is described as itself, not as its target, so callers testing for a folder or a
        // regular file leave links out. An entry that vanished meanwhile stays in the list without
        // properties.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) listed.info = info;
        entries.push_back(std::move(listed));
    }
    // Taken before closedir, which may change errno itself.
    bool failed = errno != 0;
    ::closedir(dir);
    // A listing that broke off halfway is refused as a whole, so a partial one cannot pass for the
    // folder's full content.
    if (failed) return std::nullopt;
    return entries;
}

Date modificationTime(const struct stat& info) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

fs::path resolved(const fs::path& path) {
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // rest. If it fails, the path is only tidied textually, with links left in place.
    fs::path result = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : result;
}

bool isInside(const fs::path& path, const fs::path& folder) {
    std::string prefix = folder.string();
    // The closing slash keeps siblings apart: "/h/projects2/x" is not inside "/h/projects". The
    // length test in the return also excludes the folder itself.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::string text = path.string();
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Answers from the cache where it can, otherwise reads the file whole or as a head and a tail
// window. Trouble is reported through hadMalformedLine rather than thrown, so one bad file does
// not end the snapshot.
ClaudeSessionReader::ParsedTranscript parse(const Candidate& candidate, bool history) {
    using ParsedTranscript = ClaudeSessionReader::ParsedTranscript;
    // Built from the listing, not from the file as opened. If the file grows in between, the newer
    // content is stored under the older signature; a later listing then brings a different
    // signature and the file is parsed again.
    ClaudeSessionReader::Signature signature{candidate.size, candidate.modifiedAt, candidate.inode};
    // History reads have their own cache, because going through up to 4096 candidates would push
    // the live list's entries out.
    auto& cache = history ? ClaudeSessionReader::historyCache() : ClaudeSessionReader::cache();
    if (auto cached = cache.value(candidate.path, signature)) return *cached;

    ParsedTranscript transcript;
    // A file swapped for a FIFO cannot hang the open; never through a link.
    ++transcriptsOpenedSoFar;
    int fd = regularfile::open(candidate.path);
    if (fd < 0) {
        // Returns before the store, so a file that could not be opened is tried again at the next
        // read.
        transcript.hadMalformedLine = true;
        return transcript;
    }
    const ClaudeSessionReader::TimestampParser fractional{true}, standard{false};
    const std::string& id = candidate.id;
    // completeLines returns its own strings, so the buffer can be overwritten by the next window
    // while nothing points into it.
    thread_local std::string buffer;  // one per reading thread, reused for every window
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        transcript.hadMalformedLine = true;
    } else if (size <= wholeFileLimit) {
        // Asks for the full limit rather than the measured size, leaving room for lines appended
        // since the lseek.
        if (fileio::readAt(fd, 0, static_cast<std::size_t>(wholeFileLimit), buffer))
            transcript.consume(ClaudeSessionReader::completeLines(buffer, false), id, true, fractional, standard);
        else transcript.hadMalformedLine = true;
    } else {
        // A file of 786,433 bytes is read as bytes 0 to 262,143 and from 262,145 on. Lines cut by
        // either window edge are dropped by completeLines, and what lies between the windows is
        // not looked at.
        if (!fileio::readAt(fd, 0, headWindow, buffer)) {
            transcript.hadMalformedLine = true;
        } else {
            // The head passes false for the state: it supplies the first prompt and titles, while
            // status, activity time and token count come from the tail, where the latest lines
            // are.
            transcript.consume(ClaudeSessionReader::completeLines(buffer, false), id, false, fractional, standard);
            if (fileio::readAt(fd, static_cast<std::uint64_t>(size) - tailWindow, tailWindow, buffer))
                transcript.consume(ClaudeSessionReader::completeLines(buffer, true), id, true, fractional, standard);
            else transcript.hadMalformedLine = true;
        }
    }
    // The transcript is stored by copy, so the caller may change its own.
    cache.store(transcript, candidate.path, signature);
    ::close(fd);
    return transcript;
}

// What the projects folder held at its last listing, and the watch that tells whether it may
// differ now: an unchanged folder is not listed again, nor its files' properties fetched.
struct ProjectsListing {
    std::vector<Candidate> candidates;
    bool bounded = false;
    bool unreadableFolder = false;
};

// One projects folder's shared state. The lock covers both the watch and the listing, and is held
// through a whole listing so that two readers do not list the same folder at once.
struct WatchedProjects {
    std::mutex lock;
    FolderChanges watch;
    std::optional<ProjectsListing> listing;
};

// One per projects folder, for the process's life (a handful: the homes chosen in a run).
WatchedProjects& watchedProjects(const std::string& projects) {
    // This lock guards only the map and is released on return; the slow work happens under the
    // entry's own lock. Entries are not erased, so the returned reference stays valid.
    static std::mutex lock;
    static auto* all = new std::map<std::string, std::unique_ptr<WatchedProjects>>;
    std::lock_guard guard(lock);
    auto& entry = (*all)[projects];
    if (!entry) entry = std::make_unique<WatchedProjects>();
    return *entry;
}

// Every transcript in the project folders (within the bounds), watching each folder before it
// is listed.
ProjectsListing listProjects(const fs::path& home, const fs::path& projects, FolderChanges& watch,
                             const std::atomic<bool>* cancellation) {
    fs::path resolvedHome = resolved(home);
    fs::path resolvedProjects = resolved(projects);
    std::error_code error;
    // The folder must exist and, with links resolved, lie within the home. A projects link that
    // leads elsewhere gives the same error as a missing folder.
    if (!isInside(resolvedProjects, resolvedHome) || !fs::exists(projects, error))
        throw CodexSessionReaderError::unavailable(noProjectsFolder);

    // Collects the folders visited this time for keepOnly below. It starts with the projects
    // folder so that its own watch survives.
    std::set<fs::path> watched{projects};
    // Watching before listing closes a gap: a file added between the two is either listed or
    // reported as a change. The other way round it could be missed until something else changed.
    watch.add(projects);
    auto listing = listFolder(projects);
    if (!listing) throw CodexSessionReaderError::unavailable(projectsUnlistable);

    ProjectsListing result;
    result.bounded = listing->size() > maxProjectFolders;

    std::vector<std::pair<std::string, std::string>> folders;  // order key, name
    for (const auto& entry : *listing)
        if (entry.info && S_ISDIR(entry.info->st_mode)) folders.emplace_back(text::orderKey(entry.name), entry.name);
    // Sorted before the cut, so which 256 folders remain depends on their names and not on the
    // order readdir gives.
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (folders.size() > maxProjectFolders) folders.resize(maxProjectFolders);

    auto& candidates = result.candidates;
    for (const auto& [key, folderName] : folders) {
        // Throws when cancellation is raised. The caller has already cleared the old listing, so
        // an aborted one is not kept.
        stopIfCancelled(cancellation);
        fs::path folder = projects / folderName;
        // The folder was listed as a real folder (not a link) and is opened without following
        // one, so the regular files in it lie inside the projects folder: checked once here,
        // not per file.
        if (!isInside(resolved(folder), resolvedProjects)) continue;
        watched.insert(folder);
        watch.add(folder);
        auto files = listFolder(folder, false);
        if (!files) {
            // One unreadable folder becomes a diagnostic, unlike the projects folder itself, whose
            // failure ends the read.
            result.unreadableFolder = true;
            continue;
        }
        bool full = false;
        for (const auto& file : *files) {
            const std::string& name = file.name;
            static constexpr std::string_view extension = ".jsonl";
            // Requires at least one character before the extension, which also keeps the
            // subtraction below from wrapping around.
            if (name.size() <= extension.size() ||
                name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
                continue;
            std::string base = name.substr(0, name.size() - extension.size());
            if (!uuid::isCanonical(base)) continue;
            // Without properties there is neither a type to check nor a signature to cache under.
            if (!file.info) continue;
            if (!S_ISREG(file.info->st_mode)) continue;  // lstat: a link is never regular
            fs::path path = folder / name;
            // Lower case, because consumeLine lowercases a line's session id before comparing it
            // with this one, and because duplicates are found by comparing ids.
            std::string id = text::lowercasedASCII(base);
            candidates.push_back(Candidate{path.string(), id, modificationTime(*file.info),
                                           static_cast<std::int64_t>(file.info->st_size),
                                           static_cast<std::uint64_t>(file.info->st_ino)});
            // Reaching the limit stops the remaining folders too. The cut comes before the sort by
            // time, so it follows folder order rather than age.
            if (candidates.size() == maxCandidates) {
                result.bounded = true;
                full = true;
                break;
            }
        }
        if (full) break;
    }
    // Folders that disappeared or were passed over are not in the set and so lose their watch.
    watch.keepOnly(watched);
    // Newest first, then by path.
    std::vector<std::pair<std::string, Candidate>> ordered;
    ordered.reserve(candidates.size());
    // The sort key is computed once per path instead of at each comparison. std::move is just a
    // cast here: orderKey still reads the path before emplace_back moves the candidate.
    for (auto& candidate : candidates) ordered.emplace_back(text::orderKey(candidate.path), std::move(candidate));
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second.modifiedAt != b.second.modifiedAt) return a.second.modifiedAt > b.second.modifiedAt;
        return a.first < b.first;
    });
    candidates.clear();
    for (auto& [key, candidate] : ordered) candidates.push_back(std::move(candidate));
    return result;
}

}  // namespace

std::uint64_t ClaudeSessionReader::foldersListed() { return foldersListedSoFar; }
std::uint64_t ClaudeSessionReader::transcriptsOpened() { return transcriptsOpenedSoFar; }

// MARK: - Cache

std::optional<ClaudeSessionReader::ParsedTranscript> ClaudeSessionReader::TranscriptCache::value(
    const std::string& path, const Signature& signature) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(path);
    // An entry whose signature differs counts as a miss but stays until store replaces it under
    // the same path.
    if (it == entries_.end() || !(it->second.signature == signature)) return std::nullopt;
    // A hit renews the entry's rank, which is why this lookup takes the lock and is not const.
    it->second.accessed = ++counter_;
    return it->second.parsed;
}

void ClaudeSessionReader::TranscriptCache::store(const ParsedTranscript& parsed, const std::string& path,
                                                 const Signature& signature) {
    std::lock_guard guard(lock_);
    ++counter_;
    entries_.insert_or_assign(path, Entry{signature, parsed, counter_});
    // One store adds at most one entry, so removing one is enough. The new entry carries the
    // highest counter and cannot be the one evicted; the scan for the lowest covers 161 entries at
    // most.
    if (entries_.size() > capacity) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.accessed < oldest->second.accessed) oldest = it;
        entries_.erase(oldest);
    }
}

std::size_t ClaudeSessionReader::TranscriptCache::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

bool ClaudeSessionReader::TranscriptCache::contains(const std::string& path) const {
    std::lock_guard guard(lock_);
    return entries_.count(path) > 0;
}

ClaudeSessionReader::TranscriptCache& ClaudeSessionReader::cache() {
    static auto* shared = new TranscriptCache();  // lives until the process ends
    return *shared;
}

ClaudeSessionReader::TranscriptCache& ClaudeSessionReader::historyCache() {
    static auto* shared = new TranscriptCache();  // lives until the process ends
    return *shared;
}

// MARK: - Lines

std::vector<std::string> ClaudeSessionReader::completeLines(std::string_view buffer, bool trimLeading) {
    // For a window that starts in mid-file: its first line is probably cut, so it is dropped.
    // "ab}\n{c}\n{d" leaves just "{c}". Without a line feed there is no complete line.
    if (trimLeading) {
        auto first = buffer.find('\n');
        if (first == std::string_view::npos) return {};
        buffer.remove_prefix(first + 1);
    }
    return text::nonEmptyLines(buffer, false);  // an unterminated last line is still being written
}

// MARK: - Scan

CodexSessionSnapshot ClaudeSessionReader::readSnapshot(int limit, Date now) const {
    return readSnapshot(limit, now, std::nullopt);
}

CodexSessionSnapshot ClaudeSessionReader::readHistorySnapshot(Date since, int limit, Date now) const {
    return readSnapshot(limit, now, since);
}

std::vector<CodingSession> ClaudeSessionReader::readSessions(int limit, Date now) const {
    return readSnapshot(limit, now).sessions;
}

CodexSessionSnapshot ClaudeSessionReader::readSnapshot(int limit, Date now, std::optional<Date> since) const {
    // Having `since` marks a history read, here and below: it raises the session limit, the number
    // of files examined and selects the other cache.
    int capped = std::min(limit, since ? 2000 : 100);
    // A limit of zero or less gives an empty snapshot without touching the disk or the lock.
    if (capped < 1) return {};

    fs::path projects = home / "projects";
    WatchedProjects& watched = watchedProjects(projects.string());
    std::unique_lock guard(watched.lock);
    if (watched.watch.changed() || !watched.listing) {
        // Cleared first, so that if listProjects throws, the next read finds no listing and lists
        // again even when the watch reports no change.
        watched.listing.reset();
        watched.listing = listProjects(home, projects, watched.watch, cancellation);
    }
    const ProjectsListing& listing = *watched.listing;
    const bool bounded = listing.bounded;
    const bool unreadableFolder = listing.unreadableFolder;
    bool malformed = false;
    // Examines three files per wanted session, since some turn out headless, empty or duplicate. A
    // limit of 5 gives 30, 20 gives 60 and 100 is held at 150; a history limit of 2000 is held at
    // 4096.
    const std::size_t examined =
        std::min<std::size_t>(since ? 4096 : 150, std::max<std::size_t>(3 * static_cast<std::size_t>(capped), 30));
    // A copy, because another reader may replace the listing as soon as the lock is released.
    // Parsing then runs without blocking other readers.
    const std::vector<Candidate> ordered(
        listing.candidates.begin(),
        listing.candidates.begin() + static_cast<std::ptrdiff_t>(std::min(examined, listing.candidates.size())));
    guard.unlock();

    CodexSessionSnapshot snapshot;
    std::set<std::string> taken;
    for (const auto& candidate : ordered) {
        // Spares opening files last written before the period. The activity time found inside is
        // checked again after the parse.
        if (since && candidate.modifiedAt < *since) continue;
        stopIfCancelled(cancellation);
        // The same session id can occur in two project folders. Candidates come newest first, so
        // the newest usable file wins.
        if (taken.count(candidate.id)) continue;
        ParsedTranscript transcript = parse(candidate, since.has_value());
        if (transcript.hadMalformedLine) malformed = true;
        if (!transcript.hasMainMessage || transcript.headless) continue;
        // Marked after the headless and empty checks, so a file rejected by them does not hide an
        // older usable one with the same id.
        taken.insert(candidate.id);
        // Worked out at each read and not cached, because the status ages with `now` even while
        // the file stays the same.
        auto [status, detail] = transcript.resolved(now);
        Date time = transcript.lastActivity.value_or(candidate.modifiedAt);
        if (since && time < *since) continue;

        std::string title = untitled;
        // In order of preference: a custom title, a generated one, the summary, then the first
        // prompt. The first non-empty one wins.
        for (const std::string* text :
             {&transcript.customTitle, &transcript.aiTitle, &transcript.summary, &transcript.initialPrompt}) {
            if (!text->empty()) {
                title = *text;
                break;
            }
        }
        snapshot.sessions.push_back(CodingSession{
            .sessionID = candidate.id,
            .provider = CodingProvider::claude,
            .claudeJobID = std::nullopt,
            .terminalProcessID = std::nullopt,
            .terminalProcessStartedAt = std::nullopt,
            .hostProcessID = std::nullopt,
            .contextTokens = transcript.contextTokens,
            .title = title,
            .preview = transcript.preview,
            .lastPrompt = transcript.lastPrompt,
            .cwd = transcript.cwd,
            .isProjectless = false,
            .source = transcript.source,
            .updatedAt = time,
            .lastActivityAt = time,
            .status = status,
            .statusDetail = detail,
            .codexQuestions = {},
            .codexPlan = std::nullopt,
            .rolloutPath = candidate.path,
        });
        if (static_cast<int>(snapshot.sessions.size()) == capped) break;
    }

    if (bounded) snapshot.diagnostics.push_back(boundedDiagnostic);
    if (unreadableFolder) snapshot.diagnostics.push_back(unreadableFolderDiagnostic);
    if (malformed) snapshot.diagnostics.push_back(malformedDiagnostic);
    return snapshot;
}

}  // namespace veviva
