// Editors read from their product description, the links handed to them, the window records
// our extension keeps, installing the extension through a stand-in editor tool, and the jumps.
#include "VevivaCore/Terminals/Editors.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"
#include "tests/VevivaCore/Terminals/TmuxFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace veviva;
using namespace terminaltest;
namespace fs = std::filesystem;

namespace {

const std::string uuid = "8A2F1C3E-1234-4ABC-9DEF-0123456789AB";

// Lays out the least a bundle needs to be read as an editor: a product.json under resources/app,
// or under Contents/Resources/app for the Mac layout. The bundle root is returned, since that is
// what Editor::fromBundle takes.
fs::path editorBundle(const fs::path& root, const std::string& product, bool linuxLayout = true) {
    fs::path app = linuxLayout ? root / "resources/app" : root / "Contents/Resources/app";
    fs::create_directories(app);
    testsupport::writeText(app / "product.json", product);
    return root;
}

const std::string codeProduct =
    R"({"nameLong":"Visual Studio Code","urlProtocol":"vscode","applicationName":"code","dataFolderName":".vscode"})";

// A stand-in editor tool: records each call, and on --install-extension does what `behaviour` says.
fs::path editorTool(const Editor& editor, const fs::path& log, const std::string& behaviour) {
    // Each call appends one line to the log with every argument in angle brackets, so spaces and
    // argument limits stay visible: a call with one flag logs as <--reuse-window>. The colon fills
    // in for an empty behaviour because a shell rejects an if with no command in it.
    return writeScript(editor.cli, "{ for a in \"$@\"; do printf '<%s>' \"$a\"; done; echo; } >> '" + log.string() +
                                       "'\nif [ \"$1\" = --install-extension ]; then\n" +
                                       (behaviour.empty() ? ":" : behaviour) + "\nfi\n");
}

// Writes one window record and sets the folder to owner-only access each time, so the result does
// not depend on the umask of the test run.
void writeRecord(const fs::path& folder, const std::string& name, const std::string& text) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    testsupport::writeText(folder / name, text);
}

}  // namespace

TEST(Editor, ReadFromItsProductDescription) {
    testsupport::TempDir dir;
    auto linux = Editor::fromBundle(editorBundle(dir / "code", codeProduct), "/home/me");
    ASSERT_TRUE(linux.has_value());
    // The tool's path comes from applicationName under bin, and the extensions folder from
    // dataFolderName under the given home.
    EXPECT_EQ(*linux, (Editor{.bundleURL = dir / "code",
                              .name = "Visual Studio Code",
                              .scheme = "vscode",
                              .cli = dir / "code/bin/code",
                              .extensionsURL = "/home/me/.vscode/extensions"}));
    // Without nameLong the name falls back to the bundle's folder name without its extension, so
    // Foo.app becomes Foo.
    auto mac = Editor::fromBundle(
        editorBundle(dir / "Foo.app", R"({"urlProtocol":"foo","applicationName":"foo","dataFolderName":".foo"})", false),
        "/home/me");
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(mac->name, "Foo");
    EXPECT_EQ(mac->cli, dir / "Foo.app/Contents/Resources/app/bin/foo");

    // The names are joined into paths, so one with a slash or a step to the parent folder could
    // point outside the bundle or the home folder. Missing, empty and wrongly typed fields are
    // refused as well, and so is JSON that is not an object.
    const std::vector<std::string> refused{
        R"({"urlProtocol":"","applicationName":"a","dataFolderName":".a"})",
        R"({"applicationName":"a","dataFolderName":".a"})",
        R"({"urlProtocol":"a","applicationName":"bin/a","dataFolderName":".a"})",
        R"({"urlProtocol":"a","applicationName":"a","dataFolderName":"../.a"})",
        R"({"urlProtocol":"a","applicationName":"a","dataFolderName":7})",
        R"(["not an object"])",
        "not json",
    };
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(Editor::fromBundle(editorBundle(dir / ("e" + std::to_string(i)), refused[i]), "/h"), std::nullopt)
            << refused[i];
    EXPECT_EQ(Editor::fromBundle(dir / "empty", "/h"), std::nullopt);
}

