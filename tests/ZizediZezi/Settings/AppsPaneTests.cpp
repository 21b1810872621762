// The apps pane over a real launcher model in a temporary configuration folder, offscreen:
// each tab and its states rendered for a person to look at, the problem banner of an
// unreadable config.json, dropped desktop entries, the proxy's inline edit and its sheet,
// the start commands' chords, the host rows and their chips, a row's menu, and the editor.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Launcher/AppRow.h"
#include "ZizediZezi/Settings/AppsPane.h"
#include "tests/Support/LinuxWords.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"
#include "tests/ZizediZezi/ShownTexts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <tuple>

using namespace settingstest;
using monitortest::Harness;

namespace {

// Drives the apps pane against a real config store and launcher model in a temporary folder, with
// the clock, main queue, executor, workspace and defaults replaced by hand-driven ones. A test
// first prepares config.json, defaults or installed applications, then calls pane(), which builds
// and starts the model if there is none yet. It then clicks or edits the widgets and calls
// settle() before looking at them again. Results are read back from the store on disk, the
// defaults, the monitor, or the vectors that the pane's callbacks fill. Background work moves on
// when the test drains the queue or runs the executor.
struct AppsFixture {
    QuietAnimations quiet;
    testsupport::TempDir dir;
    // Members are initialised in the order they are declared, so this has to follow dir, whose
    // path it uses, and stand ahead of the harness, so that HOME already points into the temporary
    // folder when the members below are built.
    testsupport::ScopedEnv home{"HOME", dir.path().string()};
    Harness h;
    CodexMonitorModel& monitor = h.make();
    // Starts at the present time cut to whole seconds. The queue and the model share this clock;
    // it is separate from the clock inside the harness, so moving one does not move the other.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    ConfigStore store{dir / "root"};
    std::vector<fs::path> revealed;
    std::vector<bool> recordings;
    // Empty until makeModel() fills it. pane() builds a model only when this is empty, so a test
    // may call makeModel() first to save a profile, and pane() then shows that same model.
    std::shared_ptr<LauncherModel> model;
    std::shared_ptr<SimulatedDesktopApplications> applications = std::make_shared<SimulatedDesktopApplications>();
    // Declared after applications because it is built from it. The pane receives its address, so
    // the pane has to be destroyed before the fixture; declaring the pane after the fixture in
    // each test ensures that.
    ProviderIconSource icons{applications, nullptr, dir.path()};

    // Gives the model the fixture's own queue, executor, clock and workspace, so the test can step
    // its work by hand. What the model should find at its start has to be in place before this
    // call.
    std::shared_ptr<LauncherModel> makeModel() {
        LauncherModel::Services s;
        s.queue = queue;
        s.executor = executor;
        s.clock = clock;
        s.workspace = workspace;
        s.terminal = std::make_shared<SimulatedTerminal>();
        model = LauncherModel::make(store, dir / "Zadadizu", std::move(s));
        model->start();
        return model;
    }

    // Shows the pane at a fixed size and settles it, so tests can ask for geometry and visibility
    // at once. The callbacks capture this fixture and record their calls without opening a file
    // manager or touching real shortcuts.
    std::unique_ptr<AppsPane> pane() {
        if (!model) makeModel();
        AppsPane::Services s;
        s.model = model;
        s.monitor = &monitor;
        s.defaults = defaults;
        s.workspace = workspace;
        s.icons = &icons;
        s.canFrame = [] { return false; };
        // A fixed answer keeps the terminal picker the same on every machine: tmux is one of the
        // three entries counted in the terminal test, whether or not it is installed here.
        s.hasTmux = [] { return true; };
        s.reveal = [this](const fs::path& file) { revealed.push_back(file); };
        s.recording = [this](bool on) { recordings.push_back(on); };
        s.extensionID = "veviva.terminal-focus";
        auto made = std::make_unique<AppsPane>(std::move(s));
        made->resize(640, 900);
        made->show();
        settle();
        return made;
    }

