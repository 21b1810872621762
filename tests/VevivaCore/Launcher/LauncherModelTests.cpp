// The launcher's data model: its three checks, what the proxy settings become for a
// child, Chromium detection in bundles, defaults, coding, and the record replacement rule.
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Launcher/LaunchHistory.h"
#include "VevivaCore/Support/JsonCoding.h"
#include "VevivaCore/Support/LauncherError.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Checks the launcher's data model mostly through tables of cases, where one value is changed from
// a valid sample and the outcome is compared. The builders proxy, cli and gui give the valid
// samples, and errorOf turns a check that throws into an optional message, so passing and failing
// cases share one table. Tests that need files build small trees in a TempDir and read them
// through a simulated or Linux workspace. The messages below are compared in full, so a change of
// wording in the model must be repeated here.
const std::string hostAndPort = "代理主机只能填写主机名或 IP，端口范围为 1–65535。";
const std::string ipv6 = "主机字段不能包含端口；IPv6 请填写不带方括号的完整地址。";
const std::string bypassText = "绕过地址不能包含换行、逗号或分号。";
const std::string profileText = "App 名称不能为空，路径必须为绝对路径，参数不能包含空字符。";
const std::string appText = "图形 App 的路径必须指向 .desktop 文件，或名称以 .app 结尾、内含 AppRun 的应用文件夹。";
const std::string conflictText = "请在代理配置中设置代理，不要在 App 参数中添加冲突的代理选项。";

// The defaults pass the check, so a case that overrides one value fails because of that value.
ProxyConfiguration proxy(std::string host = "127.0.0.1", std::int64_t port = 7897, std::vector<std::string> bypass = {}) {
    return ProxyConfiguration{
        .enabled = true, .protocol = ProxyProtocol::http, .host = host, .port = port, .bypass = bypass};
}

AppProfile cli(std::string id = "tool", std::vector<std::string> arguments = {}) {
    return AppProfile{.id = id, .name = "Tool", .kind = AppKind::cli, .path = "/usr/bin/tool", .arguments = arguments};
}

// The path need not exist: the profile check looks at the text of the path, not at the disk.
AppProfile gui(std::string id = "app", std::string path = "/Applications/X.app") {
    return AppProfile{.id = id, .name = "X", .kind = AppKind::gui, .path = path};
}

// Returns nothing when the check passes and the message when it throws a LauncherError. An
// exception of another type is not caught and fails the test. The kind is checked here once on
// behalf of all the tables.
template <class F>
std::optional<std::string> errorOf(F check) {
    try {
        check();
        return std::nullopt;
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.kind(), LauncherError::Kind::invalidConfiguration);
        return error.message();
    }
}

}  // namespace

TEST(LauncherModel, ProxyCheck) {
    // Ports 1 and 65535 are the accepted ends; 0 and 65536 lie just outside. A colon is allowed
    // when the whole host is an IPv6 address, so "::1" passes while "host:8080" gets the IPv6
    // message. Brackets fail earlier, with the general host message. Bypass entries may be empty
    // or contain spaces, but not separators, line breaks or null characters. Strings with an
    // embedded null are given a length, since the literal alone would end at the null.
    struct Case {
        std::string host;
        std::int64_t port;
        std::vector<std::string> bypass;
        std::optional<std::string> error;
    } cases[] = {
        {"127.0.0.1", 7897, {}, std::nullopt},
        {"proxy.example", 1, {}, std::nullopt},
        {"::1", 65535, {}, std::nullopt},
        {"fe80::1%lo", 1080, {}, ipv6},  // a zone is not part of the address text
        {"2001:db8::1", 8080, {"*.example.com", "10.0.0.0/8", "", "a b"}, std::nullopt},
        {"", 7897, {}, hostAndPort},
        {" host", 7897, {}, hostAndPort},
        {"host\n", 7897, {}, hostAndPort},
        {"ho st", 7897, {}, hostAndPort},
        {"ho\u3000st", 7897, {}, hostAndPort},
        {"[::1]", 7897, {}, hostAndPort},
        {"user@host", 7897, {}, hostAndPort},
        {"host/path", 7897, {}, hostAndPort},
        {"host?x", 7897, {}, hostAndPort},
        {"host#x", 7897, {}, hostAndPort},
        {std::string("ho\0st", 5), 7897, {}, hostAndPort},
        {"host", 0, {}, hostAndPort},
        {"host", 65536, {}, hostAndPort},
        {"host", -1, {}, hostAndPort},
        {"host:8080", 7897, {}, ipv6},
        {"127.0.0.1", 7897, {"a,b"}, bypassText},
        {"127.0.0.1", 7897, {"a;b"}, bypassText},
        {"127.0.0.1", 7897, {"a\rb"}, bypassText},
        {"127.0.0.1", 7897, {"a\u2028b"}, bypassText},
        {"127.0.0.1", 7897, {"a\u0085b"}, bypassText},
        {"127.0.0.1", 7897, {std::string("a\0b", 3)}, bypassText},
    };
    for (const auto& c : cases) {
        auto p = proxy(c.host, c.port, c.bypass);
        EXPECT_EQ(errorOf([&] { p.validate(); }), c.error) << c.host << " " << c.port;
        p.enabled = false;  // checked whether enabled or not
        EXPECT_EQ(errorOf([&] { p.validate(); }), c.error) << c.host;
    }
}

