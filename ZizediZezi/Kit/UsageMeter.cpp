/*
 * Measures and draws an agent's usage meter, handles taps on it, and keeps a row of such meters in
 * step with a list of agents. Figures, colours and ring layers come from UsageMeterRules;
 * partsFor() turns them into rectangles, which painting, the size hint and tap testing share, so
 * the three agree. The choice between short and long window isn't a field: showsShort() reads it
 * from the defaults each time and toggle() writes it there. Setters that can change text or width
 * end in refreshTexts().
 */
#include "ZizediZezi/Kit/UsageMeter.h"

#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/Kit/UsageRing.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace veviva {

namespace rules = UsageMeterRules;
using kit::Typography::Weight;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont percentFont(double size) { return kit::Typography::font(size * 0.9, Weight::semibold, true); }
// The label is set at 0.56 of the meter size but not below 7: a meter of 14 gets 7.84, while one
// of 12.5 or less gets 7.
QFont labelFont(double size) { return kit::Typography::font(std::max(size * 0.56, 7.0), Weight::semibold); }

}  // namespace

void paintProviderSymbol(QPainter& painter, const QRectF& square, CodingProvider provider) {
    struct Look {
        const char* symbol;
        QColor colour;
    };
    const Look look = [&]() -> Look {
        switch (provider) {
        case CodingProvider::codex: return {"chevron.left.forwardslash.chevron.right", QColor(48, 176, 199)};
        case CodingProvider::claude: return {"sparkle", QColor(255, 149, 0)};
        case CodingProvider::gemini: return {"sparkles", QColor(10, 132, 255)};
        case CodingProvider::cursor: return {"cursorarrow.rays", QColor(142, 142, 147)};
        }
        return {"", QColor(142, 142, 147)};
    }();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tile = look.colour;
    tile.setAlphaF(0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    const double radius = 0.3 * square.width();
    painter.drawRoundedRect(square, radius, radius);
    const double side = square.width() * 0.62;
    const QRectF glyph(square.center().x() - side / 2, square.center().y() - side / 2, side, side);
    kit::Icons::paint(painter, glyph, look.symbol, look.colour, Weight::semibold);
    painter.restore();
}

// MARK: - Meter

UsageMeter::UsageMeter(std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UsageMeter::setUsage(const AgentUsage& usage, Date now) {
    // The island hands the same usage on with a later clock every few seconds: drawn again
    // only when what it shows (figures, ring, texts) moved with it.
    const bool sameUsage = usage == usage_;
    // Taken before usage_ and now_ are replaced, since looks() reads the fields; afterwards there
    // would be nothing left to compare with.
    const Look before = looks(now_);
    usage_ = usage;
    now_ = now;
    const Look after = looks(now);
    if (!sameUsage || before.shown != after.shown || before.ring != after.ring || before.bareRing != after.bareRing)
        refreshTexts();
    else if (before.tooltip != after.tooltip || before.help != after.help)
        setTexts();  // only the tooltip's "updated … ago" moved: nothing to lay out or draw
}

UsageMeter::Look UsageMeter::looks(Date now) const {
    // Both ring forms are computed, with and without a named window, so the comparison in
    // setUsage() holds whichever figure the meter is set to.
    const bool shortWindow = showsShort();
    return {rules::shown(usage_, now, shortWindow), rules::ring(usage_, size_, shortWindow, now),
            rules::ring(usage_, size_, std::nullopt, now), rules::tooltip(usage_, now),
            rules::help(usage_, now, interactive_)};
}

void UsageMeter::setMeterSize(double size) {
    if (size == size_) return;
    size_ = size;
    refreshTexts();
}

void UsageMeter::setFigure(Figure figure) {
    figure_ = figure;
    refreshTexts();
}

void UsageMeter::setInteractive(bool interactive) {
    interactive_ = interactive;
    refreshTexts();
}

void UsageMeter::setProviderIconPainter(ProviderIconPainter painter) {
    // An empty painter falls back to the default, so paintEvent() can call iconPainter_ without a
    // check; calling an empty std::function throws. The icon's square doesn't depend on the
    // painter, so a repaint is enough.
    iconPainter_ = painter ? std::move(painter) : ProviderIconPainter(paintProviderSymbol);
    update();
}

bool UsageMeter::showsShort() const {
    return defaults_ && defaults_->boolValue(rules::showsShortKey(usage_.provider)).value_or(false);
}

void UsageMeter::toggle() {
    // A tap changes nothing unless the meter is interactive, both windows are there to switch
    // between and there are defaults to keep the choice in. It is stored per provider, not per
    // meter.
    if (!interactive_ || !rules::shown(usage_, now_, false).bothWindows || !defaults_) return;
    defaults_->set(rules::showsShortKey(usage_.provider), !showsShort());
    refreshTexts();
}

QString UsageMeter::percentText() const {
    if (figure_ == Figure::none) return {};
    const auto shown = rules::shown(usage_, now_, showsShort());
    return shown.window ? qs(rules::percentText(shown.window->usedPercent)) : QString();
}

// Lays the parts out from left to right: icon, ring, percentage, label. At size 14 the icon is
// 12.04 wide, the gap 3.92, the ring runs from 15.96 to 29.96 and a percentage starts at 33.88.
// The height is that of the tallest part, and icon and ring are centred in it.
UsageMeter::Parts UsageMeter::partsFor(Figure figure) const {
    Parts p;
    const double spacing = size_ * 0.28;
    const double iconSide = size_ * 0.86;
    const auto shown = rules::shown(usage_, now_, showsShort());
    // A default QSizeF is -1 by -1, so a missing text counts as empty below, and its height loses
    // the std::max against the icon and ring.
    QSizeF percentSize, labelSize;
    if (figure != Figure::none && shown.window) {
        const QFontMetricsF metrics(percentFont(size_));
        percentSize = {metrics.horizontalAdvance(qs(rules::percentText(shown.window->usedPercent))), metrics.height()};
        if (figure == Figure::labelled) {
            const QFontMetricsF small(labelFont(size_));
            labelSize = {small.horizontalAdvance(qs(shown.window->label)), small.height()};
        }
    }
    const double figureHeight = std::max(percentSize.height(), labelSize.height());
    const double height = std::max({iconSide, size_, figureHeight});
    double x = 0;
    p.icon = QRectF(x, (height - iconSide) / 2, iconSide, iconSide);
    x += iconSide + spacing;
    p.ring = QRectF(x, (height - size_) / 2, size_, size_);
    x += size_;
    double right = x;
    if (!percentSize.isEmpty()) {
        x += spacing;
        const double top = (height - figureHeight) / 2;
        p.percent = QRectF(x, top, percentSize.width(), percentSize.height());
        x += percentSize.width();
        if (!labelSize.isEmpty()) {
            x += 1.5;
            p.label = QRectF(x, top, labelSize.width(), labelSize.height());
            x += labelSize.width();
        }
        right = x;
    }
    p.tapArea = QRectF(p.ring.left(), 0, right - p.ring.left(), height);
    p.size = QSizeF(right, height);
    return p;
}

QSize UsageMeter::sizeHint() const {
    const QSizeF s = parts().size;
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

void UsageMeter::refreshTexts() {
    setTexts();
    // The size policy is fixed, so a layout learns of a wider text only through updateGeometry().
    updateGeometry();
    update();
}

void UsageMeter::setTexts() {
    setToolTip(qs(rules::help(usage_, now_, interactive_)));
    setAccessibleName(qs(rules::tooltip(usage_, now_)));
}

void UsageMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Parts p = parts();
    iconPainter_(painter, p.icon, usage_.provider);
    const bool showsFigure = figure_ != Figure::none;
    // The ring is told the window that rules::shown() settled on, and the text comes from the same
    // result, so figure and emphasis name the same window; without a figure the ring is given
    // none.
    const auto shown = rules::shown(usage_, now_, showsShort());
    UsageRing::paint(painter, p.ring.topLeft(), usage_, size_,
                     showsFigure ? std::optional<bool>(shown.showingShort) : std::nullopt, now_);
    if (!p.percent.isEmpty() && shown.window) {
        painter.setFont(percentFont(size_));
        painter.setPen(kit::toQColor(rules::colour(shown.window->usedPercent)));
        painter.drawText(p.percent, Qt::AlignLeft | Qt::AlignTop, percentText());
    }
    if (!p.label.isEmpty() && shown.window) {
        painter.setFont(labelFont(size_));
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.45f));
        painter.drawText(p.label, Qt::AlignLeft | Qt::AlignTop, qs(shown.window->label));
    }
}

