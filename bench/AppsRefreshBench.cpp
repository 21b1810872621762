// What the apps pane's once-a-second refresh costs, beside one listing of /proc.
//
// It writes desktop entries into a private XDG data folder (the catalog's terminals and
// one installed editor among them, the rest ordinary tools) and starts sleeping processes
// of those programs, then times the pane's tick as it runs every second: the hosts
// (`Host::all` over the installed editors as the pane keeps them: every process listed now
// and then, only the editors' own processes looked at in between), whether framing works,
// the rows' signature and each row's reads (its record, whether its file exists, its state
// line). Beside it the same tick listing every process each time, as it did before. The
// floor lists /proc once, reading every process's stat line. Medians over the runs.
//
//   apps-refresh-bench [--entries N] [--processes N] [--runs R]
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Launcher/LaunchHosts.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Terminals/Editors.h"
#include "VevivaCore/Terminals/TerminalServices.h"
#include "bench/BenchSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

using namespace veviva;
using namespace benchsupport;
namespace fs = std::filesystem;

namespace {

struct Options {
    int entries = 200;
    int processes = 300;
    int runs = 31;
};

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A program of its own installation folder: a copy of sleep, so its processes show its path.
fs::path installProgram(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path program = folder / name;
    fs::copy_file(fs::canonical("/bin/sleep"), program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

void writeEntry(const fs::path& applications, const std::string& id, const std::string& name, const fs::path& program) {
    writeText(applications / (id + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() + " %U\nIcon=" + id + "\n");
}

std::vector<pid_t> spawnSleepers(const fs::path& program, int count) {
    std::vector<pid_t> pids;
    std::string path = program.string(), seconds = "3600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
    return pids;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--entries") options.entries = value;
        else if (name == "--processes") options.processes = value;
        else if (name == "--runs") options.runs = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }

    char pattern[] = "/tmp/apps-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root(pattern), home = root / "home", applications = root / "data/applications";
    fs::create_directories(home);
    fs::create_directories(root / "dirs");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "dirs").c_str(), 1);

    // One installed editor (its product description where a Linux installation keeps it),
    // the catalog's terminals, and ordinary tools up to the count.
    const fs::path code = installProgram(root / "opt/code", "code");
    writeText(
        root / "opt/code/resources/app/product.json",
        R"({"nameLong": "Visual Studio Code", "urlProtocol": "vscode", "applicationName": "code", "dataFolderName": ".vscode"})");
    const fs::path tool = installProgram(root / "opt/tool", "tool");
    writeEntry(applications, "code", "Visual Studio Code", code);
    int written = 1;
    for (const Host::CatalogRow& row : Host::catalog())
        if (row.kind == Host::Kind::terminal) {
            writeEntry(applications, row.ids.front(), row.name, tool);
            ++written;
        }
    std::vector<AppProfile> profiles;
    for (int i = 0; written < options.entries; ++i, ++written) {
        const std::string id = "bench.tool" + std::to_string(i);
        writeEntry(applications, id, "Tool " + std::to_string(i), tool);
        if (i < 12)
            profiles.push_back(AppProfile{.id = "p" + std::to_string(i),
                                          .name = "Tool " + std::to_string(i),
                                          .path = (applications / (id + ".desktop")).string(),
                                          .bundleIdentifier = id});
    }
    profiles.push_back(AppProfile{
        .id = "kitty", .name = "kitty", .path = (applications / "kitty.desktop").string(), .bundleIdentifier = "kitty"});
    profiles.push_back(AppProfile{.id = "gone", .name = "Gone", .path = (root / "gone.desktop").string()});
    std::vector<LaunchRecord> records;
    for (std::size_t i = 0; i < profiles.size(); i += 3)
        records.push_back(LaunchRecord{.profileID = profiles[i].id, .state = LaunchState::launched});

    const int editors = std::min(20, options.processes);
    std::vector<pid_t> children = spawnSleepers(code, editors);
    for (pid_t pid : spawnSleepers(tool, options.processes - editors)) children.push_back(pid);

    // As the settings window wires the pane.
    auto desktop = std::make_shared<LinuxDesktopApplications>();
    TerminalServices terminals;
    terminals.applications = desktop;
    terminals.processes = ProcessTable::system();
    terminals.home = home;
    const LinuxWorkspace workspace;
    const std::string extensionID = "zadadizu.zadadizu";

    // The pane's editors as the settings window wires them, and, beside them, the full listing
    // every tick that the pane did before.
    InstalledEditors paneEditors;
    bool listEveryTick = false;
    std::size_t hosts = 0, installed = 0, rows = 0;
    const auto tick = [&] {
        const bool canFrame = AccessibilityTree::system()->isTrusted();
        const std::vector<Host> all =
            Host::all(workspace, listEveryTick ? Editor::installed(terminals) : paneEditors(terminals), extensionID);
        // Whether the row lists must be rebuilt: what they stand for.
        Json signature = Json::array();
        for (const Host& h : all) signature.push_back({h.bundleID, h.url ? h.url->string() : "", h.hasExtension});
        signature.push_back(Json(profiles));
        signature.push_back(canFrame);
        const std::string text = signature.dump();
        // Each row's state line: the host rows' profiles, then the other profiles.
        std::vector<AppProfile> shown;
        for (const Host& h : all) shown.push_back(hostrules::profile(h, profiles).profile);
        for (AppProfile& p : hostrules::otherProfiles(all, profiles)) shown.push_back(std::move(p));
        std::size_t lines = 0;
        for (const AppProfile& p : shown) {
            std::optional<LaunchRecord> record;
            for (const LaunchRecord& r : records)
                if (r.profileID == p.id) record = r;
            lines += hostrules::subtitle(p, record, false, fs::exists(p.path)).size();
        }
        hosts = all.size();
        installed =
            static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const Host& h) { return h.installed(); }));
        rows = shown.size();
        return text.size() + lines;
    };

    std::size_t processes = 0;
    tick();  // first pass warms the caches, as the pane's first showing does
    std::vector<double> refreshWall, refreshCPU, fullWall, fullCPU, floorWall, floorCPU;
    for (int run = 0; run < options.runs; ++run) {
        listEveryTick = false;
        const Cost refresh = measure(tick);
        listEveryTick = true;
        const Cost full = measure(tick);
        const Cost floor = measure([&] { processes = readProc(); });
        refreshWall.push_back(refresh.wall);
        refreshCPU.push_back(refresh.cpu);
        fullWall.push_back(full.wall);
        fullCPU.push_back(full.cpu);
        floorWall.push_back(floor.wall);
        floorCPU.push_back(floor.cpu);
    }
    double refreshCPUMean = 0;
    for (double c : refreshCPU) refreshCPUMean += c / static_cast<double>(refreshCPU.size());
    const std::string load = loadAverage();

    for (pid_t pid : children) ::kill(pid, SIGTERM);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    std::error_code error;
    fs::remove_all(root, error);

    const double rw = median(refreshWall) * 1000, rc = median(refreshCPU) * 1000;
    const double fw = median(floorWall) * 1000, fc = median(floorCPU) * 1000;
    std::printf(
        "%d desktop entries, %zu sleeping processes of ours, %zu processes in /proc; %zu hosts (%zu installed), "
        "%zu rows\n",
        written, children.size(), processes, hosts, installed, rows);
    std::printf(
        "Refresh, median of %d: %.2f ms wall / %.2f ms CPU (mean CPU with its rare full listings %.2f ms); "
        "/proc floor %.2f ms wall / %.2f ms CPU\n",
        options.runs, rw, rc, refreshCPUMean * 1000, fw, fc);
    std::printf("The same tick listing every process: %.2f ms wall / %.2f ms CPU\n", median(fullWall) * 1000,
                median(fullCPU) * 1000);
    std::printf("Ratio refresh / floor: %.2fx wall, %.2fx CPU (load average %s)\n", rw / fw, rc / fc, load.c_str());
    return 0;
}
