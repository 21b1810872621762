/*
 * Draws a glance at coding sessions as two boxes pushed to opposite ends of one row, with a
 * stretching gap between them. CompactGlanceRules decides what each box holds and how wide it may
 * be, and this code turns that decision into widgets. setGlance stores its arguments, tears the
 * row down and builds both boxes again from the stored values, then fitFocus shares the room
 * between the focus texts, as it does again on every resize. Status symbols are the exception to
 * the teardown: they are carried over from the old boxes to the new ones, so setAttention and
 * setCanAnimate can reach them between rebuilds through one shared list.
 */
#include "ZizediZezi/Island/CompactGlanceView.h"

#include "ZizediZezi/Island/IslandRowParts.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/Kit/UsageMeter.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace veviva {

namespace C = CompactGlanceRules;
using W = kit::Typography::Weight;
using S = CodingSessionStatus;

namespace {

const QColor green = QColor::fromRgbF(0.34f, 0.86f, 0.64f);
const QColor amber = QColor::fromRgbF(1.0f, 0.68f, 0.28f);
const QColor blue = QColor::fromRgbF(0.33f, 0.68f, 1.0f);
const QColor orange{255, 149, 0};

// Differs from detailColour only for running, which is near white here and blue there.
QColor countColour(S status) {
    switch (status) {
    case S::running: return QColor::fromRgbF(1, 1, 1, 0.92f);
    case S::waiting:
    case S::failed: return amber;
    case S::completed: return green;
    default: return kit::IslandPalette::secondary;
    }
}

QColor detailColour(S status) {
    switch (status) {
    case S::running: return blue;
    case S::waiting:
    case S::failed: return amber;
    case S::completed: return green;
    default: return kit::IslandPalette::secondary;
    }
}

class GlyphLabel : public QLabel {
public:
    GlyphLabel(const std::string& symbol, const QColor& colour, double size, QWidget* parent) : QLabel(parent) {
        setPixmap(kit::Icons::pixmap(symbol, size, colour, 2, W::semibold));
        setFixedSize(static_cast<int>(size), static_cast<int>(size));
        // Scales the pixmap to the fixed size above, whatever its own pixel size.
        setScaledContents(true);
    }
};

}  // namespace

CompactGlanceView::CompactGlanceView(std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)) {
    setObjectName("compactGlance");
    // setGlance casts layout() back to QHBoxLayout without a check, so the widget's layout has to
    // stay of this type.
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
}

