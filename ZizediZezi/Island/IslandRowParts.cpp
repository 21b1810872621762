/*
 * Draws the one-line texts and the status chips that a row is built from. RunText holds runs, a
 * symbol and a font, and caches two things measured from them: the natural width and the laid-out
 * pieces. Its setters drop those caches, and the next size query or paint fills them again.
 * StatusChip paints a soft disc under the status's symbol, and its symbol animates only while the
 * session runs, the host allows it and reduced motion is off.
 */
#include "ZizediZezi/Island/IslandRowParts.h"

#include "VevivaCore/Island/IslandStatusStyle.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace veviva {

QColor islandColour(const Rgb& rgb) { return kit::toQColor(rgb); }

QColor statusColour(CodingSessionStatus status) {
    // The style's colour is optional: a status without one of its own takes the palette's
    // secondary colour.
    const auto style = IslandStatusStyle::of(status);
    return style.colour ? kit::toQColor(*style.colour) : kit::IslandPalette::secondary;
}

namespace {
constexpr double symbolGap = 4;
}

RunText::RunText(QWidget* parent) : QWidget(parent), font_(kit::Typography::font(12)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RunText::setRuns(std::vector<TextRun> runs) {
    // Returning here also keeps the measured layout and asks for neither a new geometry nor a
    // repaint.
    if (runs == runs_) return;  // an age that reads the same
    runs_ = std::move(runs);
    forgetLayout();
    setAccessibleName(QString::fromStdString(text()));
    updateGeometry();
    update();
}

void RunText::setText(const std::string& text, const QColor& colour) {
    setRuns({{text, {colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF()}}});
}

void RunText::setSymbol(std::optional<std::string> symbol, QColor colour) {
    symbol_ = std::move(symbol);
    symbolColour_ = colour;
    forgetLayout();
    updateGeometry();
    update();
}

void RunText::setFont(const QFont& font) {
    font_ = font;
    forgetLayout();
    updateGeometry();
    update();
}

void RunText::setKeepsWholeText(bool keeps) {
    keeps_ = keeps;
    setSizePolicy(keeps ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
}

std::string RunText::text() const {
    std::string t;
    for (const auto& r : runs_) t += r.text;
    return t;
}

// Must follow every change to the runs, the symbol or the font, since both caches are measured
// from them. A default Laid holds an invalid QSize of -1 by -1, which no widget's size equals, so
// the next laidOut() measures again.
void RunText::forgetLayout() {
    naturalWidth_.reset();
    laid_ = {};
}

double RunText::naturalWidth() const {
    if (!naturalWidth_) naturalWidth_ = naturalWidth(text());
    return *naturalWidth_;
}

double RunText::naturalWidth(const std::string& text) const {
    const QFontMetricsF metrics(font_);
    double width = metrics.horizontalAdvance(QString::fromStdString(text));
    if (symbol_) width += metrics.height() * 0.9 + symbolGap;
    // Rounded up with one pixel to spare: a measured 40.2 becomes 42. The result is whole, so the
    // cast in sizeHint() cuts nothing off.
    return std::ceil(width) + 1;
}

// A natural width of 42 fits a widget 42 wide and is cut at 41, because 42 exceeds 41.5.
bool RunText::elided() const { return naturalWidth() > width() + 0.5; }

QSize RunText::sizeHint() const {
    return {static_cast<int>(naturalWidth()), static_cast<int>(std::ceil(QFontMetricsF(font_).height()))};
}

QSize RunText::minimumSizeHint() const {
    if (keeps_) return sizeHint();
    return {0, sizeHint().height()};
}

const RunText::Laid& RunText::laidOut() const {
    // A resize needs no forgetLayout(): the size is stored with the pieces, and a different one
    // misses here.
    if (laid_.size == size()) return laid_;
    Laid laid;
    laid.size = size();
    const QFontMetricsF metrics(font_);
    double x = 0;
    laid.baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    if (symbol_) x = metrics.height() * 0.9 + symbolGap;
    const QString ellipsis = QStringLiteral("…");
    const bool cut = elided();
    // Room for the ellipsis is set aside only when the text is cut. With a width of 100 and an
    // ellipsis of 10 the limit is 90, so a run starting at 60 and measuring 40 would end at 100
    // and is cut inside.
    const double limit = width() - (cut ? metrics.horizontalAdvance(ellipsis) : 0);
    QColor last = Qt::white;
    for (const auto& run : runs_) {
        const QString text = QString::fromStdString(run.text);
        last = islandColour(run.colour);
        const double advance = metrics.horizontalAdvance(text);
        // Text that is not cut skips the limit, so a rounding difference in the advances cannot
        // drop its last run.
        if (x + advance <= limit || !cut) {
            laid.pieces.push_back({text, last, x});
            x += advance;
            continue;
        }
        // Cut inside this run on whole characters, then stop.
        QString shown;
        // Each longer prefix is measured as a whole, because kerning can make it differ from the
        // sum of its characters.
        for (int i = 0; i < text.size(); ++i) {
            const QString next = text.left(i + 1);
            if (x + metrics.horizontalAdvance(next) > limit) break;
            shown = next;
        }
        laid.pieces.push_back({shown, last, x});
        x += metrics.horizontalAdvance(shown);
        break;
    }
    // The ellipsis takes the colour of the run that was cut and sits right after its last shown
    // character.
    if (cut) laid.pieces.push_back({ellipsis, last, x});
    laid_ = std::move(laid);
    return laid_;
}

void RunText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font_);
    if (symbol_) {
        const double side = QFontMetricsF(font_).height() * 0.9;
        kit::Icons::paint(painter, QRectF(0, (height() - side) / 2, side, side), *symbol_, symbolColour_,
                          kit::Typography::Weight::semibold);
    }
    const Laid& laid = laidOut();
    for (const Piece& piece : laid.pieces) {
        painter.setPen(piece.colour);
        painter.drawText(QPointF(piece.x, laid.baseline), piece.text);
    }
}

