/*
 * Builds the argument list for a waiting shell and starts it apart from this process. The old
 * process's id and lock file go in as arguments, and the command to start follows them.
 */
#include "Platform/Process/Relaunch.h"

#include "Platform/Process/ChildProcess.h"

namespace veviva::relaunch {

namespace {

// After shift 3, "$@" is just the command, passed on word by word, spaces included. flock lets go
// of the lock once true ends, so the new program can take it. The fallback loop sleeps 0.1 s a
// round, so a limit of 30 means 300 rounds. When the time runs out, the command starts anyway.
constexpr const char* script =
    "lock=$1 pid=$2 limit=$3; shift 3\n"
    "if command -v flock >/dev/null 2>&1; then\n"
    "  flock -w \"$limit\" \"$lock\" true\n"
    "else\n"
    "  n=0\n"
    "  while kill -0 \"$pid\" 2>/dev/null && [ \"$n\" -lt $((limit * 10)) ]; do sleep 0.1; n=$((n + 1)); done\n"
    "fi\n"
    "exec \"$@\"\n";

}  // namespace

std::vector<std::string> shellArguments(const std::filesystem::path& lockFile, int pid, int limitSeconds,
                                        const std::vector<std::string>& command) {
    // With -c, the word after the script becomes $0, so the lock file is $1.
    std::vector<std::string> arguments{
        "-c", script, "zadadizu-relaunch", lockFile.string(), std::to_string(pid), std::to_string(limitSeconds)};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

int start(const std::filesystem::path& lockFile, int pid, const std::vector<std::string>& command, int limitSeconds) {
    ChildProcess::SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"/bin/sh"};
    auto rest = shellArguments(lockFile, pid, limitSeconds, command);
    options.arguments.insert(options.arguments.end(), rest.begin(), rest.end());
    options.nullInput = true;
    options.newSession = true;
    int child = ChildProcess::spawn(options);
    ChildProcess::reapInBackground(child);
    return child;
}

}  // namespace veviva::relaunch
