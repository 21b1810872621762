/*
 * Tracks the pointer from the events Qt delivers to the program's own windows. An event filter on
 * the application object hands window events to windowEvent(), which updates the position, the
 * window under the pointer and the press count. Each event that matters ends in changed(), which
 * queues one notification for the observers. sample() reads the stored state, so it is only as
 * fresh as the last event handled.
 */
#include "PlatformQt/QtWindowPointer.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>

#include <algorithm>
#include <vector>

namespace veviva {

// Shared state that subscriptions and queued calls hold weakly, so either may outlive the pointer
// object. Handlers sit behind shared pointers because std::function has no equality: the pointer's
// identity tells which registration to remove.
struct QtWindowPointer::Observers {
    std::vector<std::shared_ptr<std::function<void()>>> handlers;
    bool notifyScheduled = false;

    void notify() {
        // Cleared first, so that a change made by a handler schedules another call. The snapshot
        // lets handlers subscribe or unsubscribe during the loop: one removed in this round is
        // skipped, one added waits for the next.
        notifyScheduled = false;
        const auto snapshot = handlers;
        for (const auto& handler : snapshot)
            if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) (*handler)();
    }
};

QtWindowPointer::QtWindowPointer() : observers_(std::make_shared<Observers>()) {
    // A filter on the application object sees the events of its other objects too, so windows need
    // no registration of their own.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

QtWindowPointer::~QtWindowPointer() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool QtWindowPointer::eventFilter(QObject* watched, QEvent* event) {
    // Only the events the window system gives a window; a widget's own enter and leave repeat them.
    if (watched->isWindowType()) windowEvent(static_cast<QWindow*>(watched), event);
    // False lets the event go on to its receiver: this class only listens.
    return false;
}

void QtWindowPointer::windowEvent(QWindow* window, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter: {
        const auto* enter = static_cast<QEnterEvent*>(event);
        position_ = {enter->globalPosition().x(), enter->globalPosition().y()};
        // Going from window A to B, B's enter may come before A's leave. over_ is then already B,
        // and the check under Leave ignores A's late event.
        over_ = window;
        break;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Taken even when the point lies outside the window, as in a drag that holds the mouse;
        // over_ then stays as it was.
        position_ = {mouse->globalPosition().x(), mouse->globalPosition().y()};
        // A press may come without an enter (a grab, a window mapped under the pointer).
        if (window->geometry().contains(mouse->globalPosition().toPoint())) over_ = window;
        // Moves and releases never count, nor do buttons other than these three.
        if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseMove &&
            (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton || mouse->button() == Qt::MiddleButton))
            ++presses_;
        break;
    }
    case QEvent::Leave:
        if (over_ != window) return;
        over_ = nullptr;
        break;
    case QEvent::Hide:
        // A window that goes from under the pointer sends no leave.
        if (over_ != window) return;
        over_ = nullptr;
        break;
    default: return;
    }
    changed();
}

void QtWindowPointer::changed() {
    if (observers_->handlers.empty() || observers_->notifyScheduled) return;
    // One call per turn of the event loop, however many events arrived in it.
    observers_->notifyScheduled = true;
    // The queued call locks this pointer while it runs, so the handler list survives a handler
    // that destroys the QtWindowPointer.
    std::weak_ptr<Observers> weak = observers_;
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (auto live = weak.lock()) live->notify();
        },
        Qt::QueuedConnection);
}

desktop::PointerSample QtWindowPointer::sample() const {
    // A destroyed window clears its QPointer, so known turns false without a leave. The last
    // position is still filled in then.
    desktop::PointerSample s{.position = position_, .known = !over_.isNull()};
    // Qt's own record of the last input event: no question to the window system.
    const Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
    if (m & Qt::ShiftModifier) s.modifierFlags |= desktop::modifierflags::shift;
    if (m & Qt::ControlModifier) s.modifierFlags |= desktop::modifierflags::control;
    if (m & Qt::AltModifier) s.modifierFlags |= desktop::modifierflags::option;
    if (m & Qt::MetaModifier) s.modifierFlags |= desktop::modifierflags::command;
    // Buttons are reported only over one of our windows; the modifiers above are reported either
    // way.
    if (s.known) {
        const Qt::MouseButtons b = QGuiApplication::mouseButtons();
        if (b & Qt::LeftButton) s.pressedButtons |= desktop::mousebuttons::left;
        if (b & Qt::RightButton) s.pressedButtons |= desktop::mousebuttons::right;
        if (b & Qt::MiddleButton) s.pressedButtons |= desktop::mousebuttons::middle;
    }
    return s;
}

Subscription QtWindowPointer::observeMotion(std::function<void()> handler) const {
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    observers_->handlers.push_back(shared);
    std::weak_ptr<Observers> weak = observers_;
    // Ending the subscription after the pointer object is gone does nothing, since the weak
    // pointer no longer locks.
    return Subscription([weak, shared] {
        if (auto observers = weak.lock()) std::erase(observers->handlers, shared);
    });
}

}  // namespace veviva
