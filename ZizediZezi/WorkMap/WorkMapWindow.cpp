/*
 * Shows the day's map in a top-level panel built on demand, and keeps here what must outlast that
 * panel. show() builds the panel if there is none, refreshes the history and marks the viewport as
 * on screen. build() gives the view raw pointers to the history, viewport and recap owned by this
 * object. From then on eventFilter() turns expose, hide, minimise and wheel events into changes of
 * the viewport.
 */
#include "ZizediZezi/WorkMap/WorkMapWindow.h"

#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Shell/ClosedWindowContent.h"
#include "ZizediZezi/WorkMap/WorkMapView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

namespace veviva {

// d_ is declared before history_ and recap_, so it is already filled when their initialisers read
// it. Moving it below them in the class would hand them unset members.
WorkMapWindow::WorkMapWindow(Dependencies dependencies)
    : d_(std::move(dependencies)),
      history_(SessionHistoryModel::Dependencies{.clock = d_.clock,
                                                 .mainQueue = d_.mainQueue,
                                                 .executor = d_.executor ? d_.executor : BackgroundExecutor::system(),
                                                 .calendar = d_.calendar}),
      recap_(DayRecap::Dependencies{.store = d_.store,
                                    .chat = d_.chat,
                                    .executor = d_.executor ? d_.executor : BackgroundExecutor::system(),
                                    .mainQueue = d_.mainQueue,
                                    .clock = d_.clock,
                                    .sounds = d_.sounds}) {}

// The panel has no parent, so it is deleted here, while history_, viewport_ and recap_, which its
// view points into, still exist. If the panel is already gone the pointer is null and nothing
// happens.
WorkMapWindow::~WorkMapWindow() { delete panel_.data(); }

WorkMapView* WorkMapWindow::view() const { return view_.data(); }

void WorkMapWindow::build() {
    auto* panel = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    panel->setObjectName(QStringLiteral("workMapWindow"));
    panel->setWindowTitle(QStringLiteral("今日图谱"));
    panel->resize(width, height);
    panel->setMinimumSize(minimumWidth, minimumHeight);
    // Closing only hides the panel; its removal is left to dropWindow below.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, VevivaStyle::background());
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    WorkMapView::Services s;
    s.monitor = d_.monitor.get();
    s.history = &history_;
    s.viewport = &viewport_;
    s.recap = &recap_;
    s.icons = d_.icons.get();
    s.sounds = d_.sounds.get();
    s.clock = d_.clock;
    s.mainQueue = d_.mainQueue;
    s.executor = d_.executor;
    s.grouping = d_.awaited;
    s.calendar = d_.calendar;
    // The map gives way to the settings it opens.
    s.openSettings = [this](MainPane pane) {
        if (panel_) panel_->close();
        if (d_.openSettings) d_.openSettings(pane);
    };
    s.reload = [this] {
        if (d_.monitor) history_.refresh(d_.monitor->home(CodingProvider::codex), d_.monitor->home(CodingProvider::claude));
    };
    view_ = new WorkMapView(std::move(s), panel);
    layout->addWidget(view_);
    // Ctrl stands for the Command key inside our windows.
    const auto shortcut = [panel](const QKeySequence& keys, std::function<void()> action) {
        // The shortcut and view_ are both children of the panel, so the actions count on view_
        // being there.
        auto* key = new QShortcut(keys, panel);
        key->setContext(Qt::WindowShortcut);
        QObject::connect(key, &QShortcut::activated, panel, std::move(action));
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { view_->zoomOut(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { view_->zoomIn(); });
    // Plus shares a key with = on many layouts and has its own on the keypad, so both codes zoom
    // in.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { view_->zoomIn(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { view_->fit(); });
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
        if (panel_) panel_->close();
    });
    if (place_) {
        panel->resize(place_->second);
        panel->move(place_->first);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the panel: in a free area of 1920 by 1080 at the origin, (959, 539) less (549,
        // 349) puts its corner at (410, 190).
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    }
    // Without a queue the closed panel stays hidden, and show() uses it again.
    if (d_.mainQueue)
        ClosedWindowContent::dropWindow(panel, *d_.mainQueue, [this](const QWidget& closed) {
            place_ = {closed.pos(), closed.size()};
        });
    panel->installEventFilter(this);
    // Expose and wheel events go to the QWindow, which exists only once the native window is made;
    // without this call there would be no handle to filter yet.
    panel->createWinId();
    if (QWindow* window = panel->windowHandle()) window->installEventFilter(this);
    // Set last: until here panel_ is null and eventFilter() lets every event through.
    panel_ = panel;
}

void WorkMapWindow::show() {
    if (!d_.monitor || !d_.monitor->showsWorkMap()) return;
    if (!panel_) build();
    history_.refresh(d_.monitor->home(CodingProvider::codex), d_.monitor->home(CodingProvider::claude));
    // Tested before the panel is shown, because showing it makes isVisible() true. A panel already
    // in view is only raised, and the count stays as it is.
    if (!panel_->isVisible() || panel_->isMinimized()) viewport_.shown.set(viewport_.shown() + 1);
    viewport_.onScreen.set(true);
    if (panel_->isMinimized()) panel_->showNormal();
    else panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void WorkMapWindow::setOnScreen(bool onScreen) {
    if (viewport_.onScreen() != onScreen) viewport_.onScreen.set(onScreen);
}

bool WorkMapWindow::eventFilter(QObject* watched, QEvent* event) {
    if (panel_ && watched == panel_->windowHandle()) {
        if (event->type() == QEvent::Expose) {
            setOnScreen(panel_->windowHandle()->isExposed() && !panel_->isMinimized());
        } else if (event->type() == QEvent::Wheel) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            // One notch of an ordinary wheel gives an angleDelta of 120, often with no pixelDelta;
            // both are passed on unscaled.
            MapWheel step;
            step.angleDelta = {double(wheel->angleDelta().x()), double(wheel->angleDelta().y())};
            step.pixelDelta = {double(wheel->pixelDelta().x()), double(wheel->pixelDelta().y())};
            step.control = wheel->modifiers().testFlag(Qt::ControlModifier);
            viewport_.wheel(step);
            return true;  // nothing else in the panel scrolls
        }
    } else if (watched == panel_.data()) {
        // Hiding and minimising are also caught on the widget, so the map counts as off screen
        // even if no Expose event follows.
        if (event->type() == QEvent::Hide) setOnScreen(false);
        else if (event->type() == QEvent::WindowStateChange && panel_->isMinimized()) setOnScreen(false);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace veviva