TEST(LauncherModel, ProfileCheck) {
    // These helpers take the profile by value, so they change a copy and can be nested, as in
    // withKey(named(...)).
    auto named = [](AppProfile p, std::string name) {
        p.name = name;
        return p;
    };
    auto withPath = [](AppProfile p, std::string path) {
        p.path = path;
        return p;
    };
    auto withKey = [](AppProfile p, HotKey key) {
        p.hotKey = key;
        return p;
    };
    struct Case {
        AppProfile profile;
        std::optional<std::string> error;
    } cases[] = {
        {cli(), std::nullopt},
        {gui(), std::nullopt},
        {cli(""), profileText},
        {cli(" "), std::nullopt},  // the id is not trimmed
        {named(cli(), " \t\n"), profileText},
        {withPath(cli(), "relative/tool"), profileText},
        {withPath(cli(), std::string("/usr/bin/t\0", 11)), profileText},
        {cli("tool", {std::string("a\0b", 3)}), profileText},
        {gui("app", "/Applications/X.APP"), appText},
        {withPath(cli(), "/Applications/X.APP"), std::nullopt},
        {gui("app", "/Applications/X"), appText},
        {gui("app", "/usr/share/applications/org.example.X.desktop"), std::nullopt},  // a desktop entry is an application
        {gui("app", "/usr/share/applications/org.example.X.DESKTOP"), appText},
        {gui("app", "/usr/share/applications/org.example.X.desktop.bak"), appText},
        {cli("tool", {"--proxy-server=http://x:1"}), conflictText},
        {cli("tool", {"--proxy-server"}), conflictText},
        {cli("tool", {"--proxy-serverless"}), conflictText},  // a prefix test
        {cli("tool", {"--proxy-pac-url=x"}), conflictText},
        {cli("tool", {"--proxy-bypass-list=*"}), conflictText},
        {cli("tool", {"--no-proxy-server"}), conflictText},
        {cli("tool", {"--proxy-auto-detect"}), conflictText},
        {cli("tool", {"--proxy-auto-detect=1"}), std::nullopt},  // an equality test
        {cli("tool", {"--no-proxy-server=1"}), std::nullopt},
        {withKey(named(cli(""), ""), HotKey{.keyCode = 0, .modifiers = 0}),
         "请同时按住 Super、Ctrl 或 Alt；也可以使用功能键 F1–F20。"},  // the hot key is checked first
        {withKey(cli(), HotKey{.keyCode = 0, .modifiers = HotKey::command}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { c.profile.validate(); }), c.error) << c.profile.path;
}

TEST(LauncherModel, ConfigurationCheck) {
    // The name is set together with the key because the clash message quotes the names of both
    // profiles.
    auto keyed = [](AppProfile p, std::string name, std::optional<HotKey> key) {
        p.name = name;
        p.hotKey = key;
        return p;
    };
    // Key code 0 is the A key, as the expected text "Super+A" shows, so zero is a real key and
    // cannot stand for "no key".
    HotKey cmdA{.keyCode = 0, .modifiers = HotKey::command};
    HotKey cmdB{.keyCode = 11, .modifiers = HotKey::command};
    // The cases fix the order of the checks: version, then proxy, then duplicate ids, then the
    // profiles. Version -3 with an empty host reports the version. Ids compare by case, so "a" and
    // "A" can coexist. In a hot key clash the later profile is named first: Gamma holds the same
    // key as Alpha, and Beta between them is unaffected. Adding Shift makes a different
    // combination, and two profiles without a key do not clash.
    struct Case {
        LauncherConfiguration configuration;
        std::optional<std::string> error;
    } cases[] = {
        {{.version = 1, .proxy = proxy(), .profiles = {}}, std::nullopt},
        {{.version = 2, .proxy = proxy(), .profiles = {}}, "不支持的配置版本：2"},
        {{.version = -3, .proxy = proxy("", 0), .profiles = {}}, "不支持的配置版本：-3"},
        {{.version = 1, .proxy = proxy("h", 0), .profiles = {cli("")}}, hostAndPort},
        {{.version = 1, .proxy = proxy(), .profiles = {cli("a"), gui("a")}}, "App 配置 ID 不能重复。"},
        {{.version = 1, .proxy = proxy(), .profiles = {cli("a"), cli("A")}}, std::nullopt},
        // Duplicate ids are reported before a broken profile that comes first.
        {{.version = 1, .proxy = proxy(), .profiles = {gui("x", "/bad"), cli("a"), cli("a")}}, "App 配置 ID 不能重复。"},
        {{.version = 1, .proxy = proxy(), .profiles = {cli("a"), gui("x", "/bad")}}, appText},
        {{.version = 1,
          .proxy = proxy(),
          .profiles = {keyed(cli("a"), "Alpha", cmdA), keyed(cli("b"), "Beta", cmdB), keyed(cli("c"), "Gamma", cmdA)}},
         "Gamma 与 Alpha 使用了相同的快捷键 Super+A，请选择不同的组合。"},
        {{.version = 1,
          .proxy = proxy(),
          .profiles = {keyed(cli("a"), "Alpha", std::nullopt), keyed(cli("b"), "Beta", std::nullopt)}},
         std::nullopt},
        {{.version = 1,
          .proxy = proxy(),
          .profiles = {keyed(cli("a"), "Alpha", cmdA),
                       keyed(cli("b"), "Beta", HotKey{.keyCode = 0, .modifiers = HotKey::command | HotKey::shift})}},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { c.configuration.validate(); }), c.error);
}

TEST(LauncherModel, ChildEnvironment) {
    // Proxy variables are recognised in any mix of case, as "All_Proxy" and "Rsync_Proxy" show.
    // Names starting with "CODEX_" in upper case are removed too, except CODEX_HOME. The whole
    // name has to fit: SOCKS_PROXY, HTTP_PROXY_USER and MY_CODEX_X stay.
    const Environment inherited = {
        {"HOME", "/home/u"},     {"PATH", "/usr/bin"},        {"http_proxy", "x"},
        {"HTTPS_PROXY", "x"},    {"All_Proxy", "x"},          {"no_proxy", "x"},
        {"NO_PROXY", "x"},       {"FTP_PROXY", "x"},          {"ftp_proxy", "x"},
        {"Rsync_Proxy", "x"},    {"CODEX_HOME", "/c"},        {"CODEX_SANDBOX", "seatbelt"},
        {"CODEX_", "x"},         {"codex_lower", "kept"},     {"MY_CODEX_X", "kept"},
        {"SOCKS_PROXY", "kept"}, {"HTTP_PROXY_USER", "kept"},
    };
    // What must remain of the inherited variables, whether the proxy is enabled or not.
    const Environment left = {
        {"HOME", "/home/u"},    {"PATH", "/usr/bin"},    {"CODEX_HOME", "/c"},        {"codex_lower", "kept"},
        {"MY_CODEX_X", "kept"}, {"SOCKS_PROXY", "kept"}, {"HTTP_PROXY_USER", "kept"},
    };
    // Expects one URL under all six names. Both cases are set because programs differ in which one
    // they read.
    auto withProxy = [&](std::string url, std::string noProxy) {
        Environment out = left;
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
            out[name] = url;
        // Both names are set even when the bypass list is empty, so the child gets an empty value
        // and not a missing one.
        out["NO_PROXY"] = noProxy;
        out["no_proxy"] = noProxy;
        return out;
    };
    // A disabled proxy still removes the inherited proxy variables and adds none, although a
    // bypass list is present.
    auto off = proxy("127.0.0.1", 7897, {"localhost"});
    off.enabled = false;
    auto socks = proxy("::1", 1080, {});
    socks.protocol = ProxyProtocol::socks5;
    struct Case {
        ProxyConfiguration proxy;
        Environment expected;
    } cases[] = {
        {off, left},
        {proxy("127.0.0.1", 7897, {"localhost", "127.0.0.1", "::1"}),
         withProxy("http://127.0.0.1:7897", "localhost,127.0.0.1,::1")},
        {proxy("proxy.lan", 3128, {}), withProxy("http://proxy.lan:3128", "")},
        {socks, withProxy("socks5://[::1]:1080", "")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.proxy.environment(inherited), c.expected) << c.proxy.url();
}

TEST(LauncherModel, UrlAndChromiumSwitches) {
    EXPECT_EQ(proxy().url(), "http://127.0.0.1:7897");
    EXPECT_EQ(proxy("2001:db8::2", 8080).url(), "http://[2001:db8::2]:8080");
    // With an empty bypass list the second switch is left out altogether, unlike the environment,
    // where an empty value is set.
    EXPECT_EQ(proxy().chromiumArguments(), (std::vector<std::string>{"--proxy-server=http://127.0.0.1:7897"}));
    // Chromium's list is joined with semicolons, while NO_PROXY uses commas.
    EXPECT_EQ(proxy("h", 1, {"a", "*.b"}).chromiumArguments(),
              (std::vector<std::string>{"--proxy-server=http://h:1", "--proxy-bypass-list=a;*.b"}));
    // A disabled proxy gives no switch at all, not even for the bypass list.
    auto off = proxy("h", 1, {"a"});
    off.enabled = false;
    EXPECT_TRUE(off.chromiumArguments().empty());
}

namespace {

// A bundle tree as the simulated workspace reads it.
void makeBundle(const fs::path& app, const std::optional<std::string>& identifier, const std::string& executable = "X") {
    Json info = Json::object();
    // Without an identifier the key is absent from the file, not null.
    if (identifier) info["CFBundleIdentifier"] = *identifier;
    info["CFBundleExecutable"] = executable;
    testsupport::writeText(app / "Contents/Info.json", info.dump());
    testsupport::writeText(app / "Contents/MacOS" / executable, "#!/bin/sh\nexit 0\n");
    ::chmod((app / "Contents/MacOS" / executable).c_str(), 0755);
}

// Writes a framework with its info file and empty resource files. Detection goes by the names of
// the resources, so they need no content.
void makeFramework(const fs::path& app, const std::string& name, Json info, std::vector<std::string> resources) {
    fs::path resourcesFolder = app / "Contents/Frameworks" / name / "Resources";
    testsupport::writeText(resourcesFolder / "Info.json", info.dump());
    for (const auto& resource : resources) testsupport::writeText(resourcesFolder / resource, "");
}

}  // namespace

TEST(LauncherModel, ChromiumDetectionInBundles) {
    TempDir dir;
    SimulatedWorkspace workspace;
    // With no id given, the framework has the right package type but no identifier, so just its
    // files can reveal it.
    auto fmwk = [](std::optional<std::string> id) {
        Json info = {{"CFBundlePackageType", "FMWK"}};
        if (id) info["CFBundleIdentifier"] = *id;
        return info;
    };
    // These three names are not enough alone; a V8 snapshot file has to be there as well.
    const std::vector<std::string> pakFiles = {"chrome_100_percent.pak", "resources.pak", "icudtl.dat"};
    // Copies the list before adding to it, so the cases cannot affect one another.
    auto plus = [&](std::string extra) {
        auto names = pakFiles;
        names.push_back(extra);
        return names;
    };
    // There are two ways to be recognised as Chromium: a known framework identifier, or a full set
    // of runtime files under any identifier. Either way it has to be in a folder ending in
    // ".framework". The build step receives the bundle folder and adds whatever the case needs.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> build;
        LaunchMethod expected;
    } cases[] = {
        {"Plain.app", [](const fs::path&) {}, LaunchMethod::environment},
        {"Electron.app",
         [&](const fs::path& a) {
             // A known identifier is enough, even with no resource files.
             makeFramework(a, "Electron Framework.framework", fmwk("com.github.Electron.framework"), {});
         },
         LaunchMethod::environmentAndChromium},
        {"Chrome.app", [&](const fs::path& a) { makeFramework(a, "G.framework", fmwk("com.google.Chrome.framework"), {}); },
         LaunchMethod::environmentAndChromium},
        {"Snapshot.app",
         [&](const fs::path& a) { makeFramework(a, "Own.framework", fmwk("com.own"), plus("snapshot_blob.bin")); },
         LaunchMethod::environmentAndChromium},
        {"V8.app",
         [&](const fs::path& a) {
             // The snapshot name may carry an architecture, here "arm64", and the identifier may
             // be missing.
             makeFramework(a, "Own.framework", fmwk(std::nullopt), plus("v8_context_snapshot.arm64.bin"));
         },
         LaunchMethod::environmentAndChromium},
        {"NoIcu.app",
         [&](const fs::path& a) {
             // With icudtl.dat missing the set is incomplete, and the app gets the environment
             // alone.
             makeFramework(a, "Own.framework", fmwk("x"), {"snapshot_blob.bin", "chrome_100_percent.pak", "resources.pak"});
         },
         LaunchMethod::environment},
        {"NoSnapshot.app", [&](const fs::path& a) { makeFramework(a, "Own.framework", fmwk("x"), pakFiles); },
         LaunchMethod::environment},
        {"NotAFramework.app",
         [&](const fs::path& a) { makeFramework(a, "Electron.bundle", fmwk("com.github.Electron.framework"), {}); },
         LaunchMethod::environment},
        {"WrongType.app",
         [&](const fs::path& a) {
             // The identifier is a known one, but the package type is not FMWK, so it does not
             // count.
             makeFramework(a, "E.framework",
                           {{"CFBundlePackageType", "BNDL"}, {"CFBundleIdentifier", "com.github.Electron.framework"}}, {});
         },
         LaunchMethod::environment},
        {"Second.app",
         [&](const fs::path& a) {
             // One framework that does not match must not end the search; the second one decides.
             makeFramework(a, "A.framework", fmwk("a"), {});
             makeFramework(a, "B.framework", fmwk("org.chromium.Chromium.framework"), {});
         },
         LaunchMethod::environmentAndChromium},
    };
    for (const auto& c : cases) {
        // Each case has its own folder under the shared TempDir, so frameworks from an earlier
        // case are not seen.
        fs::path app = dir / c.name;
        makeBundle(app, "com.x");
        c.build(app);
        auto profile = gui("p", app.string());
        EXPECT_EQ(profile.automaticLaunchMethod(workspace), c.expected) << c.name;
        auto arguments = profile.launchArguments(proxy(), workspace);
        // The profile's own arguments must follow the proxy switch, and they must stay when no
        // switch is added.
        profile.arguments = {"--own"};
        arguments = profile.launchArguments(proxy(), workspace);
        if (c.expected == LaunchMethod::environmentAndChromium)
            EXPECT_EQ(arguments, (std::vector<std::string>{"--proxy-server=http://127.0.0.1:7897", "--own"})) << c.name;
        else EXPECT_EQ(arguments, (std::vector<std::string>{"--own"})) << c.name;
        // With the proxy disabled even a Chromium app gets nothing but its own arguments.
        auto off = proxy();
        off.enabled = false;
        EXPECT_EQ(profile.launchArguments(off, workspace), (std::vector<std::string>{"--own"}));
    }
    // A command line tool gets the environment alone.
    auto tool = cli();
    EXPECT_EQ(tool.automaticLaunchMethod(workspace), LaunchMethod::environment);
}

TEST(LauncherModel, LinuxBundlesAndChromiumBesideTheExecutable) {
    TempDir dir;
    // An Electron program on Linux keeps its runtime files beside its executable.
    fs::path electron = dir / "opt/electron-app";
    // The same set of names as in a bundle, but lying next to the program, with no framework
    // folder or info file.
    for (const char* name : {"chrome_100_percent.pak", "resources.pak", "icudtl.dat", "v8_context_snapshot.bin"})
        testsupport::writeText(electron / name, "");
    testsupport::writeText(electron / "app", "#!/bin/sh\n");
    ::chmod((electron / "app").c_str(), 0755);
    fs::create_directories(dir / "apps");
    // The link's own folder holds none of the runtime files. They are found because the link is
    // followed to the real executable.
    fs::create_symlink(electron / "app", dir / "apps/Electron.app");
    // The program is quoted and followed by the field code %U, which must not end up in the path.
    // The second Exec line belongs to an action group and must not replace the first.
    testsupport::writeText(dir / "share/applications/org.example.Tool.desktop",
                           "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"" + (electron / "app").string() +
                               "\" %U\n[Desktop Action x]\nExec=other\n");
    // The link is called Tool.app, yet the identifier expected below is "org.example.Tool": it
    // comes from the name of the desktop file the link points to.
    fs::create_symlink(dir / "share/applications/org.example.Tool.desktop", dir / "apps/Tool.app");

    LinuxWorkspace workspace({dir / "share/applications"});
    EXPECT_EQ(workspace.applicationPath("org.example.Tool"), dir / "share/applications/org.example.Tool.desktop");
    // An identifier that contains a path finds no application, so the lookup cannot leave the
    // given folders.
    EXPECT_EQ(workspace.applicationPath("../x"), std::nullopt);
    auto desktop = workspace.bundle(dir / "apps/Tool.app");
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->identifier, "org.example.Tool");  // the desktop file id
    EXPECT_EQ(desktop->executable, electron / "app");
    auto binary = workspace.bundle(dir / "apps/Electron.app");
    ASSERT_TRUE(binary);
    // A plain executable has no desktop file behind it, so there is nothing to take an identifier
    // from.
    EXPECT_EQ(binary->identifier, std::nullopt);
    EXPECT_EQ(gui("e", (dir / "apps/Electron.app").string()).automaticLaunchMethod(workspace),
              LaunchMethod::environmentAndChromium);
    EXPECT_EQ(workspace.bundle(dir / "missing.app"), std::nullopt);
    // Leading spaces are skipped, and the quotes keep the space inside the path.
    EXPECT_EQ(LinuxWorkspace::execProgram("  \"/opt/My App/run\" --x"), "/opt/My App/run");
    // The first word is returned as it stands; a program started through env is not looked for.
    EXPECT_EQ(LinuxWorkspace::execProgram("env A=1 prog"), "env");
    // A quote that is never closed gives no program instead of a partial path.
    EXPECT_EQ(LinuxWorkspace::execProgram("\"unterminated"), std::nullopt);
    // "%%" in the program stands for "%", as the entry format has it.
    EXPECT_EQ(LinuxWorkspace::execProgram("/opt/tool%%1/run %U"), "/opt/tool%1/run");
}

