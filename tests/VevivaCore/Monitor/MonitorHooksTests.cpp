// Hook installation over the four agents' files in a private home, the refusal to point
// agents at a program other users can replace, the status lines, the background check of
// the Codex hooks' trust and the trust writes; then the real Codex lists what was written
// and the real Claude Code runs our hook command.
#include "VevivaCore/Hooks/AgentHooks.h"
#include "tests/Support/OfflineAgents.h"
#include "tests/VevivaCore/Monitor/MonitorFakes.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <sys/stat.h>

#include <sstream>

using namespace monitortest;
using testsupport::readText;
using testsupport::writeText;

namespace {

// Records each run of the hook command: its arguments, then what came on its input.
const char* const recordingProgram = "#!/bin/sh\n{ printf 'run %s\\n' \"$*\"; cat; printf '\\n'; } >> \"$0.log\"\n";

// A Harness whose four agent folders lie in a private home and whose trust readers and writers are
// fakes. Tests arrange files, executable and customize first and call make() afterwards, since the
// model is built from what it finds set here.
struct HookHarness : Harness {
    std::shared_ptr<FakeHookTrust> trust = std::make_shared<FakeHookTrust>();
    fs::path program = dir / "bin" / "Zadadizu";

    HookHarness() {
        // All four agents start out as present, because a missing folder means no hooks are
        // written for that agent. The two variables pin Codex and Claude Code to the private home,
        // so the tests do not touch the account's own settings.
        for (const char* folder : {".codex", ".claude", ".gemini", ".cursor"}) fs::create_directories(userHome() / folder);
        environment["CODEX_HOME"] = (userHome() / ".codex").string();
        environment["CLAUDE_CONFIG_DIR"] = (userHome() / ".claude").string();
        writeText(program, recordingProgram);
        // Owner-only rights do two jobs: they make the script runnable, and they keep group and
        // others from writing it, which would make the monitor refuse to install hooks for it.
        fs::permissions(program, fs::perms::owner_all);
        executable = program;
        // Readers and writers are made anew on request, but each forwards to the one shared trust,
        // so the scripted answers and the recorded calls live on between checks. The lambda
        // captures this, so the harness must stay where it was built.
        customize = [this](MonitorDependencies& d) {
            d.services.makeHookStatusReader = [this](double) { return std::make_unique<ForwardingStatusReader>(trust); };
            d.services.makeHookTrustWriter = [this](double) { return std::make_unique<ForwardingTrustWriter>(trust); };
        };
    }
    fs::path codex() const { return userHome() / ".codex"; }
    fs::path claude() const { return userHome() / ".claude"; }
    fs::path gemini() const { return userHome() / ".gemini"; }
    fs::path cursor() const { return userHome() / ".cursor"; }
    // The harness's configuration folder is not where a relay looks by itself, so the command
    // names it.
    std::string command(CodingProvider provider) const {
        return AgentHookConfig::command(program.string(), provider, (dir / "config").string());
    }
    std::map<CodingProvider, HookStatus> statuses() const { return model->hookStatus(); }
};

// Every command in a settings file, in file order, nested or flat.
std::vector<std::string> commandsIn(const Json& settings) {
    // Each line is "event: command", so a test can tell under which event a command stands.
    // Cursor's groups hold the command directly, the others hold a hooks list; a hook without a
    // command gives an empty one.
    std::vector<std::string> out;
    if (!settings.contains("hooks")) return out;
    for (auto& [event, groups] : settings["hooks"].items())
        for (const Json& group : groups) {
            if (group.contains("hooks"))
                for (const Json& hook : group["hooks"]) out.push_back(event + ": " + hook.value("command", ""));
            else out.push_back(event + ": " + group.value("command", ""));
        }
    return out;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& piece) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const auto& line) { return line.find(piece) != std::string::npos; });
}

// Three of the files already hold a stop hook of the user's that must survive the merge and the
// removal. The Gemini file has no hooks at all, and the Codex configuration has no features table,
// which lets the first test watch both being added.
const std::string claudeOwn =
    R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":"user-stop.sh"}]}]}})";
const std::string codexOwn = R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"true","timeout":5}]}]}})";
const std::string geminiOwn = R"({"theme":"dark"})";
const std::string cursorOwn = R"({"hooks":{"stop":[{"command":"mine.sh"}]}})";
const std::string codexConfig = "model = \"gpt-5.5\"\n";

void seedUserFiles(const HookHarness& h) {
    writeText(h.claude() / "settings.json", claudeOwn);
    writeText(h.codex() / "hooks.json", codexOwn);
    writeText(h.codex() / "config.toml", codexConfig);
    writeText(h.gemini() / "settings.json", geminiOwn);
    writeText(h.cursor() / "hooks.json", cursorOwn);
}

}  // namespace

// MARK: - Installing and removing

