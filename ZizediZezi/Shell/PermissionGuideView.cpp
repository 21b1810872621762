/*
 * Shows the floating guide that leads the user to a permission switch in the desktop's settings.
 * QtGuidePanel owns a frameless window that holds one PermissionGuideCard. The card stacks two
 * pages: the guide, with an animated picture of the settings row and, if the model gives a hint, a
 * draggable program icon; and a success page with a badge. The model's done value turns the card
 * to the second page. Pictures are painted from a phase or progress value at each repaint. Fading
 * in and out is the panel's work, and a window that is fading out deletes itself.
 */
#include "ZizediZezi/Shell/PermissionGuideView.h"

#include "VevivaCore/Island/BrandIcon.h"
#include "VevivaCore/Shell/SettingsRowDemo.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace veviva {

namespace {

using kit::Typography::Weight;
namespace Palette = kit::Palette;

QColor accent(double opacity = 1) {
    QColor colour = kit::toQColor(BrandIcon::mint());
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QLabel* label(const QString& text, double size, Weight weight, const QColor& colour, bool wrap = false) {
    auto* l = new QLabel(text);
    l->setFont(kit::Typography::font(size, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->setWordWrap(wrap);
    return l;
}

QPixmap appIcon(int size) { return BrandImages::menuBarIcon().pixmap(size, size); }

void paintSwitch(QPainter& p, QRectF capsule, bool on) {
    p.setPen(Qt::NoPen);
    p.setBrush(on ? accent() : Palette::lineStrong);
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setBrush(Qt::white);
    // The knob moves 6 either side of the middle. In the 30 by 18 capsule used below, an "on" knob
    // is centred at 21 and spans 14 to 28, which leaves a margin of 2 at the end, as above and
    // below.
    const QPointF centre = capsule.center() + QPointF(on ? 6 : -6, 0);
    p.drawEllipse(centre, 7, 7);
}

// The green disc with its check; the ring grows past it and fades when motion is allowed.
class GrantedBadge final : public QWidget {
public:
    GrantedBadge(int size, bool reduceMotion, QWidget* parent = nullptr) : QWidget(parent), size_(size) {
        setFixedSize(size, size);
        ripple_ = !reduceMotion;
        // 0.7 s on the animation clock; drawn at its end at once while animations are off.
        progress_.setOnChange([this] { update(); });
        progress_.animate(1, kit::Curve::linear(0.7));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(size_ / 2.0, size_ / 2.0);
        // Cubic ease-out: quick at first, slow at the end. At progress 0.5 it gives 1 - 0.125 =
        // 0.875, so the disc is already at 0.3 + 0.7 * 0.875 = 0.9125 of its size.
        const double eased = 1 - std::pow(1 - progress_.value(), 3);
        if (ripple_) {
            QColor ring = Palette::green;
            // The ring reaches zero opacity just as the easing reaches 1, so the finished badge
            // shows only the disc.
            ring.setAlphaF(static_cast<float>(0.7 * (1 - eased)));
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            const double r = size_ / 2.0 * (0.8 + 1.1 * eased) - 1;
            p.drawEllipse(centre, r, r);
        }
        const double scale = 0.3 + 0.7 * eased;
        // Moving the origin to the centre and back makes the disc and its check grow from the
        // middle rather than from the top left corner.
        p.translate(centre);
        p.scale(scale, scale);
        p.translate(-centre);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::green);
        p.drawEllipse(centre, size_ / 2.0 - 1, size_ / 2.0 - 1);
        const double glyph = size_ * 0.46;
        kit::Icons::paint(p, QRectF(centre.x() - glyph / 2, centre.y() - glyph / 2, glyph, glyph), "checkmark", Qt::white,
                          Weight::bold);
    }

private:
    int size_;
    bool ripple_ = true;
    kit::Animation progress_;
};

}  // namespace

// MARK: - The settings row picture

SettingsRowDemoWidget::SettingsRowDemoWidget(PermissionKind kind, std::optional<std::string> terminal, bool animated,
                                             QWidget* parent)
    : QWidget(parent), kind_(kind), terminal_(QString::fromStdString(terminal.value_or("iTerm2"))), animated_(animated) {
    setFixedHeight(static_cast<int>(SettingsRowDemo::height(kind)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsRowDemoWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The beat runs only between show and hide, and only for an animated picture, so a hidden one
    // costs nothing.
    beat_.setRunning(animated_);
}

void SettingsRowDemoWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    beat_.setRunning(false);
}

// A phase set here holds the picture still at that moment in place of the clock's phase; an empty
// value gives it back to the clock.
void SettingsRowDemoWidget::setPhase(std::optional<double> phase) {
    phase_ = phase;
    update();
}

QSize SettingsRowDemoWidget::sizeHint() const { return {304, static_cast<int>(SettingsRowDemo::height(kind_))}; }

void SettingsRowDemoWidget::paintEvent(QPaintEvent*) {
    const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // Both the widget's own flag and the shared animation clock must allow motion. The result goes
    // into the phase and the frame alike, so the two agree on whether the picture moves.
    const bool moving = animated_ && !kit::AnimationClock::shared().disabled();
    const double phase = phase_.value_or(SettingsRowDemo::phase(SettingsRowDemo::referenceSeconds(seconds), moving));
    const auto frame = SettingsRowDemo::frame(phase, moving, kind_, width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool automation = kind_ == PermissionKind::automation;
    QPainterPath rows;
    // Automation has two rows: 38 for the first, 1 for the dividing line and 38 for the second
    // make 77. Other kinds have the single row of 38.
    rows.addRoundedRect(QRectF(0, 0, width(), automation ? 77 : 38), 9, 9);
    p.fillPath(rows, Palette::field);

    // Draws one row of height 38. The icon (9 + 20 + 9) and the switch (10 + 18 + 10) are both
    // centred in it. The title ends at width - 52 whatever the indent, 10 short of the switch,
    // which starts at width - 42.
    auto row = [&](double top, double leading, const QPixmap& icon, const QString& title, bool hasSwitch) {
        const QRectF iconRect(leading, top + 9, 20, 20);
        p.drawPixmap(iconRect.toRect(), icon);
        p.setFont(kit::Typography::font(12, Weight::medium));
        p.setPen(Palette::ink);
        p.drawText(QRectF(leading + 28, top, width() - leading - 80, 38), Qt::AlignVCenter | Qt::AlignLeft, title);
        if (hasSwitch) paintSwitch(p, QRectF(width() - 12 - 30, top + 10, 30, 18), frame.switchOn);
    };
    // Just one row carries the switch: the program's own, or for automation the terminal's row
    // indented beneath it.
    row(0, 10, appIcon(20), QStringLiteral("Zadadizu"), !automation);
    if (automation) {
        p.setPen(Palette::line);
        p.drawLine(QPointF(0, 38.5), QPointF(width(), 38.5));
        row(39, 36, kit::Icons::pixmap("terminal.fill", 20, Palette::ink2), terminal_, true);
    }
    if (frame.pointerOpacity <= 0) return;
    p.save();
    p.setOpacity(frame.pointerOpacity);
    // Moving before scaling keeps the pointer's position fixed while it shrinks or grows, because
    // the glyph is centred on the new origin. The dark copy, one unit lower, is its shadow and has
    // to be painted first.
    p.translate(frame.pointerX, frame.pointerY);
    p.scale(frame.pointerScale, frame.pointerScale);
    const QRectF glyph(-8.5, -8.5, 17, 17);
    kit::Icons::paint(p, glyph.translated(0, 1), "cursorarrow", QColor(0, 0, 0, 128));
    kit::Icons::paint(p, glyph, "cursorarrow", Qt::white);
    p.restore();
}

// MARK: - The draggable icon

DraggableAppIcon::DraggableAppIcon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("draggableAppIcon"));
    setFixedSize(52, 52);
    setCursor(Qt::OpenHandCursor);
    setToolTip(QStringLiteral("拖进桌面设置的列表"));
    setAttribute(Qt::WA_Hover);
}

// The path of the running executable, which is what the drop target receives as a file URL.
QString DraggableAppIcon::draggedFile() { return QApplication::applicationFilePath(); }

void DraggableAppIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = hover_ ? 1.06 : 1.0;
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    QPen dashed(accent(hover_ ? 0.9 : 0.5), 1);
    dashed.setDashPattern({4, 3});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, 51, 51), 10, 10);
    p.drawPixmap(QRect(4, 4, 44, 44), appIcon(44));
}

