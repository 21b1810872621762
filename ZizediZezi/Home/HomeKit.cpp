/*
 * Paints the small widgets of a home window and assembles its rows of labels and chips. Several
 * widgets keep the previous value beside the current one, with an animation that runs from 0 to 1;
 * its change callback asks for a repaint, and paintEvent() blends the two by the value it finds.
 * Setters must therefore save the old value before overwriting it. Where a widget computes its own
 * sizeHint(), that uses the same fonts and paddings as its painting, so the two have to change
 * together. The free functions that build rows and cards return a box owned by the given parent.
 */
#include "ZizediZezi/Home/HomeKit.h"

#include "ZizediZezi/Kit/RoundedBox.h"

#include "VevivaCore/Settings/HomeMotion.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/LaidOutLabel.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace veviva::home {

namespace Palette = kit::Palette;
using W = kit::Typography::Weight;

QColor accent() { return VevivaStyle::accent(); }
QColor background() { return VevivaStyle::background(); }

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* textLabel(const QString& text, double size, W weight, const QColor& colour, QWidget* parent) {
    auto* label = new kit::LaidOutLabel(text, parent);
    label->setFont(kit::Typography::font(size, weight));
    setInk(label, colour);
    return label;
}

// Changes one role in a copy of the label's palette, so its other colours stay. WindowText is also
// the role FadingLabel reads when it draws its text itself.
void setInk(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

namespace {

// A radius of half the height turns the short sides into half circles: a rectangle 30 high gets
// corners of 15.
QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double r = rect.height() / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

}  // namespace

// MARK: - Fading text and pill

FadingLabel::FadingLabel(QWidget* parent) : QLabel(parent) {
    fade_.setOnChange([this] { update(); });
}

void FadingLabel::fadeTo(const QString& next) {
    // Without this return, setting the same text again would restart the fade and blend the text
    // with itself.
    if (next == text()) return;
    // Has to be read before setText() replaces it. A call in the middle of a fade keeps only the
    // latest text as the old one and starts again from 0.
    previous_ = text();
    setText(next);
    fade_.set(0);
    fade_.animate(1, kit::Curve::easeInOut(0.4));
}

void FadingLabel::paintEvent(QPaintEvent* event) {
    const double v = std::clamp(fade_.value(), 0.0, 1.0);
    // At rest, or when there is no earlier text to fade from, QLabel draws as usual. During a fade
    // both texts are drawn here with the alignment flags alone, so wrapping or rich text would not
    // show.
    if (v >= 1 || previous_.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    // The two opacities add up to 1: at v = 0.25 the old text is drawn at 0.75 and the new one at
    // 0.25.
    painter.setOpacity(1 - v);
    painter.drawText(area, static_cast<int>(alignment()), previous_);
    painter.setOpacity(v);
    painter.drawText(area, static_cast<int>(alignment()), text());
}

Pill::Pill(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home.progress"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The size hint depends on the animation's value, so the layout must be told at each change; a
    // repaint alone would leave the pill at its old width.
    change_.setOnChange([this] {
        updateGeometry();
        update();
    });
}

void Pill::set(const QString& text, const QColor& colour, bool animated) {
    if (text == text_ && colour == colour_) return;
    previous_ = text_;
    // On the first call colour_ is still invalid. Using the new colour for both ends keeps
    // colour() from mixing with an undefined one.
    previousColour_ = colour_.isValid() ? colour_ : colour;
    text_ = text;
    colour_ = colour;
    setAccessibleName(text);
    // The first text has nothing to move from, so it appears at rest even when animation is asked
    // for.
    if (animated && !previous_.isEmpty()) {
        change_.set(0);
        change_.animate(1, spring);
    } else {
        change_.set(1);
    }
    updateGeometry();
    update();
}

QColor Pill::colour() const { return kit::mix(previousColour_, colour_, change_.value()); }

// The 20 is 10 of padding on each side, since the text is drawn centred.
double Pill::widthOf(const QString& text) {
    return QFontMetricsF(kit::Typography::font(11, W::semibold, true)).horizontalAdvance(text) + 20;
}

QSize Pill::sizeHint() const {
    const double v = change_.value();
    double width = widthOf(text_);
    // Moves from the old width to the new one: from 60 to 80 at v = 0.5 gives 60 + 20 × 0.5 = 70.
    // From v = 1 on, the new text's width is used as it is.
    if (v < 1 && !previous_.isEmpty()) width = widthOf(previous_) + (width - widthOf(previous_)) * v;
    const QFontMetricsF metrics(kit::Typography::font(11, W::semibold, true));
    // Rounded up so a fractional width never cuts the text; the 8 adds 4 above and 4 below.
    return {static_cast<int>(std::ceil(std::max(width, 20.0))), static_cast<int>(std::ceil(metrics.height() + 8))};
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = colour();
    painter.fillPath(capsule(QRectF(rect())), withAlpha(c, 0.14));
    painter.setFont(kit::Typography::font(11, W::semibold, true));
    painter.setPen(c);
    // Clamped because the value also serves as an opacity, which must stay between 0 and 1
    // whatever the spring returns.
    const double v = std::clamp(change_.value(), 0.0, 1.0);
    if (v < 1 && !previous_.isEmpty()) {
        painter.setOpacity(1 - v);
        painter.drawText(rect(), Qt::AlignCenter, previous_);
        painter.setOpacity(v);
    }
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

// MARK: - Button

HomeButton::HomeButton(const QString& title, bool prominent, QWidget* parent)
    : QAbstractButton(parent), prominent_(prominent) {
    setText(title);
    setAccessibleName(title);
    // Makes Qt send the HoverEnter and HoverLeave events that event() turns into hovered_, and so
    // into the fill.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    kit::HoverCursor::attach(this, PanelCursorShape::link);
    press_.setOnChange([this] { update(); });
    connect(this, &QAbstractButton::pressed, this, [this] { press_.animate(0.96, Spring{0.25, 0.7}); });
    connect(this, &QAbstractButton::released, this, [this] { press_.animate(1, Spring{0.25, 0.7}); });
}

void HomeButton::setProminent(bool prominent) {
    if (prominent == prominent_) return;
    prominent_ = prominent;
    // The prominent title is set in semibold instead of medium, so its width, and with it the size
    // hint, can change.
    updateGeometry();
    update();
}

void HomeButton::setSwell(double swell) {
    // The swell only scales the painted face, so a repaint is enough; sizeHint() already reserves
    // the room for it.
    if (swell == swell_) return;
    swell_ = swell;
    update();
}

// Starts from the base colour and shifts its brightness by the pressed and hovered states. The
// result is always opaque, as no alpha is passed on. paintEvent() uses this colour in its cache
// key, which is how hover and press lead to a new face.
QColor HomeButton::fill() const {
    const QColor base = prominent_ ? accent() : Palette::field;
    const Rgb shifted =
        HomeMotion::shifted({base.redF(), base.greenF(), base.blueF(), 1}, HomeMotion::brightnessShift(isDown(), hovered_));
    return QColor::fromRgbF(static_cast<float>(shifted.red), static_cast<float>(shifted.green),
                            static_cast<float>(shifted.blue));
}

QSize HomeButton::sizeHint() const {
    // Must be the font paintFace() draws with, or the title would not fit the measured width.
    const QFontMetricsF metrics(kit::Typography::font(13, prominent_ ? W::semibold : W::medium));
    // 16 and 7 of padding, and 2 on each side for the pulse's swell.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 32 + 4)),
            static_cast<int>(std::ceil(metrics.height() + 14 + 2))};
}

bool HomeButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
        hovered_ = true;
        update();
        break;
    case QEvent::HoverLeave:
    // A button hidden under the pointer may get no HoverLeave, so Hide clears the flag too;
    // otherwise it could come back looking hovered.
    case QEvent::Hide:
        hovered_ = false;
        update();
        break;
    default: break;
    }
    return QAbstractButton::event(event);
}

void HomeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves the margin the swell grows into: in a button 100 wide the area is 96, and at full
    // swell 96 × 1.04 = 99.84 still fits.
    const QRectF area = QRectF(rect()).adjusted(2, 1, -2, -1);
    // Press and swell multiply, so a button held down at full swell is drawn at 0.96 × 1.04 =
    // 0.9984, close to its natural size.
    const double scale = press_.value() * (1 + 0.04 * swell_);
    // The face is drawn once per look and only scaled while the pulse swells it.
    const double ratio = devicePixelRatioF();
    // Covers the text, prominence, fill, focus and size. Anything new that paintFace() depends on
    // has to join this key, or the old face stays on screen.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5x%6")
                            .arg(text())
                            .arg(prominent_)
                            .arg(fill().rgba())
                            .arg(hasFocus())
                            .arg(width())
                            .arg(height());
    if (face_.isNull() || faceKey_ != key || face_.devicePixelRatio() != ratio) {
        // The pixmap is sized in device pixels: a 100 × 32 button at ratio 1.5 gets 150 × 48.
        // Setting the ratio then lets paintFace() draw in the widget's own coordinates.
        face_ = QPixmap((QSizeF(size()) * ratio).toSize());
        face_.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, and the corners outside the capsule are not
        // painted, so they must be cleared first.
        face_.fill(Qt::transparent);
        QPainter facePainter(&face_);
        facePainter.setRenderHint(QPainter::Antialiasing);
        paintFace(facePainter, area);
        faceKey_ = key;
    }
    if (scale != 1) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the centre to the origin and back makes the face grow and shrink around its
        // middle instead of the top left corner.
        painter.translate(area.center());
        painter.scale(scale, scale);
        painter.translate(-area.center());
    }
    painter.drawPixmap(QPointF(0, 0), face_);
}