TEST(Editor, InstalledListsKnownEditorsFirstAndEachOnce) {
    Surroundings world;
    auto code = editorBundle(world.dir / "code", codeProduct);
    auto other = editorBundle(world.dir / "other",
                              R"({"nameLong":"Other","urlProtocol":"other","applicationName":"o","dataFolderName":".o"})");
    world.applications->install("code", code);
    // Process 11 is the known editor again under another spelling of its path, and 13 repeats the
    // other editor as an accessory. Neither may add a second entry, and 12 has no product
    // description, so two editors are left.
    world.applications->setRunning(
        {DesktopApplication{.pid = 10, .bundlePath = other}, DesktopApplication{.pid = 11, .bundlePath = code / "."},
         DesktopApplication{.pid = 12, .bundlePath = world.dir / "not-an-editor"},
         DesktopApplication{.pid = 13, .bundlePath = other, .policy = ActivationPolicy::accessory}});
    auto editors = Editor::installed(world.services());
    ASSERT_EQ(editors.size(), 2u);
    EXPECT_EQ(editors[0].name, "Visual Studio Code");
    EXPECT_EQ(editors[1].name, "Other");
}

// The pane asks once a second; a tick with nothing new must not walk every process, and what
// it shows still follows the editors' own processes.
TEST(InstalledEditors, ATickWithNothingNewLooksOnlyAtTheEditorsProcesses) {
    Surroundings world;
    auto code = editorBundle(world.dir / "code", codeProduct);
    auto other = editorBundle(world.dir / "other",
                              R"({"nameLong":"Other","urlProtocol":"other","applicationName":"o","dataFolderName":".o"})");
    auto third = editorBundle(world.dir / "third",
                              R"({"nameLong":"Third","urlProtocol":"third","applicationName":"t","dataFolderName":".t"})");
    world.applications->install("code", code);
    world.addProcess(10, 1);
    world.addProcess(12, 1);
    world.applications->setRunning({DesktopApplication{.pid = 10, .bundlePath = other},
                                    DesktopApplication{.pid = 12, .bundlePath = world.dir / "not-an-editor"}});
    const auto services = world.services();
    // Each call of this helper counts as one tick of the pane, which matters for the listing
    // counts below.
    const auto names = [&](InstalledEditors& editors) {
        std::vector<std::string> out;
        for (const Editor& e : editors(services)) out.push_back(e.name);
        return out;
    };
    const std::vector<std::string> both{"Visual Studio Code", "Other"}, codeOnly{"Visual Studio Code"};

    // With 5, a full listing happens on the first tick and again on the sixth, with four cheap
    // ticks in between.
    InstalledEditors editors(5);
    EXPECT_EQ(names(editors), both);
    EXPECT_EQ(world.applications->listings(), 1);
    // What shows matches a full listing, and the next ticks list nothing.
    EXPECT_EQ(names(editors).size(), Editor::installed(services).size());
    EXPECT_EQ(world.applications->listings(), 2);
    EXPECT_EQ(names(editors), both);
    EXPECT_EQ(world.applications->listings(), 2);

    // The editor's process ends and its id goes to another program: it leaves at the next tick.
    world.processes->remove(10);
    // The new process has the same id but another start time, so checking only that the id is
    // alive would keep the editor on show.
    world.processes->add({.info = {.pid = 10, .parentPID = 1, .startedAt = agentStart() + std::chrono::seconds(5)}});
    // The list of running applications still names the ended editor, so its leaving can only come
    // from the check on its process. Visual Studio Code stays because it is known as installed and
    // not only seen running.
    EXPECT_EQ(names(editors), codeOnly);
    EXPECT_EQ(world.applications->listings(), 2);

    // An editor started since shows at the pane's next full listing, every fifth tick.
    world.addProcess(20, 1);
    world.applications->setRunning({DesktopApplication{.pid = 20, .bundlePath = third}});
    // This is the fifth tick, still without a listing, so the new editor does not show yet. The
    // next call is the sixth and lists again.
    EXPECT_EQ(names(editors), codeOnly);
    EXPECT_EQ(names(editors), (std::vector<std::string>{"Visual Studio Code", "Third"}));
    EXPECT_EQ(world.applications->listings(), 3);

    // Or at once when asked.
    world.addProcess(10, 1);
    world.applications->setRunning(
        {DesktopApplication{.pid = 20, .bundlePath = third}, DesktopApplication{.pid = 10, .bundlePath = other}});
    // The next listing would be several ticks away. After relist() the very next tick makes it,
    // and the count goes from 3 to 4.
    editors.relist();
    EXPECT_EQ(names(editors), (std::vector<std::string>{"Visual Studio Code", "Third", "Other"}));
    EXPECT_EQ(world.applications->listings(), 4);
}

