#pragma once
// Opening a new terminal window that runs a script. On Linux this is the user's
// terminal emulator ($TERMINAL, else x-terminal-emulator) started on its own with
// "-e <script>"; the simulated terminal runs the script in a pseudo-terminal.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veviva {

class TerminalLauncher {
public:
    // Told the terminal program's exit status when it ends (128 + signal when killed), on
    // a thread of its own.
    using Ended = std::function<void(int status)>;

    virtual ~TerminalLauncher() = default;
    // 0 when the terminal took the script; another status when it could not be opened.
    virtual int openScript(const std::filesystem::path& script, Ended ended) = 0;
    int openScript(const std::filesystem::path& script) { return openScript(script, nullptr); }

    static std::shared_ptr<TerminalLauncher> system();
};

class LinuxTerminalLauncher final : public TerminalLauncher {
public:
    using TerminalLauncher::openScript;
    int openScript(const std::filesystem::path& script, Ended ended) override;
    // The emulator to run for a $TERMINAL value (null when unset).
    static std::string emulator(const char* terminalVariable);
};

// Runs each script as the only program of a new pseudo-terminal, its controlling
// terminal, in a session of its own, as a terminal window would.
class SimulatedTerminal final : public TerminalLauncher {
public:
    struct Session {
        std::filesystem::path script;
        std::string transcript;  // everything the session wrote to the terminal
        int status = -1;         // the script's exit code (128 + signal when killed)
        bool finished = false;
    };

    ~SimulatedTerminal() override;
    using TerminalLauncher::openScript;
    int openScript(const std::filesystem::path& script, Ended ended) override;

    // Makes openScript answer `status` without running anything.
    void failWith(int status);
    // Waits until every session opened so far has ended; false at the time limit.
    bool waitForAll(double timeoutSeconds);
    std::vector<Session> sessions() const;

private:
    void runSession(std::size_t index, int master, int pid, Ended ended);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Session> sessions_;
    std::vector<std::thread> readers_;
    std::optional<int> failure_;
};

}  // namespace veviva
