// The installed program and its Debian package, made from this build tree as a user's install
// and a packager's build make them: the application entry a desktop reads, the icon, what a
// software centre reads, the manual, the program's own files where it looks for them, the
// package's fields, contents and dependencies, its version growing with the history, and the
// package installed into a scratch root over an earlier one, and removed again.
#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Files/InstalledLayout.h"
#include "Platform/System/XdgAutostart.h"
#include "tests/Support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

using testsupport::ProcessOptions;
using testsupport::runProcess;
using testsupport::TempDir;
using namespace veviva;
namespace fs = std::filesystem;

namespace {

const fs::path buildTree = fs::path(ZADADIZU_EXECUTABLE).parent_path().parent_path();

// The lines of a package list (scripts/packages/<list>.txt): a name, or alternatives "a | b".
std::set<std::string> packageList(const std::string& list) {
    std::set<std::string> names;
    std::istringstream lines(
        testsupport::readText(fs::path(ZADADIZU_SOURCE_DIR) / "scripts" / "packages" / (list + ".txt")));
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of(" \t") + 1);
        if (!line.empty() && line[0] != '#') names.insert(line);
    }
    return names;
}

// A PNG's width and height, from its header; nothing for another file.
std::optional<std::pair<int, int>> pngSize(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    if (std::string(reinterpret_cast<char*>(header) + 1, 3) != "PNG" ||
        std::string(reinterpret_cast<char*>(header) + 12, 4) != "IHDR")
        return std::nullopt;
    auto number = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    return std::pair{number(16), number(20)};
}

testsupport::ProcessResult run(const std::vector<std::string>& arguments, double timeoutSeconds = 600) {
    ProcessOptions options;
    options.timeoutSeconds = timeoutSeconds;
    return runProcess(arguments, options);
}

// The version this tree's build stamped (cmake/Version.cmake).
std::string builtVersion() {
    auto text = testsupport::readText(buildTree / "generated" / "version.txt");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// What `dpkg --compare-versions a op b` says.
bool versionsCompare(const std::string& a, const std::string& op, const std::string& b) {
    return run({"/usr/bin/dpkg", "--compare-versions", a, op, b}).exitCode == 0;
}

// The hook relay of an installed executable: it runs and finds the libraries installed beside it.
void expectRelayRuns(const fs::path& executable, const fs::path& home) {
    ProcessOptions options;
    options.environment["VEVIVA_HOME"] = home.string();
    auto relay = runProcess({executable.string(), "--hook", "gemini"}, options);
    EXPECT_EQ(relay.exitCode, 0) << relay.err;
    EXPECT_EQ(relay.out, "{}");
}

// What the program reads of its own files, under the resources folder of `executable`.
void expectOwnFiles(const fs::path& executable) {
    const auto resources = installedlayout::resources(executable);
    EXPECT_TRUE(fs::is_regular_file(resources / "veviva-terminal-focus.vsix")) << resources;
    EXPECT_TRUE(fs::is_regular_file(resources / "sounds" / "prompt-submitted.wav")) << resources;
    EXPECT_TRUE(fs::is_directory(resources / "sounds" / "zezurizu")) << resources;
}

}  // namespace

TEST(InstalledProgram, TheBuildTreeHoldsTheProgramsOwnFilesWhereTheInstallPutsThem) {
    expectOwnFiles(fs::canonical(ZADADIZU_EXECUTABLE));
}

// Only an executable the package database lists as the package's own came from the package: a
// build tree, a prefix installed by hand, or another program's record are built from source.
TEST(InstalledProgram, OnlyThePackagesOwnRecordMakesACopyPackaged) {
    TempDir root;
    const fs::path list = root / "var" / "lib" / "dpkg" / "info" / "zadadizu.list";
    struct Case {
        fs::path executable;
        std::string listed;  // the record's text; none when empty
        bool packaged;
    };
    for (const Case& c : std::vector<Case>{
             {root / "usr" / "bin" / "Zadadizu", "/.\n/usr\n/usr/bin\n/usr/bin/Zadadizu\n", true},
             {root / "usr" / "bin" / "Zadadizu", "", false},
             {root / "usr" / "bin" / "Zadadizu", "/usr/bin/Zadadizu-old\n/usr/lib/zadadizu\n", false},
             {root / "usr" / "local" / "bin" / "Zadadizu", "/usr/bin/Zadadizu\n", false},
             {root / "build" / "bin" / "Zadadizu", "/usr/bin/Zadadizu\n", false},
         }) {
        fs::remove(list);
        if (!c.listed.empty()) testsupport::writeText(list, c.listed);
        EXPECT_EQ(installedlayout::fromDebianPackage(c.executable), c.packaged) << c.executable << " with " << c.listed;
    }
    EXPECT_FALSE(installedlayout::fromDebianPackage(ZADADIZU_EXECUTABLE)) << "the build tree's own";
}

