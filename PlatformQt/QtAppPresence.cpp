/*
 * Keeps the skip-taskbar state of the program's ordinary windows in step with the activation
 * policy. An event filter on the application sees each widget's show event and writes the state
 * beforehand; a policy change goes to the windows already visible as a request. Both paths pass
 * through isGoverned and do nothing without Qt's X connection.
 */
#include "PlatformQt/QtAppPresence.h"

#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11Connection.h"
#include "PlatformQt/X11/X11TaskbarState.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace veviva {

QtAppPresence::QtAppPresence() {
    if (qApp) qApp->installEventFilter(this);
}

QtAppPresence::~QtAppPresence() {
    if (qApp) qApp->removeEventFilter(this);
}

bool QtAppPresence::isAvailable() const { return x11::qtConnection() != nullptr; }

bool QtAppPresence::isGoverned(const QWidget* window) {
    if (!window || !window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    if (window->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    // internalWinId only reads the id, where winId would create a native window just for this
    // question.
    if (window->internalWinId() && QtPanelWindow::isPanelWindow(static_cast<std::uint32_t>(window->internalWinId())))
        return false;
    return true;
}

void QtAppPresence::setPolicy(ActivationPolicy policy) {
    if (policy == policy_) return;
    policy_ = policy;
    // Hidden windows are left out, since their next show event writes the current state.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (isGoverned(window) && window->isVisible()) applyToShown(window);
}

void QtAppPresence::prepareBeforeShow(QWidget* window) {
    // Without X11 no native window is made for it here.
    if (!isAvailable()) return;
    x11::writeSkipTaskbar(static_cast<std::uint32_t>(window->winId()), skips());
}

void QtAppPresence::applyToShown(QWidget* window) {
    if (!isAvailable()) return;
    x11::requestSkipTaskbar(static_cast<std::uint32_t>(window->winId()), skips());
}

bool QtAppPresence::eventFilter(QObject* watched, QEvent* event) {
    // Sent before the window is mapped.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        if (isGoverned(window)) prepareBeforeShow(window);
    }
    // The event is only observed: returning true would keep it from the widget.
    return false;
}

}  // namespace veviva