void DraggableAppIcon::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void DraggableAppIcon::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

// A press here never moves the panel.
void DraggableAppIcon::mousePressEvent(QMouseEvent* event) {
    // mouseMoveEvent measures the drag distance from this point. Accepting the event keeps it from
    // going on to the parent widgets.
    pressedAt_ = event->position().toPoint();
    event->accept();
}

void DraggableAppIcon::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    // Small movements of a held button are not yet a drag. The distance is the sum of both axes:
    // with a start distance of 10, a move of 6 across and 5 down makes 11 and starts one.
    if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(draggedFile())});
    // The drag takes ownership of the data, and Qt disposes of the drag object once it has
    // finished, so neither is deleted here.
    drag->setMimeData(data);
    drag->setPixmap(appIcon(44));
    // Copy only, and only out of the program: our own windows take no drop.
    drag->exec(Qt::CopyAction);
}

// MARK: - The card

PermissionGuideCard::PermissionGuideCard(std::shared_ptr<GuideModel> model, std::function<void()> close, bool reduceMotion,
                                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    // The card paints its own rounded shape, so what lies outside the corners must stay
    // transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    // The order in which pages are added matters: the guide is index 0 and the success page index
    // 1, and both showsSuccess and the done handler rely on that.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(18, 18, 18, 18);

    auto* guide = new QWidget;
    auto* column = new QVBoxLayout(guide);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(appIcon(22));
    header->addWidget(icon);
    header->addWidget(label(QStringLiteral("还差一步"), 14, Weight::semibold, Palette::ink));
    header->addStretch(1);
    auto* closeButton = new QPushButton;
    closeButton->setFlat(true);
    closeButton->setIcon(QIcon(kit::Icons::pixmap("xmark", 11, Palette::ink3, 2, Weight::bold)));
    closeButton->setToolTip(QStringLiteral("关闭引导"));
    closeButton->setAccessibleName(QStringLiteral("关闭引导"));
    closeButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(closeButton, &QPushButton::clicked, this, [close] {
        if (close) close();
    });
    closeButton_ = closeButton;
    header->addWidget(closeButton);
    column->addLayout(header);
    column->addWidget(label(QString::fromStdString(model_->breadcrumb()), 11, Weight::regular, Palette::ink3));
    column->addWidget(label(QString::fromStdString(model_->instruction()), 13, Weight::regular, Palette::ink, true));
    column->addWidget(new SettingsRowDemoWidget(model_->kind(), model_->terminal(), !reduceMotion));
    // Without a hint from the model there is no draggable icon either, as the two share one line.
    if (auto hint = model_->dragHint()) {
        auto* drag = new QHBoxLayout;
        drag->setSpacing(10);
        drag->addWidget(new DraggableAppIcon);
        drag->addWidget(label(QString::fromStdString(*hint), 11, Weight::regular, Palette::ink2, true), 1);
        column->addLayout(drag);
    }
    column->addStretch(1);
    stack_->addWidget(guide);

    auto* success = new QWidget;
    auto* done = new QVBoxLayout(success);
    done->setSpacing(12);
    done->addStretch(1);
    done->addWidget(new GrantedBadge(64, reduceMotion), 0, Qt::AlignHCenter);
    done->addWidget(label(QStringLiteral("已开启"), 16, Weight::semibold, Palette::ink), 0, Qt::AlignHCenter);
    done->addWidget(label(QStringLiteral("正在回到 Zadadizu…"), 12, Weight::regular, Palette::ink3), 0, Qt::AlignHCenter);
    done->addStretch(1);
    stack_->addWidget(success);

    // Subscribed after both pages are in the stack, so page 1 exists whenever the call comes. The
    // change goes one way: a false value is ignored, and a repeated true finds the page already
    // showing.
    doneSubscription_ = model_->done.subscribe([this](bool finished) {
        if (!finished || stack_->currentIndex() == 1) return;
        // The badge starts its own entrance when it is first shown.
        auto* page = stack_->widget(1);
        stack_->setCurrentWidget(page);
    });
}

