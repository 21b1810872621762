/*
 * Draws the head of the attention block and keeps it in step with the latest state. The
 * constructor makes the widgets once; setState stores snapshot, row and inputs, lets applyHead
 * turn them into a model whose values go to the widgets, and then passes the same snapshot to the
 * cards. A gained title runs applyHead alone, so the cards are left untouched. The icon and the
 * next button read model_ while they paint, so a changed model shows there only after an update().
 */
#include "ZizediZezi/Cards/AttentionSection.h"

#include "VevivaCore/AI/ShortTitles.h"
#include "ZizediZezi/Cards/AttentionCardsView.h"
#include "ZizediZezi/Cards/CardStyle.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/TagPill.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace veviva::cards {

namespace {

using kit::Typography::Weight;
using CardStyle::qt;

// A small island button: a label on a white rounded ground lit under the pointer.
class HoverButton : public QAbstractButton {
public:
    using Paint = std::function<void(QPainter&, const QRectF&, double opacity)>;
    // A negative radius asks for a pill, with half the height as corner radius. With dims set,
    // paint receives 0.75 as opacity until the pointer is over the button; applying it is left to
    // that callback. paint must not be empty, because paintEvent calls it unchecked.
    HoverButton(QSize size, double radius, bool dims, Paint paint, QWidget* parent)
        : QAbstractButton(parent), size_(size), radius_(radius), dims_(dims), paint_(std::move(paint)) {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        kit::HoverCursor::attach(this, PanelCursorShape::link);
    }
    void setButtonSize(QSize size) {
        if (size == size_) return;
        size_ = size;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override { return size_; }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter) hovering_ = true;
        // Hiding ends the hover too, so the button does not come back lit when it is shown again.
        // No redraw is asked for in that case because nothing is visible.
        if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Hide) hovering_ = false;
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double rest = 0.06, hover = 0.12;
        // Pressed wins over hovered: 0.17 while down, 0.12 under the pointer, 0.06 at rest.
        const double opacity = isDown() ? hover + 0.05 : hovering_ ? hover : rest;
        const QRectF area = rect();
        const double r = radius_ < 0 ? area.height() / 2 : radius_;
        QPainterPath shape;
        shape.addRoundedRect(area, r, r);
        painter.fillPath(shape, CardStyle::white(opacity));
        paint_(painter, area, dims_ && !hovering_ ? 0.75 : 1.0);
    }

private:
    QSize size_;
    double radius_;
    bool dims_;
    bool hovering_ = false;
    Paint paint_;
};

class ProviderIcon : public QWidget {
public:
    ProviderIcon(AttentionSection* section, std::function<void(QPainter&, const QRectF&)> paint)
        : QWidget(section), paint_(std::move(paint)) {
        setFixedSize(18, 18);
        setAccessibleName({});
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QRectF(rect()));
    }

private:
    std::function<void(QPainter&, const QRectF&)> paint_;
};

}  // namespace