void UsageMeter::mousePressEvent(QMouseEvent* event) {
    // A tap counts when the left button goes down and comes up inside the tap area. Other presses
    // go to QWidget, which ignores them, so a click on the icon or on a non-interactive meter
    // reaches the parent widget.
    pressedInside_ = interactive_ && event->button() == Qt::LeftButton && parts().tapArea.contains(event->position());
    if (!pressedInside_) QWidget::mousePressEvent(event);
}

void UsageMeter::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = pressedInside_ && event->button() == Qt::LeftButton && parts().tapArea.contains(event->position());
    pressedInside_ = false;
    if (tap) toggle();
    else QWidget::mouseReleaseEvent(event);
}

// MARK: - Row

UsageMeters::UsageMeters(std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)), row_(new QHBoxLayout(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(10);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UsageMeters::setProviderIconPainter(ProviderIconPainter painter) {
    iconPainter_ = std::move(painter);
    for (UsageMeter* meter : meters_) meter->setProviderIconPainter(iconPainter_);
}

void UsageMeters::setUsage(const std::vector<AgentUsage>& usage, Date now) {
    // One meter per agent, kept while the agent stays in the row.
    std::vector<UsageMeter*> next;
    // An agent takes over its old meter if it has one: with codex and claude in the row and claude
    // and gemini in the new list, claude's meter is kept, gemini's is made and codex's stays
    // behind to be deleted.
    for (const AgentUsage& item : usage) {
        UsageMeter* meter = nullptr;
        for (UsageMeter*& old : meters_)
            if (old && old->usage().provider == item.provider) {
                // The taken slot becomes null, so a provider listed twice can't get the same meter
                // twice, and the deletion below passes over it (deleting null does nothing).
                meter = std::exchange(old, nullptr);
                break;
            }
        if (!meter) {
            meter = new UsageMeter(defaults_, this);
            meter->setInteractive(false);
        }
        meter->setMeterSize(size_);
        meter->setFigure(figure_);
        meter->setProviderIconPainter(iconPainter_);
        meter->setUsage(item, now);
        next.push_back(meter);
    }
    for (UsageMeter* old : meters_) delete old;
    meters_ = std::move(next);
    while (row_->count() > 0) delete row_->takeAt(0);
    // The layout is filled again from nothing to follow the order of the list; deleting its items
    // above doesn't delete the kept meters, which belong to this widget.
    for (UsageMeter* meter : meters_) row_->addWidget(meter, 0, Qt::AlignVCenter);
}

void UsageMeters::setMeterSize(double size) {
    size_ = size;
    for (UsageMeter* meter : meters_) meter->setMeterSize(size);
}

void UsageMeters::setFigure(UsageMeter::Figure figure) {
    figure_ = figure;
    for (UsageMeter* meter : meters_) meter->setFigure(figure);
}

}  // namespace veviva