void HomeButton::paintFace(QPainter& painter, const QRectF& area) {
    const QPainterPath shape = capsule(area);
    painter.fillPath(shape, fill());
    if (!prominent_) {
        painter.setPen(QPen(Palette::line, 1));
        // Insetting by half the pen's width keeps the whole line inside the area; the focus ring
        // below does the same with 0.75 for its 1.5 pen.
        painter.drawPath(capsule(area.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(accent(), 0.8), 1.5));
        painter.drawPath(capsule(area.adjusted(0.75, 0.75, -0.75, -0.75)));
    }
    painter.setFont(kit::Typography::font(13, prominent_ ? W::semibold : W::medium));
    painter.setPen(prominent_ ? QColor(Qt::black) : Palette::ink);
    painter.drawText(area, Qt::AlignCenter, text());
}

// MARK: - Granted badge

GrantedBadge::GrantedBadge(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(static_cast<int>(size), static_cast<int>(size));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    scale_.setOnChange([this] { update(); });
    ring_.setOnChange([this] { update(); });
}

// Runs at each show event, so the entrance plays again when the badge comes back after being
// hidden.
void GrantedBadge::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Springs in, with a ring that widens and fades; at rest at once with animations off.
    scale_.set(0.4);
    scale_.animate(1, Spring{0.45, 0.55});
    ring_.set(0);
    ring_.animate(1, kit::Curve::easeOut(0.6));
}

void GrantedBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size_ / 2, size_ / 2);
    const double ring = ring_.value();
    if (ring < 1) {
        // For a badge of size 20 the radius grows from 10 × 0.8 - 1 = 7 to 10 - 1 = 9. The 1 taken
        // off is half the pen's width, which keeps the stroke inside the widget.
        const double radius = size_ / 2 * (0.8 + 0.2 * ring) - 1;
        painter.setPen(QPen(withAlpha(Palette::green, 0.6 * (1 - ring)), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, radius, radius);
    }
    // The scaling starts only after the ring is drawn, so the spring moves the disc and its check
    // but not the ring.
    painter.translate(centre);
    painter.scale(scale_.value(), scale_.value());
    painter.translate(-centre);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::green);
    painter.drawEllipse(QRectF(0, 0, size_, size_).adjusted(1, 1, -1, -1));
    const double glyph = size_ * 0.46;
    kit::Icons::paint(painter, QRectF(centre.x() - glyph / 2, centre.y() - glyph / 2, glyph, glyph), "checkmark", Qt::white,
                      W::bold);
}

// MARK: - Chips

Chip::Chip(const QString& id, const QString& title, PermissionState state, IconPainter icon, std::function<void()> action,
           QWidget* parent)
    : QAbstractButton(parent), title_(title), state_(state), icon_(std::move(icon)), action_(std::move(action)) {
    setObjectName(id);
    change_.setOnChange([this] { update(); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(title);
    // Whether an action was given decides between button and plain display for the chip's whole
    // life, as action_ is not assigned again.
    if (action_) {
        const QString label = QStringLiteral("允许 Zadadizu 控制") + title;
        setAccessibleName(label);
        // A denied chip's tooltip speaks of the desktop settings, while the accessible name keeps
        // the same wording in both cases.
        setToolTip(state == PermissionState::denied ? QStringLiteral("打开桌面设置允许 Zadadizu 控制") + title : label);
        kit::HoverCursor::attach(this, PanelCursorShape::link);
        setFocusPolicy(Qt::TabFocus);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (action_) action_();
        });
    } else {
        // Not a button: not clickable, no tooltip, nothing of its own for a screen reader.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// States other than granted and denied share one quiet colour. mark() divides them the same way,
// so a state that needs its own look needs a case in both.
QColor Chip::colour(PermissionState state) {
    switch (state) {
    case PermissionState::granted: return Palette::green;
    case PermissionState::denied: return Palette::orange;
    default: return Palette::ink3;
    }
}

const char* Chip::mark(PermissionState state) {
    switch (state) {
    case PermissionState::granted: return "checkmark";
    case PermissionState::denied: return "exclamationmark";
    default: return "circle.dotted";
    }
}

QSize Chip::sizeHint() const {
    const QFontMetricsF metrics(kit::Typography::font(11, W::medium));
    // Left padding, icon, gap, title, gap, mark, right padding: a title 40 wide gives 49 + 40 =
    // 89. paintEvent() steps through the same numbers, and both count the icon's space even when
    // there is no icon painter.
    const double width = 8 + 14 + 5 + metrics.horizontalAdvance(title_) + 5 + 9 + 8;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(std::max(14.0, metrics.height()) + 8))};
}

void Chip::changedFrom(std::optional<PermissionState> before) {
    // An empty optional never equals a state, so a chip that just joined gets past this test; only
    // an unchanged state returns here.
    if (before == state_) return;
    before_ = before;
    // state_ stays as constructed: the chip is already built in its new state, and this call only
    // supplies what it animates from. Either before_ is set or joining_ is true, not both.
    joining_ = !before;
    change_.set(0);
    change_.animate(1, chipSpring);
}