TEST(MonitorHooks, InstallingWritesFourFilesOnceAndRemovingRestoresTheUsersEntries) {
    HookHarness h;
    seedUserFiles(h);
    auto& m = h.make();
    m.applyHooks();

    const std::map<CodingProvider, fs::path> files{{CodingProvider::codex, h.codex() / "hooks.json"},
                                                   {CodingProvider::claude, h.claude() / "settings.json"},
                                                   {CodingProvider::gemini, h.gemini() / "settings.json"},
                                                   {CodingProvider::cursor, h.cursor() / "hooks.json"}};
    // entries(provider) is what the adapter wants installed, so the number of our commands in the
    // file must match it. All four files existed beforehand, therefore each must have a backup.
    for (const auto& [provider, file] : files) {
        const Json written = Json::parse(readText(file));
        const auto commands = commandsIn(written);
        EXPECT_EQ(countOf(commands, h.command(provider)), AgentHookAdapter::entries(provider).size()) << file;
        EXPECT_TRUE(AgentHookConfig::isInstalled(written)) << file;
        EXPECT_TRUE(fs::exists(AgentHookFile::backupPath(file))) << file;
    }
    EXPECT_EQ(readText(AgentHookFile::backupPath(files.at(CodingProvider::claude))), claudeOwn);
    EXPECT_EQ(countOf(commandsIn(Json::parse(readText(files.at(CodingProvider::claude)))), "user-stop.sh"), 1u);
    EXPECT_EQ(Json::parse(readText(files.at(CodingProvider::gemini)))["theme"], "dark");
    EXPECT_EQ(Json::parse(readText(files.at(CodingProvider::cursor)))["version"], 1);
    // The flag is appended as a new table after a blank line; the user's own line stays as it was,
    // and config.toml gets a backup too.
    EXPECT_EQ(readText(h.codex() / "config.toml"), codexConfig + "\n[features]\nhooks = true\n");
    EXPECT_EQ(readText(h.codex() / "config.toml.veviva-backup"), codexConfig);

    // For Codex a written file is not enough: it stays false until its trust is confirmed, while
    // the other three agents are ready as soon as the file is written.
    EXPECT_EQ(h.statuses(), (std::map<CodingProvider, HookStatus>{
                                {CodingProvider::codex, {false, "已写入 · ~/.codex/hooks.json，正在核对信任", false}},
                                {CodingProvider::claude, {true, "已接入 · ~/.claude/settings.json", false}},
                                {CodingProvider::gemini, {true, "已接入 · ~/.gemini/settings.json", false}},
                                {CodingProvider::cursor, {true, "已接入 · ~/.cursor/hooks.json", false}}}));
    EXPECT_TRUE(m.isReadingCodexHookStatus());  // the trust check follows at once

    // Installing twice changes nothing, backups included.
    std::map<fs::path, std::string> before;
    // The snapshot takes in every regular file under the home, so a second backup or a reformatted
    // file would make the maps differ.
    for (const auto& entry : fs::recursive_directory_iterator(h.userHome()))
        if (entry.is_regular_file()) before[entry.path()] = readText(entry.path());
    h.finishReads();
    m.applyHooks();
    std::map<fs::path, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(h.userHome()))
        if (entry.is_regular_file()) after[entry.path()] = readText(entry.path());
    EXPECT_EQ(after, before);

    // Switching off takes out only our entries; the feature flag stays; nothing is checked.
    h.finishReads();
    // The count is taken after the running check has finished. It must stay the same through
    // switching off, because with hooks off Codex is not asked.
    const auto reads = h.trust->readHomes.size();
    m.hooksEnabled.set(false);
    EXPECT_EQ(h.defaults->value("agentHooksEnabled"), Json(false));
    // Parsed JSON is compared, not text, since rewriting may change the layout. For Claude and
    // Codex no empty event or group may be left behind either, as the whole documents must be
    // equal.
    EXPECT_EQ(Json::parse(readText(files.at(CodingProvider::claude))), Json::parse(claudeOwn));
    EXPECT_EQ(Json::parse(readText(files.at(CodingProvider::codex))), Json::parse(codexOwn));
    const Json geminiAfter = Json::parse(readText(files.at(CodingProvider::gemini)));
    EXPECT_EQ(geminiAfter["theme"], "dark");
    EXPECT_TRUE(commandsIn(geminiAfter).empty());
    auto cursorAfter = Json::parse(readText(files.at(CodingProvider::cursor)));
    EXPECT_EQ(commandsIn(cursorAfter), std::vector<std::string>{"stop: mine.sh"});
    EXPECT_TRUE(CodexHookTrust::isFeatureEnabled(readText(h.codex() / "config.toml")));
    for (const auto& [provider, status] : h.statuses()) EXPECT_EQ(status, (HookStatus{false, "未接入", false}));
    EXPECT_FALSE(m.isReadingCodexHookStatus());
    h.finishReads();
    EXPECT_EQ(h.trust->readHomes.size(), reads);
    m.refresh();
    EXPECT_FALSE(m.isReadingCodexHookStatus());
    EXPECT_EQ(readText(AgentHookFile::backupPath(files.at(CodingProvider::claude))), claudeOwn);
}

