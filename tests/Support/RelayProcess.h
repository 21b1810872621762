#pragma once
// One hook relay run as an agent runs it: a command (`Zadadizu --hook <provider>`, or the hook
// command an agent's settings hold, through the shell) fed the agent's payload on its standard
// input and left to wait for the user's answer. Stopped and reaped if it still runs when the
// object goes, so no relay outlives its test.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class RelayProcess {
public:
    // `command` with its program first; `environment` is the relay's whole environment.
    RelayProcess(const std::vector<std::string>& command, const std::string& input,
                 const std::map<std::string, std::string>& environment);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    int pid() const { return pid_; }
    // Whether it still waits; reaps it once it ended.
    bool running();
    // What it printed, once it ended (within `seconds`); nothing while it still runs.
    std::optional<std::string> printed(double seconds = 60);
    // What it wrote to its standard error so far.
    const std::string& errors() const { return errors_; }
    // Its exit code once it ended; -1 before, or when a signal ended it.
    int exitCode() const { return exitCode_; }
    void kill();

private:
    void drain(int timeoutMilliseconds);
    int pid_ = -1;
    int output_ = -1;
    int error_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
    std::string text_, errors_;
};

}  // namespace testsupport
