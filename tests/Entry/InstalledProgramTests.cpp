// The installed program and its Debian package, made from this build tree as a user's install
// and a packager's build make them: the application entry a desktop reads, the icon, the
// program's own files where it looks for them, the package's contents and dependencies, and the
// package installed into a scratch root and removed again.
#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Files/InstalledLayout.h"
#include "tests/Support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using testsupport::ProcessOptions;
using testsupport::runProcess;
using testsupport::TempDir;
using namespace veviva;
namespace fs = std::filesystem;

namespace {

const fs::path buildTree = fs::path(ZADADIZU_EXECUTABLE).parent_path().parent_path();

// The names of a package list (scripts/packages/<list>.txt).
std::set<std::string> packageList(const std::string& list) {
    std::set<std::string> names;
    std::istringstream lines(testsupport::readText(fs::path(ZADADIZU_SOURCE_DIR) / "scripts" / "packages" / (list + ".txt")));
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
    if (std::string(reinterpret_cast<char*>(header) + 1, 3) != "PNG" || std::string(reinterpret_cast<char*>(header) + 12, 4) != "IHDR")
        return std::nullopt;
    auto number = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    return std::pair{number(16), number(20)};
}

testsupport::ProcessResult run(const std::vector<std::string>& arguments, double timeoutSeconds = 600) {
    ProcessOptions options;
    options.timeoutSeconds = timeoutSeconds;
    return runProcess(arguments, options);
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

    const fs::path executable = prefix / "bin" / "Zadadizu";
    for (const char* library : {"libZizediZezi.so", "libVevivaCore.so", "libVevivaPlatform.so"})
        EXPECT_TRUE(fs::is_regular_file(prefix / "lib" / "zadadizu" / library)) << library;
    expectOwnFiles(executable);
    expectRelayRuns(executable, scratch / "home");

    const fs::path entry = prefix / "share" / "applications" / (std::string(installedlayout::desktopIdentifier) + ".desktop");
    auto validated = run({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;
    EXPECT_EQ(validated.out + validated.err, "");  // no hint or warning either
    auto keys = desktopentry::read(entry);
    ASSERT_TRUE(keys);
    EXPECT_EQ(desktopentry::execProgram((*keys)["Exec"]), executable.string()) << (*keys)["Exec"];
    EXPECT_TRUE(desktopentry::startsProgramAlone((*keys)["Exec"]));
    EXPECT_EQ((*keys)["Name"], "Zadadizu");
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
}

TEST(InstalledProgram, DebianPackageDependsOnRunTimePackagesOnlyAndInstallsAndRemovesCleanly) {
    for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps", "/usr/bin/dpkg"})
        ZADADIZU_REQUIRE_INSTALLED(fs::exists(tool), tool);
    TempDir scratch;
    // The package of this tree as it is built: no second build.
    auto packed = run({ZADADIZU_CPACK, "--config", (buildTree / "CPackConfig.cmake").string(), "-B", (scratch / "out").string()});
    ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
    std::optional<fs::path> deb;
    for (const auto& file : fs::directory_iterator(scratch / "out"))
        if (file.path().extension() == ".deb") deb = file.path();
    ASSERT_TRUE(deb);
    EXPECT_EQ(deb->filename().string().rfind("zadadizu_", 0), 0u) << *deb;

    auto info = run({"/usr/bin/dpkg-deb", "-f", deb->string(), "Package", "Depends"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out.rfind("Package: zadadizu\n", 0), 0u) << info.out;
    const auto dependsAt = info.out.find("Depends: ");
    ASSERT_NE(dependsAt, std::string::npos) << info.out;
    std::set<std::string> depends;
    std::istringstream fields(info.out.substr(dependsAt + 9));
    for (std::string field; std::getline(fields, field, ',');) {
        field.erase(0, field.find_first_not_of(" \n"));
        depends.insert(field.substr(0, field.find_first_of(" \n(")));
    }
    for (const auto& package : packageList("run")) EXPECT_TRUE(depends.count(package)) << package << " is not a dependency";
    for (const auto& package : packageList("test")) EXPECT_FALSE(depends.count(package)) << package << " is a test tool";
    for (const auto& package : depends) EXPECT_FALSE(package.ends_with("-dev")) << package;
    // The libraries the programs link, found by dpkg-shlibdeps.
    for (const char* package : {"libqt6widgets6", "libc6"}) EXPECT_TRUE(depends.count(package)) << package;

    auto contents = run({"/usr/bin/dpkg-deb", "-c", deb->string()});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    for (const char* path : {"./usr/bin/Zadadizu", "./usr/lib/zadadizu/libZizediZezi.so", "./usr/lib/zadadizu/libVevivaCore.so",
                             "./usr/lib/zadadizu/libVevivaPlatform.so", "./usr/share/zadadizu/veviva-terminal-focus.vsix",
                             "./usr/share/zadadizu/sounds/prompt-submitted.wav", "./usr/share/applications/zadadizu.desktop",
                             "./usr/share/icons/hicolor/48x48/apps/zadadizu.png",
                             "./usr/share/icons/hicolor/scalable/apps/zadadizu.svg"})
        EXPECT_NE(contents.out.find(std::string(path) + "\n"), std::string::npos) << path;

    // Installed into a scratch root (its own package database), run, and removed.
    const fs::path root = scratch / "root";
    for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"})
        fs::create_directories(root / folder);
    testsupport::writeText(root / "var" / "lib" / "dpkg" / "status", "");
    const fs::path config = root / "home" / "someone" / ".config" / "Veviva" / "config.json";
    testsupport::writeText(config, "{}");
    // The scratch root has no shell to run the package's scripts in: they run outside it, where
    // the ldconfig they call (for its libraries' folder) is a stand-in that leaves the machine be.
    testsupport::writeText(scratch / "bin" / "ldconfig", "#!/bin/sh\nexit 0\n");
    fs::permissions(scratch / "bin" / "ldconfig", fs::perms::owner_all);
    const std::vector<std::string> dpkg{"/usr/bin/dpkg", "--root=" + root.string(), "--force-depends", "--force-not-root",
                                        "--force-script-chrootless", "--log=/dev/null"};
    auto withArguments = [&](std::vector<std::string> arguments) {
        auto command = dpkg;
        command.insert(command.end(), arguments.begin(), arguments.end());
        ProcessOptions options;
        options.environment["PATH"] = (scratch / "bin").string() + ":" + std::getenv("PATH");
        options.timeoutSeconds = 600;
        return runProcess(command, options);
    };
    EXPECT_FALSE(installedlayout::fromDebianPackage(root / "usr" / "bin" / "Zadadizu"));
    auto installed = withArguments({"--install", deb->string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    expectRelayRuns(root / "usr" / "bin" / "Zadadizu", scratch / "home");
    // The package's own record tells the program how it was installed (检查更新… says so).
    EXPECT_TRUE(installedlayout::fromDebianPackage(root / "usr" / "bin" / "Zadadizu"));
    auto entry = desktopentry::read(root / "usr" / "share" / "applications" / "zadadizu.desktop");
    ASSERT_TRUE(entry);
    EXPECT_EQ(desktopentry::execProgram((*entry)["Exec"]), "/usr/bin/Zadadizu");
    auto listed = withArguments({"--listfiles", "zadadizu"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;

    auto removed = withArguments({"--remove", "zadadizu"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    std::istringstream files(listed.out);
    for (std::string file; std::getline(files, file);) {
        const auto left = root / file.substr(1);
        EXPECT_TRUE(!fs::exists(left) || fs::is_directory(left)) << file;
    }
    EXPECT_FALSE(fs::exists(root / "usr" / "bin" / "Zadadizu"));
    EXPECT_FALSE(fs::exists(root / "usr" / "share" / "zadadizu"));
    EXPECT_FALSE(installedlayout::fromDebianPackage(root / "usr" / "bin" / "Zadadizu"));
    EXPECT_EQ(testsupport::readText(config), "{}");
}
