#include "ZizediZezi/Island/ResultBubbleView.h"

#include "VevivaCore/Support/VisibleText.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QFontMetricsF>
#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace veviva {

using W = kit::Typography::Weight;

namespace {
QString bodyText(const ResultBubbleView::Bubble& b) {
    if (!b.files.empty()) {
        QStringList names;
        for (const auto& f : b.files)
            names << QString::fromStdString(visibletext::escaped(f.filename().string(), visibletext::LineBreaks::escape));
        return names.join('\n');
    }
    QString text;
    if (b.summary) text += QString::fromStdString(*b.summary) + "\n\n";
    if (!b.reply.empty())
        text += QString::fromStdString(b.reply);
    else
        text += b.loading ? QStringLiteral("正在读取…") : QStringLiteral("没有找到这条任务的最终回复。");
    return text;
}
}  // namespace

ResultBubbleView::ResultBubbleView(QWidget* parent) : QWidget(parent) {
    setObjectName("resultBubble");
    setAttribute(Qt::WA_Hover);
    header_ = new QWidget(this);
    header_->setObjectName("bubbleHeader");
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(16, 0, 10, 0);
    row->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("最终回复"), header_);
    title->setFont(kit::Typography::font(11, W::semibold));
    title->setStyleSheet("color: rgba(255,255,255,128);");
    row->addWidget(title);
    row->addStretch(1);
    copy_ = new QPushButton(QStringLiteral("拷贝"), header_);
    copy_->setObjectName("copyReply");
    copy_->setFont(kit::Typography::font(11, W::medium));
    copy_->setToolTip(QStringLiteral("拷贝完整回复（Markdown）"));
    copy_->setFlat(true);
    copy_->setStyleSheet("QPushButton{color:rgba(255,255,255,153);background:transparent;border:none;"
                         "border-radius:5px;padding:3px 6px;}QPushButton:hover{background:rgba(255,255,255,26);}");
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (onCopy) onCopy(bubble_.reply);
        copy_->setText(QStringLiteral("已拷贝"));
    });
    row->addWidget(copy_);
    body_ = new QLabel(this);
    body_->setObjectName("bubbleBody");
    body_->setWordWrap(true);
    body_->setTextFormat(Qt::PlainText);
    body_->setFont(kit::Typography::font(12));
    body_->setStyleSheet("color: rgba(255,255,255,230);");
    body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ResultBubbleView::show(const Bubble& bubble, const Rect& anchor, double panelHeight, double maxBodyHeight) {
    bubble_ = bubble;
    const bool withFiles = !bubble.files.empty();
    const double p = withFiles ? 12 : 32;
    body_->setText(bodyText(bubble));
    const QFontMetricsF metrics(body_->font());
    double ideal = 0;
    for (const auto& line : body_->text().split('\n')) ideal = std::max(ideal, metrics.horizontalAdvance(line));
    ResultBubbleLayout::Inputs in;
    in.anchor = anchor;
    in.container = parentWidget() ? kit::fromQt(QSizeF(parentWidget()->size())) : Size{680, 600};
    in.panelHeight = panelHeight;
    in.maxBodyHeight = maxBodyHeight;
    in.idealWidth = std::ceil(ideal);
    in.withFiles = withFiles;
    // The body's height at the width the bubble will have.
    const double width = ResultBubbleLayout::place(in).frame.width;
    in.bodyHeight = std::max(16, body_->heightForWidth(static_cast<int>(std::max(0.0, width - p))));
    layout_ = ResultBubbleLayout::place(in);
    const auto& f = layout_.frame;
    setGeometry(QRectF(f.x, f.y, f.width, f.height).toAlignedRect());
    const double top = layout_.tailOnTop ? ResultBubbleLayout::tail : 0;
    header_->setVisible(!withFiles);
    copy_->setVisible(!bubble.reply.empty());
    copy_->setText(QStringLiteral("拷贝"));
    header_->setGeometry(0, static_cast<int>(top), static_cast<int>(f.width), static_cast<int>(layout_.headerHeight));
    const double inset = layout_.contentInset;
    body_->setGeometry(QRectF(inset, top + layout_.headerHeight, std::max(0.0, f.width - 2 * inset),
                              std::min(maxBodyHeight, in.bodyHeight))
                           .toAlignedRect());
    QWidget::show();
    raise();
    update();
}

void ResultBubbleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto shape = ResultBubbleLayout::shape(kit::fromQt(QSizeF(size())), layout_.tailX, layout_.tailOnTop);
    QPainterPath path;
    path.addRoundedRect(kit::toQt(shape.body), ResultBubbleLayout::radius, ResultBubbleLayout::radius);
    QPainterPath tail;
    tail.moveTo(kit::toQt(shape.base1));
    tail.lineTo(kit::toQt(shape.apex));
    tail.lineTo(kit::toQt(shape.base2));
    tail.closeSubpath();
    path = path.united(tail);
    painter.fillPath(path, QColor::fromRgbF(0.155f, 0.155f, 0.155f));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.13f), 1));
    painter.drawPath(path);
}

void ResultBubbleView::enterEvent(QEnterEvent*) {
    if (onHovered) onHovered(true);
}

void ResultBubbleView::leaveEvent(QEvent*) {
    if (onHovered) onHovered(false);
}

}  // namespace veviva
