/*
 * Builds an environment that holds agents to this machine, applies it to the test process on
 * request, and sets up a Codex home with its own fake model server. The home's constructor picks a
 * port, writes it into the configuration, starts the server on it and waits until it accepts
 * connections.
 */
#include "tests/Support/OfflineCodex.h"

#include "Platform/Process/ChildProcess.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/OfflineAgents.h"

#include <cstdlib>

namespace testsupport {

namespace fs = std::filesystem;

// PATH is copied only if set, since building a string from a null pointer is undefined.
std::map<std::string, std::string> offlineEnvironment(const fs::path& userHome) {
    auto environment = closedProxies();
    environment["HOME"] = userHome.string();
    environment["LANG"] = "C.UTF-8";
    if (const char* path = std::getenv("PATH")) environment["PATH"] = path;
    return environment;
}

// PATH and LANG are left out, so the test process keeps its own values for both.
ScopedOfflineEnvironment::ScopedOfflineEnvironment(const std::map<std::string, std::string>& offline) {
    for (const auto& [name, value] : offline)
        if (name != "PATH" && name != "LANG") scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
}

OfflineCodexHome::OfflineCodexHome(const Options& options) {
    fs::create_directories(codexHome);
    fs::create_directories(userHome);
    fs::permissions(codexHome, fs::perms::owner_all, fs::perm_options::replace);
    // Chosen first because the configuration file and the server's command line must name the same
    // port.
    const int port = closedLoopbackPort();
    writeText(codexHome / "config.toml",
              "model = \"gpt-5.5\"\nmodel_provider = \"mock\"\n"
              "approval_policy = \"" +
                  options.approvalPolicy +
                  "\"\nsandbox_mode = \"read-only\"\n"
                  "[model_providers.mock]\nname = \"mock\"\n"
                  "base_url = \"http://127.0.0.1:" +
                  std::to_string(port) +
                  "/v1\"\n"
                  "wire_api = \"responses\"\nrequires_openai_auth = false\n");
    const auto script = (offlineAgentsFolder() / "mock_openai.py").string();
    std::vector<std::string> arguments{"/usr/bin/python3", script, "--port", std::to_string(port)};
    arguments.insert(arguments.end(), options.scenario.begin(), options.scenario.end());
    for (const std::string& more :
         {std::string("--max-seconds"), std::string("600"), std::string("--logdir"), logs.string()})
        arguments.push_back(more);
    mockPID = veviva::ChildProcess::spawn({.executable = "/usr/bin/python3", .arguments = arguments, .nullInput = true});
    // A server that never comes up leaves this false without throwing, so tests have to check it.
    ready = waitForLoopbackPort(port);
}

// The server is stopped before the temporary folder, a member, is destroyed; its log folder lies
// inside.
OfflineCodexHome::~OfflineCodexHome() { veviva::ChildProcess::stop(mockPID, 1.0); }

}  // namespace testsupport