    // A configuration without profiles (the defaults may hold the Codex CLI found here).
    void storeNoProfiles() {
        LauncherConfiguration c;
        c.proxy = ProxyConfiguration{.host = "127.0.0.1", .port = 7897, .bypass = {"localhost"}};
        // Saved through the store and not through a model, so call this before pane() or
        // makeModel().
        store.save(c);
    }

    // Writes a minimal launcher file and returns its path: the id becomes the file name, the name
    // becomes the title a profile takes. For example "chrome" gives applications/chrome.desktop
    // under the temporary folder. /bin/true exits at once with success, so running the entry would
    // do no harm.
    fs::path desktopEntry(const std::string& id, const std::string& name) {
        const fs::path file = dir / "applications" / (id + ".desktop");
        testsupport::writeText(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n");
        return file;
    }
};

// A null label gives "(none)", so comparing a missing label with its expected text fails with a
// readable message where a dereference would crash the test run.
std::string labelText(const QLabel* label) { return label ? label->text().toStdString() : std::string("(none)"); }

}  // namespace

TEST(AppsPane, AnUnreadableConfigurationShowsItsBannerAndLocksTheEdits) {
    AppsFixture f;
    // The text stops right after the proxy key, so it is not valid JSON. It is written before
    // pane() because the model is built in there.
    testsupport::writeText(f.store.configURL(), "{\"version\": 1, \"proxy\": ");
    f.defaults->set("appsTab", std::string("nonsense"));
    auto pane = f.pane();
    EXPECT_EQ(pane->tab(), AppsTab::terminal) << "an unknown stored tab opens the terminal tab";
    ASSERT_TRUE(shown(pane->problemSection()));
    EXPECT_TRUE(labelText(pane->problemText()).starts_with("配置文件无法读取：")) << labelText(pane->problemText());
    EXPECT_TRUE(shown(pane->reloadButton()));
    saveRender(*pane, "apps-broken-terminal");
    expectLaidOut(*pane);

    pane->setTab(AppsTab::app);
    EXPECT_EQ(f.defaults->stringValue("appsTab"), "app");
    EXPECT_FALSE(pane->addButton()->isEnabled());
    // False means the whole drop was refused. With a readable configuration dropFiles() returns
    // true even when no dropped file is usable, as the next test shows.
    EXPECT_FALSE(pane->dropFiles({f.desktopEntry("a", "A")})) << "a drop is refused";
    pane->setTab(AppsTab::proxy);
    EXPECT_FALSE(pane->proxySwitch()->isEnabled());
    saveRender(*pane, "apps-broken-proxy");

    QTest::mouseClick(pane->revealConfigButton(), Qt::LeftButton);
    EXPECT_EQ(f.revealed, std::vector<fs::path>{f.store.configURL()});
    // Closing the message leaves the two buttons.
    pane->findChild<QToolButton*>("apps.problem.close")->click();
    settle();
    EXPECT_FALSE(shown(pane->problemText()));
    EXPECT_TRUE(shown(pane->reloadButton()));
    // Mended and reloaded, the banner goes and the edits open.
    testsupport::writeText(
        f.store.configURL(),
        R"({"version": 1, "proxy": {"enabled": false, "protocol": "http", "host": "127.0.0.1", "port": 7897, "bypass": []}, "profiles": []})");
    // The file was mended behind the model's back, so the banner stays until this click has it
    // read again.
    pane->reloadButton()->click();
    settle();
    EXPECT_FALSE(shown(pane->problemSection()));
    EXPECT_TRUE(pane->proxySwitch()->isEnabled());
}

// Follows two desktop entries from the drop to the saved file, then through the launch and removal
// of one of the rows.
TEST(AppsPane, DroppedDesktopEntriesBecomeProfiles) {
    AppsFixture f;
    f.storeNoProfiles();
    auto pane = f.pane();
    pane->setTab(AppsTab::app);
    ASSERT_TRUE(pane->emptyLabel());
    EXPECT_EQ(labelText(pane->emptyLabel()), "把 App 从文件管理器拖到这里，或点「添加应用」");
    // Stands in for a drag hovering over the pane, which changes the empty label without any file
    // being dropped.
    pane->setDropping(true);
    EXPECT_EQ(labelText(pane->emptyLabel()), "松开即可添加");
    saveRender(*pane, "apps-dropping");
    pane->setDropping(false);

    const fs::path notes = f.desktopEntry("org.example.Notes", "笔记");
    const fs::path paint = f.desktopEntry("org.example.Paint", "Paint");
    testsupport::writeText(f.dir / "readme.txt", "x");
    fs::create_directories(f.dir / "folder");
    // Later counts are taken relative to this one. New profiles go to the end, so the two dropped
    // entries are found at before and before + 1, in the order they were dropped.
    const auto before = f.model->configuration().profiles.size();
    EXPECT_TRUE(pane->dropFiles({f.dir / "readme.txt", f.dir / "folder"}));
    EXPECT_EQ(f.model->configuration().profiles.size(), before) << "documents and folders add nothing";
    EXPECT_TRUE(pane->dropFiles({notes, paint}));
    settle();
    // Loaded from disk and not asked of the model, so this also proves that the drop was saved.
    const auto profiles = f.store.load(*f.workspace).profiles;
    ASSERT_EQ(profiles.size(), before + 2);
    EXPECT_EQ(profiles[before].name, "笔记");
    EXPECT_EQ(profiles[before].path, notes.string());
    EXPECT_EQ(profiles[before + 1].name, "Paint");
    EXPECT_EQ(pane->emptyLabel(), nullptr);
    EXPECT_TRUE(pane->dropFiles({notes}));
    EXPECT_EQ(f.store.load(*f.workspace).profiles.size(), before + 2) << "the same path is not added twice";
    saveRender(*pane, "apps-profiles");
    expectLaidOut(*pane);

    // A row's state line, menu and removal.
    AppRow* row = pane->row(profiles[before].id);
    ASSERT_TRUE(row);
    EXPECT_EQ(labelText(row->secondLine()), "打开或切到前台");
    EXPECT_EQ(row->menuTitles(), (QStringList{"编辑启动设置…", "-", "移除"}));
    f.model->launch(profiles[before], true, nullptr);
    // The launch goes through the manual queue, so its progress reaches the row only after this
    // step.
    f.queue->advance(1);
    settle();
    // The row is looked up again because the pane may have rebuilt its list, which would leave the
    // earlier pointer dangling.
    row = pane->row(profiles[before].id);
    ASSERT_TRUE(row);
    EXPECT_NE(labelText(row->secondLine()), "打开或切到前台") << "the launch shows";
    // This only brings up the confirmation; the profile goes when the button found below is
    // clicked. Of before + 2 profiles, before + 1 are then left.
    row->confirmRemoval();
    settle();
    auto* remove = pane->findChild<QPushButton*>("appRow.confirm.remove");
    ASSERT_TRUE(remove);
    remove->click();
    settle();
    EXPECT_EQ(f.store.load(*f.workspace).profiles.size(), before + 1);
    EXPECT_FALSE(pane->row(profiles[before].id));
}

TEST(AppsPane, TheEditorKeepsWholeLinesAndTheStoredMethod) {
    AppsFixture f;
    f.makeModel();
    // The profile is saved through the model before any pane exists, so the model has to be made
    // here; pane() then reuses it.
    AppProfile stored{.id = "chrome",
                      .name = "Chrome",
                      .kind = AppKind::gui,
                      .path = f.desktopEntry("chrome", "Chrome").string(),
                      .launchMethod = LaunchMethod::environmentAndChromium,
                      .hotKey = HotKey{9, HotKey::control | HotKey::option}};
    ASSERT_TRUE(f.model->saveProfile(stored));
    auto pane = f.pane();
    pane->setTab(AppsTab::app);
    pane->openEditor(stored);
    settle();
    ProfileEditor* editor = pane->editor();
    ASSERT_TRUE(editor);
    editor->optionsToggle()->click();
    // Each line is one argument and is not split at spaces. The blank line is dropped, while the
    // last line keeps its two leading spaces and the space before 10, so three lines give two
    // arguments.
    editor->argumentsField()->setPlainText("--flag\n\n  --size 10");
    saveRender(*editor, "apps-editor");
    AppProfile built = editor->built();
    EXPECT_EQ(built.arguments, (std::vector<std::string>{"--flag", "  --size 10"}));
    EXPECT_EQ(built.launchMethod, LaunchMethod::environmentAndChromium);
    EXPECT_EQ(built.hotKey, stored.hotKey);
    // Notes that were never filled in stay absent; they do not turn into an empty string.
    EXPECT_EQ(built.notes, std::nullopt);

    // A name of spaces alone counts as empty. save() then returns false and leaves the dialog open
    // with its error, so the user can mend the entry.
    editor->nameField()->setText("   ");
    EXPECT_FALSE(editor->save());
    EXPECT_EQ(editor->errorLabel()->text().toStdString(), "App 名称不能为空，路径必须为绝对路径，参数不能包含空字符。");
    EXPECT_TRUE(editor->isVisible());
    saveRender(*editor, "apps-editor-error");
    editor->nameField()->setText(" Chromium ");
    // The spaces around the path, like those around the name, are trimmed on saving, unlike the
    // spaces inside an argument line.
    editor->pathField()->setText("  " + QString::fromStdString(stored.path) + " ");
    EXPECT_TRUE(editor->save());
    settle();
    const AppProfile saved = f.store.load(*f.workspace).profiles.back();
    EXPECT_EQ(saved.name, "Chromium");
    EXPECT_EQ(saved.path, stored.path);
    EXPECT_EQ(saved.id, "chrome");
}

// The editor's error takes room of its own: the dialog grows, its fields keep their height and
// "图形 App" and 选择… stay whole, with the options closed and open.
TEST(AppsPane, TheEditorGrowsToShowItsError) {
    for (const bool options : {false, true}) {
        SCOPED_TRACE(options ? "options open" : "options closed");
        AppsFixture f;
        auto pane = f.pane();
        pane->setTab(AppsTab::app);
        // The empty name and path make the save() below fail, which is what brings up the error.
        pane->openEditor(AppProfile{.id = "new", .name = "", .kind = AppKind::gui, .path = ""});
        settle();
        ProfileEditor* editor = pane->editor();
        ASSERT_TRUE(editor);
        if (options) editor->optionsToggle()->click();
        // Opening the options changes the layout too, so it has to settle before the heights are
        // taken; otherwise that growth would be counted as the error's.
        settle();
        std::map<std::string, int> heights;
        const char* fields[] = {"profileEditor.name", "profileEditor.kind", "profileEditor.path", "profileEditor.choose",
                                "profileEditor.save"};
        for (const char* name : fields) heights[name] = editor->findChild<QWidget*>(name)->height();
        const int before = editor->height();

        EXPECT_FALSE(editor->save());
        settle();
        saveRender(*editor, options ? "apps-editor-error-options" : "apps-editor-error-plain");
        QLabel* error = editor->errorLabel();
        ASSERT_TRUE(error->isVisible());
        // heightForWidth() is the height the wrapped text needs at the label's present width; a
        // lower label would cut off its last lines.
        EXPECT_GE(error->height(), error->heightForWidth(error->width())) << "the error is cut";
        for (const char* name : fields)
            EXPECT_EQ(editor->findChild<QWidget*>(name)->height(), heights[name]) << name << " squeezed";
        EXPECT_GT(editor->height(), before);
        auto* kind = editor->findChild<QComboBox*>("profileEditor.kind");
        EXPECT_GE(kind->height(), kind->sizeHint().height()) << "图形 App cut";
    }
}

TEST(AppsPane, ProxyTabEditsAndDetails) {
    AppsFixture f;
    LauncherConfiguration c;
    // An IPv6 host is stored bare and shown in brackets, so that its own colons cannot be confused
    // with the one before the port: "::1" and 7897 give "[::1]:7897".
    c.proxy = ProxyConfiguration{
        .enabled = true, .protocol = ProxyProtocol::http, .host = "::1", .port = 7897, .bypass = {"localhost"}};
    f.store.save(c);
    auto pane = f.pane();
    pane->setTab(AppsTab::proxy);
    EXPECT_EQ(pane->addressField()->text(), "[::1]:7897");
    EXPECT_EQ(pane->checkButton()->text(), "检查");
    EXPECT_EQ(labelText(pane->proxySummaryLabel()), "尚未检查");
    // Draining the queue starts the check but leaves its work waiting in the executor, which holds
    // the pane in its checking state long enough to look at it.
    f.queue->drain();
    settle();
    EXPECT_EQ(labelText(pane->proxySummaryLabel()), "检查中…");
    saveRender(*pane, "apps-proxy-checking");
    // The executor does the check itself, and the drain after it delivers the outcome to the pane.
    // Both are needed, in this order.
    f.executor->runAll();
    f.queue->drain();
    settle();
    EXPECT_EQ(labelText(pane->proxySummaryLabel()), "代理不可用");
    QTest::keyClicks(pane->addressField(), "x");
    settle();
    EXPECT_EQ(pane->checkButton()->text(), "保存并检查");
    // Back to the stored address, so that the protocol is the only difference left when the button
    // is looked at next.
    pane->addressField()->setText("[::1]:7897");
    pane->protocolPicker()->setCurrentIndex(1);
    settle();
    EXPECT_EQ(pane->checkButton()->text(), "保存并检查");
    pane->protocolPicker()->setCurrentIndex(0);
    // Qt emits activated for a user's choice and not for setCurrentIndex(), so the test sends it
    // itself. With address and protocol both as stored, the button offers a plain check again.
    Q_EMIT pane->protocolPicker()->activated(0);
    settle();
    EXPECT_EQ(pane->checkButton()->text(), "检查");
    saveRender(*pane, "apps-proxy");

    // The toggle rewrites config.json.
    pane->proxySwitch()->click();
    settle();
    EXPECT_FALSE(f.store.load(*f.workspace).proxy.enabled);
    EXPECT_EQ(labelText(pane->proxySummaryLabel()), "代理未开启");
    pane->proxySwitch()->click();
    settle();
    EXPECT_TRUE(f.store.load(*f.workspace).proxy.enabled);

    pane->openDetails();
    settle();
    ConnectionDetails* details = pane->details();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->endpoint()->text(), "HTTP · [::1]:7897");
    EXPECT_EQ(details->bypassField()->text(), "localhost");
    saveRender(*details, "apps-details");
    // The whole text is kept, so a change of layout or of another field would show as well as a
    // changed bypass list.
    const std::string before = testsupport::readText(f.store.configURL());
    details->finish();
    settle();
    EXPECT_EQ(testsupport::readText(f.store.configURL()), before) << "unchanged: nothing saved";
    pane->openDetails();
    settle();
    pane->details()->bypassField()->setText("localhost, 10.0.0.1");
    pane->details()->revealButton()->click();
    EXPECT_EQ(f.revealed.back(), f.store.configURL());
    pane->details()->finish();
    settle();
    EXPECT_EQ(f.store.load(*f.workspace).proxy.bypass, (std::vector<std::string>{"localhost", "10.0.0.1"}));
    EXPECT_EQ(f.store.load(*f.workspace).proxy.host, "::1");
}

