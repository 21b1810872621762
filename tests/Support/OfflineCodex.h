#pragma once
// What the tests against the pinned real Codex CLI share: waiting for what the agent does
// in its own time, an environment that keeps every run on this machine, and a private
// Codex home whose model endpoint is the fake one of tests/Peers/ModelEndpoints.
#include "tests/Support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Waits for what a real agent brings about in its own time (two minutes at most).
template <class Condition>
bool eventually(Condition&& condition) {
    for (int i = 0; i < 1200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// Proxies at a closed local port (loopback excepted), the given home, LANG and $PATH.
std::map<std::string, std::string> offlineEnvironment(const std::filesystem::path& userHome);

// This process's environment takes the home and proxies of an offline environment while
// the value lives, for code that starts agents with the environment it inherits.
class ScopedOfflineEnvironment {
public:
    explicit ScopedOfflineEnvironment(const std::map<std::string, std::string>& offline);

private:
    std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

// A private Codex home and user home under one temporary folder, the Codex home's
// config.toml sending every model request to the fake endpoint, which runs until the
// value is dropped and logs the requests it gets into `logs`.
struct OfflineCodexHome {
    struct Options {
        std::string approvalPolicy = "never";
        // What the fake endpoint plays (its own arguments, such as {"--scenario", "text"}).
        std::vector<std::string> scenario = {"--scenario", "text"};
    };

    TempDir root;
    std::filesystem::path codexHome = root / "codex-home", userHome = root / "home", logs = root / "mock-log";
    int mockPID = -1;
    bool ready = false;  // the endpoint accepts connections

    explicit OfflineCodexHome(const Options& options);
    ~OfflineCodexHome();
    OfflineCodexHome(const OfflineCodexHome&) = delete;
    OfflineCodexHome& operator=(const OfflineCodexHome&) = delete;

    std::map<std::string, std::string> environment() const { return offlineEnvironment(userHome); }
};

}  // namespace testsupport
