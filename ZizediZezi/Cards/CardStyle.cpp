/*
 * Makes the small pieces the cards are built from: plain-text labels, agent text with its odd
 * characters made visible, and three widgets that paint themselves. Text becomes a QString through
 * qt, agentLine or agentText, and label sets it as plain text so that markup in it is not
 * rendered. Colours go into a widget's palette through setColour, and ElidedLabel reads its pen
 * colour back from there when it paints. The spinner keeps no frame counter: each paint works out
 * its position from the elapsed time of beat_, which runs between the show and hide events.
 */
#include "ZizediZezi/Cards/CardStyle.h"

#include "VevivaCore/Support/VisibleText.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>

namespace veviva::cards {

namespace CardStyle {

QColor white(double alpha) { return kit::IslandPalette::white(alpha); }
QColor orange() { return QColor::fromRgbF(1.0f, 0.68f, 0.28f); }

// Sets the three roles that text may be drawn with, so one call serves labels and other widgets;
// the rest of the palette is kept.
void setColour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    colours.setColor(QPalette::ButtonText, colour);
    widget->setPalette(colours);
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, bool wrap, QWidget* parent,
              const char* objectName) {
    auto* view = new QLabel(parent);
    view->setTextFormat(Qt::PlainText);
    view->setText(text);
    view->setFont(font);
    setColour(view, colour);
    view->setWordWrap(wrap);
    if (wrap) {
        view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // extra room goes below the text
    }
    if (objectName) view->setObjectName(objectName);
    return view;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

QString agentLine(const std::string& text) { return qt(visibletext::escaped(text, visibletext::LineBreaks::escape)); }

QString agentText(const std::string& text) { return qt(visibletext::escaped(text)); }

}  // namespace CardStyle

ElidedLabel::ElidedLabel(const QFont& font, const QColor& colour, QWidget* parent) : QLabel(parent) {
    setFont(font);
    CardStyle::setColour(this, colour);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// Cuts at the current width on each call, so text() keeps the whole string and a resize needs no
// new text.
QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, width()); }

SymbolView::SymbolView(std::string symbol, double size, QColor colour, QWidget* parent, kit::Typography::Weight weight)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), colour_(colour), weight_(weight) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SymbolView::sizeHint() const {
    // At size 14 the side is ceil(16.1) = 17 while the painted square is 15.4, which leaves 0.8
    // around it.
    const int side = static_cast<int>(std::ceil(size_ * 1.15));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = size_ * 1.1;
    kit::Icons::paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol_, colour_, weight_);
}

Spinner::Spinner(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setObjectName("spinner");
}

QSize Spinner::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void Spinner::showEvent(QShowEvent*) { beat_.setRunning(true); }

void Spinner::hideEvent(QHideEvent*) { beat_.setRunning(false); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double outer = size_ / 2 - 0.5;
    const double inner = outer * 0.5;
    // One spoke further every 80 ms.
    const int phase = static_cast<int>(beat_.elapsed() / 0.08) % 12;
    for (int i = 0; i < 12; ++i) {
        const double angle = (i * 30.0) * M_PI / 180.0;
        // The spoke at phase has fade 0 and alpha 0.90; going clockwise, the alpha falls to about
        // 0.30 at the spoke just before it. Adding 12 keeps the remainder from going negative: i =
        // 0 with phase 11 gives 1.
        const double fade = ((i - phase + 12) % 12) / 12.0;
        QPen pen(CardStyle::white(0.25 + 0.65 * (1 - fade)), std::max(1.2, size_ / 9), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(centre + QPointF(std::sin(angle) * inner, -std::cos(angle) * inner),
                         centre + QPointF(std::sin(angle) * outer, -std::cos(angle) * outer));
    }
}

}  // namespace veviva::cards
