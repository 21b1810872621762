// The login item as an XDG autostart entry.
#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/System/SystemPermissions.h"
#include "Platform/System/XdgAutostart.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

TEST(XdgAutostart, RegisterWritesAnEntryThatStartsThisProgramInTheBackground) {
    testsupport::TempDir temp;
    // Neither folder exists yet, so registering has to create both before it can write the entry.
    const fs::path folder = temp / "config" / "autostart";
    // The space, the dollar sign and the quote each need care inside an Exec argument. The program
    // itself is never created: registering and the status below work from the path alone.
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
    // The newline in the search text keeps TryExec= from matching, and the 6 skips that newline
    // and "Exec="; what is left is cut at the end of its line.
    exec = exec.substr(0, exec.find('\n'));
    EXPECT_EQ(XdgAutostartLoginItem::execProgram(exec), program.string());
    // A desktop tries the program before it starts it: once removed, nothing starts at login.
    auto keys = desktopentry::read(item.file());
    ASSERT_TRUE(keys);
    // TryExec holds one path with only the entry file's own escapes, so unescapeValue is enough
    // here, while Exec has argument quoting on top and needs execProgram.
    EXPECT_EQ(desktopentry::unescapeValue((*keys)["TryExec"]), program.string());

    // Another program's entry under our name is not ours; a switched-off one waits for the user.
    testsupport::writeText(item.file(), "[Desktop Entry]\nExec=/usr/bin/other --background\n");
    // The file name is the one the item uses, so the status must come from the program on the Exec
    // line and not from the file being there.
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    testsupport::writeText(item.file(), "[Desktop Entry]\nExec=" + XdgAutostartLoginItem::execArgument(program.string()) +
                                            "\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);
    // The group in front names our program and has no Hidden key. A reader that took the first
    // group it met would answer enabled; only the keys under [Desktop Entry] give
    // requiresApproval.
    testsupport::writeText(item.file(), "[Other]\nExec=" + XdgAutostartLoginItem::execArgument(program.string()) +
                                            "\n[Desktop Entry]\nHidden=true\nExec=" +
                                            XdgAutostartLoginItem::execArgument(program.string()) + "\n");
    EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);

    // Removal works on an entry that is switched off too.
    EXPECT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_FALSE(fs::exists(item.file()));
    EXPECT_EQ(item.unregisterItem(), std::nullopt);  // nothing to remove is fine
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    // An entry's value is a single line, so a path with a line break is refused with a text. This
    // item uses the same file as the one above, which is why that entry had to be removed first
    // for the check below to mean anything.
    XdgAutostartLoginItem control(folder, temp / "bad\nname");
    EXPECT_TRUE(control.registerItem().has_value());
    EXPECT_FALSE(fs::exists(control.file()));
}

TEST(XdgAutostart, StartMendsAnEntryWhoseProgramMovedOrLacksTryExecAndNothingElse) {
    testsupport::TempDir temp;
    const fs::path folder = temp / "autostart";
    const fs::path program = temp / "new place" / "zadadizu";
    // Whether a named program still exists decides much of the table below, so the files written
    // here matter as much as the ones left out: gone and formerName are paths with nothing behind
    // them.
    testsupport::writeText(program, "#!/bin/sh\n");
    const fs::path gone = temp / "old place" / "zadadizu";
    const fs::path elsewhere = temp / "other copy" / "zadadizu";
    testsupport::writeText(elsewhere, "#!/bin/sh\n");
    const fs::path formerName = temp / "usr" / "bin" / "Zadadizu";
    const fs::path formerNameStillThere = temp / "other copy" / "Zadadizu";
    testsupport::writeText(formerNameStillThere, "#!/bin/sh\n");
    // The entry has no TryExec unless extra brings it. Extra lines follow Exec and so stay in the
    // [Desktop Entry] group.
    auto entryNaming = [](const fs::path& named, const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=Zadadizu\nExec=" +
               XdgAutostartLoginItem::execArgument(named.string()) + " --background\n" + extra;
    };
    // No quotes although the path has a space: the whole value is the path, whereas Exec is split
    // into arguments.
    const std::string tryExec = "TryExec=" + program.string() + "\n";
    // Here mended says whether the file's text must change, and after is the status once mending
    // has run.
    struct Case {
        std::string name;
        std::optional<std::string> entry;  // nothing: no entry
        bool mended;
        LoginItemStatus after;
    };
    // Two kinds of entry are mended: one that names this program but lacks TryExec, and one whose
    // absolute path leads nowhere and ends in our present or former file name. A copy that still
    // exists, a missing wrapper.sh and a relative name are left alone and read as notRegistered.
    // Mending never switches an entry back on: with Hidden=true or the GNOME key the status
    // afterwards is requiresApproval.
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
        // The cases share one entry file, so the last case's entry must go before the next begins;
        // it also leaves the "no entry" case without even a folder.
        fs::remove_all(folder);
        XdgAutostartLoginItem item(folder, program);
        if (c.entry) testsupport::writeText(item.file(), *c.entry);
        // nullopt means only that nothing failed. It comes back whether or not the entry was
        // changed, so the text is compared below.
        EXPECT_EQ(item.mendMovedProgram(), std::nullopt) << c.name;
        EXPECT_EQ(item.status(), c.after) << c.name;
        // Mending must not register anything: a user without an entry still has none afterwards.
        if (!c.entry) {
            EXPECT_FALSE(fs::exists(item.file())) << c.name;
            continue;
        }
        const auto text = testsupport::readText(item.file());
        // An entry that is not ours to mend must stay the same to the byte, not merely keep its
        // meaning.
        EXPECT_EQ(text != *c.entry, c.mended) << c.name << "\n" << text;
        auto keys = desktopentry::read(item.file());
        ASSERT_TRUE(keys) << c.name;
        if (c.mended) {
            // A key that is missing reads as an empty text here, so a lost Exec or TryExec fails
            // the comparison.
            EXPECT_EQ(desktopentry::execProgram((*keys)["Exec"]), program.string()) << c.name;
            EXPECT_EQ((*keys)["TryExec"], program.string()) << c.name;
        }
    }
}