TEST(Editor, HasAnExtensionByFolderPrefixInAnyCase) {
    testsupport::TempDir dir;
    Editor editor{.extensionsURL = dir / "extensions"};
    EXPECT_FALSE(editor.has(EditorLink::extensionID));
    fs::create_directories(dir / "extensions/veviva.terminal-focus");
    // The folder made above has no version after the name, so it does not count. The one made next
    // has a dash and a version, and its different letter case does not matter.
    EXPECT_FALSE(editor.has(EditorLink::extensionID));
    fs::create_directories(dir / "extensions/Veviva.Terminal-Focus-0.1.0");
    EXPECT_TRUE(editor.has(EditorLink::extensionID));
}

TEST(EditorLink, Links) {
    EXPECT_EQ(EditorLink::claudeSession(uuid, "vscode"), "vscode://anthropic.claude-code/open?session=" + uuid);
    // The session id ends up inside a link, so anything that is not a UUID gives no link at all.
    EXPECT_EQ(EditorLink::claudeSession("not-a-uuid", "vscode"), std::nullopt);
    EXPECT_EQ(EditorLink::codexThread(uuid, "1x+y.z-w"), "1x+y.z-w://openai.chatgpt/local/" + uuid);
    // The allowed scheme above shows letters, digits, plus, dot and dash passing, even with a
    // digit first. An empty scheme, a space, an underscore and a non-ASCII letter are each
    // refused.
    for (std::string scheme : {"", "vs code", "vs_code", "vscodé"})
        EXPECT_EQ(EditorLink::codexThread(uuid, scheme), std::nullopt) << scheme;
    EXPECT_EQ(EditorLink::terminal({812, 77}, "vscode"), "vscode://veviva.terminal-focus/focus-terminal?pid=812&pid=77");
    // Process id 1 is left out, while repeated ids stay and keep their order.
    EXPECT_EQ(EditorLink::terminal({1, 345, 345}, "cursor"),
              "cursor://veviva.terminal-focus/focus-terminal?pid=345&pid=345");
    // None of 0, 1 and -5 is usable, and with no id left there is no link, rather than one without
    // a process.
    EXPECT_EQ(EditorLink::terminal({0, 1, -5}, "vscode"), std::nullopt);
}