bool PermissionGuideCard::showsSuccess() const { return stack_->currentIndex() == 1; }

void PermissionGuideCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-unit inset centres the border, 1 wide, on whole pixels and keeps it inside the
    // widget. The radius of 16 matches the one cardRegion cuts the window to, so change them
    // together.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.fillPath(card, Palette::surface);
    p.setPen(QPen(accent(0.35), 1));
    p.drawPath(card);
}

// MARK: - The window

QtGuidePanel::QtGuidePanel(std::shared_ptr<GuideModel> model, std::function<void()> close, bool reduceMotion) {
    // The size has to be read here, before the model is moved into the card below.
    const Size size = GuideModel::panelSize(model->kind());
    // The window has no parent, so this object must delete it. It stays above other windows and
    // refuses focus, so the keyboard remains with the settings window the user is working in.
    window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    window_->setObjectName(QStringLiteral("permissionGuide"));
    window_->setWindowTitle(QStringLiteral("Zadadizu"));
    shape_ = std::make_unique<X11WindowShape>(window_);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setFixedSize(static_cast<int>(size.width), static_cast<int>(size.height));
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PermissionGuideCard(std::move(model), std::move(close), reduceMotion));
}

QtGuidePanel::~QtGuidePanel() {
    // A window marked as closing is left alone, because the end of its fade deletes it. Deleting
    // it here would cut the fade short.
    if (window_ && !window_->property("closing").toBool()) delete window_;
}

Rect QtGuidePanel::frame() const {
    const QRect g = window_->geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

// Fractions are cut towards zero, so an origin of 100.7 places the window at 100.
void QtGuidePanel::setOrigin(Point origin) { window_->move(static_cast<int>(origin.x), static_cast<int>(origin.y)); }

Region QtGuidePanel::cardRegion() const { return kit::roundedRegion(QRectF(window_->rect()), 16); }

void QtGuidePanel::fadeIn() {
    // Fully transparent before it is shown, so the window never flashes at full strength ahead of
    // the fade.
    window_->setWindowOpacity(0);
    // Cut to its card before it maps: without a compositor its corners would show black.
    window_->winId();
    shape_->setVisibleRegion(cardRegion());
    window_->show();
    kit::WindowFade::of(window_).fade(1, kit::Curve::linear(0.25));
}

void QtGuidePanel::fadeOutAndClose() {
    // The window outlives this object until its fade has ended.
    QWidget* window = window_;
    // Set before the fade begins, so that the destructor, which may run at any point from here on,
    // leaves the window to the callback. The callback holds the window and not this object for the
    // same reason.
    window->setProperty("closing", true);
    kit::WindowFade::of(window).fade(0, kit::Curve::linear(0.2), [window] {
        window->hide();
        window->deleteLater();
    });
}

}  // namespace veviva
