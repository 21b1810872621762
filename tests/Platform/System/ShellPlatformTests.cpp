/*
 * Checks how the program settles into a user's Linux account: its private folder, the lock that
 * admits one holder, the relaunch that waits for that lock, the autostart entry with its link to
 * the system permissions, and the test for a missing display. The file tests work on real files
 * under a temporary folder. The autostart tests share one pattern: an entry is written by the code
 * or by hand, then its status is asked and its text read back.
 */
#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Files/PrivateFolder.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/Relaunch.h"
#include "Platform/Process/RunLock.h"
#include "Platform/System/GraphicalSession.h"
#include "Platform/System/SystemPermissions.h"
#include "Platform/System/XdgAutostart.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;
using Kind = privatefolder::Problem::Kind;

TEST(PrivateFolder, MadeWhenMissingUsedWhenPrivateOrReadableRefusedOtherwise) {
    testsupport::TempDir temp;
    // Three levels are missing, so the parents have to be made too; the last one comes out with
    // access for its owner alone.
    const fs::path missing = temp / "a" / "b" / "Veviva";
    EXPECT_EQ(privatefolder::prepare(missing), std::nullopt);
    EXPECT_EQ(testsupport::fileMode(missing), 0700u);

    // One row: how to set up the path, the expected ground for refusal (nothing means accepted),
    // and the permission bits expected afterwards (nothing means not checked).
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::optional<Kind> refused;
        std::optional<unsigned> modeAfter;
    };
    const std::vector<Case> cases{
        {"private", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 0700); }, std::nullopt, 0700u},
        {"readable by others", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 0755); }, std::nullopt, 0755u},
        {"group writable", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 0770); }, Kind::writableByOthers,
         0770u},
        {"world writable sticky", [](auto& p) { fs::create_directory(p), ::chmod(p.c_str(), 01777); },
         Kind::writableByOthers, 01777u & 0777u},
        {"a link to a private folder",
         [](auto& p) {
             // The folder behind the link is private and would pass by itself, so the refusal is
             // due to the link.
             fs::create_directory(p.string() + ".real");
             ::chmod((p.string() + ".real").c_str(), 0700);
             fs::create_directory_symlink(p.string() + ".real", p);
         },
         Kind::link, std::nullopt},
        {"a file", [](auto& p) { testsupport::writeText(p, ""); }, Kind::notFolder, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index, taken from its address within the vector, gives each row a path of its
        // own, "f-0" to "f-5". This works because c refers to the element itself and is not a
        // copy.
        const fs::path folder = temp / ("f-" + std::to_string(&c - cases.data()));
        c.make(folder);
        auto problem = privatefolder::prepare(folder);
        EXPECT_EQ(problem ? std::optional<Kind>(problem->kind) : std::nullopt, c.refused);
        if (problem) {
            // The message has to name the folder, so that a user can tell which one is meant.
            EXPECT_NE(problem->description.find(folder.string()), std::string::npos);
        }
        if (c.modeAfter) {
            // The mask drops the sticky bit: 01777 is compared as 0777.
            EXPECT_EQ(testsupport::fileMode(folder) & 0777u, *c.modeAfter);  // never re-moded
        }
    }

    // A parent that cannot be written: the system's error.
    const fs::path locked = temp / "locked";
    // Mode 0500 lets the owner list and enter the folder but create nothing in it.
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    // Root would write there anyway: the attempt runs without that right.
    EXPECT_TRUE(testsupport::withoutOverridingFileModes([&] {
        auto problem = privatefolder::prepare(locked / "Veviva");
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->kind, Kind::cannotCreate);
        // The system's error number is passed on beside the kind.
        EXPECT_EQ(problem->error, EACCES);
    }));
    ::chmod(locked.c_str(), 0700);
}

