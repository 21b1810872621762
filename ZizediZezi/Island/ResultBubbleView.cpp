/*
 * Draws a speech bubble that shows a task's final reply, or a list of files in its place. The
 * constructor sets up a header and a scroll area; show() then refills the scrolled column when the
 * bubble has changed, measures it at the width the layout rules give, and sets the frames from the
 * result. The pointers to the summary, reply, placeholder and file list tell the width measure
 * what the column holds now. Painting uses the tail side and position that the last show() stored.
 * Copying, opening files and hovering reach the owner through optional callbacks.
 */
#include "ZizediZezi/Island/ResultBubbleView.h"
#include "ZizediZezi/Kit/ThinScrollBar.h"

#include "VevivaCore/Cards/PlanMarkdown.h"
#include "ZizediZezi/AI/ArtifactChips.h"
#include "ZizediZezi/Cards/PlanMarkdownView.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace veviva {

using W = kit::Typography::Weight;

namespace {

const QColor mint(0, 199, 190);

// The small spinner while the final reply is read.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) { setFixedSize(11, 11); }

protected:
    // The beat runs only while the spinner is on screen, so a hidden one asks for no repaints.
    void showEvent(QShowEvent*) override { beat_.setRunning(true); }
    void hideEvent(QHideEvent*) override { beat_.setRunning(false); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.55f), 1.6, Qt::SolidLine, Qt::RoundCap));
        // One turn a second; still while animations are off.
        const int start = static_cast<int>(-std::fmod(beat_.elapsed(), 1.0) * 360) * 16;
        // Qt counts angles in sixteenths of a degree, counter-clockwise when positive. After a
        // quarter second the start is −90 × 16 = −1440, so the three-quarter arc turns clockwise.
        painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), start, 270 * 16);
    }

private:
    kit::Beat beat_{[this](double) { update(); }, 20};
};

// The colour goes in as WindowText, the palette role a QLabel draws its text with. The object name
// lets the label be found among the children.
QLabel* label(QWidget* parent, const char* name, const QFont& font, const QColor& colour) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

// The thin line under the summary.
class BubbleDivider : public QWidget {
public:
    explicit BubbleDivider(QWidget* parent) : QWidget(parent) {
        setObjectName("bubbleDivider");
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 20)); }
};

// "拷贝": its icon and word in white of the given opacity, on a faint fill while hovered or pressed.
class BubbleCopyButton : public QPushButton {
public:
    // The hover attribute makes Qt repaint when the pointer enters or leaves; paintEvent() needs
    // that, as it reads underMouse() only while painting.
    explicit BubbleCopyButton(QWidget* parent) : QPushButton(parent) {
        setAttribute(Qt::WA_Hover);
        setFlat(true);
    }
    // Sets the opacity of the word only, from 0 to 255. The icon's opacity is part of its pixmap,
    // so rebuildContent() changes both together.
    void setInk(int alpha) {
        ink_ = alpha;
        update();
    }
    // An 11 wide icon, its gap of 4, a word 24 wide and 6 of padding on each side give 51. Without
    // an icon the gap goes too.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int iconWidth = icon().isNull() ? 0 : iconSize().width() + spacing;
        return {iconWidth + metrics.horizontalAdvance(text()) + 2 * padX,
                std::max(metrics.height(), iconSize().height()) + 2 * padY};
    }
    // Equal to the hint, so a tight header row does not squeeze the button below its word.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Pressed is tested first, because a pressed button is normally under the pointer as well.
        const int fill = isDown() ? 38 : underMouse() ? 26 : 0;
        if (fill > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, fill));
            painter.drawRoundedRect(QRectF(rect()), 5, 5);
        }
        const QFontMetrics metrics(font());
        const int iconWidth = icon().isNull() ? 0 : iconSize().width() + spacing;
        const int content = iconWidth + metrics.horizontalAdvance(text());
        // Icon and word are centred as one block: at width 60 with content 39 the icon starts at
        // 10 and the word, 15 further on, at 25.
        int x = (width() - content) / 2;
        if (!icon().isNull()) {
            const QSize size = iconSize();
            icon().paint(&painter, QRect(QPoint(x, (height() - size.height()) / 2), size));
            x += iconWidth;
        }
        painter.setPen(QColor(255, 255, 255, ink_));
        painter.setFont(font());
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int padX = 6, padY = 3, spacing = 4;
    int ink_ = 153;
};

}  // namespace

