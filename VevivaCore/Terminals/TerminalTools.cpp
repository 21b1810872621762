/*
 * Runs helper programs through ChildProcess, handing back their output whole or not at all, and
 * finds the program file to run. ps goes through run and shares its result rule, while the two
 * finders only test for executable files and start nothing.
 */
#include "VevivaCore/Terminals/TerminalTools.h"

#include "Platform/Desktop/Workspace.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"
#include "VevivaCore/Support/Text.h"

#include <cstdlib>

namespace veviva::TerminalTools {

std::optional<std::string> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::optional<std::map<std::string, std::string>>& environment, double limit) {
    ChildProcess::Request request{.executable = program,
                                  .arguments = arguments,
                                  .environment = environment ? *environment : ChildProcess::currentEnvironment(),
                                  .timeoutSeconds = limit,
                                  .outputLimit = 1'048'576};
    auto outcome = ChildProcess::run(request);
    if (!outcome.result || outcome.result->status != 0) return std::nullopt;
    if (!text::isValidUTF8(outcome.result->output)) return std::nullopt;
    return outcome.result->output;
}

std::optional<std::string> ps(int pid, const std::filesystem::path& program, double limit) {
    // The trailing "=" gives a column an empty header, so only the value line is printed.
    return run(program, {"-p", std::to_string(pid), "-o", "tty=", "-o", "lstart="},
               std::map<std::string, std::string>{{"LC_ALL", "C"}}, limit);
}

std::optional<std::filesystem::path> firstExecutable(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates)
        if (Workspace::isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> findProgram(const std::string& name, const std::optional<std::string>& searchPath) {
    // Only bare names are looked up: a slash would let the joined path lead out of the search
    // folder.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string list;
    // PATH is read only when `searchPath` holds nothing; a given but empty list finds nothing.
    if (searchPath) list = *searchPath;
    else if (const char* path = std::getenv("PATH")) list = path;
    for (const auto& folder : searchpath::entries(list)) {
        // A relative entry would make the result depend on the current directory.
        if (folder.empty() || folder[0] != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (Workspace::isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Only the last character matters: "ls;" becomes "ls\;", while "a;b" stays as it is.
std::string tmuxArgument(const std::string& value) {
    if (value.empty() || value.back() != ';') return value;
    return value.substr(0, value.size() - 1) + "\\;";
}

}  // namespace veviva::TerminalTools
