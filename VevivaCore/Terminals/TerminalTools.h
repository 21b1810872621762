#pragma once
// The short-lived programs the terminal control runs (ps, tmux, the terminals' remote
// tools): an argument list, a 2 s limit, both pipes drained while waiting, and the
// standard output only when the program exited with status 0.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva::TerminalTools {

inline constexpr double timeLimit = 2.0;

// The standard output decoded as UTF-8; nothing when the program cannot start, runs past
// `limit`, exits with another status or prints what is not UTF-8. Without an environment
// the program inherits ours.
std::optional<std::string> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
                               double limit = timeLimit);

// `ps -p <pid> -o tty= -o lstart=` with LC_ALL=C as its whole environment.
std::optional<std::string> ps(int pid, const std::filesystem::path& program = "/bin/ps", double limit = timeLimit);

// The first of `candidates` that is an executable file.
std::optional<std::filesystem::path> firstExecutable(const std::vector<std::filesystem::path>& candidates);
// `name` in the folders of `searchPath` ($PATH when nothing), the first executable one.
std::optional<std::filesystem::path> findProgram(const std::string& name,
                                                 const std::optional<std::string>& searchPath = std::nullopt);

// tmux reads an argument that ends in ";" as a command separator; "\;" keeps the semicolon.
std::string tmuxArgument(const std::string& value);

}  // namespace veviva::TerminalTools