TEST(RunLock, OneHolderAtATimeCloseOnExecAndReleasedOnClose) {
    testsupport::TempDir temp;
    const fs::path file = temp / "launcher.lock";
    RunLock first;
    ASSERT_TRUE(first.open(file));
    EXPECT_EQ(testsupport::fileMode(file), 0600u);
    ASSERT_TRUE(first.lock());
    EXPECT_TRUE(first.ownsLock());
    // Close-on-exec keeps the descriptor, and with it the lock, out of programs started later.
    EXPECT_NE(::fcntl(first.descriptor(), F_GETFD) & FD_CLOEXEC, 0);

    RunLock second;
    ASSERT_TRUE(second.open(file));
    // Both objects live in the same process and the second is still refused: the lock belongs to
    // one opening of the file, not to the process.
    EXPECT_FALSE(second.lock());
    EXPECT_FALSE(second.ownsLock());
    EXPECT_EQ(second.error(), EWOULDBLOCK);

    // A child we start does not keep the lock: after it is started the lock goes with us.
    ChildProcess::SpawnOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"sleep", "30"};
    // Started while the first object holds the lock. Had the child inherited the descriptor,
    // closing ours would leave the file locked for as long as the child sleeps, and the second
    // lock below would fail.
    const int child = ChildProcess::spawn(sleeper);
    first.close();
    EXPECT_EQ(first.descriptor(), -1);
    EXPECT_TRUE(second.lock());
    // Ends the sleeper, which would otherwise run on for its 30 seconds.
    ChildProcess::stop(child);

    RunLock missing;
    EXPECT_FALSE(missing.open(temp / "no" / "such" / "folder" / "launcher.lock"));
    EXPECT_EQ(missing.error(), ENOENT);
    // Locking after a failed open returns false as well.
    EXPECT_FALSE(missing.lock());
}

TEST(Relaunch, TheNewProgramStartsOnlyOnceTheLockIsFree) {
    testsupport::TempDir temp;
    const fs::path lockFile = temp / "launcher.lock";
    // The script writes to a ".part" file and renames it, so once the marker exists its text is
    // complete.
    const fs::path marker = temp / "started";
    RunLock held;
    ASSERT_TRUE(held.open(lockFile));
    ASSERT_TRUE(held.lock());

    // The relaunched "program" records whether it could take the lock itself.
    const std::string script = "exec 9>>'" + lockFile.string() + "'; if flock -n 9; then echo free; else echo held; fi > '" +
                               marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() + "'";
    // Returns the waiting shell's pid while the lock is still held here, so the call itself does
    // not wait for the lock.
    const int shell = relaunch::start(lockFile, ::getpid(), {"/bin/sh", "-c", script});
    EXPECT_GT(shell, 0);
    EXPECT_FALSE(fs::exists(marker));  // still waiting for us (nothing can have run past flock)
    held.close();
    // The shell goes on in its own time after the close, so the marker is polled with a limit of
    // 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(marker));
    // The script opens the lock file anew and tries it without waiting. "free" therefore also
    // shows that the shell which waited for the lock no longer holds it when the new program runs.
    EXPECT_EQ(testsupport::readText(marker), "free\n");

    auto arguments = relaunch::shellArguments("/x/launcher.lock", 42, 30, {"/opt/z/Zadadizu", "a b"});
    ASSERT_GE(arguments.size(), 8u);
    EXPECT_EQ(arguments[0], "-c");
    // After "-c" come the script and the name the shell takes as $0, so the values start at index
    // 3 and are $1 onwards in the script. Three leading strings and five values make the 8 checked
    // above; "a b" stays one argument.
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 3, arguments.end()),
              (std::vector<std::string>{"/x/launcher.lock", "42", "30", "/opt/z/Zadadizu", "a b"}));
}