TEST(MonitorHooks, ACursorFileKeepsItsOwnVersion) {
    HookHarness h;
    writeText(h.cursor() / "hooks.json", R"({"version":7})");
    h.make().applyHooks();
    EXPECT_EQ(Json::parse(readText(h.cursor() / "hooks.json"))["version"], 7);
}

TEST(MonitorHooks, MissingFoldersAndFilesThatCannotBeWritten) {
    HookHarness h;
    // One kind of trouble per agent: Codex and Gemini have no folder, Claude's file is valid JSON
    // but not an object, Cursor's path is taken by a folder. Each gets its own status line and
    // none stops the others.
    fs::remove_all(h.codex());
    fs::remove_all(h.gemini());
    writeText(h.claude() / "settings.json", "[]");
    fs::create_directories(h.cursor() / "hooks.json");  // a folder where the file should be
    auto& m = h.make();
    m.applyHooks();
    const auto statuses = h.statuses();
    EXPECT_EQ(statuses.at(CodingProvider::codex), (HookStatus{false, "未找到数据目录", false}));
    EXPECT_EQ(statuses.at(CodingProvider::gemini), (HookStatus{false, "未找到数据目录", false}));
    EXPECT_EQ(statuses.at(CodingProvider::claude),
              (HookStatus{false, "无法写入 settings.json：settings.json 不是 JSON 对象，未修改。", false}));
    EXPECT_TRUE(statuses.at(CodingProvider::cursor).text.starts_with("无法写入 hooks.json："));
    EXPECT_EQ(readText(h.claude() / "settings.json"), "[]");
    EXPECT_FALSE(fs::exists(h.codex()));
    EXPECT_FALSE(m.isReadingCodexHookStatus());

    // The next pass checks again and reports the missing hooks file.
    h.pass();
    EXPECT_EQ(h.statuses().at(CodingProvider::codex),
              (HookStatus{false, "未找到 hooks.json，请重新接入；稍后会自动重试", false}));
    EXPECT_EQ(h.statuses().at(CodingProvider::gemini), (HookStatus{false, "未找到数据目录", false}));
}

// An agent installed after the program started: its folder appearing in the home gets it
// the hooks, as at start; another name appearing there changes nothing.
TEST(MonitorHooks, AnAgentWhoseFolderAppearsLaterGetsItsHooks) {
    HookHarness h;
    fs::remove_all(h.claude());
    fs::remove_all(h.codex());
    auto& m = h.make();
    m.applyHooks();
    h.pass();  // the Codex check replaces its status line; the folder is still remembered as missing
    EXPECT_EQ(h.statuses().at(CodingProvider::claude), (HookStatus{false, "未找到数据目录", false}));
    EXPECT_EQ(m.agentFolderParents(), std::vector<fs::path>{h.userHome()});

    fs::create_directories(h.userHome() / ".cache");
    m.agentFolderAppeared(h.userHome(), ".cache");
    fs::create_directories(h.claude());
    // The .claude folder exists by now, yet the reported name is another one: the model goes by
    // the name it is told, not by looking at the disk, so nothing is written.
    m.agentFolderAppeared(h.userHome(), ".cach");
    EXPECT_FALSE(fs::exists(h.claude() / "settings.json"));

    m.agentFolderAppeared(h.userHome(), ".claude");
    const auto written = commandsIn(Json::parse(readText(h.claude() / "settings.json")));
    EXPECT_GT(countOf(written, h.command(CodingProvider::claude)), 0u);
    EXPECT_TRUE(h.statuses().at(CodingProvider::claude).ok);
    EXPECT_FALSE(h.statuses().at(CodingProvider::codex).ok);
    EXPECT_FALSE(fs::exists(h.codex()));

    // Codex's folder later, after a pass rewrote its line: it gets its hooks and its flag.
    h.pass();
    fs::create_directories(h.codex());
    m.agentFolderAppeared(h.userHome(), ".codex");
    EXPECT_GT(countOf(commandsIn(Json::parse(readText(h.codex() / "hooks.json"))), h.command(CodingProvider::codex)), 0u);
    EXPECT_TRUE(CodexHookTrust::isFeatureEnabled(readText(h.codex() / "config.toml")));
}