// Reads glance_, style_, notchWidth_ and now_, so setGlance stores these first. The stretch goes
// in front of a right box's content and behind a left box's, which pushes both contents to the
// outer ends. The caller puts the returned widget into the row.
QWidget* CompactGlanceView::buildBox(const C::Box& box, bool left) {
    auto* w = new QWidget(this);
    w->setObjectName(left ? "leftBox" : "rightBox");
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    if (!left) row->addStretch(1);
    const double iconSize = C::iconSize(notchWidth_);
    switch (box.kind) {
    case C::Box::Kind::empty: break;
    case C::Box::Kind::readError: {
        row->addWidget(new GlyphLabel("exclamationmark.triangle.fill", orange, 11, w));
        auto* text = new RunText(w);
        text->setObjectName("readError");
        text->setFont(kit::Typography::font(11, W::medium));
        text->setText("读取异常", orange);
        text->setKeepsWholeText(true);
        row->setSpacing(4);
        row->addWidget(text);
        break;
    }
    case C::Box::Kind::errorSymbol: row->addWidget(new GlyphLabel("exclamationmark.triangle.fill", orange, 11, w)); break;
    case C::Box::Kind::idleUsage:
    case C::Box::Kind::ring: {
        auto* meter = new UsageMeter(defaults_, w);
        meter->setObjectName("meter");
        meter->setMeterSize(box.kind == C::Box::Kind::ring ? 14 : iconSize);
        meter->setFigure(box.kind == C::Box::Kind::ring ? UsageMeter::Figure::none : UsageMeter::Figure::labelled);
        meter->setInteractive(false);
        meter->setProviderIconPainter(ProviderAppIcon::tilePainter(icons_));
        // at() throws if usageIndex lies outside glance_.usage, so the box must come from the same
        // glance.
        meter->setUsage(glance_.usage.at(static_cast<std::size_t>(box.usageIndex)), now_);
        row->addWidget(meter);
        break;
    }
    case C::Box::Kind::counters:
    case C::Box::Kind::countersWithRings: {
        for (const auto& c : box.counters) row->addWidget(counter(c, w));
        if (box.kind == C::Box::Kind::countersWithRings) {
            // The first option that fits the box: every ring, the first ring, none.
            const auto width = C::frame(style_, notchWidth_).boxWidth;
            // Brings the layout up to date with the counters just added, as their width decides
            // which rings fit.
            row->activate();
            const int used = row->sizeHint().width();
            for (int rings : box.ringOptions) {
                if (rings == 0) break;
                auto* meters = new UsageMeters(defaults_, w);
                meters->setObjectName("rings");
                meters->setMeterSize(14);
                meters->setFigure(UsageMeter::Figure::none);
                meters->setProviderIconPainter(ProviderAppIcon::tilePainter(icons_));
                // Copies the first entries of the usage list, so an option must not exceed the
                // size of that list.
                meters->setUsage({glance_.usage.begin(), glance_.usage.begin() + rings}, now_);
                // The 10 is the row's spacing of 9 plus the extra 1 added below. With counters 60
                // wide in a box of 100, rings up to 30 wide fit. A box without a set width takes
                // the first option that is not 0.
                if (!width || used + 10 + meters->sizeHint().width() <= *width) {
                    row->addSpacing(1);
                    row->addWidget(meters);
                    break;
                }
                // The rejected meters are already a child of the box, so they would stay in it
                // outside the layout if they were not deleted before the next option.
                delete meters;
            }
        }
        break;
    }
    case C::Box::Kind::focus: {
        // Dereferenced without a check: a box of this kind requires the glance to have a focus.
        const auto& f = *glance_.focus;
        row->setSpacing(5);
        auto* icon = new ProviderAppIcon(f.provider, iconSize, f.hostPID, icons_, w);
        icon->setObjectName("focusIcon");
        row->addWidget(icon);
        auto* title = new RunText(w);
        title->setObjectName("focusTitle");
        title->setFont(kit::Typography::font(11, W::semibold));
        title->setText(f.title, QColor::fromRgbF(1, 1, 1, 0.95f));
        // Kept, like the detail below, so that fitFocus can change text and widths later without a
        // rebuild.
        focusTitle_ = title;
        auto* detail = new RunText(w);
        detail->setObjectName("focusDetail");
        detail->setFont(kit::Typography::font(notchWidth_ > 0 ? 9.5 : 10.5, W::medium));
        QColor colour = detailColour(f.status);
        colour.setAlphaF(0.95f);
        detail->setText(f.detail, colour);
        focusDetail_ = detail;
        // The box's leading stretch takes only what the texts leave over.
        if (notchWidth_ > 0) {
            auto* column = new QVBoxLayout;
            column->setSpacing(0);
            column->addWidget(title);
            column->addWidget(detail);
            row->addLayout(column);
        } else {
            // The title's short form keeps its room, then the detail, then the rest of the title (fitFocus).
            row->addWidget(title);
            row->addWidget(detail);
        }
        break;
    }
    }
    if (left) row->addStretch(1);
    const auto frame = C::frame(style_, notchWidth_);
    if (frame.boxWidth) w->setFixedWidth(static_cast<int>(*frame.boxWidth));
    return w;
}

QWidget* CompactGlanceView::counter(const C::Counter& c, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName("counter");
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    if (c.status == S::completed) {
        row->addWidget(new GlyphLabel("checkmark.circle.fill", green, 12, w));
    } else {
        // The counter of a status keeps its symbol from the glance before, as one view would.
        StatusSymbol* symbol = nullptr;
        const auto kept =
            std::find_if(spare_.begin(), spare_.end(), [&](const StatusSymbol* s) { return s->status() == c.status; });
        if (kept != spare_.end()) {
            symbol = *kept;
            // Taking the symbol out of spare_ keeps setGlance from deleting it as a leftover, and
            // keeps a second counter from claiming it too.
            spare_.erase(kept);
            symbol->setParent(w);
        } else {
            symbol = new StatusSymbol(c.status, w);
            // A new symbol has missed the earlier setAttention calls, so it starts from the stored
            // values. A kept one received them while it was in symbols_.
            symbol->startAt(nudge_, alarm_);
        }
        symbol->setCanAnimate(canAnimate_);
        symbol->setPulsing(c.pulsing);
        symbol->setSymbolSize(11);
        row->addWidget(symbol);
        // Qt hides a widget when its parent changes, so a kept symbol has to be shown again.
        symbol->show();
        symbols_.push_back(symbol);
    }
    auto* count = new RunText(w);
    count->setFont(kit::Typography::font(12.5, W::bold, true));
    count->setKeepsWholeText(true);
    count->setText(std::to_string(c.count), countColour(c.status));
    row->addWidget(count);
    if (c.opacity < 1) {
        auto* effect = new QGraphicsOpacityEffect(w);
        effect->setOpacity(c.opacity);
        w->setGraphicsEffect(effect);
    }
    return w;
}