StatusChip::StatusChip(CodingSessionStatus status, QWidget* parent)
    : QWidget(parent), status_(status), effects_([this] { update(); }) {
    setFixedSize(20, 20);
    // Frames only while on screen; reduce motion is read again whenever it changes.
    effects_.setShown(false);
    motionSwitch_ = kit::AnimationClock::shared().disabledValue().changes([this](const bool&) { refresh(); });
    setStatus(status);
}

void StatusChip::setStatus(CodingSessionStatus status) {
    status_ = status;
    const auto word = QString::fromUtf8(IslandStatusStyle::of(status).word.data(),
                                        static_cast<int>(IslandStatusStyle::of(status).word.size()));
    setToolTip(word);
    setAccessibleName(word);
    refresh();
    update();
}

void StatusChip::setCanAnimate(bool canAnimate) {
    if (canAnimate == canAnimate_) return;
    canAnimate_ = canAnimate;
    refresh();
}

// Brings the effects in line with the three conditions. The effects' own flag serves as the
// previous state, so repeated calls with the same outcome cost no repaint; setStatus() therefore
// asks for its own update when only the symbol or colour changed.
void StatusChip::refresh() {
    const bool animates =
        status_ == CodingSessionStatus::running && canAnimate_ && !kit::AnimationClock::shared().disabled();
    if (animates == effects_.iterativeColour()) return;
    effects_.setIterativeColour(animates);
    update();
}

void StatusChip::showEvent(QShowEvent*) { effects_.setShown(true); }

void StatusChip::hideEvent(QHideEvent*) { effects_.setShown(false); }

void setCanAnimateWithin(QWidget* root, bool canAnimate) {
    if (!root) return;
    // Neither has a meta-object of its own: told apart by their C++ types.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (auto* symbol = dynamic_cast<StatusSymbol*>(widget)) symbol->setCanAnimate(canAnimate);
        else if (auto* chip = dynamic_cast<StatusChip*>(widget)) chip->setCanAnimate(canAnimate);
    }
}

void StatusChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = statusColour(status_);
    QColor soft = colour;
    soft.setAlphaF(colour.alphaF() * 0.14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(soft);
    painter.drawEllipse(rect());
    const auto style = IslandStatusStyle::of(status_);
    // Left empty unless the chip animates; otherwise it gives the painter an opacity for each
    // layer of the symbol.
    kit::Icons::LayerOpacity lit;
    if (effects_.iterativeColour()) lit = [this](int index, int count) { return effects_.layerOpacity(index, count); };
    kit::Icons::paint(painter, QRectF(5, 5, 10, 10), style.symbol, colour, kit::Typography::Weight::bold, lit);
}

}  // namespace veviva