TEST(MonitorHooks, AConfigTheFlagWouldBreakNamesTheHooksFile) {
    HookHarness h;
    // Already broken by hand: the edit cannot make it valid, so nothing is written.
    writeText(h.codex() / "config.toml", "[features]\nhooks = false\nweb =\n");
    // The flag stands at false, so it has to be edited, and the empty value of web keeps the
    // result from parsing. The result is checked before it is written, which leaves the file as it
    // was.
    auto& m = h.make();
    m.applyHooks();
    EXPECT_EQ(h.statuses().at(CodingProvider::codex),
              (HookStatus{false, "无法写入 hooks.json：config.toml 改动后不是有效的 TOML，未修改。", false}));
    EXPECT_EQ(readText(h.codex() / "config.toml"), "[features]\nhooks = false\nweb =\n");
    // The hooks file was written before the configuration failed, so it holds our entries while
    // the status is false. No trust check starts from that state.
    EXPECT_TRUE(AgentHookConfig::isInstalled(*AgentHookFile::read(h.codex() / "hooks.json")));
    EXPECT_FALSE(m.isReadingCodexHookStatus());
}

// MARK: - A program other users can replace

TEST(MonitorHooks, AProgramOthersCanReplaceIsRefusedWithTheReason) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& folder, const fs::path& program)> arrange;
        bool refused;
        std::string named;  // the path the reason names
    };
    // Writing to the folder is as bad as writing to the program, since whoever may write there can
    // put another file in its place. The sticky bit takes that away: in such a folder an entry can
    // be removed or renamed by its owner, the folder's owner or root. chmod is used because,
    // unlike the mode given at creation, it is not cut down by the umask.
    const std::vector<Case> cases{
        {"private folders", [](const fs::path&, const fs::path&) {}, false, ""},
        {"a folder everyone may write", [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0777); }, true,
         "bin"},
        {"a folder the group may write", [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0775); },
         true, "bin"},
        {"a program everyone may write", [](const fs::path&, const fs::path& program) { ::chmod(program.c_str(), 0757); },
         true, "Zadadizu"},
        {"a sticky folder of ours, as /tmp is root's",
         [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 01777); }, false, ""},
    };
    for (const auto& c : cases) {
        HookHarness h;
        seedUserFiles(h);
        c.arrange(h.program.parent_path(), h.program);
        auto reason = CodexMonitorModel::unsafeExecutableReason(h.program);
        EXPECT_EQ(reason.has_value(), c.refused) << c.name << ": " << reason.value_or("");
        auto& m = h.make();
        m.applyHooks();
        const auto status = h.statuses().at(CodingProvider::claude);
        if (c.refused) {
            EXPECT_EQ(status, (HookStatus{false, *reason, false})) << c.name;
            EXPECT_NE(reason->find(c.named), std::string::npos) << c.name;
            EXPECT_TRUE(reason->starts_with("为安全起见未接入 hook：")) << c.name;
            // A refusal comes before any writing: Claude's file is unchanged and Codex's
            // configuration was not even backed up.
            EXPECT_EQ(readText(h.claude() / "settings.json"), claudeOwn) << c.name;
            EXPECT_FALSE(fs::exists(h.codex() / "config.toml.veviva-backup")) << c.name;
            // Taking our entries out is always allowed.
            m.hooksEnabled.set(false);
            EXPECT_EQ(h.statuses().at(CodingProvider::claude), (HookStatus{false, "未接入", false})) << c.name;
        } else {
            EXPECT_TRUE(status.ok) << c.name << ": " << status.text;
        }
    }
    // A program that is not there cannot be checked: refused too.
    testsupport::TempDir dir;
    EXPECT_TRUE(CodexMonitorModel::unsafeExecutableReason(dir / "absent").has_value());
}

TEST(MonitorHooks, TheCommandUsesTheRealPathAndTheConfigurationHome) {
    HookHarness h;
    fs::create_directories(h.dir / "links");
    // The program is reached through a link of another name. h.command is built from the real
    // path, so finding it shows the link was resolved before the command was written.
    fs::create_symlink(h.program, h.dir / "links" / "zz");
    h.executable = h.dir / "links" / "zz";
    h.make().applyHooks();
    const auto commands = commandsIn(*AgentHookFile::read(h.claude() / "settings.json"));
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands.front().find(h.command(CodingProvider::claude)), std::string::npos) << commands.front();
}