TEST(EditorLink, WindowHoldingAProcess) {
    EditorLink::Window a{.scheme = "vscode", .pid = 10, .folders = {"/a"}, .terminals = {20, 21}};
    EditorLink::Window b{.scheme = "vscode", .pid = 21, .folders = {}, .workspaceFile = "", .terminals = {}};
    EXPECT_EQ(EditorLink::window({}, {a, b}), std::nullopt);
    // Process 99 belongs to no window, so the search moves on to 20, which is one of the first
    // window's terminals.
    EXPECT_EQ(EditorLink::window({99, 20}, {a, b}), a);
    // Id 21 is both a terminal of one window and the other window's own process. Both count as a
    // match, so the order of the windows decides, as the swapped call below shows.
    EXPECT_EQ(EditorLink::window({21}, {a, b}), a);
    EXPECT_EQ(EditorLink::window({21}, {b, a}), b);
    EXPECT_EQ(a.target(), "/a");
    EXPECT_EQ(b.target(), "");
    // A window with neither a folder nor a workspace file has nothing to open, which must stay
    // distinct from the target of the window above.
    EXPECT_EQ(EditorLink::Window{}.target(), std::nullopt);
}

TEST(EditorLink, RecordsAreReadOnlyFromOurOwnFilesOfLiveWindows) {
    testsupport::TempDir dir;
    auto folder = dir / "editors";
    // The test's own process id makes a record count as that of a live window, so each refused
    // file below fails for its own reason.
    std::string me = std::to_string(::getpid());
    writeRecord(folder, "a.json", R"({"scheme":"vscode","pid":)" + me + R"(,"folders":["/w"],"terminals":[5]})");
    // A leading dot does not hide a record, and a null workspace file is accepted.
    writeRecord(folder, ".hidden.json",
                R"({"scheme":"vscode","pid":)" + me + R"(,"folders":[],"workspaceFile":null,"terminals":[]})");
    writeRecord(folder, "other-scheme.json", R"({"scheme":"Vscode","pid":)" + me + R"(,"folders":[],"terminals":[]})");
    // No process is expected to have this id, so the window counts as gone.
    writeRecord(folder, "gone.json", R"({"scheme":"vscode","pid":2147483646,"folders":[],"terminals":[]})");
    // This id does not fit in 32 bits and has to be refused, since cutting it down could make it
    // match some other process.
    writeRecord(folder, "huge.json", R"({"scheme":"vscode","pid":99999999999,"folders":[],"terminals":[]})");
    writeRecord(folder, "upper.JSON", R"({"scheme":"vscode","pid":)" + me + R"(,"folders":[],"terminals":[]})");
    writeRecord(folder, "bad-type.json", R"({"scheme":"vscode","pid":"1","folders":[],"terminals":[]})");
    writeRecord(folder, "bad-folder.json", R"({"scheme":"vscode","pid":)" + me + R"(,"folders":[1],"terminals":[]})");
    writeRecord(folder, "broken.json", "{");
    writeRecord(dir / "outside", "x.json", R"({"scheme":"vscode","pid":)" + me + R"(,"folders":["/x"],"terminals":[]})");
    // The linked record is valid in itself and has the folder /x, so reading it through the link
    // would show in the result.
    fs::create_symlink(dir / "outside/x.json", folder / "link.json");

    auto windows = EditorLink::windows("vscode", folder);
    std::vector<std::vector<std::string>> folders;
    for (const auto& window : windows) folders.push_back(window.folders);
    // The order in which a directory lists its files is not fixed, so the folders are sorted
    // before comparing.
    std::sort(folders.begin(), folders.end());
    // Only two of the records count: the hidden one with no folders and a.json with /w. An
    // upper-case JSON ending, another case of the scheme and wrongly typed fields all drop a
    // record without spoiling the rest.
    EXPECT_EQ(folders, (std::vector<std::vector<std::string>>{{}, {"/w"}}));
    // Reading leaves the record of an ended window on disk.
    EXPECT_TRUE(fs::exists(folder / "gone.json"));

    // Only root may give a file to another user, so other runs skip this part. Once a.json belongs
    // to someone else, just the hidden record is left.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((folder / "a.json").c_str(), 65534, 65534), 0);
        EXPECT_EQ(EditorLink::windows("vscode", folder).size(), 1u);
    }
    // A records folder that is a link is not read at all.
    fs::create_directory_symlink(folder, dir / "linked");
    EXPECT_TRUE(EditorLink::windows("vscode", dir / "linked").empty());
    EXPECT_TRUE(EditorLink::windows("vscode", dir / "missing").empty());
}

