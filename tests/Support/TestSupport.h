#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

struct ProcessResult {
    int exitCode = -1;   // -1 when killed by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input;
    std::map<std::string, std::optional<std::string>> environment;  // changes to the inherited one
    double timeoutSeconds = 30;
    std::optional<std::filesystem::path> workingDirectory;
};

// Runs a program with an argument list (no shell) and collects what it printed.
ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// What `Zadadizu --hook` must never map. Sanitizer builds keep every global of a linked
// object alive, so there only Qt and our shared libraries are checked.
std::vector<const char*> librariesTheRelayNeverLoads();

std::string readText(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);
unsigned fileMode(const std::filesystem::path& file);  // the permission bits

// A real coding agent's executable (claude, codex, gemini) for the optional checks against it:
// $ZADADIZU_AGENTS_BIN/<name> when that variable is set, else <name> on $PATH, else the
// local install under /work/agents. Nothing when it is not there: the test skips.
std::optional<std::filesystem::path> findAgent(const std::string& name);

}  // namespace testsupport
