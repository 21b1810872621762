#pragma once
// A private tmux server on a socket in a temporary folder, killed with the fixture, and an
// agent-like program that reads what its terminal sends, byte for byte.
#include "VevivaCore/Terminals/TerminalTools.h"

#include "tests/Support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace terminaltest {

// Waits for `done` (checked every 20 ms) up to `seconds`; false when it never came.
template <class Done>
bool eventually(Done done, double seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline std::string fileText(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return "";
    return testsupport::readText(file);
}

// An agent-like program: writes its pid to "<folder>/agent.pid", reads its terminal raw, asks
// for bracketed pastes, shows AGENT-READY, marks "agent.ready" and copies every byte it gets
// to "agent.input". Its argument is the folder.
inline std::filesystem::path writeAgentScript(const std::filesystem::path& path) {
    testsupport::writeText(path,
                           "#!/bin/sh\n"
                           "echo $$ > \"$1/agent.pid\"\n"
                           "stty raw -echo\n"
                           "printf '\\033[?2004hAGENT-READY'\n"
                           ": > \"$1/agent.ready\"\n"
                           "exec cat > \"$1/agent.input\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

class PrivateTmux {
public:
    PrivateTmux() {
        if (auto found = veviva::TerminalTools::findProgram("tmux")) tmux = *found;
        socket = dir / "tmux.sock";
        std::filesystem::create_directories(dir / "home");
        agent = writeAgentScript(dir / "agent.sh");
    }
    ~PrivateTmux() {
        if (started) run({"kill-server"});
    }

    bool available() const { return !tmux.empty(); }

    testsupport::ProcessResult run(std::vector<std::string> arguments) const {
        std::vector<std::string> all{tmux.string(), "-S", socket.string(), "-f", "/dev/null"};
        for (auto& a : arguments) all.push_back(std::move(a));
        testsupport::ProcessOptions options;
        options.environment = {
            {"HOME", (dir / "home").string()}, {"SHELL", "/bin/sh"}, {"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}};
        return testsupport::runProcess(all, options);
    }
    std::string output(std::vector<std::string> arguments) const { return run(std::move(arguments)).out; }

    // A detached session whose first window runs `command`.
    void start(const std::string& command) {
        auto result = run({"new-session", "-d", "-s", "main", "-x", "120", "-y", "40", command});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        started = true;
    }

    // A new window running the agent in `folder`; returns the agent's process id once it is ready.
    int startAgent(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        auto result = run({"new-window", "-t", "main", agent.string() + " '" + folder.string() + "'"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(eventually([&] {
            return output({"capture-pane", "-p", "-t", "main"}).find("AGENT-READY") != std::string::npos;
        })) << "the agent never got ready";
        return std::stoi(fileText(folder / "agent.pid"));
    }

    testsupport::TempDir dir;
    std::filesystem::path tmux;
    std::filesystem::path socket;
    std::filesystem::path agent;
    bool started = false;
};

}  // namespace terminaltest

#define REQUIRE_TMUX(fixture) ZADADIZU_REQUIRE_INSTALLED((fixture).available(), "tmux")
