#pragma once
// The few looks every card shares: white text at stated opacities on the dark island, the
// attention orange, wrapping labels and the small painted pieces (symbols, the spinner).
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QLabel>
#include <QWidget>
#include <string>

namespace veviva::cards {

namespace CardStyle {

QColor white(double alpha);
QColor orange();  // sRGB 1.0, 0.68, 0.28

// A label in a font and colour; `wrap` lets it take more lines rather than cut.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, bool wrap, QWidget* parent,
              const char* objectName = nullptr);
void setColour(QWidget* widget, const QColor& colour);

QString qt(const std::string& text);
// What an agent wrote, with its control, bidirectional and zero-width characters as visible
// escapes: on one line (titles, tags) or keeping its line breaks (questions, options, notes).
QString agentLine(const std::string& text);
QString agentText(const std::string& text);

}  // namespace CardStyle

// One line of text that ends in "…" when it does not fit; the full text is its tooltip.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override { return {30, QLabel::sizeHint().height()}; }
    // The text as drawn in the label's width, ending in "…" where it is cut.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One symbol of the icon set at a size, in a colour.
class SymbolView : public QWidget {
public:
    SymbolView(std::string symbol, double size, QColor colour, QWidget* parent = nullptr,
               kit::Typography::Weight weight = kit::Typography::Weight::regular);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    double size_;
    QColor colour_;
    kit::Typography::Weight weight_;
};

// A small progress spinner on the animation clock; still while animations are off.
class Spinner : public QWidget {
public:
    explicit Spinner(double size, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool spinning() const { return beat_.ticking(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double size_;
    kit::Beat beat_{[this](double) { update(); }, 12.5};
};

}  // namespace veviva::cards
