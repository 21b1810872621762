#include "PlatformQt/QtPanelWindow.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace veviva {

class QtPanelWindow::Widget final : public QWidget {
public:
    explicit Widget(QtPanelWindow* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::Enter:
            // Whatever has the keyboard before a click here is where it goes back to.
            if (owner_ && owner_->x11_) owner_->x11_->notePreviousActive();
            if (owner_) owner_->pointerInside_ = true;
            if (owner_) owner_->watchPointer();
            if (owner_ && owner_->crossing_) owner_->crossing_();
            break;
        case QEvent::Leave:
            if (owner_) owner_->pointerLeft();
            if (owner_ && owner_->crossing_) owner_->crossing_();
            break;
        case QEvent::Move:
            if (owner_) owner_->placementChanged();
            break;
        default: break;
        }
        return QWidget::event(e);
    }

    // The panel's native window: a left press on an unmanaged panel gives it the keyboard, as
    // the window manager does for a managed window (a right press opens a menu, which takes the
    // keyboard itself). It is taken once the input that came with the press is handled: the
    // release of a click on a card's button answers an agent, and that answer goes out before
    // the focus change reaches the X server (and before the focus events it brings back).
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Under Xwayland a move may come without an enter, at the X server's own last place of a
        // pointer that KWin has told us left: taken as inside, as the rest of the program takes
        // it, KWin watches again and tells where the pointer really is.
        if (e->type() == QEvent::MouseMove && owner_ && owner_->kwinPointer_ && !owner_->pointerInside_) {
            owner_->pointerInside_ = true;
            owner_->watchPointer();
        }
        if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && owner_ &&
            owner_->x11_ && owner_->x11_->isUnmanaged() && !owner_->keyState_.current() &&
            owner_->pressTakesKeyboard(static_cast<QMouseEvent*>(e)->position().toPoint()))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (owner_ && !owner_->keyState_.current()) owner_->makeKey();
                },
                Qt::QueuedConnection);
        return QWidget::eventFilter(watched, e);
    }

private:
    QtPanelWindow* owner_;
};

QtPanelWindow::QtPanelWindow(const QString& title, std::unique_ptr<CompositorKeyboard> keyboard)
    : compositorKeyboard_(std::move(keyboard)) {
    panel_ = new Widget(this);
    widget_ = panel_;
    panel_->setWindowFlags(unmanagedWindowFlags());
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    // Active only while it holds the keyboard: its buttons' tooltips show whether or not it does.
    panel_->setAttribute(Qt::WA_AlwaysShowToolTips);
    panel_->setAttribute(Qt::WA_X11DoNotAcceptFocus, false);
    panel_->setWindowTitle(title);
    shape_ = std::make_unique<X11WindowShape>(panel_);  // picks the surface before the native window exists
    panel_->winId();                                    // the native window exists from here on
    canvas_ = new QWidget(panel_);
    x11_ = std::make_unique<x11::X11PanelWindow>(panel_, keyState_, [this] { return windowPlace(); });
    // Under Xwayland the compositor takes every click on the window's rectangle, whatever its
    // input shape: the window is cut down to the part that takes clicks instead.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    underWayland_ = wayland && *wayland && x11_->onX11();
    fitsInput_ = underWayland_;
    if (fitsInput_) kwinPointer_ = KWinPointerWatch::open(QDBusConnection::sessionBus());
    if (underWayland_ && !compositorKeyboard_) compositorKeyboard_ = CompositorKeyboard::open(QDBusConnection::sessionBus());
    shape_->onNativeWindowMade = [this] { nativeWindowMade(); };
    followActivation();
    applyInputShape();
}

QtPanelWindow::~QtPanelWindow() { close(); }

void QtPanelWindow::followActivation() {
    QObject::disconnect(activeConnection_);
    if (QWindow* window = panel_->windowHandle()) {
        window->installEventFilter(panel_);
        activeConnection_ = QObject::connect(window, &QWindow::activeChanged, panel_, [this] { activeChanged(); });
    }
}

void QtPanelWindow::activeChanged() {
    if (!widget_ || !widget_->windowHandle() || !x11_) return;
    // Qt never counts the window active for a keyboard grab's sake: the grab holds it.
    const bool active = widget_->windowHandle()->isActive() || keyboardGrab_.held();
    if (!x11_->managedForKeyboard()) {
        keyState_.set(active);
        return;
    }
    if (active) {
        // X gives the panel its keys only once KWin counts it as its active window too, which
        // KWin may pass over while it sets the window up: it is asked.
        if (!keyState_.current()) confirmKeyboard();
        return;
    }
    keyState_.set(false);
    // Withdrawn to be taken again: the focus it loses on the way is not the user's doing.
    if (retakes_ > 0 && !keyboardConfirmed_) return;
    // The user went to another window: the panel is unmanaged again, nothing handed back.
    keyboardConfirmed_ = false;
    x11_->setManagedForKeyboard(false);
}