TEST(XdgAutostart, RegisterWritesAnEntryThatStartsThisProgramInTheBackground) {
    testsupport::TempDir temp;
    const fs::path folder = temp / "config" / "autostart";
    // The space, the dollar sign and the double quote each need care in an Exec line.
    const fs::path program = temp / "bin dir" / "Zadadizu$x\"q";
    XdgAutostartLoginItem item(folder, program);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(item.file(), folder / "zadadizu.desktop");
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const std::string text = testsupport::readText(item.file());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Zadadizu\n"), std::string::npos);
    EXPECT_NE(text.find(" --background\n"), std::string::npos);
    EXPECT_EQ(testsupport::fileMode(item.file()), 0644u);
    // The Exec line reads back as exactly our program, its quoting undone.
    auto exec = text.substr(text.find("\nExec=") + 6);
    exec = exec.substr(0, exec.find('\n'));
    EXPECT_EQ(XdgAutostartLoginItem::execProgram(exec), program.string());
    // A desktop tries the program before it starts it: once removed, nothing starts at login.
    auto keys = desktopentry::read(item.file());
    ASSERT_TRUE(keys);
    // TryExec is a plain string value: its escapes are undone, but it has none of the Exec line's
    // quoting.
    EXPECT_EQ(desktopentry::unescapeValue((*keys)["TryExec"]), program.string());

    // Another program's entry under our name is not ours; a switched-off one waits for the user.
    testsupport::writeText(item.file(), "[Desktop Entry]\nExec=/usr/bin/other --background\n");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // The entry names our program but GNOME's switch is off. That is reported as waiting for
    // approval, not as missing.
    testsupport::writeText(item.file(), "[Desktop Entry]\nExec=" + XdgAutostartLoginItem::execArgument(program.string()) +
                                            "\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);
    // Hidden=true counts as switched off too, and a group of another name standing first must not
    // keep it from being seen.
    testsupport::writeText(item.file(), "[Other]\nExec=" + XdgAutostartLoginItem::execArgument(program.string()) +
                                            "\n[Desktop Entry]\nHidden=true\nExec=" +
                                            XdgAutostartLoginItem::execArgument(program.string()) + "\n");
    EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);

    EXPECT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_FALSE(fs::exists(item.file()));
    EXPECT_EQ(item.unregisterItem(), std::nullopt);  // nothing to remove is fine
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    // A line break in the path would split the entry's line, so registering reports an error and
    // leaves no file behind.
    XdgAutostartLoginItem control(folder, temp / "bad\nname");
    EXPECT_TRUE(control.registerItem().has_value());
    EXPECT_FALSE(fs::exists(control.file()));
}

TEST(XdgAutostart, StartMendsAnEntryWhoseProgramMovedOrLacksTryExecAndNothingElse) {
    testsupport::TempDir temp;
    const fs::path folder = temp / "autostart";
    const fs::path program = temp / "new place" / "zadadizu";
    // This file and the two "other copy" files exist, while the "old place" and "usr/bin" paths
    // are never made. Whether the named program is still there is what separates a moved program
    // from another copy.
    testsupport::writeText(program, "#!/bin/sh\n");
    const fs::path gone = temp / "old place" / "zadadizu";
    const fs::path elsewhere = temp / "other copy" / "zadadizu";
    testsupport::writeText(elsewhere, "#!/bin/sh\n");
    const fs::path formerName = temp / "usr" / "bin" / "Zadadizu";
    const fs::path formerNameStillThere = temp / "other copy" / "Zadadizu";
    testsupport::writeText(formerNameStillThere, "#!/bin/sh\n");
    // Builds an entry without TryExec, to which a row may add further lines through extra.
    auto entryNaming = [](const fs::path& named, const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=Zadadizu\nExec=" +
               XdgAutostartLoginItem::execArgument(named.string()) + " --background\n" + extra;
    };
    const std::string tryExec = "TryExec=" + program.string() + "\n";
    struct Case {
        std::string name;
        std::optional<std::string> entry;  // nothing: no entry
        // Whether the entry's text is expected to change.
        bool mended;
        LoginItemStatus after;
    };
    // An entry is mended in two cases: it names this program but lacks TryExec, or it names an
    // absolute path that is gone and whose file name is the present or the former one. A
    // switched-off entry is mended too, yet stays switched off. Existing copies, other file names,
    // relative programs and entries without Exec are left as they were.
    const std::vector<Case> table{
        {"the program moved", entryNaming(gone), true, LoginItemStatus::enabled},
        {"moved, switched off by GNOME", entryNaming(gone, "X-GNOME-Autostart-enabled=false\n"), true,
         LoginItemStatus::requiresApproval},
        {"moved, hidden", entryNaming(gone, "Hidden=true\n"), true, LoginItemStatus::requiresApproval},
        {"an earlier version under the former name", entryNaming(formerName), true, LoginItemStatus::enabled},
        {"former name, switched off", entryNaming(formerName, "Hidden=true\n"), true, LoginItemStatus::requiresApproval},
        {"this program, written before TryExec", entryNaming(program), true, LoginItemStatus::enabled},
        {"this program without TryExec, switched off", entryNaming(program, "X-GNOME-Autostart-enabled=false\n"), true,
         LoginItemStatus::requiresApproval},
        {"this program with TryExec", entryNaming(program, tryExec), false, LoginItemStatus::enabled},
        {"another copy still there", entryNaming(elsewhere), false, LoginItemStatus::notRegistered},
        {"another copy under the former name still there", entryNaming(formerNameStillThere), false,
         LoginItemStatus::notRegistered},
        {"another program under our name", entryNaming(temp / "old place" / "wrapper.sh"), false,
         LoginItemStatus::notRegistered},
        {"a relative program", entryNaming("zadadizu"), false, LoginItemStatus::notRegistered},
        {"a relative program under the former name", entryNaming("Zadadizu"), false, LoginItemStatus::notRegistered},
        {"no Exec line", std::string("[Desktop Entry]\nType=Application\n"), false, LoginItemStatus::notRegistered},
        {"no entry", std::nullopt, false, LoginItemStatus::notRegistered},
    };
    for (const auto& c : table) {
        // Each row starts without a folder, so an entry mended in one row cannot reach the next.
        fs::remove_all(folder);
        XdgAutostartLoginItem item(folder, program);
        if (c.entry) testsupport::writeText(item.file(), *c.entry);
        // Finding nothing to mend is no error: the result is empty in the untouched rows as well.
        EXPECT_EQ(item.mendMovedProgram(), std::nullopt) << c.name;
        EXPECT_EQ(item.status(), c.after) << c.name;
        if (!c.entry) {
            // Mending must not create an entry for a user who has none.
            EXPECT_FALSE(fs::exists(item.file())) << c.name;
            continue;
        }
        const auto text = testsupport::readText(item.file());
        // The whole text is compared, so an entry that is not to be mended has to keep each byte.
        EXPECT_EQ(text != *c.entry, c.mended) << c.name << "\n" << text;
        auto keys = desktopentry::read(item.file());
        ASSERT_TRUE(keys) << c.name;
        if (c.mended) {
            // Both keys have to name the new place; a mended Exec beside a stale TryExec would
            // keep the desktop from starting the program.
            EXPECT_EQ(desktopentry::execProgram((*keys)["Exec"]), program.string()) << c.name;
            EXPECT_EQ((*keys)["TryExec"], program.string()) << c.name;
        }
    }
}