QColor Chip::shownColour() const {
    // A joining chip has no earlier colour to mix with, so it shows its final colour from the
    // start and only its opacity changes.
    if (!before_ || change_.value() >= 1) return colour(state_);
    return kit::mix(colour(*before_), colour(state_), change_.value());
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double v = std::clamp(change_.value(), 0.0, 1.0);
    // Set before anything is drawn, so background, icon, title and mark of a joining chip fade in
    // together.
    if (joining_) painter.setOpacity(v);
    const QColor c = shownColour();
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(capsule(area), withAlpha(c, 0.12));
    painter.setPen(QPen(withAlpha(c, 0.35), 1));
    painter.drawPath(capsule(area));
    const double mid = height() / 2.0;
    double x = 8;
    if (icon_) icon_(painter, QRectF(x, mid - 7, 14, 14));
    x += 14 + 5;
    const QFont font = kit::Typography::font(11, W::medium);
    const double titleWidth = QFontMetricsF(font).horizontalAdvance(title_);
    painter.setFont(font);
    painter.setPen(Palette::ink);
    // The extra 1 gives the title some slack against rounding, as text that overruns its rectangle
    // can be clipped.
    painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
    x += titleWidth + 5;
    const QRectF markArea(x, mid - 4.5, 9, 9);
    if (before_ && v < 1) {
        // The old mark fades out under the new one.
        const double base = painter.opacity();
        // At v = 0.25 the old mark is drawn at 0.75 and the new one at 0.25. Both use the blended
        // colour c, so the shapes change over while the colour moves once for the whole chip.
        painter.setOpacity(base * (1 - v));
        kit::Icons::paint(painter, markArea, mark(*before_), c, W::bold);
        painter.setOpacity(base * v);
    }
    kit::Icons::paint(painter, markArea, mark(state_), c, W::bold);
}

QWidget* chipRow(const std::vector<Chip*>& chips, const QString& name, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Adding a chip to the layout makes the row its parent, so the row deletes the chips with
    // itself.
    for (Chip* chip : chips) layout->addWidget(chip, 0, Qt::AlignVCenter);
    // Takes up the spare width, which keeps the chips together at the left instead of spread along
    // the row.
    layout->addStretch(1);
    return row;
}

// MARK: - Hints

QWidget* hint(const QString& text, const QString& name, QWidget* parent, bool warning) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    const QColor colour = warning ? Palette::orange : Palette::ink3;
    auto* icon = new QLabel(box);
    icon->setPixmap(
        kit::Icons::pixmap(warning ? "exclamationmark.triangle.fill" : "lightbulb", 11, colour, box->devicePixelRatioF()));
    icon->setFixedSize(12, 16);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Aligned to the top so the icon stays beside the first line when the text wraps onto more.
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = textLabel(text, 11, W::regular, colour, box);
    label->setObjectName(name + QStringLiteral(".text"));
    label->setWordWrap(true);
    label->setAccessibleName(text);
    layout->addWidget(label, 1);
    return box;
}

// MARK: - Waiting label

WaitingLabel::WaitingLabel(QWidget* parent) : QLabel(parent) {
    setFont(kit::Typography::font(12));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, accent());
    setPalette(palette);
    // A fixed width keeps the neighbouring widgets still while the dots come and go.
    setFixedWidth(150);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void WaitingLabel::setBaseText(const QString& text) {
    base_ = text;
    // The accessible name leaves out the dots, so it does not change with every beat. Calling
    // tick() right away shows the new text without waiting for the next one.
    setAccessibleName(text);
    tick();
}

void WaitingLabel::tick() {
    // The dot count comes from the clock and not from a counter, so a late or skipped beat does
    // not put the cycle out of step.
    const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0 - HomeMotion::referenceOffset;
    // The dots are motion: with animations off the text stands alone.
    const int dots = kit::AnimationClock::shared().disabled() ? 0 : HomeMotion::waitingDots(seconds);
    // Rebuilt from base_ each time, as appending to text() would pile up dots; a count of 2 gives
    // the text followed by "··".
    setText(base_ + QString(dots, QChar(0x00B7)));
}

void WaitingLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // The beat runs only between show and hide, so a hidden label does no repeated work.
    dots_.setRunning(true);
}

void WaitingLabel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    dots_.setRunning(false);
}

// MARK: - Feature row

