// The platform pieces the terminal control uses: foreground groups from /proc, and desktop
// applications recognised by their desktop entries.
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/TerminalForeground.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

// The program name may itself hold spaces and parentheses, so fields are counted from the last
// one. After it come the state, parent, process group, session, terminal and foreground group:
// 4321, 34821 and 4321 are the three kept here.
TEST(TerminalForeground, ParsesTheGroupsAfterTheLastParenthesis) {
    auto groups = LinuxTerminalForeground::parseStat("4321 (a) b (c)) S 200 4321 200 34821 4321 4194560 0 0");
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ(*groups, (TerminalGroups{.processGroup = 4321, .foregroundGroup = 4321, .terminal = 34821}));
    EXPECT_TRUE(groups->isForeground());
    // Group 9 is not the terminal's foreground group 77, so the process is in the background.
    auto background = LinuxTerminalForeground::parseStat("9 (sh) S 1 9 9 34821 77 0");
    EXPECT_FALSE(background->isForeground());
    // Terminal 0 means there is none, and then no group can be in front.
    auto noTerminal = LinuxTerminalForeground::parseStat("9 (d) S 1 9 9 0 -1 0");
    EXPECT_FALSE(noTerminal->isForeground());
    // Too few fields give nothing, not a result with gaps.
    EXPECT_EQ(LinuxTerminalForeground::parseStat("9 (x) S 1"), std::nullopt);
    EXPECT_EQ(LinuxTerminalForeground::parseStat("garbage"), std::nullopt);
    EXPECT_TRUE(LinuxTerminalForeground().groups(static_cast<int>(::getpid())).has_value());
    EXPECT_EQ(LinuxTerminalForeground().groups(-1), std::nullopt);
}

TEST(DesktopApplications, ARunningProgramOfADesktopEntryIsAnApplication) {
    testsupport::TempDir dir;
    auto folder = dir / "applications";
    fs::create_directories(folder);
    auto program = dir / "install/fake-app";
    fs::create_directories(program.parent_path());
    // A copy at its own path lets the process be told from any other sleep on the machine,
    // including the one the "later" entries name.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    testsupport::writeText(
        folder / "org.example.fake.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake App\nIcon=fake-icon\nExec=\"" + program.string() + "\" %U\n");
    testsupport::writeText(folder / "broken.desktop", "[Desktop Entry]\nType=Application\nExec=/no/such/program\n");
    // A later folder's entry of an id the first one holds stays hidden, even where the first is broken.
    auto later = dir / "later";
    fs::create_directories(later);
    for (const char* id : {"broken", "org.example.fake", "org.example.later"})
        testsupport::writeText(later / (std::string(id) + ".desktop"),
                               "[Desktop Entry]\nType=Application\nName=Later\nExec=/bin/sleep\n");
    // Folder order is precedence. Of the five files only two entries remain: the fake application
    // from the first folder and "org.example.later" from the second.
    LinuxDesktopApplications applications({folder, later});
    ASSERT_EQ(applications.entries().size(), 2u);
    for (const auto& listed : applications.entries()) {
        EXPECT_EQ(applications.entry(listed.identifier), listed);
        // The application path is the folder that holds the executable, not the executable itself.
        EXPECT_EQ(applications.applicationPath(listed.identifier), listed.executable.parent_path());
    }
    EXPECT_EQ(applications.applicationPath("org.example.fake"), program.parent_path());
    EXPECT_EQ(applications.icon("org.example.fake"), "fake-icon");
    EXPECT_EQ(applications.entry("org.example.later")->name, "Later");
    // An identifier is a name to look up, never a path to follow, so the one with "../" finds
    // nothing even though that file exists.
    for (const char* id : {"broken", "", "../later/broken", "missing"})
        EXPECT_EQ(applications.applicationPath(id), std::nullopt) << id;

    // Sleeps for 30 seconds, long enough to be alive for the checks before it is stopped.
    int pid = ChildProcess::spawn({.executable = program, .arguments = {"fake-app", "30"}, .nullInput = true});
    auto running = applications.running();
    // One process asked about alone reads as the listing has it.
    EXPECT_TRUE(applications.runs(pid, "org.example.fake"));
    for (const char* id : {"org.example.later", "missing", ""}) EXPECT_FALSE(applications.runs(pid, id)) << id;
    // A live process running another program does not match, and neither does process id 0.
    EXPECT_FALSE(applications.runs(static_cast<int>(::getpid()), "org.example.fake"));
    EXPECT_FALSE(applications.runs(0, "org.example.fake"));
    // Stopped before the assertions on the listing, so a failed ASSERT_NE, which leaves the test
    // at once, does not leave the child running. The listing was taken while it was alive.
    ChildProcess::stop(pid);
    // Searched by process id, since other desktop applications may be running on the same machine.
    auto it = std::find_if(running.begin(), running.end(), [&](const auto& a) { return a.pid == pid; });
    ASSERT_NE(it, running.end());
    EXPECT_EQ(*it, (DesktopApplication{.pid = pid,
                                       .bundleIdentifier = "org.example.fake",
                                       .localizedName = "Fake App",
                                       .bundlePath = program.parent_path(),
                                       .icon = "fake-icon"}));
    // Without the window system nothing can be brought forward, and nothing is known to be in front.
    EXPECT_FALSE(applications.activate(pid));
    EXPECT_EQ(applications.frontmostPID(), std::nullopt);
}