TEST(EditorJump, InstallingSucceedsOnlyWhenTheExtensionAppears) {
    Surroundings world;
    auto services = world.services();
    services.editorExtension = ZADADIZU_EDITOR_EXTENSION;
    // The short limit keeps the tool that hangs from holding the test for its full 60 seconds.
    services.editorInstallLimit = 2;
    ASSERT_TRUE(fs::exists(*services.editorExtension)) << "the packed extension is built with the tests";

    // Makes an editor that uses one name for everything, so its extensions folder is the dotted
    // name under the home folder and its calls go to a log of its own.
    auto make = [&](const std::string& name, const std::string& behaviour) {
        auto bundle = editorBundle(world.dir / name, R"({"nameLong":")" + name + R"(","urlProtocol":")" + name +
                                                         R"(","applicationName":")" + name + R"(","dataFolderName":".)" +
                                                         name + R"("})");
        auto editor = *Editor::fromBundle(bundle, services.home);
        editorTool(editor, world.dir / (name + ".log"), behaviour);
        return editor;
    };
    // This tool acts only if its second argument is a real file, and then creates the extension's
    // folder, which is the sign of success the installer looks for.
    auto installs =
        make("installs", "[ -f \"$2\" ] && mkdir -p '" +
                             (services.home / ".installs/extensions/veviva.terminal-focus-0.1.0").string() + "'");
    // A clean exit without the folder must still count as a failure.
    auto silent = make("silent", "exit 0");
    auto fails = make("fails", "exit 3");
    // With exec the sleep takes the place of the shell, so ending the tool ends the sleep too and
    // leaves no child behind.
    auto hangs = make("hangs", "exec sleep 60");
    auto missing = Editor{.name = "missing", .cli = world.dir / "nowhere/bin/missing"};

    EXPECT_TRUE(EditorJump::installExtension({}, services).empty());
    // The result names the editors that failed, in the order they were given. One failure does not
    // stop the rest from being tried.
    EXPECT_EQ(EditorJump::installExtension({installs, silent, fails, hangs, missing}, services),
              (std::vector<std::string>{"silent", "fails", "hangs", "missing"}));
    EXPECT_EQ(fileText(world.dir / "installs.log"),
              "<--install-extension><" + services.editorExtension->string() + "><--force>\n");

    // Without the package nothing runs and every editor failed.
    services.editorExtension = world.dir / "none.vsix";
    // The log is removed so that an empty text below can only mean the tool was not called.
    fs::remove(world.dir / "installs.log");
    // The extension's folder from the first run is still there, yet the editor is reported as
    // failed: an old copy does not pass for a new install.
    EXPECT_EQ(EditorJump::installExtension({installs}, services), std::vector<std::string>{"installs"});
    EXPECT_EQ(fileText(world.dir / "installs.log"), "");
}