TEST(XdgAutostart, AnEntryNamingThisProgramThroughALinkIsOurs) {
    testsupport::TempDir temp;
    const fs::path program = temp / "opt" / "bin" / "Zadadizu";
    testsupport::writeText(program, "#!/bin/sh\n");
    fs::create_directories(temp / "usr" / "bin");
    // The entry below names this link, whose path differs from the program's as text but leads to
    // the same file.
    fs::create_symlink(program, temp / "usr" / "bin" / "Zadadizu");
    XdgAutostartLoginItem item(temp / "autostart", program);
    testsupport::writeText(item.file(),
                           "[Desktop Entry]\nExec=" + (temp / "usr" / "bin" / "Zadadizu").string() + " --background\n");
    // A plain comparison of the two paths would call this entry a stranger's.
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_EQ(item.mendMovedProgram(), std::nullopt);
    // The link's path survives the mending; writing the resolved program instead would undo the
    // choice of whoever wrote the entry.
    EXPECT_NE(testsupport::readText(item.file()).find((temp / "usr" / "bin").string()), std::string::npos);
    // Given its TryExec, the entry still names the link.
    EXPECT_NE(testsupport::readText(item.file()).find("TryExec=" + (temp / "usr" / "bin" / "Zadadizu").string() + "\n"),
              std::string::npos);
}

TEST(XdgAutostart, ExecLinesAndFolders) {
    // Quotes are taken off and "%%" is read as one percent sign. A quote that never closes and an
    // empty line name no program.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table{
        {"/usr/bin/zadadizu --background", "/usr/bin/zadadizu"},
        {"\"/opt/my app/Zadadizu\" --background", "/opt/my app/Zadadizu"},
        {"\"/opt/50%% off/z\"", "/opt/50% off/z"},
        {"\"/unterminated", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, program] : table) EXPECT_EQ(XdgAutostartLoginItem::execProgram(line), program) << line;
    EXPECT_EQ(XdgAutostartLoginItem::execArgument("/a b/c"), "\"/a b/c\"");
    // One backslash becomes four: quoting the argument doubles it, and escaping the value in the
    // entry doubles it again.
    EXPECT_EQ(XdgAutostartLoginItem::execArgument("/a\\b"), "\"/a\\\\\\\\b\"");

    // An absolute configuration folder is used as given, a relative one is ignored in favour of
    // ".config" in the home folder, and with neither there is no folder at all.
    EXPECT_EQ(XdgAutostartLoginItem::defaultFolder("/x/cfg", "/home/u"), fs::path("/x/cfg/autostart"));
    EXPECT_EQ(XdgAutostartLoginItem::defaultFolder("relative", "/home/u"), fs::path("/home/u/.config/autostart"));
    EXPECT_EQ(XdgAutostartLoginItem::defaultFolder(nullptr, nullptr), std::nullopt);
}

