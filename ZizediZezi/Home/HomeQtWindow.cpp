/*
 * Hosts the onboarding view in a top-level window and keeps that window, with the frame around it,
 * inside the screen's usable area. Show, move and resize events all lead to fitOnScreen, which
 * shortens and places the window by the frame known so far; a show also starts askDecoration,
 * whose late answer is stored in decorated_ and fits the window again. The content comes from a
 * callback, so setFreshContent can replace it while the window stays. Closing by key goes out to
 * the owner through escape_, and an accepted close is reported through closing_.
 */
#include "ZizediZezi/Home/HomeQtWindow.h"

#include "ZizediZezi/Shell/DockPresence.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace veviva {

namespace {

// What the window leaves free of the screen's usable height, as its first size does.
constexpr int margin = 24;
// Below this the window is not made shorter, whatever the screen.
constexpr int shortestFit = 240;
// The compositor lists a window only once it mapped it: asked again a moment later.
constexpr int decorationTries = 20;
// Twenty asks with a tenth of a second between them cover about two seconds after a show, plus the
// time the answers take.
constexpr int decorationRetryMs = 100;

QScreen* screenOf(const QWidget* widget) {
    if (QScreen* screen = widget->screen()) return screen;
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen;
    return QGuiApplication::screens().isEmpty() ? nullptr : QGuiApplication::screens().first();
}

}  // namespace

HomeQtWindow::HomeQtWindow(double width, double height, std::function<home::HomeView*(QWidget*)> content,
                           std::function<void()> escape, std::function<void()> closing)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      content_(std::move(content)),
      escape_(std::move(escape)),
      closing_(std::move(closing)),
      designHeight_(static_cast<int>(height)) {
    setObjectName(QStringLiteral("homeWindow"));
    setWindowTitle(QStringLiteral("Zadadizu 主界面"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(static_cast<int>(width), static_cast<int>(height));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, home::background());
    setPalette(palette);
    setAutoFillBackground(true);
    DockPresence::mark(this);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (screen) move(screen->availableGeometry().center() - rect().center());
}

std::optional<double> HomeQtWindow::visibleScreenHeight() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (!screen) return std::nullopt;
    return screen->availableGeometry().height();
}

// Takes the larger value for each side: with a Qt margin of 0 and a decorated_ top of 30, the top
// is 30. Before either source knows the frame, all sides are 0.
QMargins HomeQtWindow::frame() const {
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (decorated_)
        frame = QMargins(std::max(frame.left(), decorated_->left()), std::max(frame.top(), decorated_->top()),
                         std::max(frame.right(), decorated_->right()), std::max(frame.bottom(), decorated_->bottom()));
    return frame;
}

void HomeQtWindow::fitOnScreen() {
    if (!isVisible() || isMinimized()) return;
    QScreen* screen = screenOf(this);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = this->frame();
    // A compositor may centre the content and hang its title bar above it (sway): the larger
    // of the frame's top and bottom fits on both sides.
    const int room = 2 * std::max(frame.top(), frame.bottom());
    // With a design height of 700, a usable height of 720 and a 30 high title bar, 720 - 24 - 60
    // leaves 636. A usable height of 300 would leave 216, so 240 is used.
    const int fitted = std::max(shortestFit, std::min(designHeight_, area.height() - margin - room));
    // A new height brings another resizeEvent and so another call here; the comparison ends that
    // loop.
    if (fitted != height()) setFixedHeight(fitted);
    const QRect content = geometry();
    const QRect outer = content.marginsAdded(frame);
    if (area.contains(outer) || placedFor_ == std::pair(frame, area)) return;
    // Noted before move(), because moveEvent calls this method again. It also means that a window
    // placed once and then dragged partly off the screen is not pulled back for the same frame and
    // area.
    placedFor_ = std::pair(frame, area);
    const QPoint place(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    // move() places the frame the X server knows of; a compositor's own is added here.
    const QPoint known = content.topLeft() - pos();
    // If the X server counts a title bar of 30, known is 30 and cancels the frame's top; if only
    // the compositor knows it, known is 0 and the 30 is added.
    move(place + QPoint(frame.left(), frame.top()) - known);
}

void HomeQtWindow::askDecoration(int tries) {
    if (!decoration_ || tries <= 0) return;
    // Each ask takes a new number, so an answer to an older one is dropped.
    const int asking = ++asking_;
    decoration_(static_cast<std::uint32_t>(winId()),
                [this, guard = QPointer(this), asking, tries](std::optional<QMargins> frame) {
                    if (!guard || asking != asking_ || !isVisible()) return;
                    if (!frame) {
                        QTimer::singleShot(decorationRetryMs, this, [this, tries] { askDecoration(tries - 1); });
                        return;
                    }
                    decorated_ = frame;
                    fitOnScreen();
                });
}

void HomeQtWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitOnScreen();
    askDecoration(decorationTries);
}

// The window manager tells of its frame as it takes the window in, which moves it.
void HomeQtWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitOnScreen();
}

void HomeQtWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitOnScreen();
}

void HomeQtWindow::setFreshContent() {
    // The old layout goes first: Qt does not let a widget take a second one. Child windows such as
    // dialogs are left alone.
    delete layout();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) delete child;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = content_ ? content_(this) : nullptr;
    if (view_) column->addWidget(view_);
}

void HomeQtWindow::deminiaturize() { setWindowState(windowState() & ~Qt::WindowMinimized); }

void HomeQtWindow::bringForward() {
    show();
    raise();
    activateWindow();
    DockPresence::update();
    if (view_) view_->refreshFeatures();
}

void HomeQtWindow::keyPressEvent(QKeyEvent* event) {
    const bool escape = event->key() == Qt::Key_Escape;
    const bool period = event->key() == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier);
    if (escape || period) {
        if (escape_) escape_();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && view_ && view_->closeButton()) {
        view_->closeButton()->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HomeQtWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The base handler has run by now, so a refused close is not reported.
    if (event->isAccepted() && closing_) closing_();
}

// Coming back to the front: the model and phone settings may have changed meanwhile.
void HomeQtWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && view_) view_->refreshFeatures();
}

}  // namespace veviva