TEST(LauncherModel, DefaultProfiles) {
    TempDir dir;
    SimulatedWorkspace workspace;
    fs::path bin = dir / "bin";
    testsupport::writeText(bin / "codex", "#!/bin/sh\n");
    ::chmod((bin / "codex").c_str(), 0755);
    // The file has the right name but no execute permission, so the search has to pass over it.
    testsupport::writeText(dir / "plain/codex", "not executable");

    // The search path holds a relative entry, the folder with the plain file, an empty entry and
    // at last the right folder. The result must be the codex in the last one.
    std::string path = "relative:" + (dir / "plain").string() + "::" + bin.string();
    // Only the Codex CLI: the Codex and ChatGPT desktop applications have no Linux build.
    auto profiles = LauncherConfiguration::defaultProfiles(workspace, path, "/home/u", {(dir / "empty").string()});
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0],
              (AppProfile{.id = "codex-cli", .name = "Codex CLI", .kind = AppKind::cli, .path = (bin / "codex").string()}));

    // Nothing executable anywhere: the fixed fallback. Known desktop apps are still not offered.
    workspace.registerApplication("ver.uzidir.idodi", "/opt/Codex.app");
    workspace.registerApplication("com.openai.chat", "/opt/ChatGPT.app");
    // There is no PATH, the home folder has no .local/bin, and the one extra folder holds a file
    // that cannot be run. That leaves the fallback, which is returned without asking whether it
    // exists.
    profiles =
        LauncherConfiguration::defaultProfiles(workspace, std::nullopt, dir.path().string(), {(dir / "plain").string()});
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].path, "/opt/homebrew/bin/codex");

    // After PATH: ~/.local/bin, then the usual install folders. Found in the first that has it.
    EXPECT_EQ(LauncherConfiguration::codexCLIFolders("/home/u"),
              (std::vector<std::string>{"/home/u/.local/bin", "/opt/homebrew/bin", "/usr/local/bin"}));
    // PATH offers just the plain file, so the search moves on to the folders in the last argument,
    // in their order: the empty one, then bin.
    profiles = LauncherConfiguration::defaultProfiles(workspace, (dir / "plain").string(), "/home/u",
                                                      {(dir / "empty").string(), bin.string()});
    EXPECT_EQ(profiles[0].path, (bin / "codex").string());

    // The home folder is the account's, not whatever $HOME says.
    {
        fs::path fakeHome = dir / "fake-home";
        testsupport::writeText(fakeHome / ".local/bin/codex", "#!/bin/sh\n");
        ::chmod((fakeHome / ".local/bin/codex").c_str(), 0755);
        // PATH is emptied as well, so that a codex found through it cannot decide the result. Both
        // objects end with this block, before the defaults below are built.
        testsupport::ScopedEnv home("HOME", fakeHome.string());
        testsupport::ScopedEnv emptyPath("PATH", "");
        // Says only which path must not be chosen, because the real account may or may not have a
        // codex of its own.
        EXPECT_NE(LauncherConfiguration::defaultProfiles(workspace)[0].path, (fakeHome / ".local/bin/codex").string());
    }

    auto defaults = LauncherConfiguration::defaults(workspace);
    EXPECT_EQ(defaults.version, 1);
    // The proxy starts disabled but is completely filled in, so it passes the check, which applies
    // to disabled proxies too.
    EXPECT_EQ(defaults.proxy, (ProxyConfiguration{.enabled = false,
                                                  .protocol = ProxyProtocol::http,
                                                  .host = "127.0.0.1",
                                                  .port = 7897,
                                                  .bypass = {"localhost", "127.0.0.1", "::1"}}));
    EXPECT_NO_THROW(defaults.validate());
}

