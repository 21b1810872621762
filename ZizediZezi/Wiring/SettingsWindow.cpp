/*
 * Keeps one settings window, built when first presented, and the recipes for the panes inside it.
 * The constructor makes what outlives a single window: the alert settings, the icon source, the
 * pane factories and the watch on failed saves. present() then makes or reuses the window, fills
 * it if it is empty and brings it to the front. The factories run later and borrow pointers to
 * members, so the window must go before those members do. Two observable values link the parts:
 * `unsaved_` carries the last save error to the view, and `aiSaved_` tells the island pane that
 * the assistant pane has saved.
 */
#include "ZizediZezi/Wiring/SettingsWindow.h"

#include "ZizediZezi/Settings/PhonePane.h"

#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/SearchPath.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Terminals/EditorLink.h"
#include "VevivaCore/Terminals/Editors.h"
#include "VevivaCore/Terminals/TerminalServices.h"
#include "ZizediZezi/Kit/FileManager.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Pocket/MenuBarBox.h"
#include "ZizediZezi/Settings/AgentsPane.h"
#include "ZizediZezi/Settings/AlertsPane.h"
#include "ZizediZezi/Settings/AppsPane.h"
#include "ZizediZezi/Settings/AssistantPane.h"
#include "ZizediZezi/Settings/GeneralPane.h"
#include "ZizediZezi/Settings/IslandPane.h"
#include "ZizediZezi/Settings/MenuBarPane.h"
#include "ZizediZezi/Settings/SessionHistoryPane.h"
#include "ZizediZezi/Shell/ClosedWindowContent.h"
#include "ZizediZezi/Shell/DockPresence.h"

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Closes its window on an Esc that came up to the window unhandled.
class EscapeCloses final : public QObject {
public:
    // The window is also the QObject parent, so the filter is deleted with it and `window_` can't
    // dangle.
    explicit EscapeCloses(QWidget* window) : QObject(window), window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a bare Esc counts: with Shift or Ctrl held the event passes on untouched.
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        window_->close();
        return true;
    }

private:
    QWidget* window_;
};

}  // namespace

