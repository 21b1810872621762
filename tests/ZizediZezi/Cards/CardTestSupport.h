#pragma once
// Cards shown offscreen on the dark island at a fixed width, rendered to PNG files under the
// build folder's gallery, and found by object name for clicks.
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace cardtest {

// The island's ground behind a card: what the attention section paints.
class Ground : public QWidget {
public:
    explicit Ground(QWidget* card, int width) {
        setAttribute(Qt::WA_DontShowOnScreen);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(14, 14, 16));
        setPalette(colours);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->addWidget(card);
        card->setParent(this);
        width_ = width;
        fit();
    }
    void fit() {
        QApplication::processEvents();  // pending layout requests first
        show();
        resize(width_, 200);
        layout()->activate();
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width_) : sizeHint().height();
        resize(width_, std::max(height, minimumSizeHint().height()));
        layout()->activate();
        QApplication::processEvents();
    }

private:
    int width_;
};

inline std::string shoot(Ground& ground, const std::string& name, double devicePixelRatio = 2) {
    ground.fit();
    QImage image(ground.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(QColor(14, 14, 16));
    ground.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return kittest::save(image, "cards-" + name);
}

template <typename T = QWidget>
T* find(QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}

// Every descendant of a type of our own (qobject_cast needs a meta-object they do not have).
template <typename T>
std::vector<T*> all(QWidget& root) {
    std::vector<T*> found;
    for (QWidget* child : root.findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    return found;
}

inline QString textOf(QWidget& root, const char* name) {
    if (auto* label = find<QLabel>(root, name)) return label->text();
    if (auto* button = find<QAbstractButton>(root, name)) return button->text();
    return QString("<missing %1>").arg(name);
}

// A press and a release of the left button in the middle of the widget, as the pointer gives them.
inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

}  // namespace cardtest
