#pragma once
// A small tag: the text in a colour on that colour at 14 % in a rounded rectangle.
#include <QColor>
#include <QWidget>

namespace veviva::cards {

class TagPill : public QWidget {
public:
    TagPill(const QString& text, const QColor& colour, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

}  // namespace veviva::cards
