#include "ZizediZezi/Kit/LaidOutLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace veviva::kit {

bool LaidOutLabel::drawsItself() const {
    const QString& s = text();
    const bool plain = textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(s));
    return plain && !s.isEmpty() && !testAttribute(Qt::WA_StyleSheet) && frameShape() == QFrame::NoFrame && !buddy() &&
           indent() <= 0 && textInteractionFlags() == Qt::LinksAccessibleByMouse && !s.isRightToLeft() &&
           !s.contains(u'\t') && !s.contains(u'\r') && !s.contains(u'&');
}

// Lines as Qt's drawText breaks them: whole-pixel tops, the font's leading between lines, and
// no more lines once the area is full.
void LaidOutLabel::layOut(const QRect& area) {
    const bool wrap = wordWrap();
    const int width = wrap ? area.width() : -1;
    // Compared part by part: a label under a motion is painted every frame, and a key made of
    // the font's description would cost a good part of that paint.
    if (layout_ && laidWidth_ == width && laidHeight_ == area.height() && laidText_ == text() && laidFont_ == font()) return;
    QString shown = text();
    shown.replace(u'\n', QChar::LineSeparator);
    layout_ = std::make_unique<QTextLayout>(shown, font(), this);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    if (!wrap) option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout_->setTextOption(option);
    layout_->setCacheEnabled(true);
    const double leading = QFontMetricsF(font(), this).leading();
    double height = -leading, widest = 0;
    layout_->beginLayout();
    for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
        line.setLineWidth(wrap ? std::max(0, area.width()) : 0x01000000);
        height = std::ceil(height + leading);
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent();
        widest = std::max(widest, line.naturalTextWidth());
        if (height >= area.height()) break;
    }
    layout_->endLayout();
    height_ = height;
    width_ = widest;
    laidText_ = text();
    laidFont_ = font();
    laidWidth_ = width;
    laidHeight_ = area.height();
    ++layouts_;
}

void LaidOutLabel::paintEvent(QPaintEvent* event) {
    if (!drawsItself()) {
        QLabel::paintEvent(event);
        return;
    }
    const int m = margin();
    const QRect area = contentsRect().adjusted(m, m, -m, -m);
    layOut(area);
    const Qt::Alignment align = alignment();
    double top = 0;
    if (align & Qt::AlignBottom) top = area.height() - height_;
    else if (align & Qt::AlignVCenter) top = (area.height() - height_) / 2;
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.setPen(
        QPen(isEnabled() ? colours.brush(foregroundRole()) : colours.brush(QPalette::Disabled, foregroundRole()), 0));
    double left = 0;
    if (align & Qt::AlignRight) left = area.width() - width_;
    else if (align & Qt::AlignHCenter) left = (area.width() - width_) / 2;
    if (!QRectF(area).contains(QRectF(area.x() + left, area.y() + top, width_, height_))) painter.setClipRect(area);
    // Only the lines whose ink can reach the repainted part (a motion beside the label repaints
    // a strip of it); a glyph may reach past its line's box, so half a line more on each side.
    const QRect repainted = event->rect();
    for (int i = 0; i < layout_->lineCount(); ++i) {
        const QTextLine line = layout_->lineAt(i);
        const double lineTop = area.y() + top + line.y(), reach = line.height() / 2;
        if (lineTop - reach > repainted.bottom() + 1 || lineTop + line.height() + reach < repainted.top()) continue;
        double x = 0;
        if (align & Qt::AlignRight) x = area.width() - line.horizontalAdvance();
        else if (align & Qt::AlignHCenter) x = (area.width() - line.horizontalAdvance()) / 2;
        line.draw(&painter, QPointF(area.x() + x, area.y() + top));
    }
}

}  // namespace veviva::kit