// The values are also stored for symbols that counter creates later.
void CompactGlanceView::setAttention(long long nudge, long long alarm) {
    nudge_ = nudge;
    alarm_ = alarm;
    for (auto* symbol : symbols_) {
        symbol->setNudge(nudge);
        symbol->setAlarm(alarm);
    }
}

void CompactGlanceView::setCanAnimate(bool canAnimate) {
    if (canAnimate == canAnimate_) return;
    canAnimate_ = canAnimate;
    for (auto* symbol : symbols_) symbol->setCanAnimate(canAnimate);
}

// The first call builds even if its arguments equal the initial members. A later call that differs
// only in now returns early and leaves now_ as it was.
void CompactGlanceView::setGlance(const IslandGlance& glance, IslandCompactStyle style, double notchWidth, Date now) {
    if (built_ && glance == glance_ && style == style_ && notchWidth == notchWidth_) return;
    built_ = true;
    glance_ = glance;
    style_ = style;
    notchWidth_ = notchWidth;
    now_ = now;
    auto* row = static_cast<QHBoxLayout*>(layout());
    // The symbols outlive the boxes they stood in.
    spare_ = std::move(symbols_);
    symbols_.clear();
    // Deleting a box deletes its children, so the symbols move out to this widget first.
    for (auto* symbol : spare_) symbol->setParent(this);
    while (auto* item = row->takeAt(0)) {
        // Deleting a layout item does not delete the widget it holds, so each is deleted
        // separately.
        if (auto* w = item->widget()) delete w;
        delete item;
    }
    // Both labels went with their box. If the new glance builds no focus box, they stay null and
    // fitFocus returns at once.
    focusTitle_ = focusDetail_ = nullptr;
    const auto frame = C::frame(style, notchWidth);
    row->setContentsMargins(static_cast<int>(frame.sidePadding), 0, static_cast<int>(frame.sidePadding), 0);
    left_ = buildBox(C::leftBox(glance, style), true);
    right_ = buildBox(C::rightBox(glance, style), false);
    row->addWidget(left_, 0, Qt::AlignVCenter);
    row->addSpacing(static_cast<int>(frame.minimumSpacer));
    row->addStretch(1);
    row->addWidget(right_, 0, Qt::AlignVCenter);
    // What is left here are symbols whose status no longer has a counter to take them.
    for (auto* symbol : spare_) delete symbol;
    spare_.clear();
    fitFocus();
}

void CompactGlanceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitFocus();
}

// Measures the detail and the left box, asks the rules for the room, and then sets the title's
// text before fixing both widths. Does nothing unless a focus box is built.
void CompactGlanceView::fitFocus() {
    if (!focusTitle_ || !focusDetail_ || !glance_.focus) return;
    const double detailWidth = focusDetail_->naturalWidth();
    const double leftWidth = left_ ? left_->sizeHint().width() : 0;
    const auto measure = [this](const std::string& text) { return focusTitle_->naturalWidth(text); };
    // The title's short form (the model's, else the glance's own cut) is never cut for the detail.
    const auto room = C::focusRoom(style_, notchWidth_, width(), leftWidth, detailWidth, focusDetail_->naturalWidth("…"),
                                   measure(glance_.focus->title));
    const std::string title = C::focusTitle(*glance_.focus, C::titleLimit(notchWidth_), std::floor(room.title), measure);
    focusTitle_->setText(title, QColor::fromRgbF(1, 1, 1, 0.95f));
    const int titleWidth = static_cast<int>(std::min(measure(title), std::floor(room.title)));
    focusTitle_->setFixedWidth(titleWidth);
    // Stacked under the title, the detail may use the whole shared room; beside it, only what the
    // title leaves. With 150 shared, a title of 90 and a detail of 80, the detail gets 80 when
    // stacked and 60 when beside. The max below stops a negative remainder from becoming a width.
    const double detailRoom = notchWidth_ > 0 ? room.shared : room.shared - titleWidth;
    focusDetail_->setFixedWidth(static_cast<int>(std::min(detailWidth, std::floor(std::max(0.0, detailRoom)))));
}

}  // namespace veviva
