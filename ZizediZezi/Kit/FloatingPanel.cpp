/*
 * Runs a frameless window larger than the card inside it, and tells presses on the card from
 * presses beside it. CardMarker finds the panel and hands it the card, whose place and size give
 * the window its shape. Presses beside the card reach onOutsideClick by two routes: the
 * application event filter for those that Qt delivers to the window, and the pointer source for
 * those that miss it while no compositor runs. PanelDragger turns mouse moves on a view into
 * dragTo() calls.
 */
#include "ZizediZezi/Kit/FloatingPanel.h"

#include "PlatformQt/X11/X11FocusReturn.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QApplication>
#include <QMouseEvent>
#include <cmath>

namespace veviva::kit {

FloatingPanel::FloatingPanel(QSize cardSize, const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(title);
    resize(cardSize + QSize(2 * margin, 2 * margin));
}

FloatingPanel::~FloatingPanel() {
    if (filtering_) qApp->removeEventFilter(this);
}

void FloatingPanel::setCard(QWidget* card) {
    card_ = card;
    updateShape();
}

void FloatingPanel::setCardRadius(double radius) {
    cardRadius_ = radius;
    updateShape();
}

Region FloatingPanel::cardRegion() const {
    if (!card_) return Region{.rects = {{0, 0, double(width()), double(height())}}};
    return roundedRegion(QRectF(QRect(card_->mapTo(this, QPoint(0, 0)), card_->size())), cardRadius_);
}

void FloatingPanel::updateShape() { shape_.setVisibleRegion(cardRegion()); }

void FloatingPanel::hearPressesFrom(std::shared_ptr<const desktop::PointerSource> pointer) {
    // The running observation belongs to the old source and must end first. The new source is
    // observed from the next showEvent() on.
    presses_.reset();
    pointer_ = std::move(pointer);
}

void FloatingPanel::pointerChanged() {
    const std::uint64_t presses = pointer_->buttonPresses();
    if (presses == pressesSeen_) return;
    pressesSeen_ = presses;
    // With a compositor the whole window takes clicks and the event filter sees them.
    if (!card_ || shape_.compositorRunning()) return;
    const desktop::Point at = pointer_->sample().position;
    // Floor rather than truncation, so that left of or above the origin -0.5 falls in pixel -1,
    // not 0.
    const QPoint global(static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(at.y)));
    const QRect cardOnScreen(card_->mapToGlobal(QPoint(0, 0)), card_->size());
    if (!frameGeometry().contains(global) || cardOnScreen.contains(global)) return;
    dragStart_.reset();
    if (onOutsideClick) onOutsideClick();
}

void FloatingPanel::showEvent(QShowEvent* event) {
    if (!filtering_) qApp->installEventFilter(this);
    filtering_ = true;
    // Before it takes the keyboard: where it goes back when the panel closes.
    x11::focusreturn::note();
    // Cut before it maps: the window never shows its clear margin as black.
    updateShape();
    shape_.apply();
    if (pointer_ && pointer_->reportsMotion() && !presses_.active()) {
        presses_ = pointer_->observeMotion([this] { pointerChanged(); });
        // Presses from before the panel showed are not beside it.
        pressesSeen_ = pointer_->buttonPresses();
    }
    QWidget::showEvent(event);
}

void FloatingPanel::hideEvent(QHideEvent* event) {
    if (filtering_) qApp->removeEventFilter(this);
    filtering_ = false;
    presses_.reset();
    QWidget::hideEvent(event);
}

void FloatingPanel::dragTo(QPoint globalPointer) {
    // The first call of a drag only notes the start. Later positions are computed from it and not
    // from the last move, so errors do not add up: a window at (100, 100) grabbed at (500, 300)
    // goes to (110, 105) when the pointer is at (510, 305).
    if (!dragStart_) dragStart_ = DragStart{globalPointer, pos()};
    move(dragStart_->origin + (globalPointer - dragStart_->mouse));
}

// Every mouse-down on this window passes here first: it ends a drag and, beside the card,
// is handed to the owner instead of the view under it.
bool FloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == card_ && (type == QEvent::Move || type == QEvent::Resize)) updateShape();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sits on the application and sees the events of every window, so those of others
    // are let through here.
    if (!widget || widget->window() != this) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
    dragStart_.reset();
    if (!card_) return false;
    const QRect cardInWindow(card_->mapTo(this, QPoint(0, 0)), card_->size());
    const QPoint inWindow = mapFromGlobal(mouse->globalPosition().toPoint());
    if (cardInWindow.contains(inWindow)) return false;
    if (onOutsideClick) onOutsideClick();
    // Consumed even when no handler is set, so the view under the pointer does not get the press.
    return true;
}

// MARK: - Card marker

CardMarker::CardMarker(QWidget* card) : QWidget(card) {
    // The marker only observes: mouse events pass through it, and lower() puts it behind the
    // card's other children.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(card->rect());
    lower();
    card->installEventFilter(this);
    attach();
}

bool CardMarker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    if (watched == parentWidget() && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) attach();
    return QWidget::eventFilter(watched, event);
}

bool CardMarker::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attach();
    return QWidget::event(event);
}

void CardMarker::attach() {
    // Does nothing until the card stands in a FloatingPanel. The card may be built first and
    // placed later, which is why both event handlers try again after a reparent or a show.
    if (auto* panel = dynamic_cast<FloatingPanel*>(window()); panel && parentWidget()) panel->setCard(parentWidget());
}

// MARK: - Dragging

namespace {

class PanelDragger : public QObject {
public:
    explicit PanelDragger(QWidget* view) : QObject(view) { view->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* view = qobject_cast<QWidget*>(watched);
        if (!view) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) pressed_ = mouse->globalPosition();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            pressed_.reset();
            moving_ = false;
        } else if (event->type() == QEvent::MouseMove && pressed_) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF delta = mouse->globalPosition() - *pressed_;
            // A press that moves less than 1 unit stays a click; once moving, even a return to the
            // start keeps dragging until a release.
            if (!moving_ && std::hypot(delta.x(), delta.y()) >= 1) moving_ = true;
            if (moving_)
                if (auto* panel = dynamic_cast<FloatingPanel*>(view->window())) {
                    panel->dragTo(mouse->globalPosition().toPoint());
                    // Consumed only while a panel is being moved; presses and releases still go on
                    // to the view.
                    return true;
                }
        }
        return false;
    }

private:
    std::optional<QPointF> pressed_;
    bool moving_ = false;
};

}  // namespace

// The view owns the dragger as its child, so nobody has to keep or delete it.
void dragsFloatingPanel(QWidget* view) { new PanelDragger(view); }

}  // namespace veviva::kit