ResultBubbleView::ResultBubbleView(QWidget* parent) : QWidget(parent) {
    setObjectName("resultBubble");
    setAttribute(Qt::WA_Hover);
    header_ = new QWidget(this);
    header_->setObjectName("bubbleHeader");
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(16, 0, 10, 0);
    row->setSpacing(6);
    auto* title = label(header_, "bubbleTitle", kit::Typography::font(11, W::semibold), QColor(255, 255, 255, 128));
    title->setText(QStringLiteral("最终回复"));
    row->addWidget(title);
    spinner_ = new Spinner(header_);
    row->addWidget(spinner_);
    // The stretch takes the spare width, keeping the title and spinner at the left and the copy
    // button at the right.
    row->addStretch(1);
    copy_ = new BubbleCopyButton(header_);
    copy_->setObjectName("copyReply");
    copy_->setFont(kit::Typography::font(11, W::medium));
    copy_->setToolTip(QStringLiteral("拷贝完整回复（Markdown）"));
    copy_->setCursor(Qt::PointingHandCursor);
    copy_->setIconSize(QSize(11, 11));
    // Hands over the reply as stored, not the rendered text, then shows the copied state for 1.2
    // seconds. The bubble is the timer's context object, so the timer does not fire into a
    // destroyed bubble.
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (onCopy) onCopy(bubble_.reply);
        copied_ = true;
        rebuildContent();
        QTimer::singleShot(1200, this, [this] {
            copied_ = false;
            rebuildContent();
        });
    });
    row->addWidget(copy_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("bubbleScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so text wraps and only vertical scrolling is
    // needed.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBar(new kit::ThinScrollBar(QColor(255, 255, 255, 70)));
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setObjectName("bubbleContent");
    content_->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content_);
    column->setSpacing(10);
    // Comes after the column layout is in place, as QScrollArea asks. The call takes ownership of
    // the content, which has no parent until now, and turns its automatic fill on, so the fill can
    // only be cleared afterwards.
    scroll_->setWidget(content_);
    // The scroll area would fill its content with the window colour.
    content_->setAutoFillBackground(false);
}

// Refreshes just the header's controls from the bubble and the copied flag; the column is left as
// it is. This lets the copy button change its face without disturbing the reply or its scroll
// position.
void ResultBubbleView::rebuildContent() {
    const bool withFiles = !bubble_.files.empty();
    // Nothing can be copied while the reply is empty, for instance during loading.
    copy_->setVisible(!withFiles && !bubble_.reply.empty());
    copy_->setText(copied_ ? QStringLiteral("已拷贝") : QStringLiteral("拷贝"));
    copy_->setIcon(kit::Icons::pixmap(copied_ ? "checkmark" : "doc.on.doc", 11,
                                      QColor::fromRgbF(1, 1, 1, copied_ ? 0.9f : 0.6f), devicePixelRatioF()));
    static_cast<BubbleCopyButton*>(copy_)->setInk(copied_ ? 230 : 153);
    spinner_->setVisible(!withFiles && bubble_.loading);
}