void QtPanelWindow::confirmKeyboard() {
    const int take = takes_;
    compositorKeyboard_->askActive(x11_->windowID(), [this, take](bool ours) { keyboardAnswered(take, ours); });
}

void QtPanelWindow::keyboardAnswered(int take, bool ours) {
    // Given up or taken anew meanwhile: the answer no longer counts.
    if (take != takes_ || !widget_ || !taking_ || keyboardConfirmed_ || !x11_->managedForKeyboard()) return;
    if (ours) {
        // The keys come once X's focus is there too; its focus event asks again.
        if (!widget_->windowHandle()->isActive()) return;
        Log::info("island", "KWin named the island its active window");
        taking_ = false;
        keyboardConfirmed_ = true;
        retakes_ = 0;
        keyState_.set(true);
        return;
    }
    // X focus without KWin's activation: keys still go to the window KWin calls active. The
    // panel is withdrawn and managed anew, which KWin activates with a focus of its own.
    if (++retakes_ > maxRetakes) {
        Log::notice("island", "KWin did not make the island its active window");
        taking_ = false;
        return;
    }
    Log::info("island", "KWin did not activate the island: taken anew");
    takeKeyboardAsManaged();
}

void QtPanelWindow::takeKeyboardAsManaged() {
    if (x11_->managedForKeyboard()) x11_->setManagedForKeyboard(false);
    x11_->setManagedForKeyboard(true);
    const QPoint place = windowPlace();
    compositorKeyboard_->activateX11Window(x11_->windowID(), place.x(), place.y());
    // No focus event may come to ask on: KWin may manage the window without focusing it, Qt may
    // count the window taken anew active still (its focus went and came back before Qt looked),
    // and KWin's answer may be lost. The panel asks a moment later all the same.
    const int take = ++takes_;
    QTimer::singleShot(unfocusedLimitMs, &timers_, [this, take] {
        if (take != takes_ || !widget_ || !taking_ || keyboardConfirmed_ || !x11_->managedForKeyboard()) return;
        confirmKeyboard();
    });
}

void QtPanelWindow::nativeWindowMade() {
    // A compositor came or went: the same panel under a new window id and QWindow.
    x11_->nativeWindowMade();
    followActivation();
}

void QtPanelWindow::setFrame(const desktop::Rect& frame) {
    if (!widget_) return;
    frame_ = frame;
    placementRetries_ = 0;
    placeWindow();
    // The shapes are in the window's own coordinates: a new size keeps them, a compositor
    // that came or went since is taken into account.
    if (shape_) shape_->apply();
}

void QtPanelWindow::setFitsWindowToInput(bool fits) {
    fitsInput_ = fits;
    placeWindow();
    applyInputShape();
    applyBoundingShape();
}

QRect QtPanelWindow::windowPart() const {
    const QRect whole(0, 0, static_cast<int>(std::lround(frame_.width)), static_cast<int>(std::lround(frame_.height)));
    if (!fitsInput_ || input_.mode == desktop::PanelInput::Mode::whole) return whole;
    const auto bounding = [&](const desktop::Region& region) {
        const desktop::Rect b = region.bounds();
        return QRect(
            QPoint(static_cast<int>(std::floor(b.x)), static_cast<int>(std::floor(b.y))),
            QPoint(static_cast<int>(std::ceil(b.x + b.width)) - 1, static_cast<int>(std::ceil(b.y + b.height)) - 1));
    };
    QRect part;
    if (input_.mode == desktop::PanelInput::Mode::region && !input_.region.isEmpty()) part = bounding(input_.region) & whole;
    else if (input_.mode == desktop::PanelInput::Mode::none && visibleRegion_ && !visibleRegion_->isEmpty())
        part = bounding(*visibleRegion_) & whole;  // drawn but taking no click: shown all the same
    // A window needs a pixel: the top left corner, where the island meets the screen's edge.
    if (part.isEmpty()) part = QRect(0, 0, 1, 1);
    // Under the pointer the window only grows: a window that moves between a press and its
    // release (the hover changes what the island draws) would send them to the wrong place.
    if (pointerInside_ && !placedPart_.isEmpty()) part |= placedPart_ & whole;
    return part;
}

void QtPanelWindow::pointerLeft() {
    pointerInside_ = false;
    if (kwinPointer_) kwinPointer_->stop();
    watchedRect_ = QRect();
    refitWindow();
}

void QtPanelWindow::watchPointer() {
    if (!kwinPointer_ || !widget_ || !pointerInside_ || widget_->geometry() == watchedRect_) return;
    watchedRect_ = widget_->geometry();
    kwinPointer_->watch(watchedRect_, [this] {
        // As the window system would tell it: every part of the program hears the pointer leave.
        if (!pointerInside_ || !widget_ || !widget_->windowHandle()) return;
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget_->windowHandle(), &leave);
    });
}

