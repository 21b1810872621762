#pragma once
// The files and web links a session produced, found in its own transcript: files written by
// the agent's tools (Claude Code's file-writing tools, Codex patches and file-change records)
// and paths and links named in its replies. Only existing local files of a known document or
// media type, and web links with a host, count. No state; any thread.
#include "VevivaCore/Support/Json.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

// A produced file (its standardized absolute path) or a web link (as it stood in the text).
struct ArtifactURL {
    enum class Kind { file, web };
    Kind kind = Kind::file;
    std::string value;

    static ArtifactURL file(std::string path) { return {Kind::file, std::move(path)}; }
    static ArtifactURL web(std::string link) { return {Kind::web, std::move(link)}; }

    bool isFile() const { return kind == Kind::file; }

    // The monitor keeps each session's results as paths; a link travels as its own text.
    std::filesystem::path storedPath() const { return value; }
    static ArtifactURL fromStoredPath(const std::filesystem::path& stored);
    // "file://" and the percent-encoded path, or the link itself: what tells two results apart.
    std::string absoluteString() const;

    bool operator==(const ArtifactURL&) const = default;
    auto operator<=>(const ArtifactURL&) const = default;
};

namespace SessionArtifacts {

inline constexpr std::size_t transcriptBytes = 512000;

// The 25 extensions that count, in lower case.
const std::set<std::string>& extensions();

// The artifacts of the latest turn (reads the last 512000 bytes of the transcript).
std::vector<ArtifactURL> find(const std::string& transcriptPath, const std::string& cwd, std::size_t limit);
std::vector<ArtifactURL> find(const std::vector<std::string>& lines, const std::string& cwd, std::size_t limit);
// One list of at most `limit` results per turn, oldest first; the first list holds what came
// before the first user prompt. Never empty.
std::vector<std::vector<ArtifactURL>> turns(const std::string& transcriptPath, const std::string& cwd, std::size_t limit);
std::vector<std::vector<ArtifactURL>> turns(const std::vector<std::string>& lines, const std::string& cwd,
                                            std::size_t limit);

// The short display name: a file's name; a link's host (and port) with its path, long paths
// shortened to "/…/" and their last component.
std::string name(const ArtifactURL& url);

// The rules behind `turns`, for tests.
bool isUserTurn(const Json& record);
std::vector<std::string> replyText(const Json& record);
std::vector<std::string> writtenPaths(const Json& record);
std::vector<std::string> paths(std::string_view text);
std::vector<std::string> links(std::string_view text);
std::optional<ArtifactURL> resolve(const std::string& candidate, const std::string& cwd);

}  // namespace SessionArtifacts
}  // namespace veviva
