#pragma once
// What a session said and made, for the phone: its last reply, the uncommitted changes in
// its folder, the files and links it produced turn by turn, and the tap-to-fetch listing of
// them. Transcripts are read only from their end, within a byte budget, so a long session
// costs no more than a short one. Readers never fail: they fall back or give nothing.
//
// reply, changes, uncommitted and producedTurns block (file reads, one git run): call them
// on the background executor. The rest is pure.
#include "VevivaCore/AI/SessionArtifacts.h"
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva::RemoteReplies {

inline constexpr std::size_t replyBytes = 256'000;
inline constexpr std::size_t producedBytes = 512'000;
inline constexpr std::size_t perTurn = 20;
inline constexpr std::size_t listed = 8;

// The last assistant message of the transcript's last replyBytes, whole; else the status
// detail of a failed session, else its preview.
std::string reply(const CodingSession& session);

// How git is run on an agent's folder. It comes from the environment's PATH, never reads the
// system configuration, never runs the repository's fsmonitor, hooks, external diff or text
// conversion, takes no optional lock, and is stopped after `timeout` seconds.
struct GitRun {
    std::map<std::string, std::string> environment;  // empty: this process's
    double timeout = 10;
};

struct Changes {
    enum class Kind { changed, clean, failed };
    Kind kind = Kind::failed;
    std::string text;  // changed: "3 files +10 −2"; failed: why (for the log)
    bool operator==(const Changes&) const = default;
};

// Uncommitted changes of tracked files against HEAD in `folder`, which must be an absolute
// path to an existing folder of this user. No repository, no HEAD, no git, a stall or any
// other failure is `failed`, never a clean tree.
Changes changes(const std::string& folder, const GitRun& run = {});
// The changed text; nothing for a clean tree and (logged) for a failure.
std::optional<std::string> uncommitted(const std::string& folder, const GitRun& run = {});

// The files and links of each turn (oldest first, at most perTurn each) from the last
// producedBytes of the transcript; empty without one.
std::vector<std::vector<ArtifactURL>> producedTurns(const CodingSession& session);

// The turns' results newest turn first, each once, where it last occurred.
std::vector<ArtifactURL> newestFirst(const std::vector<std::vector<ArtifactURL>>& turns);

// A file's path below `root` (a "/" is put after root), else its whole path; a link's text.
std::string relative(const ArtifactURL& url, const std::string& root);

// Whether a file may leave the computer for the phone: a regular file (not a link) whose real
// path lies inside the session's real folder, with no name on the way starting with ".", and
// not a ".key" file.
bool maySend(const std::filesystem::path& file, const std::string& cwd);

// "\n\n**它产出过的**\n\n" and up to `listed` lines "- [name](zv:/get code name)" of the results
// that may be sent (links always may), or " · 它还没产出文件".
Mate::Markdown listing(const std::vector<ArtifactURL>& urls, const std::string& code, const std::string& cwd);

}  // namespace veviva::RemoteReplies
