// Desktop applications recognised by their desktop entries.
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ChildProcess.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

TEST(DesktopApplications, ARunningProgramOfADesktopEntryIsAnApplication) {
    testsupport::TempDir dir;
    auto folder = dir / "applications";
    fs::create_directories(folder);
    auto program = dir / "install/fake-app";
    fs::create_directories(program.parent_path());
    // A copy has a path that no other process runs from, so a match can only come from this test's
    // own child and not from some other sleep.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    testsupport::writeText(
        folder / "org.example.fake.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake App\nIcon=fake-icon\nExec=\"" + program.string() + "\" %U\n");
    // Broken twice over: it has no Name, and its program does not exist.
    testsupport::writeText(folder / "broken.desktop", "[Desktop Entry]\nType=Application\nExec=/no/such/program\n");
    // A later folder's entry of an id the first one holds stays hidden, even where the first is broken.
    auto later = dir / "later";
    fs::create_directories(later);
    for (const char* id : {"broken", "org.example.fake", "org.example.later"})
        testsupport::writeText(later / (std::string(id) + ".desktop"),
                               "[Desktop Entry]\nType=Application\nName=Later\nExec=/bin/sleep\n");
    // The order of the folders is their precedence. Of the five files two entries remain:
    // org.example.fake from the first folder and org.example.later from the second.
    LinuxDesktopApplications applications({folder, later});
    ASSERT_EQ(applications.entries().size(), 2u);
    for (const auto& listed : applications.entries()) {
        EXPECT_EQ(applications.entry(listed.identifier), listed);
        // The application path is the folder that holds the executable, not the executable or the
        // desktop file.
        EXPECT_EQ(applications.applicationPath(listed.identifier), listed.executable.parent_path());
    }
    EXPECT_EQ(applications.applicationPath("org.example.fake"), program.parent_path());
    EXPECT_EQ(applications.icon("org.example.fake"), "fake-icon");
    EXPECT_EQ(applications.entry("org.example.later")->name, "Later");
    // The third id would reach an existing file if it were joined to the folder as a path; ids are
    // matched as names, so it finds nothing.
    for (const char* id : {"broken", "", "../later/broken", "missing"})
        EXPECT_EQ(applications.applicationPath(id), std::nullopt) << id;

    // The child sleeps for 30 s, which leaves time to take the listing and ask about the process
    // before it is stopped below.
    int pid = ChildProcess::spawn({.executable = program, .arguments = {"fake-app", "30"}, .nullInput = true});
    auto running = applications.running();
    // One process asked about alone reads as the listing has it.
    EXPECT_TRUE(applications.runs(pid, "org.example.fake"));
    // org.example.later is a listed entry too, but its program is /bin/sleep itself, so the copy
    // must not count as that one.
    for (const char* id : {"org.example.later", "missing", ""}) EXPECT_FALSE(applications.runs(pid, id)) << id;
    EXPECT_FALSE(applications.runs(static_cast<int>(::getpid()), "org.example.fake"));
    EXPECT_FALSE(applications.runs(0, "org.example.fake"));
    ChildProcess::stop(pid);
    // Other applications may be running on the machine, so the child is picked out by its pid and
    // not by its place or the size of the listing.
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