TEST(LauncherModel, Coding) {
    // Missing "enabled" and "launchMethod" take their defaults; generated notes are dropped.
    auto configuration = Json::parse(R"({
        "version": 1,
        "proxy": {"protocol": "socks5", "host": "::1", "port": 1080, "bypass": []},
        "profiles": [
            {"id": "a", "name": "A", "kind": "cli", "path": "/a", "arguments": [],
             "notes": "仅传入环境变量。原生 App 可能不采用这些设置，代理效果未验证。"},
            {"id": "b", "name": "B", "kind": "gui", "path": "/b.app", "arguments": ["-x"],
             "launchMethod": "environmentAndChromium", "bundleIdentifier": "com.b",
             "notes": "仅传入环境变量。原生 App 可能不采用这些设置，代理效果未验证", "hotKey": {"keyCode": 0, "modifiers": 8}}
        ]})")
                             .get<LauncherConfiguration>();
    EXPECT_FALSE(configuration.proxy.enabled);
    EXPECT_EQ(configuration.proxy.protocol, ProxyProtocol::socks5);
    EXPECT_EQ(configuration.profiles[0].launchMethod, LaunchMethod::environment);
    // The note of the first profile is exactly the generated sentence, so it is dropped. The
    // second one lacks the final full stop, counts as the user's own text and is kept below.
    EXPECT_EQ(configuration.profiles[0].notes, std::nullopt);
    EXPECT_FALSE(Json(configuration.profiles[0]).contains("notes"));
    EXPECT_EQ(configuration.profiles[1].notes, "仅传入环境变量。原生 App 可能不采用这些设置，代理效果未验证");
    EXPECT_EQ(configuration.profiles[1].hotKey, (HotKey{.keyCode = 0, .modifiers = 8}));
    // The round trip starts from the decoded value, after the defaults are filled in and the note
    // is gone, so it must come back equal.
    EXPECT_EQ(Json(configuration).get<LauncherConfiguration>(), configuration);

    // In order: an unknown protocol, a missing host, a port given as text, a number among the
    // bypass entries, and a number for "enabled". That last key may be absent, but when present it
    // must be a boolean.
    for (const char* bad : {
             R"({"protocol": "https", "host": "h", "port": 1, "bypass": []})",
             R"({"protocol": "http", "port": 1, "bypass": []})",
             R"({"protocol": "http", "host": "h", "port": "1", "bypass": []})",
             R"({"protocol": "http", "host": "h", "port": 1, "bypass": [1]})",
             R"({"enabled": 1, "protocol": "http", "host": "h", "port": 1, "bypass": []})",
         })
        EXPECT_THROW(Json::parse(bad).get<ProxyConfiguration>(), JsonDecodingError) << bad;
    EXPECT_THROW(Json::parse(R"({"id": "a", "name": "A", "kind": "tui", "path": "/a", "arguments": []})").get<AppProfile>(),
                 JsonDecodingError);
    // An empty argument list has to be written out: leaving "arguments" out is an error, unlike
    // "launchMethod", which has a default.
    EXPECT_THROW(Json::parse(R"({"id": "a", "name": "A", "kind": "cli", "path": "/a"})").get<AppProfile>(),
                 JsonDecodingError);
    EXPECT_THROW(Json::parse(R"({"version": 1, "proxy": {"protocol": "http", "host": "h", "port": 1, "bypass": []}})")
                     .get<LauncherConfiguration>(),
                 JsonDecodingError);
}