FeatureSetupRow::FeatureSetupRow(const QString& name, const QString& symbol, const QString& title, QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(title) {
    setObjectName(name);
    auto* layout = new QHBoxLayout(this);
    // The left margin of 16 + 32 + 14 = 62 keeps the layout clear of the badge, which paintEvent()
    // draws itself and the layout knows nothing about.
    layout->setContentsMargins(16 + 32 + 14, 12, 16, 12);
    layout->setSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = textLabel(title, 14, W::semibold, Palette::ink, this);
    titleLabel->setObjectName(name + QStringLiteral(".title"));
    texts->addWidget(titleLabel);
    status_ = textLabel({}, 12, W::regular, Palette::ink2, this);
    status_->setObjectName(name + QStringLiteral(".status"));
    status_->setWordWrap(true);
    texts->addWidget(status_);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    button_ = new HomeButton(QStringLiteral("去设置"), false, this);
    button_->setObjectName(name + QStringLiteral(".button"));
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // open is read at the click, so it can be assigned after construction; while it is empty
        // the button does nothing.
        if (open) open();
    });
    // Room for the 32 high badge with 12 above and below it, even when the texts are shorter.
    setMinimumHeight(32 + 24);
}

void FeatureSetupRow::set(bool ready, const QString& status) {
    ready_ = ready;
    status_->setText(status);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, ready ? Palette::green : Palette::ink2);
    status_->setPalette(palette);
    const QString label = ready ? QStringLiteral("查看") : QStringLiteral("去设置");
    button_->setText(label);
    button_->setAccessibleName(label);
    button_->setToolTip(label + QStringLiteral("：") + title_);
    // The two labels can differ in width, so the layout has to ask for the button's size hint
    // again.
    button_->updateGeometry();
    // Setting the texts does not redraw the row's own badge, whose colours depend on ready_, so
    // the row asks for that itself.
    update();
}

void FeatureSetupRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 14, 14);
    painter.fillPath(shape, Palette::surface);
    painter.setPen(QPen(Palette::line, 1));
    painter.drawPath(shape);
    // Centred by height: in a row 56 high the badge starts at 28 - 16 = 12. The inset of 9.5 below
    // leaves a 13 × 13 square for the symbol.
    const QRectF badge(16, height() / 2.0 - 16, 32, 32);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ready_ ? withAlpha(Palette::green, 0.18) : Palette::field);
    painter.drawEllipse(badge);
    kit::Icons::paint(painter, badge.adjusted(9.5, 9.5, -9.5, -9.5), symbol_.toStdString(),
                      ready_ ? Palette::green : Palette::ink3, W::semibold);
}

// MARK: - Where card

QWidget* whereCard(const std::vector<Place>& places, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("home.where"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* heading = textLabel(QStringLiteral("关掉这个窗口后，Zadadizu 在这里"), 12, W::semibold, Palette::ink2, box);
    heading->setObjectName(QStringLiteral("home.where.heading"));
    heading->setContentsMargins(4, 0, 0, 0);
    column->addWidget(heading);
    auto* card = new kit::RoundedBox(14, Palette::surface, Palette::line, box);
    card->setObjectName(QStringLiteral("home.where.card"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(12);
    int index = 0;
    for (const Place& place : places) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* icon = new QLabel(card);
        icon->setPixmap(
            kit::Icons::pixmap(place.symbol.toStdString(), 14, accent(), card->devicePixelRatioF(), W::semibold));
        // The same width for each icon lines up the texts of all rows, whatever the symbols
        // measure.
        icon->setFixedWidth(32);
        icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = textLabel(place.title, 13, W::semibold, Palette::ink, card);
        // The increment happens here and the detail reuses the number, so the first place gets
        // title#1 and detail#1. Creating the detail first would break the pairing.
        title->setObjectName(QStringLiteral("home.where.title#%1").arg(++index));
        auto* detail = textLabel(place.detail, 12, W::regular, Palette::ink2, card);
        detail->setObjectName(QStringLiteral("home.where.detail#%1").arg(index));
        detail->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        // The row layout is created without a parent; this hands it to the card's layout, which
        // then owns it. The labels already belong to the card.
        rows->addLayout(row);
    }
    column->addWidget(card);
    return box;
}

}  // namespace veviva::home