// The command names the configuration folder exactly when a relay started without VEVIVA_HOME
// would look elsewhere (the account's home from the password database, .config/Veviva): the
// program's root moved by XDG_CONFIG_HOME, by another HOME or by VEVIVA_HOME.
TEST(MonitorHooks, TheCommandCarriesTheRootWheneverARelayWouldNotFindIt) {
    struct Case {
        const char* what;
        fs::path root;
        bool carried;
    };
    testsupport::TempDir base;
    const fs::path account = base / "account";
    // A relay left to itself derives .config/Veviva from the account's home, so the first two rows
    // need nothing in the command. The other three roots lie elsewhere, the HOME row too, although
    // its tail is the same.
    const Case cases[] = {
        {"the account's own default", account / ".config" / "Veviva", false},
        {"the same folder written with a trailing slash", account / ".config" / "Veviva/", false},
        {"XDG_CONFIG_HOME elsewhere", base / "xdg" / "Veviva", true},
        {"HOME not the account's", base / "otherhome" / ".config" / "Veviva", true},
        {"VEVIVA_HOME", base / "vhome", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HookHarness h;
        // The earlier customize is copied into the capture before it is replaced and is called
        // first, so the fake trust services remain. Replacing it outright would lose them.
        h.customize = [&, previous = h.customize](MonitorDependencies& d) {
            previous(d);
            d.configurationFolder = c.root;
            d.accountHome = account;
        };
        h.make().applyHooks();
        const auto commands = commandsIn(*AgentHookFile::read(h.claude() / "settings.json"));
        ASSERT_FALSE(commands.empty());
        const auto expected = AgentHookConfig::command(h.program.string(), CodingProvider::claude,
                                                       c.carried ? std::optional(c.root.string()) : std::nullopt);
        EXPECT_NE(commands.front().find(expected), std::string::npos) << commands.front();
    }
}

// MARK: - Status lines from the trust counts

TEST(MonitorHooks, RuntimeStatusTexts) {
    HookHarness h;
    auto& m = h.make();
    const fs::path file = h.codex() / "hooks.json";
    struct Case {
        // The five counts are all hooks of ours, then trusted, changed, not yet trusted and
        // disabled ones. In 6, 1, 1, 2, 2 the last four add up to the first, and the text lists 1
        // changed, 2 untrusted and 2 disabled.
        CodexHookRuntimeStatus counts;
        HookStatus status;
    };
    // Ready means at least one hook and as many trusted as found. With 3 found and 2 trusted the
    // third is unaccounted for, so the state is reported as not fully confirmed. Disabled hooks
    // alone bring no hint at the one-click grant, which appears in the rows with changed hooks.
    const std::vector<Case> cases{
        {{0, 0, 0, 0, 0},
         {false, "Codex 未识别到 Zadadizu hook。请重新接入，并在 Codex 中输入 /hooks 核对；稍后会自动重试。", true}},
        {{4, 4, 0, 0, 0}, {true, "已接入并已信任 · ~/.codex/hooks.json", false}},
        {{5, 2, 3, 0, 0}, {false, "Zadadizu hook：3 条已变化，需要重新信任。点「一键授权」即可。", true}},
        {{2, 0, 0, 0, 2}, {false, "Zadadizu hook：2 条已停用，需要启用。", true}},
        {{3, 2, 0, 0, 0}, {false, "未能完整确认 Zadadizu hook 的信任状态，稍后自动重试。", true}},
        {{6, 1, 1, 2, 2},
         {false, "Zadadizu hook：1 条已变化，需要重新信任；2 条尚未信任；2 条已停用，需要启用。点「一键授权」即可。", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(m.runtimeCodexHookStatus(c.counts, file), c.status) << c.status.text;
}

// MARK: - The trust check and trust writes

namespace {

// Leaves the first trust check in flight, because applyHooks starts it: a test must finish or run
// that read before it looks at the result. The scripted answer for it has to be in place before
// the read runs.
HookHarness& installed(HookHarness& h) {
    h.make().applyHooks();
    return h;
}

}  // namespace

TEST(MonitorHooks, TheCheckRunsOffTheMainThreadOneAtATimeAndAtMostEveryThirtySecondsWhenItsFilesChanged) {
    HookHarness h;
    h.trust->reads = {{CodexHookRuntimeStatus{4, 4, 0, 0, 0}, {}}, {std::nullopt, "超时"}};
    auto& m = installed(h).model;
    ASSERT_TRUE(m->isReadingCodexHookStatus());
    m->refreshCodexHookStatus(true);  // one in flight
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    int changes = 0;
    m->onChange = [&] { ++changes; };
    h.finishReads();
    EXPECT_EQ(h.statuses().at(CodingProvider::codex), (HookStatus{true, "已接入并已信任 · ~/.codex/hooks.json", false}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(h.trust->readHomes, std::vector<fs::path>{h.codex()});

    // 29 seconds are too early and 30 are due, but the files are unchanged, so neither starts a
    // read and the count stays at 1.
    h.clock->advance(29);
    m->refreshCodexHookStatus(false);
    EXPECT_FALSE(m->isReadingCodexHookStatus());
    // Due, but nothing Codex's answer rests on changed: no app-server is started.
    h.clock->advance(1);
    m->refreshCodexHookStatus(false);
    EXPECT_FALSE(m->isReadingCodexHookStatus());
    EXPECT_EQ(h.trust->readHomes.size(), 1u);

    // A trust record edited in Codex's configuration is read at the next check.
    writeText(h.codex() / "config.toml", readText(h.codex() / "config.toml") + "\n# trusted in Codex\n");
    // The look at 30 seconds found nothing to do, yet it restarted the interval, so the edit waits
    // for another 30 seconds.
    m->refreshCodexHookStatus(false);
    EXPECT_FALSE(m->isReadingCodexHookStatus());  // not thirty seconds since the last look
    h.clock->advance(30);
    m->refreshCodexHookStatus(false);
    ASSERT_TRUE(m->isReadingCodexHookStatus());
    h.finishReads();
    EXPECT_EQ(h.statuses().at(CodingProvider::codex),
              (HookStatus{false, "未能确认 Zadadizu hook 的信任状态：超时。稍后自动重试；也可在 Codex 中输入 /hooks 核对。",
                          true}));

    // A failed check confirmed nothing: the next one asks again with the same files.
    h.trust->reads = {{CodexHookRuntimeStatus{4, 4, 0, 0, 0}, {}}};
    h.clock->advance(30);
    m->refreshCodexHookStatus(false);
    ASSERT_TRUE(m->isReadingCodexHookStatus());
    h.finishReads();
    EXPECT_EQ(h.statuses().at(CodingProvider::codex), (HookStatus{true, "已接入并已信任 · ~/.codex/hooks.json", false}));

    // Unchanged files are still confirmed every ten minutes (Codex itself may change), and
    // a forced check always runs.
    h.clock->advance(570);
    // Ten minutes are 600 seconds since the last successful read. At 570 the unchanged files are
    // enough; the forced read there restarts the count, so another 570 is early again and 570 + 30
    // is due.
    m->refreshCodexHookStatus(false);
    EXPECT_FALSE(m->isReadingCodexHookStatus());
    m->refreshCodexHookStatus(true);
    ASSERT_TRUE(m->isReadingCodexHookStatus());
    h.finishReads();
    h.clock->advance(570);
    m->refreshCodexHookStatus(false);
    EXPECT_FALSE(m->isReadingCodexHookStatus());
    h.clock->advance(30);
    m->refreshCodexHookStatus(false);
    EXPECT_TRUE(m->isReadingCodexHookStatus());
    h.finishReads();
    EXPECT_EQ(h.trust->readHomes.size(), 5u);
}

TEST(MonitorHooks, AFailingCheckBacksOffDoublingToTenMinutesUntilItsFilesChange) {
    HookHarness h;
    const FakeHookTrust::Answer timeout{std::nullopt, "超时"};
    // Eight failures are scripted: the install's check and one for each of the seven waits below.
    h.trust->reads = {timeout, timeout, timeout, timeout, timeout, timeout, timeout, timeout};
    auto& m = installed(h).model;
    h.finishReads();  // the first check (forced by the install) fails
    ASSERT_EQ(h.trust->readHomes.size(), 1u);

    // Whether a check starts when the refresh asks `seconds` after the last failure.
    auto startsAfter = [&](double seconds) {
        // The clock moves on from where it stands, and a started check is finished before
        // returning, so its failure is the point the next wait counts from.
        h.clock->advance(seconds);
        m->refreshCodexHookStatus(false);
        const bool started = m->isReadingCodexHookStatus();
        h.finishReads();
        return started;
    };
    // Waits after each failure: 30 s, 60, 120, 240, 480, then ten minutes for good.
    for (double wait : {30.0, 60.0, 120.0, 240.0, 480.0, 600.0, 600.0}) {
        SCOPED_TRACE(wait);
        // Asking one second early must not start a check and must not push the due time back
        // either: 29 + 1 still starts at 30, 599 + 1 at 600.
        EXPECT_FALSE(startsAfter(wait - 1));
        EXPECT_TRUE(startsAfter(1));
    }
    EXPECT_EQ(h.trust->readHomes.size(), 8u);

    // An edit of the files the answer rests on is checked at the next look, and a success
    // clears the count: the next failure waits 30 s again.
    h.trust->reads = {{CodexHookRuntimeStatus{4, 4, 0, 0, 0}, {}}, timeout, timeout};
    writeText(h.codex() / "config.toml", readText(h.codex() / "config.toml") + "\n# edited\n");
    EXPECT_TRUE(startsAfter(30));
    EXPECT_EQ(h.statuses().at(CodingProvider::codex), (HookStatus{true, "已接入并已信任 · ~/.codex/hooks.json", false}));
    writeText(h.codex() / "config.toml", readText(h.codex() / "config.toml") + "\n# again\n");
    EXPECT_TRUE(startsAfter(30));  // fails
    // This failure follows a success: 29 seconds are too few and 30 are enough, where an uncleared
    // count would still ask for 600.
    EXPECT_FALSE(startsAfter(29));
    EXPECT_TRUE(startsAfter(1));
    // A forced check never waits.
    h.trust->reads = {timeout};
    m->refreshCodexHookStatus(true);
    EXPECT_TRUE(m->isReadingCodexHookStatus());
    h.finishReads();
}

TEST(MonitorHooks, ALateCheckIsDroppedAfterTheFolderChanged) {
    HookHarness h;
    h.trust->reads = {{CodexHookRuntimeStatus{4, 4, 0, 0, 0}, {}}};
    auto& m = *installed(h).model;
    const fs::path other = h.dir / "other-codex";
    fs::create_directories(other);
    // The fake folder picker answers with other, which exists already, so selectHome installs
    // there and starts a new check while the old read still sits in the executor.
    h.folders->answer = other;
    m.selectHome(CodingProvider::codex);  // cancels the check in flight
    // runNext is used rather than finishReads so that the old read alone is delivered. It reports
    // four trusted hooks, but of the folder left behind; were it accepted, the status would call
    // the new file trusted.
    h.executor->runNext();                // the old check's read
    h.queue->drain();
    EXPECT_EQ(h.statuses().at(CodingProvider::codex).text, "已写入 · " + (other / "hooks.json").string() + "，正在核对信任");
}

TEST(MonitorHooks, AutomaticTrustOnceForAUserWhoTrustedBeforeAndOnlyForOurExactCommand) {
    HookHarness h;
    h.defaults->seed("codexHookTrustConsented", true);
    // The script has three answers: three changed hooks, which set off the write; all five
    // trusted, for the check after it; then three changed again, to tempt a second write.
    h.trust->reads = {{CodexHookRuntimeStatus{5, 2, 3, 0, 0}, {}},
                      {CodexHookRuntimeStatus{5, 5, 0, 0, 0}, {}},
                      {CodexHookRuntimeStatus{5, 2, 3, 0, 0}, {}}};
    auto& m = *installed(h).model;
    // One step at a time: the check is delivered but the write it set off still waits in the
    // executor, so codexTrusting can be seen as true.
    h.executor->runNext();
    h.queue->drain();
    EXPECT_TRUE(h.statuses().at(CodingProvider::codex).needsTrust);
    EXPECT_TRUE(m.codexTrusting());
    h.finishReads();  // the write, then the forced check
    h.finishReads();
    EXPECT_EQ(h.trust->trustCommands, std::vector<std::optional<std::string>>{h.command(CodingProvider::codex)});
    EXPECT_FALSE(m.codexTrusting());
    EXPECT_TRUE(h.statuses().at(CodingProvider::codex).ok);

    // Never a second time in this run, whatever Codex reports next.
    m.refreshCodexHookStatus(true);
    h.finishReads();
    EXPECT_EQ(h.trust->trustCommands.size(), 1u);
}

TEST(MonitorHooks, NoAutomaticTrustWithoutConsentOrForUntrustedHooks) {
    // Each run breaks one condition. Without consent the hooks are merely changed, 2 of 4, which
    // consent would have covered; with consent one hook has not been trusted yet, and that one
    // alone holds back the write for the 2 changed.
    for (bool consent : {false, true}) {
        HookHarness h;
        if (consent) h.defaults->seed("codexHookTrustConsented", true);
        h.trust->reads = {{consent ? CodexHookRuntimeStatus{4, 1, 2, 1, 0} : CodexHookRuntimeStatus{4, 2, 2, 0, 0}, {}}};
        auto& m = *installed(h).model;
        h.finishReads();
        EXPECT_FALSE(m.codexTrusting());
        EXPECT_TRUE(h.trust->trustCommands.empty()) << consent;
    }
}

TEST(MonitorHooks, TrustByHandRunsOnceStoresConsentAndReportsFailures) {
    HookHarness h;
    h.trust->reads = {{CodexHookRuntimeStatus{4, 0, 0, 4, 0}, {}},
                      {CodexHookRuntimeStatus{4, 4, 0, 0, 0}, {}},
                      {CodexHookRuntimeStatus{4, 0, 0, 4, 0}, {}}};
    h.trust->trusts = {std::nullopt, std::string("Codex 拒绝写入信任记录")};
    auto& m = *installed(h).model;
    h.finishReads();
    m.trustCodexHooks(false);
    m.trustCodexHooks(false);  // a second press while writing does nothing
    EXPECT_TRUE(m.codexTrusting());
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    h.finishReads();
    h.finishReads();
    EXPECT_EQ(h.trust->trustCommands, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(h.defaults->value("codexHookTrustConsented"), Json(true));
    EXPECT_TRUE(h.statuses().at(CodingProvider::codex).ok);
    EXPECT_EQ(m.codexTrustError(), std::nullopt);

    m.trustCodexHooks(false);
    h.finishReads();
    h.finishReads();
    // After a failed write the message stays readable although a check ran since, and the status
    // comes from that check: four hooks still untrusted.
    EXPECT_EQ(m.codexTrustError(), "Codex 拒绝写入信任记录");
    EXPECT_TRUE(h.statuses().at(CodingProvider::codex).needsTrust);

    m.hooksEnabled.set(false);
    m.trustCodexHooks(false);
    EXPECT_FALSE(m.codexTrusting());
}

// MARK: - The real agents

namespace {

// Nothing an agent run does may leave this machine, and every home is private.
std::map<std::string, std::optional<std::string>> offline(const fs::path& home) {
    std::map<std::string, std::optional<std::string>> environment{{"HOME", home.string()},
                                                                  {"XDG_CONFIG_HOME", (home / ".config").string()}};
    for (const auto& [name, value] : testsupport::closedProxies()) environment[name] = value;
    return environment;
}

}  // namespace

TEST(MonitorRealAgents, CodexListsTheHooksApplyHooksWrote) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    HookHarness h;
    seedUserFiles(h);
    h.make().applyHooks();
    ASSERT_TRUE(h.statuses().at(CodingProvider::codex).text.starts_with("已写入"));

    const fs::path out = h.dir / "out.jsonl";
    // Three messages, one per line: the handshake, its confirmation, which has no id and gets no
    // reply, and the question with id 2, by which the reply is found later.
    const std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"tests","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"hooks/list","params":{"cwds":[")" +
        h.dir.path().string() + "\"]}}\n";
    // The app-server answers only while its input is open: keep it open until the reply is in.
    const std::string script =
        "(cat; i=0; while [ $i -lt 600 ] && ! grep -q '\"id\":2,' \"$2\" 2>/dev/null; do sleep 0.1; i=$((i+1)); done)"
        " | \"$1\" app-server > \"$2\" 2>/dev/null; cat \"$2\"";
    auto environment = offline(h.userHome());
    environment["CODEX_HOME"] = h.codex().string();
    // The extra sh fills $0, so $1 is Codex and $2 the output file the loop searches. The loop
    // gives up after 600 steps of 0.1 s, about a minute, within the 120 s allowed, so a missing
    // reply still ends with the output printed.
    auto ran = testsupport::runProcess({"/bin/sh", "-c", script, "sh", codex.string(), out.string()},
                                       {.input = requests, .environment = environment, .timeoutSeconds = 120});
    std::optional<Json> reply;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);)
        if (auto message = json::parseObject(line); message && message->value("id", 0) == 2) reply = message;
    ASSERT_TRUE(reply) << ran.out << ran.err;

    std::vector<std::string> ours, others;
    for (const Json& entry : (*reply)["result"]["data"])
        for (const Json& hook : entry["hooks"]) {
            const std::string command = hook.value("command", "");
            (command == h.command(CodingProvider::codex) ? ours : others).push_back(hook.value("key", ""));
        }
    std::vector<std::string> expected;
    const fs::path hooksFile = h.codex() / "hooks.json";
    // Codex names a hook by its file and a key; keys() has to produce the same keys from the
    // file's content alone. Below, only ours is sorted, so keys() must already return them in
    // order.
    for (const auto& key : CodexHookTrust::keys(*AgentHookFile::read(hooksFile)))
        expected.push_back(hooksFile.string() + ":" + key);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(ours.size(), AgentHookAdapter::entries(CodingProvider::codex).size());
    EXPECT_EQ(others.size(), 1u);  // the user's own hook is listed beside ours
}

TEST(MonitorRealAgents, ClaudeCodeRunsOurHookCommand) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    HookHarness h;
    seedUserFiles(h);
    h.make().applyHooks();
    ASSERT_TRUE(h.statuses().at(CodingProvider::claude).ok);

    // A local fake stands in for the model service; without it the prompt could not be answered,
    // hence the assertion before Claude Code is started.
    testsupport::FakeModelEndpoint endpoint("mock_anthropic.py", "text", h.dir / "mock-log");
    ASSERT_TRUE(endpoint.up());
    const fs::path project = h.dir / "project";
    fs::create_directories(project);
    std::map<std::string, std::optional<std::string>> environment = offline(h.userHome());
    for (const auto& [name, value] : testsupport::offlineClaudeEnvironment({}, h.claude(), endpoint.port()))
        environment[name] = value;
    // -p runs one prompt without a terminal and exits, which is enough for a session start, a
    // submitted prompt and a stop.
    auto ran = testsupport::runProcess({claude.string(), "-p", "say hello", "--output-format", "stream-json", "--verbose"},
                                       {.environment = environment, .timeoutSeconds = 180, .workingDirectory = project});
    EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;

    // The recording program appends to its own path plus .log, so the file's existence shows that
    // the agent ran the command from settings.json.
    const fs::path log = fs::path(h.program.string() + ".log");
    ASSERT_TRUE(fs::exists(log)) << ran.out << ran.err;
    const std::string runs = readText(log);
    // The newline in the pattern fixes the end of the arguments: the command passes --hook claude
    // and nothing after it.
    EXPECT_NE(runs.find("run --hook claude\n"), std::string::npos) << runs;
    // The hook's input is copied to the log as it came, so the event name is searched for as
    // compact JSON, without a space after the colon.
    for (const char* event : {"\"SessionStart\"", "\"UserPromptSubmit\"", "\"Stop\""})
        EXPECT_NE(runs.find(std::string("\"hook_event_name\":") + event), std::string::npos) << event << "\n" << runs;
}
