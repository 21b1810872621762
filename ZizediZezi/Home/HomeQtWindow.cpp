#include "ZizediZezi/Home/HomeQtWindow.h"

#include "ZizediZezi/Shell/DockPresence.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace veviva {

HomeQtWindow::HomeQtWindow(double width, double height, std::function<home::HomeView*(QWidget*)> content,
                           std::function<void()> escape, std::function<void()> closing)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      content_(std::move(content)),
      escape_(std::move(escape)),
      closing_(std::move(closing)) {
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

void HomeQtWindow::setFreshContent() {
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
    if (event->isAccepted() && closing_) closing_();
}

// Coming back to the front: the model and phone settings may have changed meanwhile.
void HomeQtWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && view_) view_->refreshFeatures();
}

}  // namespace veviva