AttentionSection::AttentionSection(CardMonitor& monitor, CardController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      iconPainter_(paintProviderSymbol),
      ground_(14, CardStyle::white(0.06), CardStyle::white(0.12), 0.5) {
    setObjectName("attentionSection");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The painter and the provider are looked up at each paint, so replacing either needs only an
    // update() of the icon. An empty painter leaves the square blank.
    icon_ = new ProviderIcon(this, [this](QPainter& painter, const QRectF& square) {
        if (iconPainter_) iconPainter_(painter, square, model_.provider);
    });
    header->addWidget(icon_);
    title_ = new ElidedLabel(kit::Typography::font(12.5, Weight::semibold), CardStyle::white(0.9), this);
    title_->setObjectName("sectionTitle");
    header->addWidget(title_);
    tag_ = new TagPill("", CardStyle::white(0.6), this);
    tag_->setObjectName("hostTag");
    header->addWidget(tag_);
    age_ =
        CardStyle::label("", kit::Typography::font(11, Weight::regular, true), CardStyle::white(0.45), false, this, "age");
    header->addWidget(age_);
    header->addStretch(1);
    header->addSpacing(8);

    // The 80 by 22 size is only a start: applyHead fits the width to the texts whenever the button
    // is to be shown. The radius of -1 gives corners of 11 at this height.
    auto* next = new HoverButton(
        QSize(80, 22), -1, false,
        [this](QPainter& painter, const QRectF& area, double) {
            const QColor orange = CardStyle::orange();
            const QFont plain = kit::Typography::font(11.5, Weight::regular, true);
            const QFont strong = kit::Typography::font(11.5, Weight::semibold);
            const QString count = qt(model_.nextCountText());
            const double countWidth = QFontMetricsF(plain).horizontalAdvance(count);
            const double nextWidth = QFontMetricsF(strong).horizontalAdvance("下一个");
            // These steps must match the width summed in applyHead. With a count 20 wide and a
            // label 34 wide, the count starts at 9, the label at 33 and the chevron at 71; it ends
            // at 81, which leaves 9 of the 90 as right margin.
            double x = area.left() + 9;
            painter.setPen(orange);
            painter.setFont(plain);
            painter.drawText(QRectF(x, area.top(), countWidth + 1, area.height()), Qt::AlignVCenter, count);
            x += countWidth + 4;
            painter.setFont(strong);
            painter.drawText(QRectF(x, area.top(), nextWidth + 1, area.height()), Qt::AlignVCenter, "下一个");
            x += nextWidth + 4;
            kit::Icons::paint(painter, QRectF(x, area.center().y() - 5, 10, 10), "chevron.right", orange, Weight::bold);
        },
        this);
    next->setObjectName("nextButton");
    next->setToolTip("先看下一个待处理请求；当前请求不会被关闭，稍后轮到它");
    connect(next, &QAbstractButton::clicked, this, [this] { controller_.showNextRequest(); });
    next_ = next;
    header->addWidget(next_);

    auto* collapse = new HoverButton(
        QSize(24, 22), 6, true,
        [](QPainter& painter, const QRectF& area, double opacity) {
            painter.setOpacity(opacity);
            kit::Icons::paint(painter, QRectF(area.center().x() - 5.5, area.center().y() - 5.5, 11, 11), "chevron.up",
                              Qt::white, Weight::bold);
        },
        this);
    collapse->setObjectName("collapseButton");
    collapse->setToolTip("收起，请求仍在等待（Esc）");
    collapse->setAccessibleName("收起灵动岛，请求仍在等待");
    connect(collapse, &QAbstractButton::clicked, this, [this] { controller_.collapseByUser(); });
    collapse_ = collapse;
    header->addWidget(collapse_);
    stack->addLayout(header);

    cards_ = new AttentionCardsView(monitor, controller, this);
    stack->addWidget(cards_);
}

// The redraw is needed here because applyHead repaints the icon only when the provider or session
// changes.
void AttentionSection::setIconPainter(ProviderIconPainter painter) {
    iconPainter_ = std::move(painter);
    icon_->update();
}

// The closing applyHead picks up titles the cache already holds; before the first setState it
// returns at once. Only the pointer is kept, and later calls of applyHead go through it.
void AttentionSection::observeTitles(ShortTitles& titles) {
    titles_ = &titles;
    titlesChanged_ = titles.revision.changes([this](long long) { applyHead(); });
    applyHead();
}

void AttentionSection::setState(AttentionSnapshot snapshot, const std::string& rowID,
                                const AttentionSectionModel::Inputs& inputs) {
    // Taken, not copied: it holds every session twice.
    state_ = State{std::move(snapshot), rowID, inputs};
    // The snapshot parameter has been moved from, so the head and the cards both read the stored
    // copy. The cards get every new state, even when applyHead finds the head unchanged.
    applyHead();
    cards_->setSnapshot(state_->snapshot, rowID);
}

// A second call does nothing. The model and the head's texts stay as they were, so an equal state
// arriving later needs no rewriting; without a state, title changes no longer reach the head.
void AttentionSection::clear() {
    if (!state_) return;
    state_.reset();
    cards_->setSnapshot({}, std::nullopt);
}

void AttentionSection::applyHead() {
    if (!state_) return;
    // Works on a copy, so the title function set below does not replace the one the caller passed
    // in.
    AttentionSectionModel::Inputs inputs = state_->inputs;
    if (titles_)
        inputs.shortTitle = [titles = titles_](const std::string& text, int limit) { return titles->title(text, limit); };
    auto model = AttentionSectionModel::make(state_->snapshot, state_->rowID, inputs);
    // The monitor publishes every few seconds, mostly with nothing new: an equal head is left alone.
    if (headShown_ && model == model_) return;
    // The flag makes the first head reach the widgets even if its model equals the default one.
    headShown_ = true;
    // Both comparisons need the old model, so they have to come before the move below.
    const bool iconChanged = model.provider != model_.provider || model.session != model_.session;
    const bool nextChanged = model.nextCountText() != model_.nextCountText();
    model_ = std::move(model);
    title_->setText(CardStyle::agentLine(model_.title));
    title_->setToolTip(CardStyle::agentLine(model_.title));
    tag_->setText(qt(model_.tag));
    tag_->setAccessibleName(qt(model_.tag));  // what a screen reader says of the painted pill
    age_->setText(qt(model_.age.value_or("")));
    age_->setVisible(model_.age.has_value());
    next_->setVisible(model_.showsNext());
    if (model_.showsNext()) {
        // Measured with the same two fonts the button paints with, then rounded up so that the
        // last fraction of a pixel is not lost. A hidden button keeps its old size.
        const QFontMetricsF plain(kit::Typography::font(11.5, Weight::regular, true));
        const QFontMetricsF strong(kit::Typography::font(11.5, Weight::semibold));
        const double width =
            9 + plain.horizontalAdvance(qt(model_.nextCountText())) + 4 + strong.horizontalAdvance("下一个") + 4 + 10 + 9;
        // The cast holds because the constructor stores a HoverButton in next_ and nothing
        // reassigns it.
        static_cast<HoverButton*>(next_)->setButtonSize(QSize(static_cast<int>(std::ceil(width)), 22));
        next_->setAccessibleName(qt(model_.nextAccessibilityLabel()));
        // A new count can be exactly as wide as the old one; setButtonSize then returns early and
        // asks for no redraw, so the changed text needs its own.
        if (nextChanged) next_->update();
    }
    if (iconChanged) icon_->update();
}

// Qt paints children after their parent, so this ground lies beneath the head and the cards.
void AttentionSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ground_.paint(painter, size());
}

}  // namespace veviva::cards