TEST(LaunchRecords, CodingAndProbeMatching) {
    auto record = Json::parse(R"({"profileID": "p", "state": "exited", "launchedAt": "2026-01-02T03:04:05Z",
                                  "message": "m", "trafficVerified": false})")
                      .get<LaunchRecord>();
    EXPECT_EQ(record.pid, std::nullopt);
    EXPECT_EQ(record.requestID, std::nullopt);
    EXPECT_EQ(record.proxy, std::nullopt);
    // The five are profileID, state, launchedAt, message and trafficVerified, which are written
    // even when trafficVerified is false.
    EXPECT_EQ(Json(record).size(), 5u);  // empty optionals are left out
    // "trafficVerified" has no default, so a record without it is refused.
    EXPECT_THROW(Json::parse(R"({"profileID": "p", "state": "exited", "launchedAt": "2026-01-02T03:04:05Z",
                                 "message": "m"})")
                     .get<LaunchRecord>(),
                 JsonDecodingError);
    EXPECT_THROW(Json::parse(R"({"profileID": "p", "state": "gone", "launchedAt": "2026-01-02T03:04:05Z",
                                 "message": "m", "trafficVerified": false})")
                     .get<LaunchRecord>(),
                 JsonDecodingError);
    // A nested proxy without "enabled" reads as disabled.
    auto withProxy = Json::parse(R"({"profileID": "p", "state": "launched", "launchedAt": "2026-01-02T03:04:05Z",
        "message": "m", "trafficVerified": false, "pid": 42, "requestID": "r",
        "proxy": {"protocol": "http", "host": "h", "port": 1, "bypass": ["x"]}})")
                         .get<LaunchRecord>();
    EXPECT_EQ(withProxy.pid, 42);
    EXPECT_FALSE(withProxy.proxy->enabled);

    auto status =
        Json::parse(R"({"version": 7, "updatedAt": "2026-01-02T03:04:05Z", "launches": []})").get<LauncherStatus>();
    // A status with another version still decodes, whereas a configuration with another version
    // fails its check.
    EXPECT_EQ(status.version, 7);  // not checked
    EXPECT_EQ(status.startedAt, std::nullopt);
    EXPECT_EQ(status.proxy, std::nullopt);

    auto probed = proxy("Proxy.Lan", 8080, {"a"});
    auto result = ProxyCheckResult::make(true, Date{}, "ok", probed);
    EXPECT_EQ(result.host, "Proxy.Lan");
    auto other = probed;
    other.enabled = false;
    // Being enabled and the bypass list play no part in the match, so changing both keeps the
    // probe result valid.
    other.bypass = {};
    EXPECT_TRUE(result.matches(other));
    other.host = "proxy.lan";
    // The host is compared by case, so "proxy.lan" does not match the probed "Proxy.Lan".
    EXPECT_FALSE(result.matches(other));
    // Starting again from the probed settings means that one field differs at a time: first the
    // protocol, then the port.
    other = probed;
    other.protocol = ProxyProtocol::socks5;
    EXPECT_FALSE(result.matches(other));
    other = probed;
    other.port = 8081;
    EXPECT_FALSE(result.matches(other));
}

