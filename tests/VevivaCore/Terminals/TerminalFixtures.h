/*
 * Surroundings builds a small process tree and hands out services made of simulated parts, whose
 * records a test reads afterwards. The agent's pid, terminal and start time are shared constants,
 * so the process table, the scripted ps and cliSession describe the same process. A test usually
 * changes the simulated parts, calls services(), and passes the result with a session to the code
 * it tests. The services refer back to the fixture, which therefore has to outlive them.
 */
#pragma once
// Simulated surroundings for the terminal control: a scripted `ps`, simulated scripts,
// applications, processes and foreground groups, and what the jumps asked to outline.
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/TerminalServices.h"
#include "VevivaCore/Terminals/TerminalTTYMatch.h"

#include "tests/Support/TestSupport.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace terminaltest {

// Holds a terminal name and a start time as ps prints them. agentTTY repeats the terminal as a
// device path, so the two must be changed together.
inline const std::string psLine = "pts/5  Mon Jun  3 14:22:01 2024\n";
inline const std::string agentTTY = "/dev/pts/5";
inline constexpr int agentPID = 4321;

// Reads the start time out of psLine with the parser the terminal code provides, so both agree on
// the moment. The result is dereferenced unchecked, so psLine has to stay a line the parser
// accepts.
inline veviva::Date agentStart() { return veviva::TerminalTTYMatch::observation(psLine, "UTC")->start; }

// A running application as the desktop lists it.
inline veviva::DesktopApplication runningApp(int pid, std::string id,
                                             veviva::ActivationPolicy policy = veviva::ActivationPolicy::regular) {
    return veviva::DesktopApplication{.pid = pid,
                                      .bundleIdentifier = std::move(id),
                                      .localizedName = "App",
                                      .bundlePath = "/Applications/x.app",
                                      .policy = policy};
}

// Puts the shell line in front of the body and makes the file executable, creating the parent
// folder if needed, so a test can place a fake tool in a folder of its own.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    testsupport::writeText(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A listening Unix socket at `path`; closed with the object.
struct SocketListener {
    // A failure is reported through bound and does not throw, so a test should check it before
    // relying on the socket.
    explicit SocketListener(const std::filesystem::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure was zeroed and one byte is left out of the copy, so the path stays
        // terminated; one too long for the field is cut off.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    }
    ~SocketListener() { ::close(fd); }
    // A copy would close the same descriptor twice, possibly after the number had been given to
    // another file.
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;
    int fd = -1;
    bool bound = false;
};

struct Surroundings {
    testsupport::TempDir dir;
    std::shared_ptr<veviva::SimulatedScriptRunner> scripts = std::make_shared<veviva::SimulatedScriptRunner>();
    std::shared_ptr<veviva::SimulatedDesktopApplications> applications =
        std::make_shared<veviva::SimulatedDesktopApplications>();
    std::shared_ptr<veviva::SimulatedProcessTable> processes = std::make_shared<veviva::SimulatedProcessTable>();
    std::shared_ptr<veviva::SimulatedTerminalForeground> foreground =
        std::make_shared<veviva::SimulatedTerminalForeground>();
    std::vector<std::pair<int, std::string>> highlights;  // (application pid, session identity)
    std::vector<double> pauses;

    Surroundings() {
        // Prints the same line whatever arguments it gets. The line is placed inside single
        // quotes, so psLine must not contain one; its line feed is kept as it is.
        writeScript(dir / "bin/ps", "printf '%s' '" + psLine + "'");
        std::filesystem::create_directories(dir / "home");
        // The agent runs in a shell inside a terminal application (pid 100).
        addProcess(100, 1);
        // The parents lead from the agent 4321 to the shell 200, the application 100 and then pid
        // 1, so a walk upwards from the agent ends at the terminal application.
        addProcess(200, 100);
        addProcess(agentPID, 200);
        // Equal process and foreground groups mean that the agent holds its terminal. A test can
        // set different numbers to put another program in front.
        foreground->set(agentPID,
                        veviva::TerminalGroups{.processGroup = agentPID, .foregroundGroup = agentPID, .terminal = 34821});
    }

    // Gives each process the same start time as the agent, so a test that needs a reused pid has
    // to add its own entry.
    void addProcess(int pid, int parent, std::map<std::string, std::string> environment = {}) {
        processes->add(
            {.info = {.pid = pid, .parentPID = parent, .startedAt = agentStart()}, .environment = std::move(environment)});
    }

    veviva::TerminalServices services() {
        veviva::TerminalServices s{
            .scripts = scripts, .applications = applications, .processes = processes, .foreground = foreground};
        // The scripted ps stands in for the system's, and the search path holds just the fixture's
        // bin folder, so tools installed on the machine are not picked up from it.
        s.ps = dir / "bin/ps";
        s.tmuxLocations = {};
        s.toolSearchPath = (dir / "bin").string();
        // Has to be the zone agentStart() uses, or the time printed by ps would be read as a
        // different moment than the one in the process table.
        s.timeZone = "UTC";
        s.home = dir / "home";
        // Waits are noted and not slept, which keeps the tests fast and lets them check the
        // lengths asked for.
        s.pause = [this](double seconds) { pauses.push_back(seconds); };
        s.highlight = [this](const veviva::DesktopApplication& application, const std::string& identity) {
            highlights.emplace_back(application.pid, identity);
        };
        return s;
    }
};

// Carries the pid and start time that Surroundings registers, so the session matches a live
// process there without further set-up.
inline veviva::CodingSession cliSession(veviva::CodingProvider provider = veviva::CodingProvider::claude) {
    return veviva::CodingSession{.sessionID = "s-1",
                                 .provider = provider,
                                 .terminalProcessID = agentPID,
                                 .terminalProcessStartedAt = agentStart(),
                                 .cwd = "/work/app",
                                 .source = "cli"};
}

}  // namespace terminaltest