TEST(InstalledProgram, InstallLaysOutTheEntryAndIconADesktopShows) {
    ZADADIZU_REQUIRE_INSTALLED(fs::exists("/usr/bin/desktop-file-validate"), "desktop-file-validate");
    TempDir scratch;
    // A prefix with characters the entry's Exec line must quote.
    const fs::path prefix = scratch / "my programs" / "50% $off";
    auto install = run({ZADADIZU_CMAKE, "--install", buildTree.string(), "--prefix", prefix.string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

    const fs::path executable = prefix / "bin" / "zadadizu";
    EXPECT_FALSE(fs::exists(prefix / "bin" / "Zadadizu"));
    for (const char* library : {"libZizediZezi.so", "libVevivaCore.so", "libVevivaPlatform.so"})
        EXPECT_TRUE(fs::is_regular_file(prefix / "lib" / "zadadizu" / library)) << library;
    expectOwnFiles(executable);
    expectRelayRuns(executable, scratch / "home");

    const fs::path entry =
        prefix / "share" / "applications" / (std::string(installedlayout::desktopIdentifier) + ".desktop");
    auto validated = run({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;
    EXPECT_EQ(validated.out + validated.err, "");  // no hint or warning either
    auto keys = desktopentry::read(entry);
    ASSERT_TRUE(keys);
    EXPECT_EQ(desktopentry::execProgram((*keys)["Exec"]), executable.string()) << (*keys)["Exec"];
    EXPECT_TRUE(desktopentry::startsProgramAlone((*keys)["Exec"]));
    EXPECT_EQ((*keys)["Name"], "Zadadizu");
    EXPECT_EQ((*keys)["Name[zh_CN]"], "Zadadizu");
    EXPECT_FALSE((*keys)["GenericName"].empty());
    // A Chinese desktop's menu finds it by the words its users search for.
    EXPECT_NE((*keys)["GenericName[zh_CN]"].find("编程代理"), std::string::npos) << (*keys)["GenericName[zh_CN]"];
    for (const char* word : {"代理", "灵动岛", "编程"})
        EXPECT_NE((";" + (*keys)["Keywords[zh_CN]"]).find(std::string(";") + word + ";"), std::string::npos) << word;
    EXPECT_EQ((*keys)["Icon"], installedlayout::desktopIdentifier);
    // Our windows' class (Qt names it after the application) ties them to the entry.
    EXPECT_EQ((*keys)["StartupWMClass"], "Zadadizu");

    const fs::path icons = prefix / "share" / "icons" / "hicolor";
    for (int pixels : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const auto size = std::to_string(pixels) + "x" + std::to_string(pixels);
        EXPECT_EQ(pngSize(icons / size / "apps" / "zadadizu.png"), std::pair(pixels, pixels)) << size;
    }
    const auto svg = testsupport::readText(icons / "scalable" / "apps" / "zadadizu.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos);

    // What a software centre shows, accepted as AppStream asks, and launching this entry.
    const fs::path metainfo = prefix / "share" / "metainfo" / "localhost.zadadizu.zadadizu.metainfo.xml";
    ASSERT_TRUE(fs::is_regular_file(metainfo));
    EXPECT_NE(testsupport::readText(metainfo).find("<launchable type=\"desktop-id\">zadadizu.desktop</launchable>"),
              std::string::npos);
    if (fs::exists("/usr/bin/appstreamcli") || testsupport::inCI()) {
        auto accepted = run({"/usr/bin/appstreamcli", "validate", "--no-net", "--no-color", metainfo.string()});
        EXPECT_EQ(accepted.exitCode, 0) << accepted.out << accepted.err;
    }

    // The manual page, and Debian's copyright and changelog of this version.
    auto manual = run({"/usr/bin/gzip", "-dc", (prefix / "share" / "man" / "man1" / "zadadizu.1.gz").string()});
    EXPECT_EQ(manual.exitCode, 0) << manual.err;
    EXPECT_EQ(manual.out.rfind(".TH ZADADIZU 1", 0), 0u) << manual.out.substr(0, 80);
    const fs::path documents = prefix / "share" / "doc" / "zadadizu";
    EXPECT_EQ(testsupport::readText(documents / "copyright")
                  .rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
              0u);
    auto changelog = run({"/usr/bin/gzip", "-dc", (documents / "changelog.gz").string()});
    EXPECT_EQ(changelog.exitCode, 0) << changelog.err;
    EXPECT_EQ(changelog.out.rfind("zadadizu (" + builtVersion() + ") unstable; urgency=medium\n", 0), 0u) << changelog.out;
    EXPECT_TRUE(
        std::regex_search(changelog.out, std::regex("\n -- Zadadizu developers <zadadizu@localhost>  [A-Z][a-z]{2}, ")))
        << changelog.out;
}

// The package's version grows with every commit, counted from the project's version and the
// history whatever its tags, so a package of a later commit upgrades one of an earlier commit;
// sources without their history carry the project's version alone.
TEST(InstalledProgram, ThePackageVersionGrowsWithEveryCommit) {
    ZADADIZU_REQUIRE_INSTALLED(fs::exists("/usr/bin/git"), "git");
    ZADADIZU_REQUIRE_INSTALLED(fs::exists("/usr/bin/dpkg"), "dpkg");
    TempDir scratch;
    const fs::path checkout = scratch / "checkout";
    fs::create_directories(checkout);
    ProcessOptions inCheckout;
    inCheckout.workingDirectory = checkout;
    inCheckout.environment["GIT_CONFIG_GLOBAL"] = "/dev/null";
    inCheckout.environment["GIT_CONFIG_NOSYSTEM"] = "1";
    auto git = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"/usr/bin/git", "-c", "user.name=Someone", "-c", "user.email=someone@localhost"});
        auto result = runProcess(arguments, inCheckout);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    };
    auto stamp = [&](const fs::path& source) {
        const fs::path out = scratch / "stamp";
        fs::remove_all(out);
        auto stamped = run({ZADADIZU_CMAKE, "-DSOURCE=" + source.string(), "-DBASE=0.1.0", "-DOUT=" + out.string(), "-P",
                            (fs::path(ZADADIZU_SOURCE_DIR) / "cmake" / "Version.cmake").string()});
        EXPECT_EQ(stamped.exitCode, 0) << stamped.out << stamped.err;
        auto version = testsupport::readText(out / "version.txt");
        EXPECT_EQ(testsupport::readText(out / "ZadadizuVersion.h"),
                  "#pragma once\n#define ZADADIZU_VERSION \"" + version.substr(0, version.size() - 1) + "\"\n");
        return version.substr(0, version.size() - 1);
    };
    EXPECT_EQ(stamp(checkout), "0.1.0");  // no history yet
    git({"init", "-q", "."});
    std::vector<std::string> versions;
    for (const char* change : {"first", "second", "third"}) {
        testsupport::writeText(checkout / "file", change);
        git({"add", "file"});
        git({"commit", "-q", "-m", change});
        versions.push_back(stamp(checkout));
        const auto hash = git({"rev-parse", "--short=7", "HEAD"});
        EXPECT_EQ(versions.back(), "0.1.0+git" + std::to_string(versions.size()) + ".g" + hash.substr(0, 7));
    }
    // Ten commits later the count has another digit: still ordered as a number.
    for (int i = 0; i < 8; ++i) git({"commit", "-q", "--allow-empty", "-m", "more"});
    versions.push_back(stamp(checkout));
    EXPECT_EQ(versions.back().substr(0, 13), "0.1.0+git11.g");
    for (std::size_t i = 1; i < versions.size(); ++i)
        EXPECT_TRUE(versionsCompare(versions[i], "gt", versions[i - 1])) << versions[i] << " after " << versions[i - 1];
    EXPECT_TRUE(versionsCompare(versions.front(), "gt", "0.1.0"));
    // A fresh clone without tags counts the same history.
    auto cloned = run({"/usr/bin/git", "clone", "-q", "--no-tags", checkout.string(), (scratch / "clone").string()});
    ASSERT_EQ(cloned.exitCode, 0) << cloned.err;
    EXPECT_EQ(stamp(scratch / "clone"), versions.back());
    // Sources inside another repository are not that repository's history.
    fs::create_directories(checkout / "unpacked");
    EXPECT_EQ(stamp(checkout / "unpacked"), "0.1.0");

    // This tree's own stamp follows the same rule.
    EXPECT_TRUE(std::regex_match(builtVersion(), std::regex(R"(\d+\.\d+\.\d+(\+git\d+\.g[0-9a-f]{7,})?)")))
        << builtVersion();
}

TEST(InstalledProgram, DebianPackageDependsOnRunTimePackagesOnlyAndUpgradesInstallsAndRemovesCleanly) {
    for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/dpkg"})
        ZADADIZU_REQUIRE_INSTALLED(fs::exists(tool), tool);
    TempDir scratch;
    // The package of this tree as it is built: no second build.
    auto packed =
        run({ZADADIZU_CPACK, "--config", (buildTree / "CPackConfig.cmake").string(), "-B", (scratch / "out").string()});
    ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
    std::optional<fs::path> deb;
    for (const auto& file : fs::directory_iterator(scratch / "out"))
        if (file.path().extension() == ".deb") deb = file.path();
    ASSERT_TRUE(deb);
    EXPECT_EQ(deb->filename().string().rfind("zadadizu_" + builtVersion() + "_", 0), 0u) << *deb;

    // The fields apt and a user read: the version of this tree, the project's own maintainer
    // and home page, and no script to run.
    auto fields = run({"/usr/bin/dpkg-deb", "-f", deb->string(), "Package", "Version", "Maintainer", "Homepage", "Section"});
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_EQ(
        fields.out,
        "Package: zadadizu\nVersion: " + builtVersion() +
            "\nMaintainer: Zadadizu developers <zadadizu@localhost>\nHomepage: https://zadadizu.localhost/\nSection: devel\n");
    auto control = run({"/usr/bin/dpkg-deb", "-I", deb->string()});
    ASSERT_EQ(control.exitCode, 0) << control.err;
    for (const char* script : {"preinst", "postinst", "prerm", "postrm", "triggers"})
        EXPECT_EQ(control.out.find(script), std::string::npos) << control.out;

    auto info = run({"/usr/bin/dpkg-deb", "-f", deb->string(), "Package", "Depends"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out.rfind("Package: zadadizu\n", 0), 0u) << info.out;
    const auto dependsAt = info.out.find("Depends: ");
    ASSERT_NE(dependsAt, std::string::npos) << info.out;
    // Each dependency's package names: one, or the alternatives of a line such as the Chinese font's.
    std::set<std::string> depends, groups;
    std::istringstream dependsField(info.out.substr(dependsAt + 9));
    for (std::string field; std::getline(dependsField, field, ',');) {
        std::string group;
        std::istringstream alternatives(field);
        for (std::string alternative; std::getline(alternatives, alternative, '|');) {
            alternative.erase(0, alternative.find_first_not_of(" \n"));
            const auto name = alternative.substr(0, alternative.find_first_of(" \n("));
            depends.insert(name);
            group += (group.empty() ? "" : " | ") + name;
        }
        groups.insert(group);
    }
    for (const auto& package : packageList("run")) EXPECT_TRUE(groups.count(package)) << package << " is not a dependency";
    for (const auto& package : packageList("test")) EXPECT_FALSE(depends.count(package)) << package << " is a test tool";
    // Any Chinese font will do.
    EXPECT_TRUE(groups.count("fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei | fonts-arphic-uming")) << info.out;
    for (const auto& package : depends) EXPECT_FALSE(package.ends_with("-dev")) << package;
    // The libraries the programs link, found by dpkg-shlibdeps.
    for (const char* package : {"libqt6widgets6", "libc6"}) EXPECT_TRUE(depends.count(package)) << package;

    auto contents = run({"/usr/bin/dpkg-deb", "-c", deb->string()});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    for (const char* path :
         {"./usr/bin/zadadizu", "./usr/lib/zadadizu/libZizediZezi.so", "./usr/lib/zadadizu/libVevivaCore.so",
          "./usr/lib/zadadizu/libVevivaPlatform.so", "./usr/share/zadadizu/veviva-terminal-focus.vsix",
          "./usr/share/zadadizu/sounds/prompt-submitted.wav", "./usr/share/applications/zadadizu.desktop",
          "./usr/share/icons/hicolor/48x48/apps/zadadizu.png", "./usr/share/icons/hicolor/scalable/apps/zadadizu.svg",
          "./usr/share/metainfo/localhost.zadadizu.zadadizu.metainfo.xml", "./usr/share/man/man1/zadadizu.1.gz",
          "./usr/share/doc/zadadizu/copyright", "./usr/share/doc/zadadizu/changelog.gz"})
        EXPECT_NE(contents.out.find(std::string(path) + "\n"), std::string::npos) << path;
    EXPECT_EQ(contents.out.find("./usr/bin/Zadadizu"), std::string::npos);

    // An earlier package, as versions before the command was lower case made it: this one
    // with the executable under its former name and the version of an earlier commit.
    const fs::path unpacked = scratch / "earlier";
    ASSERT_EQ(run({"/usr/bin/dpkg-deb", "-R", deb->string(), unpacked.string()}).exitCode, 0);
    fs::rename(unpacked / "usr" / "bin" / "zadadizu", unpacked / "usr" / "bin" / "Zadadizu");
    const std::string earlierVersion = "0.1.0+git1.g0000000";
    auto controlText = testsupport::readText(unpacked / "DEBIAN" / "control");
    controlText = std::regex_replace(controlText, std::regex("\nVersion: [^\n]*\n"), "\nVersion: " + earlierVersion + "\n");
    testsupport::writeText(unpacked / "DEBIAN" / "control", controlText);
    const fs::path earlier = scratch / "earlier.deb";
    auto built = run({"/usr/bin/dpkg-deb", "--root-owner-group", "-b", unpacked.string(), earlier.string()});
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    EXPECT_TRUE(versionsCompare(builtVersion(), "gt", earlierVersion));

    // Installed into a scratch root (its own package database) over the earlier one, run, and
    // removed. The package has no scripts, so nothing runs outside the root.
    const fs::path root = scratch / "root";
    for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"})
        fs::create_directories(root / folder);
    testsupport::writeText(root / "var" / "lib" / "dpkg" / "status", "");
    const fs::path config = root / "home" / "someone" / ".config" / "Veviva" / "config.json";
    testsupport::writeText(config, "{}");
    const std::vector<std::string> dpkg{"/usr/bin/dpkg",    "--root=" + root.string(),   "--force-depends",
                                        "--force-not-root", "--force-script-chrootless", "--log=/dev/null"};
    auto withArguments = [&](std::vector<std::string> arguments) {
        auto command = dpkg;
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(command);
    };
    auto installedVersion = [&] {
        return run({"/usr/bin/dpkg-query", "--admindir=" + (root / "var" / "lib" / "dpkg").string(), "-W", "-f=${Version}",
                    "zadadizu"})
            .out;
    };
    EXPECT_FALSE(installedlayout::fromDebianPackage(root / "usr" / "bin" / "zadadizu"));
    auto first = withArguments({"--install", earlier.string()});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_EQ(installedVersion(), earlierVersion);
    EXPECT_TRUE(fs::exists(root / "usr" / "bin" / "Zadadizu"));
    auto installed = withArguments({"--install", deb->string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("over (" + earlierVersion + ")"), std::string::npos) << installed.out;
    EXPECT_EQ(installedVersion(), builtVersion());
    EXPECT_FALSE(fs::exists(root / "usr" / "bin" / "Zadadizu")) << "the former command stays after the upgrade";
    expectRelayRuns(root / "usr" / "bin" / "zadadizu", scratch / "home");
    // The package's own record tells the program how it was installed (检查更新… says so).
    EXPECT_TRUE(installedlayout::fromDebianPackage(root / "usr" / "bin" / "zadadizu"));
    auto entry = desktopentry::read(root / "usr" / "share" / "applications" / "zadadizu.desktop");
    ASSERT_TRUE(entry);
    EXPECT_EQ(desktopentry::execProgram((*entry)["Exec"]), "/usr/bin/zadadizu");
    auto listed = withArguments({"--listfiles", "zadadizu"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The login item the installed program writes, as the user switches it on.
    const fs::path autostart = root / "home" / "someone" / ".config" / "autostart";
    XdgAutostartLoginItem loginItem(autostart, root / "usr" / "bin" / "zadadizu");
    ASSERT_EQ(loginItem.registerItem(), std::nullopt);

    auto removed = withArguments({"--remove", "zadadizu"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    std::istringstream files(listed.out);
    for (std::string file; std::getline(files, file);) {
        const auto left = root / file.substr(1);
        EXPECT_TRUE(!fs::exists(left) || fs::is_directory(left)) << file;
    }
    EXPECT_FALSE(fs::exists(root / "usr" / "bin" / "zadadizu"));
    EXPECT_FALSE(fs::exists(root / "usr" / "share" / "zadadizu"));
    EXPECT_FALSE(installedlayout::fromDebianPackage(root / "usr" / "bin" / "zadadizu"));
    EXPECT_EQ(testsupport::readText(config), "{}");
    // The user's login item stays, and the desktop, trying its program first, starts nothing.
    auto left = desktopentry::read(loginItem.file());
    ASSERT_TRUE(left);
    EXPECT_EQ(desktopentry::unescapeValue((*left)["TryExec"]), (root / "usr" / "bin" / "zadadizu").string());
    EXPECT_FALSE(fs::exists(desktopentry::unescapeValue((*left)["TryExec"])));
}