TEST(EditorJump, TerminalJumpOpensTheWindowHoldingTheAgent) {
    Surroundings world;
    auto services = world.services();
    auto editor = *Editor::fromBundle(editorBundle(world.dir / "code", codeProduct), services.home);
    auto log = world.dir / "code.log";
    editorTool(editor, log, "");
    std::string me = std::to_string(::getpid());
    // The agent (4321) runs in the terminal whose shell is 200.
    writeRecord(EditorLink::recordsFolder(services.home), "w.json",
                R"({"scheme":"vscode","pid":)" + me + R"(,"folders":["/work/app"],"terminals":[200]})");

    auto unverified = cliSession();
    // This source makes verification fail, as in the typing tests. The log below stays empty, so
    // the refusal comes before the editor tool is called.
    unverified.source = "vscode";
    EXPECT_EQ(EditorJump::terminal(unverified, agentPID, editor, services), "无法核对 Claude 进程与原终端，未切换窗口。");
    EXPECT_EQ(fileText(log), "");

    EXPECT_EQ(
        EditorJump::terminal(cliSession(), agentPID, editor, services),
        "已切到 Visual Studio Code。在 Zadadizu 设置 →「应用」为它安装 Zadadizu 扩展后，可以直接跳到对应的终端标签页。");
    EXPECT_EQ(fileText(log), "<--reuse-window>\n");

    fs::create_directories(editor.extensionsURL / "veviva.terminal-focus-0.1.0");
    fs::remove(log);
    // No text back means the jump worked in full. The extension's folder is enough for the editor
    // to count as having it.
    EXPECT_EQ(EditorJump::terminal(cliSession(), agentPID, editor, services), std::nullopt);
    // The window's folder is opened first so that the right window is in front when the link
    // arrives. The link carries the chain of process ids from the agent up, 4321, 200 and 100, and
    // the extension can match its terminal against 200.
    EXPECT_EQ(fileText(log),
              "</work/app>\n<--open-url><vscode://veviva.terminal-focus/focus-terminal?pid=4321&pid=200&pid=100>\n");
    // A single pause of 0.4 is recorded over the whole test, so the earlier calls, which sent no
    // link, did not wait.
    EXPECT_EQ(world.pauses, std::vector<double>{0.4});

    // With the extension present but no record holding one of the agent's processes, the user is
    // told that the window was not found.
    fs::remove(EditorLink::recordsFolder(services.home) / "w.json");
    EXPECT_EQ(EditorJump::terminal(cliSession(), agentPID, editor, services),
              "已切到 Visual Studio Code，但没有找到这个终端所在的窗口。若刚安装扩展，请重新打开该窗口后再试。");
}

TEST(EditorJump, ConversationGoesToAnEditorWithTheAgentsExtension) {
    Surroundings world;
    auto services = world.services();
    auto session = cliSession(CodingProvider::gemini);
    session.sessionID = uuid;
    // A relative folder can't be handed to the editor tool, so the first successful call below
    // falls back to --reuse-window.
    session.cwd = "relative";
    // A session that is not Claude's is looked up by the Codex extension, as this Gemini session
    // shows, so the text names Codex.
    EXPECT_EQ(EditorJump::conversation(session, services), "没有找到装有 Codex 扩展的 VS Code 或同类编辑器。");
    auto claude = cliSession();
    EXPECT_EQ(EditorJump::conversation(claude, services), "没有找到装有 Claude Code 扩展的 VS Code 或同类编辑器。");

    auto bundle = editorBundle(world.dir / "code", codeProduct);
    auto editor = *Editor::fromBundle(bundle, services.home);
    auto log = world.dir / "code.log";
    editorTool(editor, log, "");
    // Only the Codex extension is added, in a folder with a version suffix, and the editor is then
    // registered so that the search can find it.
    fs::create_directories(editor.extensionsURL / "openai.chatgpt-1.0");
    world.applications->install("com.microsoft.VSCode", bundle);
    EXPECT_EQ(EditorJump::conversation(session, services), std::nullopt);
    // Two calls are made: one brings the editor forward and the next hands it the link with the
    // session id.
    EXPECT_EQ(fileText(log), "<--reuse-window>\n<--open-url><vscode://openai.chatgpt/local/" + uuid + ">\n");

    // An id that is no UUID still opens the editor, in the session's folder.
    fs::remove(log);
    session.sessionID = "not-a-uuid";
    session.cwd = "/work/app";
    EXPECT_EQ(EditorJump::conversation(session, services), std::nullopt);
    // No link follows, since none can be built from this id, and the call still counts as a
    // success.
    EXPECT_EQ(fileText(log), "</work/app>\n");

    editorTool(editor, log, "");
    // The tool now fails on every call, and that failure must reach the user as a text naming the
    // editor.
    writeScript(editor.cli, "exit 1");
    EXPECT_EQ(EditorJump::conversation(session, services), "无法打开 Visual Studio Code。");
}