// Can be called again for the same bubble, to follow a moved anchor or a new height limit: the
// column's widgets are then kept and only the measuring and placing are repeated. The anchor is in
// the parent's coordinates, since the frame computed from it is set as this widget's geometry.
void ResultBubbleView::show(const Bubble& bubble, const Rect& anchor, double panelHeight, double maxBodyHeight) {
    // Compared before the new bubble is stored. The count check makes the first call fill the
    // column even when the bubble equals a default one.
    const bool sameContent = bubble_ == bubble && content_->layout()->count() > 0;
    bubble_ = bubble;
    const bool withFiles = !bubble.files.empty();
    rebuildContent();

    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    if (!sameContent) {
        while (auto* item = column->takeAt(0)) {
            if (auto* w = item->widget()) {
                // deleteLater() waits for the event loop, so hiding takes the old widget off the
                // screen at once. The layout item itself has no owner after takeAt() and is
                // deleted here.
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        // The old widgets are on their way out; idealContentWidth() would otherwise still measure
        // them.
        summary_ = nullptr;
        reply_ = nullptr;
        placeholder_ = nullptr;
        files_ = nullptr;
        column->setContentsMargins(withFiles ? 6 : 16, 0, withFiles ? 6 : 16, 0);
        if (withFiles) {
            std::vector<ArtifactURL> urls;
            for (const auto& f : bubble.files) urls.push_back(ArtifactURL::fromStoredPath(f));
            // The callback keeps its own copy of the session, so a later show() with another
            // bubble does not change what it reports.
            auto session = bubble.session;
            files_ = new ArtifactList(
                urls,
                [this, session] {
                    if (onFileOpened) onFileOpened(session);
                },
                artifactActions_ ? artifactActions_ : ArtifactActions::system(), content_);
            files_->setObjectName("bubbleFiles");
            column->addWidget(files_);
        } else {
            if (bubble.summary) {
                auto* summaryRow = new QWidget(content_);
                summaryRow->setObjectName("bubbleSummaryRow");
                auto* line = new QHBoxLayout(summaryRow);
                line->setContentsMargins(0, 0, 0, 0);
                line->setSpacing(6);
                auto* symbol = new QLabel(summaryRow);
                symbol->setPixmap(
                    kit::Icons::pixmap(bubble.symbol.value_or("sparkle"), 13.5, mint, devicePixelRatioF(), W::semibold));
                symbol->setAlignment(Qt::AlignTop);
                symbol->setContentsMargins(0, 2, 0, 0);
                line->addWidget(symbol, 0, Qt::AlignTop);
                summary_ = label(summaryRow, "bubbleSummary", kit::Typography::font(13.5, W::semibold), Qt::white);
                summary_->setWordWrap(true);
                // Plain text keeps characters such as < in the summary from being read as markup.
                summary_->setTextFormat(Qt::PlainText);
                summary_->setText(QString::fromStdString(*bubble.summary));
                summary_->setAccessibleName(QStringLiteral("AI 总结：") + QString::fromStdString(*bubble.summary));
                line->addWidget(summary_, 1);
                column->addWidget(summaryRow);
                column->addWidget(new BubbleDivider(content_));
            }
            // An empty block list, not the loading flag, chooses the placeholder: a reply that has
            // already arrived is shown even while loading is still set.
            const auto blocks = PlanMarkdown::blocks(bubble.reply);
            if (!blocks.empty()) {
                reply_ = new cards::PlanMarkdownView(content_);
                reply_->setObjectName("bubbleReply");
                reply_->setBlocks(blocks, true);
                column->addWidget(reply_);
            } else {
                placeholder_ = label(content_, "bubblePlaceholder", kit::Typography::font(12), QColor(255, 255, 255, 128));
                placeholder_->setText(bubble.loading ? QStringLiteral("正在读取…")
                                                     : QStringLiteral("没有找到这条任务的最终回复。"));
                column->addWidget(placeholder_);
            }
        }
        // Takes up leftover height, so a short reply stays at the top instead of spreading out.
        column->addStretch(1);
        // Shown now, not on a later turn, so the measure below counts them.
        for (int i = 0; i < column->count(); ++i)
            if (auto* w = column->itemAt(i)->widget()) w->show();
    }

    ResultBubbleLayout::Inputs in;
    in.anchor = anchor;
    in.container = parentWidget() ? kit::fromQt(QSizeF(parentWidget()->size())) : Size{680, 600};
    in.panelHeight = panelHeight;
    in.maxBodyHeight = maxBodyHeight;
    // Depends on the column filled above, so it has to come after the rebuild.
    in.idealWidth = std::ceil(idealContentWidth());
    in.withFiles = withFiles;
    // The body's height at the width the bubble will have.
    const double width = ResultBubbleLayout::place(in).frame.width;
    // The content spans the bubble; its side padding holds the text at width − 32 (− 12 with files).
    auto* l = content_->layout();
    // Drops cached sizes, so the measure reflects the current content.
    l->invalidate();
    const int measured =
        l->hasHeightForWidth() ? l->totalHeightForWidth(static_cast<int>(width)) : l->totalSizeHint().height();
    // A body measured at 9 is given 16, so the bubble does not collapse around nearly empty
    // content.
    in.bodyHeight = std::max(16, measured);
    layout_ = ResultBubbleLayout::place(in);
    const auto& f = layout_.frame;
    setGeometry(QRectF(f.x, f.y, f.width, f.height).toAlignedRect());
    // A tail on top takes the first strip of the widget, so the header and body start below it.
    const double top = layout_.tailOnTop ? ResultBubbleLayout::tail : 0;
    header_->setVisible(!withFiles);
    header_->setGeometry(0, static_cast<int>(top), static_cast<int>(f.width), static_cast<int>(layout_.headerHeight));
    // A body of 900 under a limit of 400 gets a scroll area 400 tall; one of 250 keeps its 250.
    const double bodyHeight = std::min(maxBodyHeight, in.bodyHeight);
    // The bar follows the layout's decision rather than Qt's own as-needed test, and
    // scrollIndicatorsShown() reads that decision back from the policy.
    scroll_->setVerticalScrollBarPolicy(layout_.scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scroll_->setGeometry(QRectF(0, top + layout_.headerHeight, f.width, bodyHeight).toAlignedRect());
    // Named in full because this class's own show() hides the inherited one.
    QWidget::show();
    raise();
    update();
}

double ResultBubbleView::idealContentWidth() const {
    // The widest line the content has when nothing wraps.
    double ideal = 0;
    // A file list stands alone in the column, so its hint is the whole answer.
    if (files_) return files_->sizeHint().width();
    if (summary_) {
        const QFontMetricsF metrics(summary_->font());
        for (const auto& line : summary_->text().split('\n'))
            ideal = std::max(ideal, metrics.horizontalAdvance(line) + 19.5);
    }
    if (reply_) {
        // Measured on a clone, since removing the text width from the live document would undo its
        // wrapping on screen.
        std::unique_ptr<QTextDocument> copy(reply_->document()->clone());
        copy->setTextWidth(-1);
        ideal = std::max(ideal, copy->idealWidth());
    }
    if (placeholder_) ideal = std::max(ideal, QFontMetricsF(placeholder_->font()).horizontalAdvance(placeholder_->text()));
    return ideal;
}

bool ResultBubbleView::scrollIndicatorsShown() const { return scroll_->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }

// Body and tail are united into one path, so the border runs around both and no line crosses where
// they meet. The shape is computed from the current widget size and the stored tail position.
QPainterPath ResultBubbleView::outline() const {
    const auto shape = ResultBubbleLayout::shape(kit::fromQt(QSizeF(size())), layout_.tailX, layout_.tailOnTop);
    QPainterPath path;
    path.addRoundedRect(kit::toQt(shape.body), ResultBubbleLayout::radius, ResultBubbleLayout::radius);
    QPainterPath tail;
    tail.moveTo(kit::toQt(shape.base1));
    tail.lineTo(kit::toQt(shape.apex));
    tail.lineTo(kit::toQt(shape.base2));
    tail.closeSubpath();
    return path.united(tail);
}

void ResultBubbleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline();
    // The fill comes first, so the translucent border is drawn over it and stays visible.
    painter.fillPath(path, QColor::fromRgbF(0.155f, 0.155f, 0.155f));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.13f), 1));
    painter.drawPath(path);
}

// Entering and leaving are only reported; what follows from them is up to the owner.
void ResultBubbleView::enterEvent(QEnterEvent*) {
    if (onHovered) onHovered(true);
}

void ResultBubbleView::leaveEvent(QEvent*) {
    if (onHovered) onHovered(false);
}

}  // namespace veviva