TEST(LaunchRecords, ReplacementRule) {
    const Date t0 = Date{} + std::chrono::seconds(1000);
    const Date earlier = t0 - std::chrono::seconds(5), later = t0 + std::chrono::seconds(5);
    // The profile is the same in every record, so the outcome depends on state, time and request
    // id alone.
    auto rec = [](LaunchState state, Date at, std::optional<std::string> request) {
        return LaunchRecord{.profileID = "p", .state = state, .launchedAt = at, .message = "", .requestID = request};
    };
    using S = LaunchState;
    // With equal request ids the stage decides and the time is ignored: launched at 1005 does not
    // replace exited at 1000, but failed at 995 does. Otherwise the later time wins, so without
    // ids launched at 1005 does replace exited at 1000. At equal times launched cannot replace
    // exited, but failed can. If one side has no id, the records are not treated as the same
    // request.
    struct Case {
        LaunchRecord kept, incoming;
        bool replace;
        const char* what;
    } cases[] = {
        // One terminal request: its stages, whatever their times.
        {rec(S::launched, t0, "r"), rec(S::requested, later, "r"), false, "requested never replaces a later stage"},
        {rec(S::requested, t0, "r"), rec(S::requested, earlier, "r"), true, "requested replaces requested"},
        {rec(S::requested, t0, "r"), rec(S::launched, earlier, "r"), true, "launched replaces requested"},
        {rec(S::launched, t0, "r"), rec(S::exited, earlier, "r"), true, "exited replaces launched"},
        {rec(S::exited, t0, "r"), rec(S::launched, later, "r"), false, "launched never replaces its exited"},
        {rec(S::exited, t0, "r"), rec(S::failed, earlier, "r"), true, "failed replaces exited"},
        {rec(S::exited, t0, "r"), rec(S::requested, later, "r"), false, "requested after exited"},
        // No ids, or different ids: the time rule.
        {rec(S::launched, t0, std::nullopt), rec(S::launched, earlier, std::nullopt), false, "earlier never replaces"},
        {rec(S::launched, t0, std::nullopt), rec(S::launched, t0, std::nullopt), true, "same time replaces launched"},
        {rec(S::exited, t0, std::nullopt), rec(S::launched, t0, std::nullopt), false, "same time launched over exited"},
        {rec(S::exited, t0, std::nullopt), rec(S::launched, later, std::nullopt), true, "later launched over exited"},
        {rec(S::exited, t0, std::nullopt), rec(S::failed, t0, std::nullopt), true, "failed over exited"},
        {rec(S::exited, t0, "r1"), rec(S::requested, later, "r2"), true, "a later request over an older exited one"},
        {rec(S::exited, t0, "r1"), rec(S::requested, earlier, "r2"), false, "an older request never replaces"},
        {rec(S::launched, t0, "r"), rec(S::requested, later, std::nullopt), true, "one id missing: the time rule"},
    };
    // The kept record comes first and the incoming one second; swapping them would turn many of
    // the answers around.
    for (const auto& c : cases) EXPECT_EQ(LaunchHistory::shouldReplace(c.kept, c.incoming), c.replace) << c.what;
}
