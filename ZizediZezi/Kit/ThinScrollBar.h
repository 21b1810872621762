#pragma once
// The island's vertical scroll bar: a thin rounded handle in one colour on nothing, without
// arrows or track, drawn by itself (a style sheet on a scroll area restyles every widget put
// inside it, which costs on each rebuild of a list).
#include <QColor>
#include <QScrollBar>
#include <optional>

namespace veviva::kit {

class ThinScrollBar : public QScrollBar {
public:
    explicit ThinScrollBar(const QColor& handle, QWidget* parent = nullptr);

    // Where the handle is drawn; empty when there is nothing to scroll.
    QRect handleRect() const;
    QSize sizeHint() const override { return {width_, width_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int width_ = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor handle_;
    std::optional<int> grab_;  // the pointer's offset into the handle while it is dragged
};

}  // namespace veviva::kit
