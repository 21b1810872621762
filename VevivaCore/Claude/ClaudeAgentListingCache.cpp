/*
 * Reduces the state files behind an agent listing to one text and keeps the last output under that
 * text, so an unchanged text is answered without a run. fingerprint() only reads the file system
 * and touches no member. Both output() forms share the fields guarded by lock_ and give the lock
 * up while the run works. The form that takes a time also remembers one failed run and when the
 * output was last confirmed, and from these it decides whether a failure is answered with the old
 * output or thrown.
 */
#include "VevivaCore/Claude/ClaudeAgentListingCache.h"

#include "VevivaCore/Claude/ClaudeAgentStateReader.h"

#include "Platform/Files/RegularFiles.h"
#include "Platform/Log.h"
#include "VevivaCore/Support/Json.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace veviva {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t sessionRecordLimit = 1'048'576;

// Everything a rewrite, a rename over or a touch changes.
void describe(std::string& out, const struct stat& info) {
    // Device and inode show a file replaced by a rename, and the change time shows a rewrite whose
    // modification time was set back. The comma after each value keeps 1 then 23 apart from 12
    // then 3.
    for (long long value : {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
                            static_cast<long long>(info.st_mode), static_cast<long long>(info.st_size),
                            static_cast<long long>(info.st_mtim.tv_sec), static_cast<long long>(info.st_mtim.tv_nsec),
                            static_cast<long long>(info.st_ctim.tv_sec), static_cast<long long>(info.st_ctim.tv_nsec)}) {
        out += std::to_string(value);
        out += ',';
    }
}

void describePath(std::string& out, const fs::path& path) {
    out += path.string();
    out += '=';
    struct stat info {};
    // lstat describes a link itself, not its target. A path that cannot be read becomes "-", so a
    // file that appears or disappears changes the text too.
    if (::lstat(path.c_str(), &info) == 0) describe(out, info);
    else out += "-";
    out += '\n';
}

// The folder's entries in name order, with their lstat; empty when it cannot be listed.
std::vector<std::pair<std::string, struct stat>> entries(const fs::path& folder) {
    std::vector<std::pair<std::string, struct stat>> listed;
    // O_NOFOLLOW refuses a folder that is itself a link, and O_DIRECTORY anything that is not a
    // folder; both end as an empty list.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return listed;
    // On success the stream owns fd and closedir closes it; only when this fails must fd be closed
    // by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return listed;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // An entry removed since readdir returned it is left out rather than failing the whole
        // list.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        listed.emplace_back(std::move(name), info);
    }
    ::closedir(dir);
    // readdir promises no order, and without the sort an untouched folder could give a different
    // text.
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return listed;
}

// The listing leaves out a session whose process is gone, so the liveness of each
// recorded process is part of its input.
std::optional<long long> recordedPID(const fs::path& file) {
    auto bytes = regularfile::read(file, sessionRecordLimit);
    if (!bytes) return std::nullopt;
    auto object = json::parseObject(*bytes);
    if (!object) return std::nullopt;
    const Json* pid = json::member(*object, "pid");
    if (!pid) return std::nullopt;
    return json::asInteger(*pid);
}

bool isRunning(long long pid) {
    // The upper bound keeps the cast to pid_t from turning a large number into some other process.
    if (pid < 1 || pid > INT_MAX) return false;  // 0 and negatives name process groups
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
    // may not be signalled by this user, so it counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string ClaudeAgentListingCache::fingerprint(const fs::path& home, const fs::path& tool) {
    std::string out;
    describePath(out, tool);
    // Not the home folder itself: Claude Code rewrites its settings there all the time.
    describePath(out, home / "sessions");
    for (const auto& [name, info] : entries(home / "sessions")) {
        out += "s:" + name + '=';
        describe(out, info);
        if (S_ISREG(info.st_mode) && name.ends_with(".json")) {
            auto pid = recordedPID(home / "sessions" / name);
            // A process can end without touching its file: "4321+" then becomes "4321-" and the
            // listing runs again. A record without a usable pid gives "?".
            out += pid ? std::to_string(*pid) + (isRunning(*pid) ? "+" : "-") : "?";
        }
        out += '\n';
    }
    describePath(out, home / "jobs");
    for (const auto& [job, info] : entries(home / "jobs")) {
        out += "j:" + job + '=';
        describe(out, info);
        out += '\n';
        if (!S_ISDIR(info.st_mode)) continue;
        // Rewriting a file in place leaves the folder's own times alone, so each file in a job
        // folder is described as well. Folders deeper down are not opened.
        for (const auto& [name, fileInfo] : entries(home / "jobs" / job)) {
            out += "j:" + job + '/' + name + '=';
            describe(out, fileInfo);
            out += '\n';
        }
    }
    describePath(out, home / "daemon");
    describePath(out, home / "daemon" / "roster.json");
    return out;
}

std::string ClaudeAgentListingCache::output(const std::string& fingerprint, const std::function<std::string()>& run) {
    {
        std::lock_guard guard(lock_);
        // Before the first stored output fingerprint_ is empty and equals no text, so the first
        // call runs.
        if (fingerprint_ == fingerprint) return output_;
    }
    std::string fresh = run();
    std::lock_guard guard(lock_);
    // Reached only when run returned; an exception leaves the earlier pair of fingerprint and
    // output as it was.
    fingerprint_ = fingerprint;
    output_ = fresh;
    return fresh;
}

std::string ClaudeAgentListingCache::output(const std::string& fingerprint, const std::function<std::string()>& run,
                                            Date now) {
    std::exception_ptr failed;
    bool overran = false;
    {
        std::lock_guard guard(lock_);
        if (fingerprint_ == fingerprint) {
            // A match proves the output current at this moment, which starts the keepLastGood
            // period anew.
            confirmedAt_ = now;
            return output_;
        }
        // A remembered failure skips the run but still goes through the fallback below, so the
        // same failure can yield the old output now and be thrown later.
        if (failure_ && failure_->fingerprint == fingerprint) {
            failed = failure_->error;
            overran = failure_->overran;
        }
    }
    if (!failed) {
        try {
            std::string fresh = run();
            std::lock_guard guard(lock_);
            fingerprint_ = fingerprint;
            output_ = fresh;
            confirmedAt_ = now;
            failure_.reset();
            return fresh;
        } catch (const ClaudeAgentStateReaderError& error) {
            // Keeps the exception with its own type, so the rethrow below gives callers the same
            // error the run raised.
            failed = std::current_exception();
            overran = error.kind() == ClaudeAgentStateReaderError::Kind::timedOut;
            Log::notice("claude", std::string("agent listing failed: ") + error.what());
        } catch (const std::exception& error) {
            failed = std::current_exception();
            Log::notice("claude", std::string("agent listing failed: ") + error.what());
        } catch (...) {
            failed = std::current_exception();
            Log::notice("claude", "agent listing failed");
        }
        std::lock_guard guard(lock_);
        // One failure is held at a time. The stored output and its fingerprint stay, so a return
        // to that earlier state is still a match.
        failure_ = Failure{fingerprint, failed, overran};
    }
    std::lock_guard guard(lock_);
    // A run cut off at its time limit says nothing about the sessions: the last listing stands.
    if (fingerprint_ && overran) return output_;
    // Confirmed at second 100, the old output is returned up to and including second 160 and the
    // failure is thrown from then on. A clock set back before the confirmation also leads to the
    // throw.
    if (fingerprint_ && confirmedAt_ && now >= *confirmedAt_ && now - *confirmedAt_ <= keepLastGood) return output_;
    std::rethrow_exception(failed);
}

}  // namespace veviva
