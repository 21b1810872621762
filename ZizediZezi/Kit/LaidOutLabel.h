#pragma once
// A label whose plain text is laid out once (per text, font and width) instead of at every
// paint: a label under something that moves is painted every frame, and breaking its lines
// again each time costs more than drawing them. Drawn line for line as Qt's own label draws
// plain text; anything else (rich text, a frame, a buddy, tabs, mnemonics, text from the
// right, selectable text, a style sheet) is left to QLabel.
#include <QLabel>
#include <QTextLayout>

#include <memory>

namespace veviva::kit {

class LaidOutLabel : public QLabel {
public:
    explicit LaidOutLabel(const QString& text = QString(), QWidget* parent = nullptr) : QLabel(text, parent) {}
    // How many times the text was laid out (for tests).
    int layouts() const { return layouts_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool drawsItself() const;
    void layOut(const QRect& area);

    std::unique_ptr<QTextLayout> layout_;
    // What the layout was made for.
    QString laidText_;
    QFont laidFont_;
    int laidWidth_ = 0;
    int laidHeight_ = 0;
    double height_ = 0;
    double width_ = 0;
    int layouts_ = 0;
};

}  // namespace veviva::kit
