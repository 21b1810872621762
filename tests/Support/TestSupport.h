#pragma once
#include "tests/Support/BuildPaths.h"

#include <filesystem>
#include <functional>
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
    int exitCode = -1;  // -1 when killed by a signal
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
// $ZADADIZU_AGENTS_BIN/<name> when that variable is set (scripts/test sets it), else <name>
// on $PATH. Nothing when it is not there.
std::optional<std::filesystem::path> findAgent(const std::string& name);

// A program of the machine found on $PATH; the name itself when it is not there.
std::string toolOnPath(const char* name);

// Whether the tests run in CI ($CI set and not "false"/"0"), where nothing they need may be missing.
bool inCI();

// Whether /usr/bin/tmux, the terminal the tests drive real agents in, is there.
bool tmuxInstalled();

// The fake model endpoints the real agents talk to offline (tests/Peers/ModelEndpoints/).
std::filesystem::path offlineAgentsFolder();

// Runs `work` on a thread of its own that meets file modes the way any user does: without the
// capabilities that let root read, search, write or re-mode whatever it likes. Capabilities
// belong to a thread, so the rest of the test keeps them. False (and `work` not run) when the
// thread could not drop them; what `work` throws comes back to the caller.
bool withoutOverridingFileModes(const std::function<void()>& work);

// While the value lives, a write past `bytes` bytes of any file fails (EFBIG) in this process,
// root's writes included: a file-size limit whose signal is ignored.
class WritesFailPast {
public:
    explicit WritesFailPast(unsigned long bytes = 8);
    ~WritesFailPast();
    WritesFailPast(const WritesFailPast&) = delete;
    WritesFailPast& operator=(const WritesFailPast&) = delete;
    bool active() const { return active_; }

private:
    unsigned long previousSoft_ = 0;
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

}  // namespace testsupport

// Ends the test unless `installed`: skipped on a machine without `name`, failed in CI
// (which installs every program the tests need).
#define ZADADIZU_REQUIRE_INSTALLED(installed, name)                                            \
    do {                                                                                       \
        if (!(installed)) {                                                                    \
            if (::testsupport::inCI()) FAIL() << name << " is not installed, and CI needs it"; \
            GTEST_SKIP() << name << " is not installed";                                       \
        }                                                                                      \
    } while (false)

// Binds `var` to a real agent's executable, or ends the test: skipped on a machine
// without the agent, failed in CI (the test command installs the pinned agents).
#define ZADADIZU_REQUIRE_AGENT(var, name)                     \
    const auto var##Found = ::testsupport::findAgent(name);   \
    ZADADIZU_REQUIRE_INSTALLED(var##Found.has_value(), name); \
    const std::filesystem::path var = *var##Found

#define ZADADIZU_REQUIRE_TMUX() ZADADIZU_REQUIRE_INSTALLED(::testsupport::tmuxInstalled(), "tmux")

namespace testsupport {}  // namespace testsupport
