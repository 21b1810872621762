// The pocket in the running program against status items of hostile programs on its session bus.
// Icons named into the programs' own folder: a named pipe (which blocks whoever opens it until
// a writer comes), a link out of the folder to a device, an 8000 × 8000 PNG; the program still
// answers on the bus while the bar and a menu naming the pipe show, never holds the pipe open,
// does not grow by the picture, and still shows a plain icon of such a folder. Signal storms
// from listed items and from a program that lists none, and a watcher announcing names over a
// list of 10,000: the program's CPU stays bounded and the items and the list are read a bounded
// number of times.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace hostileitems {

const std::string python = "/usr/bin/python3";
const std::string peers = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/status_items.py";

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS").
long statusKB(int pid, const std::string& field) {
    std::istringstream in(fileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// The process's user and system CPU time so far.
double cpuSeconds(int pid) {
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// Whether some process holds the pipe open for reading: a writer that does not wait is refused
// when none does.
bool heldOpen(const fs::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0 || errno != ENXIO;
}

// Lets a reader stuck on the pipe go at the end, so a program that opened it can still quit.
struct PipeRelease {
    fs::path pipe;
    ~PipeRelease() {
        for (int i = 0; i < 100 && heldOpen(pipe); ++i) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
};

int redPixels(Desktop& desktop, const Json& cell) {
    int red = 0;
    const int x0 = cell["x"].get<int>(), y0 = cell["y"].get<int>();
    for (int y = y0; y < y0 + cell["h"].get<int>(); ++y)
        for (int x = x0; x < x0 + cell["w"].get<int>(); ++x) {
            const std::uint32_t p = desktop.pixel(x, y);
            red += ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) < 60 && (p & 0xff) < 60 ? 1 : 0;
        }
    return red;
}

TEST(EndToEnd, PocketOpensNoPipeDeviceOrHugePictureAnotherProgramNames) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    StatusBus bus(on.dir.path(), on.homes, desktop);
    E2E_REQUIRE_STATUS_BUS(bus);
    const auto& environment = bus.environment();
    const fs::path icons = on.dir.path() / "peer-icons";
    fs::create_directories(icons);
    ASSERT_EQ(::mkfifo((icons / "trap.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", icons / "zero.png");
    const struct {
        const char* file;
        const char* side;
        const char* rgba;
    } pictures[] = {{"huge.png", "8000", "00000000"}, {"fine.png", "48", "ff0000ff"}};
    for (const auto& picture : pictures) {
        testsupport::PeerProcess png(python, {peers, "png", (icons / picture.file).string(), picture.side, picture.rgba},
                                     environment);
        ASSERT_EQ(png.readLine(stepLimit), std::optional<std::string>("ready")) << picture.file;
    }
    std::vector<std::unique_ptr<testsupport::PeerProcess>> items;
    for (const char* name : {"Trap", "Huge", "Zero", "Fine"}) {
        std::string icon = name;
        icon[0] = static_cast<char>(std::tolower(icon[0]));
        items.push_back(std::make_unique<testsupport::PeerProcess>(
            python, std::vector<std::string>{peers, "named", name, icon, icons.string()}, environment));
        ASSERT_EQ(items.back()->readLine(stepLimit), std::optional<std::string>("ready")) << name;
    }

    ASSERT_EQ(on.startInTray(bus.programEnvironment()), "");
    Program& program = *on.program;
    PipeRelease release{icons / "trap.png"};
    const auto statusIcon = desktop.trayIconCentre(program.pid());
    ASSERT_TRUE(statusIcon);
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.用口袋打开状态栏图标")) << program.describe();
    const auto pocketIcon = pocketIconBeside(desktop, program, *statusIcon);
    ASSERT_TRUE(pocketIcon) << program.describe();
    // Its own status item answers from the main thread.
    testsupport::PeerProcess ping(python, {peers, "ping", std::to_string(program.pid())}, environment);
    const auto answers = [&] {
        return ping.writeLine("ping") && ping.readLine(stepLimit) == std::optional<std::string>("answered");
    };
    ASSERT_TRUE(answers()) << program.describe();
    const long peakBefore = statusKB(program.pid(), "VmHWM");

    ASSERT_TRUE(openPocketBar(desktop, program, *pocketIcon)) << program.describe();
    EXPECT_TRUE(answers()) << "the main thread stopped answering once the bar opened\n" << program.describe();
    std::optional<Json> trap, fine;
    ASSERT_TRUE(waitFor([&] {
        trap = pocketCellNamed(program, "Trap");
        fine = pocketCellNamed(program, "Fine");
        return trap && fine && pocketCellNamed(program, "Huge") && pocketCellNamed(program, "Zero");
    })) << program.describe();
    // A plain picture of such a folder still shows: red, where the item's own pixmap is green.
    EXPECT_TRUE(waitFor([&] {
        fine = pocketCellNamed(program, "Fine");
        return fine && redPixels(desktop, *fine) > 100;
    })) << program.describe();
    desktop.screenshot("1-bar");

    // The trap's menu: its entry names the pipe as its icon too, and its label marks "&" as its
    // key, which a Qt menu shows as a plain "&".
    desktop.click((*trap)["x"].get<int>() + (*trap)["w"].get<int>() / 2,
                  (*trap)["y"].get<int>() + (*trap)["h"].get<int>() / 2);
    ASSERT_TRUE(program.waitForWidget("pocketItemMenu.&Both")) << program.describe();
    EXPECT_EQ(textOf(program, "pocketItemMenu.&Both"), "&&Both");
    desktop.screenshot("2-menu");
    EXPECT_TRUE(answers()) << "the main thread stopped answering once the menu opened\n" << program.describe();
    desktop.key("Escape");

    EXPECT_FALSE(heldOpen(icons / "trap.png")) << "the program holds the pipe open";
    const long peakAfter = statusKB(program.pid(), "VmHWM");
    // The whole picture would take 250 MB.
    EXPECT_LT(peakAfter - peakBefore, 96 * 1024) << "peak RSS went from " << peakBefore << " to " << peakAfter << " kB";
    EXPECT_TRUE(program.quit()) << program.describe();
}

TEST(EndToEnd, StatusItemSignalStormsCostTheProgramLittle) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    StatusBus bus(on.dir.path(), on.homes, desktop, false);
    E2E_REQUIRE_STATUS_BUS(bus);
    constexpr int items = 20, rate = 100, seconds = 15;
    // The watcher storms for as long, once our own item registered.
    const fs::path listReads = on.dir.path() / "watcher-reads";
    ASSERT_EQ(bus.startWatcher({python, peers, "watcher", "storm", "10000", std::to_string(rate), std::to_string(seconds),
                                listReads.string()}),
              "");
    ASSERT_EQ(on.startInTray(bus.programEnvironment()), "");
    Program& program = *on.program;

    testsupport::PeerProcess storm(
        python, {peers, "storm", std::to_string(items), std::to_string(rate), std::to_string(seconds)}, bus.environment());
    ASSERT_EQ(storm.readLine(stepLimit), std::optional<std::string>("ready"));
    // Once the program has read every item.
    ASSERT_EQ(storm.readLine(startLimit), std::optional<std::string>("storming")) << program.describe();
    const double cpuBefore = cpuSeconds(program.pid());
    const auto started = std::chrono::steady_clock::now();
    const auto stormed = storm.readLine(startLimit + seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = cpuSeconds(program.pid()) - cpuBefore;
    ASSERT_TRUE(stormed && stormed->starts_with("stormed ")) << program.describe();
    long reads = 0, sent = 0;
    std::istringstream(stormed->substr(8)) >> reads >> sent;
    std::printf("storm of %ld signals in %.1f s: %.2f s of the program's CPU, %ld reads of %d items\n", sent, wall, cpu,
                reads, items);
    // Three quarters of a core: above what the signals cost when coalesced in a sanitized build
    // on a loaded machine (about half), below the whole core reading on every signal takes.
    EXPECT_LT(cpu / wall, 0.75) << cpu << " s of CPU in " << wall << " s\n" << program.describe();
    // Each item read at most once a second, plus the one that was on its way.
    EXPECT_LE(reads, items * (static_cast<long>(wall) + 2)) << sent << " signals";

    std::string listed;
    ASSERT_TRUE(waitFor([&] { return !(listed = fileText(listReads)).empty(); }, startLimit)) << program.describe();
    EXPECT_LE(std::atol(listed.c_str()), seconds + 3) << "the watcher's list was read again on every announcement";
    EXPECT_TRUE(program.quit()) << program.describe();
}

}  // namespace hostileitems