// Starts with two installed hosts, changes the terminal that runs the agents, then goes through
// the start commands: their icons, command lines, chords and errors.
TEST(AppsPane, TerminalTabHostsAndStartCommands) {
    AppsFixture f;
    QImage claudeIcon(32, 32, QImage::Format_ARGB32);
    // One solid colour, so whatever size the icon is scaled to, a single pixel is enough to
    // recognise it below.
    claudeIcon.fill(QColor(200, 0, 200));
    ASSERT_TRUE(claudeIcon.save(QString::fromStdString((f.dir / "claude.png").string())));
    f.applications->install("com.anthropic.claudefordesktop", f.dir / "claude.desktop", (f.dir / "claude.png").string());
    // Registering an application makes it count as installed; its row is then found under "host."
    // followed by the same id.
    f.workspace->registerApplication("net.kovidgoyal.kitty", f.desktopEntry("net.kovidgoyal.kitty", "kitty"));
    f.workspace->registerApplication("code", f.desktopEntry("code", "Visual Studio Code"));
    auto pane = f.pane();
    ASSERT_EQ(pane->tab(), AppsTab::terminal);
    AppRow* kitty = pane->row("host.net.kovidgoyal.kitty");
    ASSERT_TRUE(kitty);
    AppRow* code = pane->row("host.code");
    ASSERT_TRUE(code);
    EXPECT_EQ(labelText(code->secondLine()), "运行Claude Code、Codex 扩展，以及集成终端里的命令行 Agent");
    EXPECT_EQ(code->menuTitles(), (QStringList{"编辑启动设置…"})) << "an unsaved host row has no removal";
    EXPECT_TRUE(pane->findChild<QWidget*>("chip.框出位置"));
    EXPECT_FALSE(pane->findChild<QWidget*>("chip.启动 Agent"));
    auto* missing = pane->findChild<QToolButton*>("apps.missing.terminal");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text(), "还支持 8 个终端和编辑器，本机未安装");

    // Choosing kitty moves "启动 Agent" to its row; the footer names it.
    ASSERT_TRUE(pane->terminalPicker());
    EXPECT_EQ(pane->terminalPicker()->count(), 3);  // 终端, tmux, kitty
    pane->terminalPicker()->setCurrentIndex(2);
    // As on the proxy tab, the signal of a user's choice has to be sent by hand. The terminal's id
    // is what gets stored, not the title in the picker.
    Q_EMIT pane->terminalPicker()->activated(2);
    settle();
    EXPECT_EQ(f.defaults->stringValue("agentTerminal"), "net.kovidgoyal.kitty");
    EXPECT_TRUE(pane->findChild<QWidget*>("chip.启动 Agent"));
    EXPECT_TRUE(labelText(pane->findChild<QLabel*>("apps.commands.footer")).starts_with("按快捷键在「kitty」"));
    // Found afresh, since the choice above may have rebuilt the list of hosts.
    missing = pane->findChild<QToolButton*>("apps.missing.terminal");
    ASSERT_TRUE(missing);
    missing->click();
    settle();
    EXPECT_TRUE(pane->findChild<QWidget*>("apps.missing.dev.warp.Warp"));

    // Each start-command block leads with its agent's icon and name: the installed desktop
    // app's own icon for Claude Code, the symbol tile for Codex (no app of its own here).
    for (const auto& [block, provider, title] : {std::tuple{"apps.command.claude", CodingProvider::claude, "Claude Code"},
                                                 std::tuple{"apps.command.codex", CodingProvider::codex, "Codex"}}) {
        SCOPED_TRACE(block);
        auto* lead = pane->findChild<QWidget*>(QString(block) + ".lead");
        ASSERT_TRUE(lead);
        EXPECT_EQ(lead->width(), 118);
        auto* icon = lead->findChild<ProviderAppIcon*>();
        auto* name = lead->findChild<QLabel*>(QString(block) + ".name");
        ASSERT_TRUE(icon && name);
        EXPECT_EQ(icon->provider(), provider);
        EXPECT_TRUE(shown(icon));
        EXPECT_EQ(labelText(name), title);
        // QRect's right() is the last pixel inside, one less than left plus width, hence the extra
        // 1. An icon covering pixels 0 to 19 with the name starting at 28 gives 28 - 19 - 1 = 8.
        EXPECT_EQ(name->geometry().left() - icon->geometry().right() - 1, 8) << "the name sits 8 points right of the icon";
        EXPECT_LE(name->geometry().right(), lead->width());
        expectFits(name);
        // A pixel inside the drawn icon: it must have the installed app's colour for Claude Code
        // and must not have it for Codex, so one agent's icon cannot turn up on the other.
        const QColor middle = icon->grab().toImage().pixelColor(10, 10);
        if (provider == CodingProvider::claude) EXPECT_EQ(middle.rgb(), QColor(200, 0, 200).rgb());
        else EXPECT_NE(middle.rgb(), QColor(200, 0, 200).rgb());
    }

    // A command line writes its default; its chord is the monitor's; its error shows under it.
    auto* field = pane->findChild<QLineEdit*>("apps.commandField.newTaskCommand.codexITerm.fullAccess");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->placeholderText(), "codex --dangerously-bypass-approvals-and-sandbox");
    QTest::keyClicks(field, "wrap codex");
    // The default is written as the text is typed, with no Enter and no loss of focus.
    EXPECT_EQ(f.defaults->stringValue("newTaskCommand.codexITerm.fullAccess"), "wrap codex");
    auto* recorder = pane->findChild<ShortcutRecorder*>("apps.commandRecorder.newTaskCommand.claudeITerm");
    ASSERT_TRUE(recorder);
    // Calls the recorder's callback directly in place of real key presses. A chord adds an entry
    // under the command's key, and nullopt below removes that entry altogether.
    recorder->onHotKeyChanged(HotKey{46, HotKey::command | HotKey::option});
    EXPECT_EQ(f.monitor.launchHotKeys().at("newTaskCommand.claudeITerm"), (HotKey{46, HotKey::command | HotKey::option}));
    recorder->onHotKeyChanged(std::nullopt);
    EXPECT_FALSE(f.monitor.launchHotKeys().contains("newTaskCommand.claudeITerm"));
    // The error is keyed by the exact command name. It must not show under the fullAccess command,
    // although that key begins with the same text.
    f.monitor.launchHotKeyErrors.set({{"newTaskCommand.codexITerm", "快捷键已被占用"}});
    settle();
    auto* error = pane->findChild<QLabel*>("apps.commandError.newTaskCommand.codexITerm");
    ASSERT_TRUE(error);
    EXPECT_TRUE(shown(error));
    EXPECT_EQ(labelText(error), "快捷键已被占用");
    EXPECT_FALSE(shown(pane->findChild<QLabel*>("apps.commandError.newTaskCommand.codexITerm.fullAccess")));
    recorder->button()->beginRecording();
    recorder->button()->stopRecording();
    // Exactly one start and one stop: the chords set directly above did not count as recordings.
    EXPECT_EQ(f.recordings, (std::vector<bool>{true, false}));
    saveRender(*pane, "apps-terminal");
    expectLaidOut(*pane);
}