void QtPanelWindow::placeWindow() {
    if (!widget_ || !canvas_) return;
    const QRect part = windowPart();
    // Known before the window moves: the move's own event asks where the window belongs.
    windowOffset_ = part.topLeft();
    placedPart_ = part;
    const QRect rect(windowPlace(), part.size());
    const QRect canvas(-part.topLeft(),
                       QSize(static_cast<int>(std::lround(frame_.width)), static_cast<int>(std::lround(frame_.height))));
    if (canvas_->geometry() != canvas) canvas_->setGeometry(canvas);
    if (widget_->geometry() != rect) widget_->setGeometry(rect);
    watchPointer();  // the window grew under the pointer
}

QPoint QtPanelWindow::windowPlace() const {
    return QPoint(static_cast<int>(std::lround(frame_.x)), static_cast<int>(std::lround(frame_.y))) + windowOffset_;
}

std::optional<desktop::Region> QtPanelWindow::inWindow(std::optional<desktop::Region> region) const {
    if (!region || windowOffset_.isNull()) return region;
    const double dx = windowOffset_.x(), dy = windowOffset_.y();
    for (auto& r : region->rects) r = {r.x - dx, r.y - dy, r.width, r.height};
    for (auto& polygon : region->polygons)
        for (auto& point : polygon) point = {point.x - dx, point.y - dy};
    return region;
}

void QtPanelWindow::placementChanged() {
    // A window manager may push a window that touches the top edge below a desktop bar;
    // the panel goes back to its place (a few times at most, never a tug of war).
    if (!widget_ || !widget_->isVisible()) return;
    const QPoint wanted = windowPlace();
    if (widget_->pos() == wanted || placementRetries_ >= 3) return;
    ++placementRetries_;
    widget_->move(wanted);
}

void QtPanelWindow::show() {
    if (!widget_) return;
    if (!widget_->isVisible()) {
        x11_->prepareBeforeMap();
        placementRetries_ = 0;
        widget_->show();
        x11_->announceAfterMap();
        if (shape_) shape_->apply();
    }
    widget_->raise();
}

void QtPanelWindow::hide() {
    if (!widget_) return;
    if (keyState_.current() || x11_->managedForKeyboard()) letGoOfKeyboard(false);
    widget_->hide();
}

bool QtPanelWindow::isVisible() const { return widget_ && widget_->isVisible(); }

void QtPanelWindow::setInput(const desktop::PanelInput& input) {
    if (input == input_) return;
    input_ = input;
    refitWindow();
    applyInputShape();
}

void QtPanelWindow::setVisibleRegion(std::optional<desktop::Region> region) {
    if (region == visibleRegion_) return;
    visibleRegion_ = std::move(region);
    if (fitsInput_ && input_.mode == desktop::PanelInput::Mode::none) refitWindow();
    applyBoundingShape();
}

void QtPanelWindow::refitWindow() {
    if (!fitsInput_) return;
    const QPoint before = windowOffset_;
    placeWindow();
    // Moved within the panel: the drawn shape is in the window's coordinates.
    if (windowOffset_ != before) applyBoundingShape();
}

void QtPanelWindow::applyInputShape() {
    if (!shape_) return;
    switch (input_.mode) {
    case desktop::PanelInput::Mode::whole: shape_->setInputRegion(std::nullopt); break;
    case desktop::PanelInput::Mode::none: shape_->setInputRegion(desktop::Region{}); break;
    case desktop::PanelInput::Mode::region: shape_->setInputRegion(inWindow(input_.region)); break;
    }
}

bool QtPanelWindow::compositorRunning() { return shape_ && shape_->compositorRunning(); }

void QtPanelWindow::setFilledArea(std::function<bool(const QRect&)> filled) {
    if (!shape_) return;
    if (!filled) {
        shape_->setFilledArea(nullptr);
        return;
    }
    shape_->setFilledArea([this, filled = std::move(filled)](const QRect& area) {
        return canvas_ && filled(QRect(canvas_->mapFrom(panel_, area.topLeft()), area.size()));
    });
}

void QtPanelWindow::applyBoundingShape() {
    if (shape_) shape_->setVisibleRegion(inWindow(visibleRegion_));
}

