#pragma once
// One status icon in the pocket's bar: its picture centred (a stand-in at 18 × 18), a soft
// highlight while the pointer is over it, and one press per completed left or right click
// (released inside the cell, wherever it went down) or per accessibility action.
#include <QImage>
#include <QWidget>

#include <functional>

namespace veviva {

class PocketCell final : public QWidget {
public:
    enum class Button { left, right };

    PocketCell(const QRect& frame, QImage image, bool standIn, std::function<void(Button)> press, QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }
    bool standIn() const { return standIn_; }
    const QImage& image() const { return image_; }
    // Where the picture is drawn (fractions kept).
    QRectF pictureRect() const;
    // The accessibility actions: press and show menu.
    void accessiblePress() { press(Button::left); }
    void accessibleShowMenu() { press(Button::right); }
    // A release at `local`: a press when it lies inside and the button is left or right.
    void release(QPoint local, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void press(Button button);
    QImage image_;
    bool standIn_;
    std::function<void(Button)> press_;
    bool hovered_ = false;
};

}  // namespace veviva