// Every tab's texts read true on this desktop: the terminal is "终端", no system prompt asks
// for a grant, and no Mac-only thing is named; the tab segments sit on one line.
TEST(AppsPane, EveryTabSpeaksOfThisDesktop) {
    AppsFixture f;
    // With a host installed, the terminal tab has a host row too, and its texts are checked along
    // with the rest.
    f.workspace->registerApplication("net.kovidgoyal.kitty", f.desktopEntry("net.kovidgoyal.kitty", "kitty"));
    auto pane = f.pane();
    for (AppsTab tab : {AppsTab::terminal, AppsTab::app, AppsTab::proxy}) {
        SCOPED_TRACE(std::string(rawValue(tab)));
        pane->setTab(tab);
        settle();
        for (const std::string& text : apptest::shownTexts(*pane)) {
            // Compares the list of words found with an empty one, so a failure prints the
            // offending words next to the text that holds them.
            EXPECT_EQ(testsupport::macWordsIn(text), std::vector<std::string>{}) << text;
            EXPECT_EQ(text.find("询问授权"), std::string::npos) << text;
        }
    }
    // The buttons share one row when their tops and heights agree with those of the first; a
    // segment that wrapped or grew would differ.
    const QRect terminal = pane->tabButton(AppsTab::terminal)->geometry();
    for (AppsTab tab : {AppsTab::app, AppsTab::proxy}) {
        EXPECT_EQ(pane->tabButton(tab)->geometry().top(), terminal.top()) << rawValue(tab);
        EXPECT_EQ(pane->tabButton(tab)->geometry().height(), terminal.height()) << rawValue(tab);
    }
}