void QtPanelWindow::makeKey() {
    if (!widget_ || !widget_->isVisible()) return;
    ++releases_;  // taken again: a let-go still waiting no longer counts
    if (!compositorKeyboard_ || keyState_.current()) {
        if (!x11_->makeKey()) widget_->activateWindow();
        return;
    }
    if (takingKeyboard_) return;  // sway is moving its focus aside for it already
    // The compositor names the window that has the keyboard first: the island takes it after.
    taking_ = true;
    compositorKeyboard_->remember([this] {
        if (!widget_ || !widget_->isVisible() || keyState_.current()) {
            taking_ = false;
            return;
        }
        // KWin gives the keyboard only to a window it manages: the panel is one while it holds it.
        if (compositorKeyboard_->keyboardOnlyForManagedWindows() && x11_->isUnmanaged()) {
            retakes_ = 0;
            keyboardConfirmed_ = false;
            if (!x11_->managedForKeyboard()) takeKeyboardAsManaged();
            else if (widget_->windowHandle()->isActive()) confirmKeyboard();
            return;
        }
        taking_ = false;
        if (compositorKeyboard_->keyboardOnlyAsUnmanagedWindowsMap() && x11_->isUnmanaged()) {
            takingKeyboard_ = true;
            compositorKeyboard_->stepAside([this] { takeKeyboardAsPixelMaps(); });
            return;
        }
        x11_->makeKey();
    });
}

void QtPanelWindow::takeKeyboardAsPixelMaps() {
    takingKeyboard_ = false;
    if (keyState_.current()) return;
    if (!widget_ || !widget_->isVisible()) {
        compositorKeyboard_->handBack();  // sway's focus goes back where it was
        return;
    }
    // The pixel at the panel's lower left corner, which is drawn transparent.
    if (keyboardGrab_.take(x11_->windowID(), widget_->geometry().bottomLeft())) {
        keyState_.set(true);
        compositorKeyboard_->watchFocus([this] { keyboardWentElsewhere(); });
        return;
    }
    compositorKeyboard_->handBack();
    x11_->makeKey();
}

void QtPanelWindow::keyboardWentElsewhere() {
    // The user clicked another window (or the one that had the keyboard): it keeps it.
    if (!keyboardGrab_.held()) return;
    keyboardGrab_.release();
    keyState_.set(false);
    Log::info("island", "the keyboard stays with the window the user went to");
}

bool QtPanelWindow::pressTakesKeyboard(QPoint at) {
    if (!underWayland_ && x11_->knowsKeyboardOwner()) return true;
    // No X window has the keyboard, or a Wayland compositor gives it (the user's terminal may
    // have it, and X cannot name it to hand it back): a press takes it only where the panel
    // types, so a click on a button leaves the keyboard where it was.
    for (QWidget* pressed = widget_ ? widget_->childAt(at) : nullptr; pressed && pressed != widget_;
         pressed = pressed->parentWidget())
        if (pressed->testAttribute(Qt::WA_InputMethodEnabled)) return true;
    return false;
}

void QtPanelWindow::resignKey() { letGoOfKeyboard(true); }

void QtPanelWindow::letGoOfKeyboard(bool staysMapped) {
    taking_ = false;
    takingKeyboard_ = false;
    keyboardConfirmed_ = false;
    retakes_ = 0;
    if (keyboardGrab_.held()) {
        keyboardGrab_.release();
        keyState_.set(false);
    } else if (x11_->managedForKeyboard()) {
        keyState_.set(false);
        if (staysMapped && compositorKeyboard_) {
            // KWin activates a window of its own choosing when its active one goes away, and an X
            // window it picks takes the keyboard only after a hand-back that ran meanwhile: the
            // keyboard goes back first, and the panel lets go once KWin moved it (its focus leaves
            // the panel) or answered.
            const int release = ++releases_;
            compositorKeyboard_->handBack([this, release] {
                if (release == releases_ && widget_ && x11_->managedForKeyboard()) x11_->setManagedForKeyboard(false);
            });
            return;
        }
        x11_->setManagedForKeyboard(false);
    } else {
        x11_->resignKey();
    }
    if (compositorKeyboard_) compositorKeyboard_->handBack();
}

void QtPanelWindow::setCursorShape(desktop::CursorShape shape) {
    cursor_ = shape;
    if (!widget_) return;
    switch (shape) {
    case desktop::CursorShape::arrow: widget_->unsetCursor(); break;
    case desktop::CursorShape::pointingHand: widget_->setCursor(Qt::PointingHandCursor); break;
    case desktop::CursorShape::iBeam: widget_->setCursor(Qt::IBeamCursor); break;
    }
}

void QtPanelWindow::close() {
    if (!widget_) return;
    kwinPointer_.reset();
    takingKeyboard_ = false;
    keyboardGrab_.release();
    compositorKeyboard_.reset();
    x11_->close();
    if (shape_) shape_->onNativeWindowMade = nullptr;
    QObject::disconnect(activeConnection_);
    panel_->detach();
    crossing_ = nullptr;
    widget_->hide();
    widget_->deleteLater();
    widget_ = nullptr;
    panel_ = nullptr;
    keyState_.set(false);
}

}  // namespace veviva