namespace veviva {

namespace {

// A pane that lays itself out, in a scroll area of the panes' look.
QWidget* scrolling(QWidget* pane, const QString& name, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setObjectName(name);
    settingsform::applyPaneStyle(area);
    area->setFrameShape(QFrame::NoFrame);
    // The pane takes the viewport's width and scrolls vertically only; with the horizontal bar
    // off, a pane whose minimum width is larger gets cut at the side.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showWindowBackground(area);
    // The pane's own surface gives way to the window's background; its cards keep theirs.
    pane->setAutoFillBackground(false);
    // The scroll area takes ownership here, which is why callers may make the pane without a
    // parent.
    area->setWidget(pane);
    return area;
}

}  // namespace

SettingsWindow::SettingsWindow(Dependencies dependencies) : d_(std::move(dependencies)) {
    // Stays null without a model, and the alerts pane is then handed a null settings pointer.
    if (d_.model) alertSettings_ = std::make_unique<MonitorAlertSettings>(*d_.model);
    auto applications = d_.platform && d_.platform->applications ? d_.platform->applications : DesktopApplications::system();
    icons_ = std::make_unique<ProviderIconSource>(applications, ProcessTable::system(), d_.home);
    // Only stores factories; the pane widgets are made later, so members such as `icons_` are read
    // at that time.
    registerPanes();
    if (d_.defaults && d_.mainQueue) {
        // A change anywhere in the program that could not be written is shown in the window.
        unsaved_.set(d_.defaults->lastSaveError());
        // The callback only posts; the error is read when the posted job runs, so the window gets
        // the state of that moment. The queue is captured by itself so that posting doesn't touch
        // `this`, and `alive` is tested before `this` is used.
        saveWatch_ = d_.defaults->observeSaves([this, alive = alive_.watch(), queue = d_.mainQueue] {
            queue->post([this, alive] {
                if (alive) unsaved_.set(d_.defaults->lastSaveError());
            });
        });
    }
}

SettingsWindow::~SettingsWindow() {
    // The watch ends first, then the window is deleted by hand while the icon source, alert
    // settings and observables its panes point to still exist. Left to member destruction, the
    // order would depend on the declarations.
    saveWatch_.reset();
    delete window_.data();
}

MainWindowView* SettingsWindow::view() const {
    // Null before the first present() and while a closed window's content is dropped, so callers
    // must check it.
    return window_ ? window_->findChild<MainWindowView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void SettingsWindow::registerPanes() {
    // A borrowed pointer, possibly null; `d_.model` keeps the monitor alive for the panes that
    // hold it.
    CodexMonitorModel* monitor = d_.model.get();
    panes_.add(MainPane::general, [this, monitor](QWidget* parent) -> QWidget* {
        GeneralPane::Services s;
        s.monitor = monitor;
        s.loginItem = d_.loginItem;
        s.recording = d_.recording;
        s.reveal = [](const std::filesystem::path& file) { kit::FileManager::reveal({file}); };
        s.keyCodes = d_.platform ? d_.platform->keyCodes : nullptr;
        if (d_.platform) s.hotKeys = d_.platform->hotKeys;
        if (d_.platform) s.cardHotKeys = d_.platform->cardHotKeys;
        return new GeneralPane(std::move(s), parent);
    });
    panes_.add(MainPane::agents, [this, monitor](QWidget* parent) -> QWidget* {
        return new AgentsPane({monitor, d_.clock, d_.home, icons_.get()}, parent);
    });
    // Without a launcher the pane isn't registered at all; history and phone below follow the same
    // rule for the services they need.
    if (d_.launcher)
        panes_.add(MainPane::apps, [this, monitor](QWidget* parent) -> QWidget* {
            AppsPane::Services s;
            s.model = d_.launcher;
            s.monitor = monitor;
            s.defaults = d_.defaults;
            s.icons = icons_.get();
            s.workspace = std::make_shared<LinuxWorkspace>(std::vector<std::filesystem::path>{},
                                                           d_.platform ? d_.platform->applications : nullptr);
            // A shared copy for the lambdas below, so the terminal services live as long as the
            // pane that calls them.
            auto terminals = d_.terminals;
            if (terminals) {
                s.editors = [terminals, editors = std::make_shared<InstalledEditors>()] { return (*editors)(*terminals); };
                s.installExtension = [terminals, queue = d_.mainQueue](const Editor& editor,
                                                                       std::function<void(bool)> done) {
                    // The list holds this one editor, so an empty list of failures means success:
                    // `done(true)` for none, `done(false)` if the editor is named in it.
                    EditorJump::installExtension({editor}, *terminals, *BackgroundExecutor::system(), *queue,
                                                 [done](std::vector<std::string> failed) { done(failed.empty()); });
                };
                s.hasTmux = [terminals] {
                    // The known install locations are tried first, then the folders of PATH; an
                    // unset PATH is read as empty text, because a null pointer can't be made into
                    // a string.
                    return searchpath::firstExecutable(terminals->tmuxLocations).has_value() ||
                           !searchpath::inFolders(searchpath::entries(getenv("PATH") ? getenv("PATH") : ""), "tmux").empty();
                };
            }
            // A jump outlines the terminal's window where the platform tells where it is (X11).
            s.canFrame = [frames = d_.platform && d_.platform->windowFrame] { return frames; };
            s.reveal = [](const std::filesystem::path& file) { kit::FileManager::reveal({file}); };
            s.choosePath = [](AppKind kind, QWidget* owner) -> std::optional<std::filesystem::path> {
                const QString file = QFileDialog::getOpenFileName(
                    owner, QString(), QString(), kind == AppKind::gui ? QStringLiteral("桌面应用 (*.desktop)") : QString());
                // A cancelled dialog returns an empty name, which is passed on as no choice and
                // not as an empty path.
                if (file.isEmpty()) return std::nullopt;
                return std::filesystem::path(file.toStdString());
            };
            s.keyCodes = d_.platform ? d_.platform->keyCodes : nullptr;
            s.extensionID = std::string(EditorLink::extensionID);
            s.recording = d_.recording;
            return new AppsPane(std::move(s), parent);
        });
    panes_.add(MainPane::island, [this, monitor](QWidget* parent) -> QWidget* {
        IslandPane::Services s;
        s.monitor = monitor;
        s.defaults = d_.defaults;
        s.screens = d_.platform ? d_.platform->screens : nullptr;
        s.clock = d_.clock;
        s.store = d_.store;
        s.aiSaved = &aiSaved_;
        return new IslandPane(std::move(s), parent);
    });
    panes_.add(MainPane::alerts, [this](QWidget* parent) -> QWidget* {
        AlertsPane::Services s;
        s.settings = alertSettings_.get();
        // Without sounds `playEvent` stays empty; the lambda holds its own share of the player, so
        // it doesn't rely on `d_`.
        if (d_.alerts && d_.alerts->sounds)
            s.playEvent = [sounds = d_.alerts->sounds](AlertSound::Event event, AlertSound::Theme theme, double volume) {
                sounds->play(event, theme, volume);
            };
        s.interfaceSound = d_.alerts ? d_.alerts->interfaceSound.get() : nullptr;
        s.voice = d_.voice ? *d_.voice : nullptr;
        s.chat = d_.chat;
        s.store = d_.store;
        s.soundResources = d_.alerts ? d_.alerts->soundResources : std::filesystem::path();
        s.home = d_.home;
        return scrolling(new AlertsPane(std::move(s)), "alertsPaneArea", parent);
    });
    if (d_.history)
        panes_.add(MainPane::history, [this, monitor](QWidget* parent) -> QWidget* {
            return new SessionHistoryPane({monitor, d_.history, d_.clock, icons_.get()}, parent);
        });
    panes_.add(MainPane::menuBar, [this](QWidget* parent) -> QWidget* {
        MenuBarPane::Services s;
        s.layout = d_.pocketLayout;
        // With no pocket running the pane still opens, over a placeholder layout that carries just
        // the explanatory texts. It belongs to this pane and is not written back to `d_`.
        if (!s.layout) {
            s.layout = std::make_shared<PocketLayout>();
            s.layout->unavailableText = MenuBarBox::noWatcherText;
            s.layout->fixedTilesText = MenuBarBox::fixedText;
            s.layout->spacingUnavailableText = MenuBarBox::noSpacingText;
        }
        s.picture = d_.pocketPicture;
        return new MenuBarPane(std::move(s), parent);
    });
    if (d_.remote && d_.push)
        panes_.add(MainPane::phone, [this](QWidget* parent) -> QWidget* {
            PhonePane::Services s;
            s.remote = d_.remote;
            s.push = d_.push;
            s.store = d_.store;
            s.home = d_.home;
            s.reveal = [](const std::filesystem::path& folder) { kit::FileManager::reveal({folder}); };
            return new PhonePane(std::move(s), parent);
        });
    panes_.add(MainPane::model, [this](QWidget* parent) -> QWidget* {
        auto* pane = new AssistantPane(d_.store, d_.chat);
        // A counter and not a flag, so that each save gives a new value: 0, 1, 2. The island pane
        // holds a pointer to the same observable.
        pane->onSaved = [this] { aiSaved_.set(aiSaved_.current() + 1); };
        return scrolling(pane, "assistantPaneArea", parent);
    });
}

void SettingsWindow::present() {
    if (!window_) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("settingsWindow"));
        window->setWindowTitle(QStringLiteral("Zadadizu"));
        window->resize(860, 640);
        window->setMinimumSize(780, 520);
        // Closing must not delete the widget at once: its position and size are still read when it
        // is dropped.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, VevivaStyle::background());
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        DockPresence::mark(window);
        // Esc closes it as 关闭 (Ctrl+W) does, once nothing inside took the key: an open list
        // and a shortcut being recorded keep their Esc.
        window->installEventFilter(new EscapeCloses(window));
        // Closed, the window goes with all it holds; opened again, it comes back where it was.
        if (d_.mainQueue)
            ClosedWindowContent::dropWindow(window, *d_.mainQueue, [this](const QWidget& closed) {
                // pos() counts the window frame and size() does not, which matches move() and
                // resize() below, so reopening doesn't shift the window by its title bar.
                place_ = {closed.pos(), closed.size()};
            });
        if (place_) {
            window->resize(place_->second);
            window->move(place_->first);
        } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Centres the window in the area left by panels: for 1920×1040 at the origin the
            // centres are (959, 519) and (429, 319), which puts an 860×640 window at (530, 200).
            window->move(screen->availableGeometry().center() - window->rect().center());
        }
        window_ = window;
    }
    // A window made just above has a layout but no view yet, so it is filled here too.
    if (ClosedWindowContent::isEmpty(window_)) {
        // A closed window's content was dropped: a fresh view, on the pane the router still holds.
        for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow()) delete child;
        // The layout may have gone with the old content, so it is made again if needed and its
        // margins are set either way.
        if (!window_->layout()) new QVBoxLayout(window_);
        window_->layout()->setContentsMargins(0, 0, 0, 0);
        if (d_.mainMenu) {
            // The application's own menus, not copies: their commands and shortcuts stay one.
            auto* bar = new QMenuBar(window_);
            bar->setObjectName(QStringLiteral("settingsWindow.menuBar"));
            // Light ink on the window's dark ground, like the sidebar's secondary text.
            bar->setStyleSheet(
                QStringLiteral("QMenuBar { background: transparent; color: %1; padding: 2px 8px; }"
                               "QMenuBar::item { background: transparent; padding: 3px 8px; }"
                               "QMenuBar::item:selected { background: %2; color: %3; border-radius: 4px; }")
                    .arg(kit::Palette::ink2.name(), kit::Palette::lineStrong.name(), kit::Palette::ink.name()));
            // addMenu() with an existing menu doesn't take ownership, so deleting this bar leaves
            // the application's menus intact. Top-level actions without a menu are left out.
            for (QAction* top : d_.mainMenu->actions())
                if (top->menu()) bar->addMenu(top->menu());
            window_->layout()->setMenuBar(bar);
        }
        // The view gets pointers to `panes_` and `unsaved_`, which belong to this object and
        // outlast the view.
        window_->layout()->addWidget(
            new MainWindowView({d_.router, d_.model.get(), &panes_, d_.version, &unsaved_}, window_));
    }
    // Out of sight after "最小化" or "隐藏 Zadadizu": brought back, not only raised.
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Comes after show(), so the window marked above is already visible when the presence is
    // worked out again.
    DockPresence::update();
}

}  // namespace veviva
