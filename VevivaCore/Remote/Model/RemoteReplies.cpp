/*
 * Answers two questions about a session: what git finds changed in its folder, and what its
 * transcript says and yields. For git, changes() turns a refused folder or a broken run into a
 * reason, which uncommitted() logs and keeps from its caller. For results, producedTurns() takes
 * them from the transcript's tail, newestFirst() flattens the turns, and listing() prints what
 * maySend() lets through. reply() reads the same transcript under a byte budget of its own. The
 * functions share no state between calls.
 */
#include "VevivaCore/Remote/Model/RemoteReplies.h"

#include "Platform/Log.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"
#include "VevivaCore/Support/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace veviva::RemoteReplies {
namespace {

Changes failed(std::string why) { return Changes{Changes::Kind::failed, std::move(why)}; }

std::string fileName(const ArtifactURL& url) { return std::filesystem::path(url.value).filename().string(); }

}  // namespace

std::string reply(const CodingSession& session) {
    // No transcript path and a tail without an assistant message both fall through to the
    // session's own fields below.
    if (session.rolloutPath)
        if (auto message = SessionDigest::lastAssistantMessage(*session.rolloutPath, replyBytes)) return *message;
    return session.status == CodingSessionStatus::failed ? session.statusDetail : session.preview;
}

Changes changes(const std::string& folder, const GitRun& run) {
    // A relative path would be resolved against this process's working directory; an empty one is
    // refused here too.
    if (!folder.starts_with("/")) return failed("not an absolute folder");
    struct stat info {};
    // stat follows links, so for a link to a folder the type and the owner tested are those of its
    // target.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return failed("no such folder");
    // Another user's folder may carry that user's repository configuration.
    if (info.st_uid != ::geteuid()) return failed("folder of another user");

    // A copy, edited below for the child. git is looked up in the PATH of this same environment,
    // and a missing PATH is searched as an empty one.
    auto environment = run.environment.empty() ? ChildProcess::currentEnvironment() : run.environment;
    const auto path = environment.find("PATH");
    const auto git = searchpath::firstExecutable(
        searchpath::inFolders(searchpath::entries(path == environment.end() ? "" : path->second), "git"));
    if (!git) return failed("git not found");
    // Our own GIT_DIR or GIT_WORK_TREE must not point git somewhere else; the counts are parsed
    // in English.
    std::erase_if(environment, [](const auto& entry) { return entry.first.starts_with("GIT_"); });
    // This and the next name begin with GIT_ themselves, so they must be set after the sweep
    // above, which would remove them.
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    environment["GIT_TERMINAL_PROMPT"] = "0";
    environment["LC_ALL"] = "C";

    // The -c settings must precede "diff"; given on the command line, they outrank the
    // repository's own. Comparing with HEAD counts staged and unstaged edits together.
    ChildProcess::Request request{
        .executable = *git,
        .arguments = {"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "--no-optional-locks", "-C", folder, "diff",
                      "--no-ext-diff", "--no-textconv", "--shortstat", "HEAD"},
        .environment = std::move(environment),
        .timeoutSeconds = run.timeout,
        .outputLimit = 65'536,
        .errorKeep = 4'096,
        .ownProcessGroup = true};
    const auto outcome = ChildProcess::run(request);
    // The cases all return, because the result is dereferenced right after. A new failure kind
    // needs its own return here.
    if (!outcome.result) {
        switch (outcome.failure) {
        case ChildProcess::Failure::timedOut: return failed("git timed out");
        case ChildProcess::Failure::outputTooLarge: return failed("git printed too much");
        case ChildProcess::Failure::launchFailed: return failed("git could not start");
        }
    }
    // Must come before the parsing: a failed git may print no counts, and that would read as a
    // clean tree below.
    if (outcome.result->status != 0) return failed("git exited with " + std::to_string(outcome.result->status));
    if (auto stat = RemoteSummary::shortStat(text::validUTF8(outcome.result->output)))
        return Changes{Changes::Kind::changed, *stat};
    return Changes{Changes::Kind::clean, {}};
}

std::optional<std::string> uncommitted(const std::string& folder, const GitRun& run) {
    auto found = changes(folder, run);
    if (found.kind == Changes::Kind::failed) {
        Log::error("remote", "uncommitted changes: " + found.text);
        return std::nullopt;
    }
    if (found.kind == Changes::Kind::clean) return std::nullopt;
    return found.text;
}

std::vector<std::vector<ArtifactURL>> producedTurns(const CodingSession& session) {
    if (!session.rolloutPath) return {};
    return SessionArtifacts::turns(SessionDigest::tailLines(*session.rolloutPath, producedBytes), session.cwd, perTurn);
}

// Turns are walked from the back, but the order inside a turn stays. The turns {a, b} and {b, c}
// give b, c, a: b is taken from the later turn and skipped in the earlier one.
std::vector<ArtifactURL> newestFirst(const std::vector<std::vector<ArtifactURL>>& turns) {
    std::vector<ArtifactURL> out;
    std::set<ArtifactURL> seen;
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn)
        for (const auto& url : *turn)
            if (seen.insert(url).second) out.push_back(url);
    return out;
}

std::string relative(const ArtifactURL& url, const std::string& root) {
    if (!url.isFile()) return url.absoluteString();
    // The slash ends the match at a whole folder name: root "/work/app" shortens
    // "/work/app/src/a.c" to "src/a.c" but leaves "/work/apple/a.c" whole.
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    if (url.value.starts_with(prefix)) return url.value.substr(prefix.size());
    return url.value;
}

bool maySend(const std::filesystem::path& file, const std::string& cwd) {
    namespace fs = std::filesystem;
    if (!file.is_absolute() || !cwd.starts_with("/")) return false;
    // lstat looks at the last name itself, so a link there is refused. Links among the parent
    // folders are resolved by canonical() below.
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (error) return false;
    const fs::path root = fs::canonical(cwd, error);
    if (error) return false;
    // Both sides are resolved, so names can be compared. With root /work/app, /work/app/out/a.pdf
    // becomes out/a.pdf, while /work/x becomes ../x and is refused. The empty test must stay
    // first, since an empty path has no first name to dereference.
    const fs::path inside = real.lexically_relative(root);
    if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") return false;
    for (const auto& name : inside)
        if (name.string().starts_with(".")) return false;
    // The name as the agent gave it counts too (a link inside the folder was refused above).
    if (file.filename().string().starts_with(".")) return false;
    if (text::lowercasedASCII(real.extension().string()) == ".key") return false;
    return true;
}

Mate::Markdown listing(const std::vector<ArtifactURL>& urls, const std::string& code, const std::string& cwd) {
    std::vector<Mate::Markdown> lines;
    for (const auto& url : urls) {
        // The limit counts lines already made, so refused files take none of the places.
        if (lines.size() == listed) break;
        if (url.isFile() && !maySend(url.value, cwd)) continue;
        const std::string name = url.isFile() ? fileName(url) : SessionArtifacts::name(url);
        // The label is folded to one line; the command gets the name unfolded.
        lines.push_back(Mate::Markdown("- ") + Mate::link(RemoteRequests::oneLine(name), "/get " + code + " " + name));
    }
    // An empty input and one whose files were all refused give the same text.
    if (lines.empty()) return Mate::Markdown(" · 它还没产出文件");
    return Mate::Markdown("\n\n**它产出过的**\n\n") + Mate::Markdown::joined(lines, Mate::Markdown("\n"));
}

}  // namespace veviva::RemoteReplies