TEST(XdgAutostart, PluggedIntoTheSystemPermissionsTheLoginItemBecomesAvailable) {
    testsupport::TempDir temp;
    auto item = std::make_shared<XdgAutostartLoginItem>(temp / "autostart", temp / "Zadadizu");
    LinuxSystemPermissions permissions;
    EXPECT_FALSE(permissions.isAvailable(PermissionFacility::loginItem));
    // The login item is unavailable until one is plugged in; from here the permission calls are
    // answered by this object.
    permissions.setLoginItem(item);
    EXPECT_TRUE(permissions.isAvailable(PermissionFacility::loginItem));
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::notRegistered);
    EXPECT_EQ(permissions.registerLoginItem(), std::nullopt);
    // The program file was never made: neither registering nor the status asks for it to exist.
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::enabled);
}

TEST(XdgAutostart, TheEntryPassesTheDesktopsValidator) {
    const fs::path validator = "/usr/bin/desktop-file-validate";
    if (!fs::exists(validator)) {
        // On a developer's machine a missing validator skips the test; in CI it fails, so the
        // check cannot drop out unnoticed.
        if (testsupport::inCI()) FAIL() << "desktop-file-validate is missing, and CI needs it";
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    testsupport::TempDir temp;
    const std::string configHome = (temp / "config").string();
    // The configuration folder is absolute, so no home folder is needed and null will do.
    auto folder = XdgAutostartLoginItem::defaultFolder(configHome.c_str(), nullptr);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, temp / "config" / "autostart");
    // A program path with the characters the Exec line must quote.
    for (const fs::path& program : {temp / "bin" / "Zadadizu", temp / "my apps" / "50% \"z\" $HOME `x` \\ Zadadizu"}) {
        // Both programs use the same folder and thus the same entry file, so the second
        // registration has to replace the first one's entry.
        XdgAutostartLoginItem item(*folder, program);
        ASSERT_EQ(item.registerItem(), std::nullopt);
        auto result = testsupport::runProcess({validator.string(), item.file().string()});
        EXPECT_EQ(result.exitCode, 0) << program << "\n" << result.out << result.err;
        // The output is searched as well as the exit status, so a reported error fails the test
        // either way.
        EXPECT_EQ(result.out.find("error"), std::string::npos) << result.out;
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    }
}

TEST(GraphicalSession, MissingOnlyWithoutADisplayAndWithoutAPlatformThatNeedsNone) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        bool missing;
    };
    // The first two rows show that unset and empty mean the same. A display or a Wayland name
    // settles the matter by itself; without them the platform list decides, and a name such as
    // "wayland-egl" still needs a display.
    const std::vector<Case> table{
        {nullptr, nullptr, nullptr, true},
        {"", "", "", true},
        {":0", nullptr, nullptr, false},
        {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "xcb", true},
        {nullptr, nullptr, "wayland;xcb", true},
        {nullptr, nullptr, "wayland-egl", true},
        {nullptr, nullptr, "xcb:nograb", true},
        // Chosen by the user or a test: runs without a display.
        {nullptr, nullptr, "offscreen", false},
        {nullptr, nullptr, "minimal", false},
        {nullptr, nullptr, "vnc:size=800x600", false},
        {nullptr, nullptr, "wayland;offscreen", false},
        {nullptr, nullptr, ";", true},
    };
    // The failure text prints "-" for null, since a null character pointer must not be streamed.
    for (const auto& c : table)
        EXPECT_EQ(graphicalsession::missing(c.display, c.wayland, c.platform), c.missing)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-");
}