TEST(XdgAutostart, AnEntryNamingThisProgramThroughALinkIsOurs) {
    testsupport::TempDir temp;
    const fs::path program = temp / "opt" / "bin" / "Zadadizu";
    // The real file has to exist, or the link would lead nowhere and the entry would look like one
    // whose program is gone.
    testsupport::writeText(program, "#!/bin/sh\n");
    fs::create_directories(temp / "usr" / "bin");
    fs::create_symlink(program, temp / "usr" / "bin" / "Zadadizu");
    XdgAutostartLoginItem item(temp / "autostart", program);
    testsupport::writeText(item.file(),
                           "[Desktop Entry]\nExec=" + (temp / "usr" / "bin" / "Zadadizu").string() + " --background\n");
    // The two paths differ as text, so the entry counts as ours only when the link is followed to
    // its target.
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // The entry lacks TryExec and is therefore mended, but the link's path must survive: the
    // checks below look for it rather than for the target under opt.
    EXPECT_EQ(item.mendMovedProgram(), std::nullopt);
    EXPECT_NE(testsupport::readText(item.file()).find((temp / "usr" / "bin").string()), std::string::npos);
    // Given its TryExec, the entry still names the link.
    EXPECT_NE(testsupport::readText(item.file()).find("TryExec=" + (temp / "usr" / "bin" / "Zadadizu").string() + "\n"),
              std::string::npos);
}

TEST(XdgAutostart, ExecLinesAndFolders) {
    // Each line is the value after "Exec=". Quotes are removed and %% becomes a single %, while a
    // quote that is never closed, or an empty line, names no program.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table{
        {"/usr/bin/zadadizu --background", "/usr/bin/zadadizu"},
        {"\"/opt/my app/Zadadizu\" --background", "/opt/my app/Zadadizu"},
        {"\"/opt/50%% off/z\"", "/opt/50% off/z"},
        {"\"/unterminated", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, program] : table) EXPECT_EQ(XdgAutostartLoginItem::execProgram(line), program) << line;
    EXPECT_EQ(XdgAutostartLoginItem::execArgument("/a b/c"), "\"/a b/c\"");
    // One backslash becomes four: quoting the argument doubles it, and the entry file's own
    // escaping doubles each of those again.
    EXPECT_EQ(XdgAutostartLoginItem::execArgument("/a\\b"), "\"/a\\\\\\\\b\"");

    // An absolute config home wins over the home folder. A relative one is ignored in favour of
    // .config under home, and with neither given there is no folder at all.
    EXPECT_EQ(XdgAutostartLoginItem::defaultFolder("/x/cfg", "/home/u"), fs::path("/x/cfg/autostart"));
    EXPECT_EQ(XdgAutostartLoginItem::defaultFolder("relative", "/home/u"), fs::path("/home/u/.config/autostart"));
    EXPECT_EQ(XdgAutostartLoginItem::defaultFolder(nullptr, nullptr), std::nullopt);
}

TEST(XdgAutostart, PluggedIntoTheSystemPermissionsTheLoginItemBecomesAvailable) {
    testsupport::TempDir temp;
    // The item that writes real files goes in through the same setLoginItem as the simulated one.
    auto item = std::make_shared<XdgAutostartLoginItem>(temp / "autostart", temp / "Zadadizu");
    LinuxSystemPermissions permissions;
    EXPECT_FALSE(permissions.isAvailable(PermissionFacility::loginItem));
    permissions.setLoginItem(item);
    EXPECT_TRUE(permissions.isAvailable(PermissionFacility::loginItem));
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::notRegistered);
    EXPECT_EQ(permissions.registerLoginItem(), std::nullopt);
    // The status is asked of the item again on each call, so it changes after registering without
    // plugging the item in anew.
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::enabled);
}

TEST(XdgAutostart, TheEntryPassesTheDesktopsValidator) {
    const fs::path validator = "/usr/bin/desktop-file-validate";
    if (!fs::exists(validator)) {
        // Both FAIL and GTEST_SKIP leave the test at once, so nothing below runs without the
        // validator.
        if (testsupport::inCI()) FAIL() << "desktop-file-validate is missing, and CI needs it";
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    testsupport::TempDir temp;
    const std::string configHome = (temp / "config").string();
    // The config home alone is enough; the home folder may be null when it is not needed.
    auto folder = XdgAutostartLoginItem::defaultFolder(configHome.c_str(), nullptr);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, temp / "config" / "autostart");
    // A program path with the characters the Exec line must quote.
    for (const fs::path& program : {temp / "bin" / "Zadadizu", temp / "my apps" / "50% \"z\" $HOME `x` \\ Zadadizu"}) {
        // Both programs use the same entry file, so the second round also checks that registering
        // replaces an entry naming another program.
        XdgAutostartLoginItem item(*folder, program);
        ASSERT_EQ(item.registerItem(), std::nullopt);
        auto result = testsupport::runProcess({validator.string(), item.file().string()});
        EXPECT_EQ(result.exitCode, 0) << program << "\n" << result.out << result.err;
        EXPECT_EQ(result.out.find("error"), std::string::npos) << result.out;
        // Passing the validator is not enough: the quoted path must also read back as this very
        // program.
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    }
}
