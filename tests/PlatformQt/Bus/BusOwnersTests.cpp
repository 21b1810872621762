// Which process may hold a desktop service's name: only one that runs the system's own program
// of that name. A program of another name, or a copy of the right name that the user could have
// written (not the system's, or writable by others), is not believed.
#include "PlatformQt/Bus/BusOwners.h"

#include "Platform/Process/ChildProcess.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace veviva;

namespace {

// A process running `executable` (a copy of sleep) until the object goes.
struct Sleeper {
    int pid = -1;
    explicit Sleeper(const std::filesystem::path& executable) {
        pid = ChildProcess::spawn(
            {.executable = executable.string(), .arguments = {executable.string(), "60"}, .nullInput = true});
    }
    ~Sleeper() {
        if (pid > 0) ChildProcess::stop(pid);
    }
};

}  // namespace

TEST(BusOwners, OnlyTheSystemsOwnProgramOfTheNameIsBelieved) {
    testsupport::TempDir dir;
    Sleeper system("/usr/bin/sleep");
    ASSERT_GT(system.pid, 0);
    EXPECT_TRUE(busowners::runsSystemProgram(system.pid, {"kwin_wayland", "sleep"}));
    EXPECT_FALSE(busowners::runsSystemProgram(system.pid, {"kwin_wayland", "kwin_x11"}));
    EXPECT_FALSE(busowners::runsSystemProgram(0, {"sleep"}));
    EXPECT_FALSE(busowners::runsSystemProgram(-1, {"sleep"}));

    // Copies named as KWin: one the user owns, one that others may write.
    const auto copy = [&](const char* folder, std::filesystem::perms permissions, uid_t owner) {
        std::filesystem::create_directories(dir / folder);
        const auto file = dir / folder / "kwin_wayland";
        std::filesystem::copy_file("/usr/bin/sleep", file);
        std::filesystem::permissions(file, permissions);
        if (::geteuid() == 0 && owner != 0) {
            EXPECT_EQ(::chown(file.c_str(), owner, owner), 0);
        }
        return file;
    };
    using P = std::filesystem::perms;
    const P usual = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
    Sleeper owned(copy("owned", usual, 65534));
    Sleeper writable(copy("writable", usual | P::others_write, 0));
    for (int pid : {owned.pid, writable.pid}) {
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(busowners::runsSystemProgram(pid, {"kwin_wayland", "kwin_x11"})) << "a copy was believed";
    }
    EXPECT_FALSE(busowners::runsSystemProgram(::getpid(), {"kwin_wayland", "kwin_x11"}));
}
