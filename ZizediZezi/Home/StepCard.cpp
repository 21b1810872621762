#include "ZizediZezi/Home/StepCard.h"

#include "VevivaCore/Settings/HomeMotion.h"
#include "ZizediZezi/Kit/BandedDraw.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QConicalGradient>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace veviva::home {

namespace Palette = kit::Palette;
using W = kit::Typography::Weight;

namespace {

// A link-style button in the accent colour.
QPushButton* link(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setFlat(true);
    button->setFont(kit::Typography::font(11));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }").arg(accent().name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The step's round badge while it is not done: a circle with the step's symbol, and the
// spinning arc while the program waits for the user.
class Badge : public QWidget {
public:
    Badge(std::string symbol, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), spin_([this](double) { update(); }) {
        setFixedSize(32, 32);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(bool waiting) {
        waiting_ = waiting;
        spin_.setRunning(waiting);
        update();
    }
    // 0 plain, 1 focused; in between while the card's focus springs.
    void setFocus(double focus) {
        if (focus == focus_) return;
        focus_ = focus;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kit::mix(Palette::field, withAlpha(accent(), 0.18), focus_));
        painter.drawEllipse(QRectF(0, 0, 32, 32));
        kit::Icons::paint(painter, QRectF(9, 9, 14, 14), symbol_, kit::mix(Palette::ink3, accent(), focus_), W::semibold);
        if (!waiting_) return;
        // An arc of 0.28 of the circle, one turn a second.
        painter.translate(16, 16);
        painter.rotate(HomeMotion::arcAngle(spin_.elapsed()) - 90);
        QPen pen(accent(), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(-15, -15, 30, 30), 0, -static_cast<int>(0.28 * 360 * 16));
    }

private:
    std::string symbol_;
    double focus_ = 0;
    bool waiting_ = false;
    Beat spin_;
};

}  // namespace

// The card's face; it moves sideways for the shake and up for the entrance inside the card.
// It is opaque: its face is kept with the window's colour in its corners, so a frame of the
// ring copies kept pixels and never has the content behind it painted again.
class StepCard::Body : public QWidget {
public:
    explicit Body(StepCard& card) : QWidget(&card), card_(card) { setAttribute(Qt::WA_OpaquePaintEvent); }
    double pulse = 0;  // 0…1
    double opacity = 1;

    // The ring's light turns in steps; each step's picture along the edges is drawn once.
    static constexpr int ringSteps = StepCard::ringSteps;
    // How far in from the card's edge the ring reaches, its rounded corners included; along the
    // straight edges it lies in the outer two pixels, round a corner in a square of the corner's size.
    static constexpr int ringBand = 6;
    static constexpr int ringEdge = 2;
    static constexpr int ringCorner = 16;
    // The step on screen, -1 while the ring is off.
    int ringStep = -1;
    static int ringStepAt(double seconds) {
        return static_cast<int>(std::lround(HomeMotion::ringAngle(seconds) / 360 * ringSteps)) % ringSteps;
    }
    // What a step of the ring changes: the pixels it can light. Made once per size: a step
    // comes twenty times a second.
    const QRegion& ringRegion() {
        if (ringRegionSize_ == size()) return ringRegion_;
        const QRect r = rect();
        QRegion region = QRegion(r).subtracted(QRegion(r.adjusted(ringEdge, ringEdge, -ringEdge, -ringEdge)));
        const QSize corner(ringCorner, ringCorner);
        for (const QPoint at :
             {r.topLeft(), QPoint(r.right() + 1 - ringCorner, r.top()), QPoint(r.left(), r.bottom() + 1 - ringCorner),
              QPoint(r.right() + 1 - ringCorner, r.bottom() + 1 - ringCorner)})
            region += QRect(at, corner);
        ringRegion_ = region;
        ringRegionSize_ = size();
        return ringRegion_;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const StepInputs& in = card_.in_;
        const bool ringActive = in.focused && !in.reduceMotion;
        // The face (the window's colour, fill and line) is made once per size and look; a frame
        // of the ring or the pulse only copies it back and draws what moved over it.
        const double ratio = devicePixelRatioF();
        const int look = (in.focused ? 1 : 0) | (ringActive ? 2 : 0);
        const double focus = std::clamp(card_.focus_.value(), 0.0, 1.0);
        const QColor backdrop = palette().color(QPalette::Window);
        if (face_.isNull() || faceSize_ != size() || faceLook_ != look || faceFocus_ != focus ||
            face_.devicePixelRatio() != ratio || faceBackdrop_ != backdrop) {
            face_ = QPixmap((QSizeF(size()) * ratio).toSize());
            face_.setDevicePixelRatio(ratio);
            face_.fill(backdrop);
            QPainter facePainter(&face_);
            facePainter.setRenderHint(QPainter::Antialiasing);
            const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            QPainterPath shape;
            shape.addRoundedRect(area, 14, 14);
            // Focus springs the fill from the surface to the field and the line over to the ring's
            // faint border (or to nothing when the ring is off).
            facePainter.fillPath(shape, kit::mix(Palette::surface, Palette::field, focus));
            const QColor focusedLine = ringActive ? withAlpha(accent(), 0.35) : withAlpha(Palette::line, 0);
            facePainter.setPen(QPen(kit::mix(Palette::line, focusedLine, focus), 1));
            facePainter.drawPath(shape);
            faceSize_ = size();
            faceLook_ = look;
            faceFocus_ = focus;
            faceBackdrop_ = backdrop;
        }
        // Each of the region's rectangles on its own and a few rows at a time: a copy clipped to
        // one short rectangle takes Qt's plain copy, where a clip of many rectangles or a tall
        // one goes to Qt's thread pool, whose wakes cost more than the pixels.
        const bool ringShown = ringActive && ringStep >= 0;
        const std::array<QRect, 4> bands = ringBands();
        const std::array<QImage, 4>* frame = ringShown ? &ringFrame(ringStep, ratio) : nullptr;
        for (const QRect& part : event->region()) {
            for (int top = part.top(); top <= part.bottom(); top += kit::drawBand) {
                const QRect rows(part.left(), top, part.width(), std::min(kit::drawBand, part.bottom() + 1 - top));
                painter.setClipRect(rows);
                painter.drawPixmap(rows, face_, QRectF(QPointF(rows.topLeft()) * ratio, QSizeF(rows.size()) * ratio));
                if (!frame) continue;
                painter.setOpacity(focus);
                for (std::size_t i = 0; i < bands.size(); ++i) {
                    const QRect where = bands[i] & rows;
                    if (where.isEmpty()) continue;
                    painter.setClipRect(where);
                    painter.drawImage(bands[i].topLeft(), (*frame)[i]);
                }
                painter.setOpacity(1);
            }
        }
        painter.setClipping(false);
        if (!ringActive) ringFrames_ = {};
        painter.setRenderHint(QPainter::Antialiasing);
        // The pulse's glow round the focused card's button.
        if (pulse > 0 && card_.primary_ && card_.primary_->isVisible()) {
            const QRectF button =
                QRectF(card_.primary_->geometry().translated(card_.primary_->parentWidget()->mapTo(this, QPoint())))
                    .adjusted(2, 1, -2, -1);
            // One soft capsule made per button size, drawn at the beat's opacity.
            if (glow_.isNull() || glowSize_ != button.size() || glow_.devicePixelRatio() != ratio) {
                glowSize_ = button.size();
                const QSizeF whole = button.size() + QSizeF(20, 20);
                glow_ = QPixmap((whole * ratio).toSize());
                glow_.setDevicePixelRatio(ratio);
                glow_.fill(Qt::transparent);
                QPainter soft(&glow_);
                soft.setRenderHint(QPainter::Antialiasing);
                soft.setPen(Qt::NoPen);
                for (int i = 5; i >= 1; --i) {
                    const double grow = 10.0 * i / 5;
                    QPainterPath layer;
                    const QRectF r = QRectF(QPointF(10, 10), button.size()).adjusted(-grow, -grow, grow, grow);
                    layer.addRoundedRect(r, r.height() / 2, r.height() / 2);
                    soft.fillPath(layer, withAlpha(accent(), 0.55 / 5));
                }
            }
            painter.setOpacity(pulse);
            painter.drawPixmap(button.topLeft() - QPointF(10, 10), glow_);
            painter.setOpacity(1);
        }
    }

private:
    // The edges the ring runs along: top, bottom, left, right (the corners in the top and bottom).
    std::array<QRect, 4> ringBands() const {
        const int w = width(), h = height();
        return {QRect(0, 0, w, ringBand), QRect(0, h - ringBand, w, ringBand),
                QRect(0, ringBand, ringBand, h - 2 * ringBand), QRect(w - ringBand, ringBand, ringBand, h - 2 * ringBand)};
    }

    // The light at one step, along each band: made the first time the step shows, at this size.
    const std::array<QImage, 4>& ringFrame(int step, double ratio) {
        const QColor light = accent();
        if (ringFramesSize_ != size() || ringFramesRatio_ != ratio || ringFramesLight_ != light) {
            ringFrames_ = {};
            ringFramesSize_ = size();
            ringFramesRatio_ = ratio;
            ringFramesLight_ = light;
        }
        if (ringFrames_.empty()) ringFrames_.resize(ringSteps);
        std::array<QImage, 4>& frame = ringFrames_[static_cast<std::size_t>(step)];
        if (!frame[0].isNull()) return frame;
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
        QConicalGradient gradient(QRectF(rect()).center(), -360.0 * step / ringSteps);
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(1.0 / 3, light);
        gradient.setColorAt(2.0 / 3, Qt::transparent);
        gradient.setColorAt(1, Qt::transparent);
        const std::array<QRect, 4> bands = ringBands();
        for (std::size_t i = 0; i < bands.size(); ++i) {
            QImage image((QSizeF(bands[i].size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter on(&image);
            on.setRenderHint(QPainter::Antialiasing);
            on.translate(-QPointF(bands[i].topLeft()));
            on.setPen(QPen(QBrush(gradient), 1.5));
            on.drawPath(ring);
            frame[i] = std::move(image);
        }
        return frame;
    }

    QRegion ringRegion_;
    QSize ringRegionSize_;
    QPixmap glow_;
    QSizeF glowSize_;
    QPixmap face_;
    QSize faceSize_;
    int faceLook_ = -1;
    double faceFocus_ = -1;
    QColor faceBackdrop_;
    std::vector<std::array<QImage, 4>> ringFrames_;
    QSize ringFramesSize_;
    double ringFramesRatio_ = 0;
    QColor ringFramesLight_;
    StepCard& card_;
};

StepCard::StepCard(HomeStep step, StepActions actions, ProviderIconSource* icons, QWidget* parent)
    : QWidget(parent),
      step_(step),
      actions_(std::move(actions)),
      icons_(icons),
      pulse_([](double t) { return static_cast<int>(std::lround(HomeMotion::pulsePhase(t) * 10)); },
             [this](int step) {
                 // Drawn in tenths: only a new step repaints the glow and the button.
                 body_->pulse = step / 10.0;
                 if (primary_) primary_->setSwell(body_->pulse);
                 if (primary_ && primary_->isVisible())
                     body_->update(primary_->geometry()
                                       .translated(primary_->parentWidget()->mapTo(body_, QPoint()))
                                       .adjusted(-12, -12, 12, 12));
             }),
      ring_([](double t) { return Body::ringStepAt(t); },
            [this](int step) {
                // A frame only when the light's drawn step moves.
                body_->ringStep = step;
                body_->update(body_->ringRegion());
            },
            -1) {
    in_.step = step;
    const QString raw = qs(HomeSteps::rawValue(step));
    setObjectName(QStringLiteral("home.step.") + raw);
    setAccessibleName(qs(HomeSteps::title(step)));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    shake_.setOnChange([this] { placeBody(); });
    grant_.setOnChange([this] { applyGrant(); });
    grant_.setOnFinished([this] { settleDetail(); });
    focus_.setOnChange([this] {
        static_cast<Badge*>(badge_)->setFocus(std::clamp(focus_.value(), 0.0, 1.0));
        body_->update();
    });

    body_ = new Body(*this);
    auto* row = new QHBoxLayout(body_);
    row->setSpacing(14);
    row->setAlignment(Qt::AlignTop);
    auto* badgeBox = new QWidget(body_);
    badgeBox->setFixedSize(32, 32);
    badge_ = new Badge(std::string(HomeSteps::symbol(step)), badgeBox);
    row->addWidget(badgeBox, 0, Qt::AlignTop);
    column_ = new QVBoxLayout;
    column_->setSpacing(6);
    row->addLayout(column_, 1);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = textLabel(qs(HomeSteps::title(step)), 14, W::semibold, Palette::ink, body_);
    title_->setObjectName(name(QStringLiteral("title")));
    titleRow->addWidget(title_, 0, Qt::AlignVCenter);
    // The settings pane tags name the Mac's privacy pages: this desktop has none, so none shows.
    titleRow->addStretch(1);
    titleRow->addSpacing(8);
    trailing_ = new QWidget(body_);
    auto* trailingRow = new QHBoxLayout(trailing_);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(8);
    grantedLabel_ = textLabel(qs(HomeSteps::grantedLabel(step)), 12, W::medium, Palette::green, trailing_);
    grantedLabel_->setObjectName(name(QStringLiteral("granted")));
    trailingRow->addWidget(grantedLabel_);
    unavailableLabel_ = textLabel(qs(HomeSteps::unavailableLabel()), 12, W::medium, Palette::ink3, trailing_);
    unavailableLabel_->setObjectName(name(QStringLiteral("unavailable")));
    trailingRow->addWidget(unavailableLabel_);
    waitingLabel_ = new WaitingLabel(trailing_);
    waitingLabel_->setObjectName(name(QStringLiteral("waiting")));
    trailingRow->addWidget(waitingLabel_);
    if (step == HomeStep::shortcut) {
        recorder_ = new ShortcutRecorder(std::nullopt, nullptr, trailing_);
        recorder_->setObjectName(name(QStringLiteral("recorder")));
        recorder_->onHotKeyChanged = [this](std::optional<HotKey> key) {
            if (actions_.setHotKey) actions_.setHotKey(std::move(key));
        };
        recorder_->onRecordingChanged = [this](bool on) {
            if (actions_.recording) actions_.recording(on);
        };
        trailingRow->addWidget(recorder_);
    }
    if (step == HomeStep::screenRecording) {
        pocketButton_ = new HomeButton(QStringLiteral("设置口袋"), false, trailing_);
        pocketButton_->setObjectName(name(QStringLiteral("pocket")));
        pocketButton_->setToolTip(QStringLiteral("打开或关掉口袋，看它列出哪些图标"));
        connect(pocketButton_, &QAbstractButton::clicked, this, [this] {
            if (actions_.openSettings) actions_.openSettings(MainPane::menuBar);
        });
        trailingRow->addWidget(pocketButton_);
    }
    primary_ = new HomeButton(QString(), false, trailing_);
    primary_->setObjectName(name(QStringLiteral("action")));
    connect(primary_, &QAbstractButton::clicked, this, [this] {
        if (in_.action && actions_.run) actions_.run(in_.action->action);
    });
    trailingRow->addWidget(primary_);
    titleRow->addWidget(trailing_, 0, Qt::AlignVCenter);
    column_->addLayout(titleRow);

    purpose_ = textLabel(qs(HomeSteps::purpose(step)), 12, W::regular, Palette::ink2, body_);
    purpose_->setObjectName(name(QStringLiteral("purpose")));
    purpose_->setWordWrap(true);
    column_->addWidget(purpose_);
}

StepCard::~StepCard() = default;

QString StepCard::name(const QString& part) const {
    return QStringLiteral("home.step.") + qs(HomeSteps::rawValue(step_)) + QStringLiteral(".") + part;
}

void StepCard::setInputs(const StepInputs& next) {
    if (built_ && next == in_) return;
    const StepInputs before = in_;
    const bool first = !built_;
    in_ = next;
    built_ = true;
    const bool granted = in_.state == PermissionState::granted;

    // The badge: the done badge once granted.
    if (granted && !granted_) {
        granted_ = new GrantedBadge(32, badge_->parentWidget());
        granted_->show();
    }
    if (granted_) granted_->setVisible(granted);
    badge_->setVisible(!granted);
    static_cast<Badge*>(badge_)->set(in_.waiting && !granted);

    refreshTrailing();
    const bool grantChanged = !first && granted != (before.state == PermissionState::granted);
    rebuildDetail(grantChanged);
    // Done and focus each move on the card's spring; the first look is simply there.
    if (first) grant_.set(granted ? 1 : 0);
    else if (grantChanged) grant_.animate(granted ? 1 : 0, spring);
    if (first) focus_.set(in_.focused ? 1 : 0);
    else if (in_.focused != before.focused) focus_.animate(in_.focused ? 1 : 0, spring);
    applyGrant();
    static_cast<Badge*>(badge_)->setFocus(std::clamp(focus_.value(), 0.0, 1.0));

    pulse_.setRunning(!granted && in_.focused && !in_.reduceMotion && primary_->isVisibleTo(body_));
    ring_.setRunning(in_.focused && !in_.reduceMotion);

    // A waited-for permission that came back denied: the deny cue and one shake.
    if (!first && in_.state == PermissionState::denied && before.state != PermissionState::denied &&
        before.state != PermissionState::granted && before.waiting) {
        if (actions_.denied) actions_.denied();
        ++shakes_;
        shake_.animate(shakes_, kit::Curve::linear(HomeMotion::shakeDuration));
    }
    updateGeometry();
    body_->update();
}

void StepCard::refreshTrailing() {
    const bool granted = in_.state == PermissionState::granted;
    primary_->hide();
    waitingLabel_->hide();
    grantedLabel_->hide();
    unavailableLabel_->setVisible(in_.state == PermissionState::unavailable);
    if (pocketButton_) pocketButton_->hide();
    if (step_ == HomeStep::shortcut) {
        grantedLabel_->setVisible(granted);
        if (recorder_->hotKey() != in_.hotKey) recorder_->setHotKey(in_.hotKey);
        return;
    }
    if (in_.state == PermissionState::unavailable) return;
    if (!granted && in_.waiting) {
        waitingLabel_->setBaseText(QStringLiteral("等你在桌面设置里打开"));
        waitingLabel_->show();
    } else if (!granted && step_ == HomeStep::agents && in_.codexTrusting) {
        waitingLabel_->setBaseText(QStringLiteral("正在确认授权"));
        waitingLabel_->show();
    } else if (!granted) {
        if (in_.action) {
            const QString title = QString::fromStdString(in_.action->title);
            primary_->setText(title);
            primary_->setAccessibleName(title);
            primary_->setToolTip(title + QStringLiteral("：") + qs(HomeSteps::title(step_)));
            primary_->setProminent(in_.focused);
            primary_->updateGeometry();
            primary_->show();
        }
    } else {
        grantedLabel_->show();
        if (pocketButton_) pocketButton_->show();
    }
}

namespace {

// The picture of a detail that leaves: drawn from its top, at an opacity, in a height that shrinks.
class DetailPicture : public QWidget {
public:
    DetailPicture(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setShown(1);
    }
    void setShown(double shown) {
        shown_ = shown;
        setFixedHeight(static_cast<int>(std::lround(picture_.deviceIndependentSize().height() * shown)));
        update();
    }
    QSize sizeHint() const override { return {static_cast<int>(picture_.deviceIndependentSize().width()), height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(shown_);
        painter.drawPixmap(QPointF(0, 0), picture_);
    }

private:
    QPixmap picture_;
    double shown_ = 1;
};

// The chips under a widget (they carry no meta-object of their own, so not by qobject_cast).
std::vector<Chip*> chipsOf(QWidget* widget) {
    std::vector<Chip*> chips;
    for (QAbstractButton* button : widget->findChildren<QAbstractButton*>())
        if (auto* chip = dynamic_cast<Chip*>(button)) chips.push_back(chip);
    return chips;
}

}  // namespace

void StepCard::rebuildDetail(bool grantChanged) {
    const bool granted = in_.state == PermissionState::granted;
    delete leaving_.data();
    detailEntering_ = false;
    const std::map<QString, PermissionState> chipsBefore = retireDetail(grantChanged && granted);
    if (granted) return;
    detail_ = new QWidget(body_);
    detail_->setObjectName(name(QStringLiteral("detail")));
    auto* column = new QVBoxLayout(detail_);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(6);
    // Out of this desktop's reach: what the program does here instead, nothing to press.
    if (in_.state == PermissionState::unavailable) {
        column->addWidget(hint(qs(HomeSteps::unavailableText(step_)), name("hint.unavailable"), detail_));
        column_->addWidget(detail_);
        detail_->show();
        return;
    }
    addStepDetail(column);
    if (in_.waiting) {
        auto* cancel = link(QStringLiteral("取消等待"), name("cancel"), detail_);
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (actions_.cancelWaiting) actions_.cancelWaiting();
        });
        column->addWidget(cancel);
    }
    if (column->count() == 0) {
        delete detail_;
        detail_ = nullptr;
        return;
    }
    if (!chipsBefore.empty())
        for (Chip* chip : chipsOf(detail_)) {
            auto it = chipsBefore.find(chip->objectName());
            chip->changedFrom(it == chipsBefore.end() ? std::nullopt : std::optional(it->second));
        }
    column_->addWidget(detail_);
    detail_->show();
    detailEntering_ = grantChanged;
}

// Takes the detail away and tells what its chips showed a moment ago, so that a change of one
// moves over instead of switching.
std::map<QString, PermissionState> StepCard::retireDetail(bool stepDone) {
    std::map<QString, PermissionState> chipsBefore;
    if (!detail_) return chipsBefore;
    for (Chip* chip : chipsOf(detail_)) chipsBefore[chip->objectName()] = chip->state();
    if (stepDone && detail_->isVisible() && !kit::AnimationClock::shared().disabled()) {
        // The step is done: a picture of its detail fades out and gives its room back on the
        // card's spring, its top staying where it was.
        const double ratio = detail_->devicePixelRatioF();
        QPixmap shot((QSizeF(detail_->size()) * ratio).toSize());
        shot.setDevicePixelRatio(ratio);
        shot.fill(Qt::transparent);
        detail_->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        auto* picture = new DetailPicture(std::move(shot), body_);
        picture->setObjectName(detail_->objectName());
        column_->replaceWidget(detail_, picture);
        picture->show();
        leaving_ = picture;
    }
    detail_->hide();
    detail_->deleteLater();
    detail_ = nullptr;
    return chipsBefore;
}

// The chips and hints of this card's own step.
void StepCard::addStepDetail(QVBoxLayout* column) {
    const bool focusedOrWaiting = in_.focused || in_.waiting;
    switch (step_) {
    case HomeStep::agents: addAgentsDetail(column); break;
    case HomeStep::accessibility:
        if (focusedOrWaiting)
            column->addWidget(
                hint(QStringLiteral("在桌面设置里打开 Zadadizu 的开关，旁边的小卡片会演示。"), name("hint"), detail_));
        break;
    case HomeStep::automation: addAutomationDetail(column); break;
    case HomeStep::loginItem:
        // Why the autostart entry could not be written, instead of waiting for a page this desktop lacks.
        if (in_.loginItemError)
            column->addWidget(hint(QString::fromStdString(*in_.loginItemError), name("error"), detail_, true));
        if (in_.waiting) column->addWidget(hint(QStringLiteral("在「允许在后台」里打开 Zadadizu。"), name("hint"), detail_));
        break;
    case HomeStep::shortcut:
        if (in_.hotKeyError) column->addWidget(hint(QString::fromStdString(*in_.hotKeyError), name("error"), detail_, true));
        break;
    case HomeStep::screenRecording:
        if (in_.waiting && in_.screenRecordingAskedThisRun) addRelaunchDetail(column);
        break;
    }
}

// The agents found, each a chip, and the way out when Codex could not be trusted on its own.
void StepCard::addAgentsDetail(QVBoxLayout* column) {
    if (in_.agents.empty()) {
        column->addWidget(hint(QStringLiteral("没找到 Claude Code 或 Codex，装好后自动接入。"), name("hint"), detail_));
    } else {
        std::vector<Chip*> chips;
        for (const auto& [provider, state] : in_.agents) {
            const QString title = qs(veviva::label(provider));
            ProviderIconSource* source = icons_;
            chips.push_back(new Chip(
                name("chip.") + qs(rawValue(provider)), title, state,
                [source, provider](QPainter& p, const QRectF& r) {
                    ProviderAppIcon::paintTile(p, r, provider, source ? source->providerIcon(provider) : std::nullopt);
                },
                {}, detail_));
        }
        column->addWidget(chipRow(chips, name("chips"), detail_));
    }
    if (in_.codexTrustError) {
        auto* row = new QWidget(detail_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(
            hint(QStringLiteral("自动授权没成功：") + QString::fromStdString(*in_.codexTrustError), name("trustError"), row),
            1);
        auto* manual = link(QStringLiteral("在 Codex 里手动信任"), name("trustManually"), row);
        connect(manual, &QPushButton::clicked, this, [this] {
            if (actions_.trustManually) actions_.trustManually();
        });
        layout->addWidget(manual, 0, Qt::AlignVCenter);
        column->addWidget(row);
    }
}

// The terminals, each a chip that asks for its control, the notice and the hint.
void StepCard::addAutomationDetail(QVBoxLayout* column) {
    if (in_.terminals.empty()) {
        column->addWidget(hint(QStringLiteral("没找到能控制的终端。"), name("hint.none"), detail_));
    } else {
        std::vector<Chip*> chips;
        for (const auto& chip : in_.terminals) {
            std::function<void()> action;
            if (chip.state != PermissionState::granted)
                action = [this, terminal = chip.terminal] {
                    if (actions_.requestAutomation) actions_.requestAutomation(terminal);
                };
            chips.push_back(new Chip(
                name("chip.") + QString::fromStdString(chip.terminal.id), QString::fromStdString(chip.terminal.name),
                chip.state,
                [](QPainter& p, const QRectF& r) {
                    kit::Icons::paint(p, r.adjusted(2, 2, -2, -2), "terminal.fill", Palette::ink2);
                },
                std::move(action), detail_));
        }
        column->addWidget(chipRow(chips, name("chips"), detail_));
    }
    if (in_.notice) column->addWidget(hint(QString::fromStdString(*in_.notice), name("notice"), detail_, true));
    if (in_.focused || in_.waiting)
        column->addWidget(hint(in_.state == PermissionState::denied
                                   ? QStringLiteral("在「自动化」里展开 Zadadizu，打开终端的开关。")
                                   : QStringLiteral("桌面会问能否控制终端，点「允许」。"),
                               name("hint"), detail_));
}

// Screen recording asked for in this run takes a relaunch to count.
void StepCard::addRelaunchDetail(QVBoxLayout* column) {
    auto* row = new QWidget(detail_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(hint(QStringLiteral("打开后要重新打开 Zadadizu 才生效。"), name("hint"), row), 1);
    auto* again = new QPushButton(QStringLiteral("重新打开 Zadadizu"), row);
    again->setObjectName(name("relaunch"));
    again->setFont(kit::Typography::font(11));
    connect(again, &QPushButton::clicked, this, [this] {
        if (actions_.relaunch) actions_.relaunch();
    });
    layout->addWidget(again);
    column->addWidget(row);
    if (in_.relaunchError)
        column->addWidget(hint(QString::fromStdString(*in_.relaunchError), name("relaunchError"), detail_, true));
}

namespace {

void fadeDetail(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

}  // namespace

// One frame of the done spring: the padding, the purpose's ink, the detail coming or going.
void StepCard::applyGrant() {
    const double g = std::clamp(grant_.value(), 0.0, 1.0);
    const int vertical = static_cast<int>(std::lround(16 - 4 * g));
    const QMargins margins(16, vertical, 16, vertical);
    if (body_->layout()->contentsMargins() != margins) body_->layout()->setContentsMargins(margins);
    setInk(purpose_, kit::mix(Palette::ink2, Palette::ink3, g));
    if (leaving_) static_cast<DetailPicture*>(leaving_.data())->setShown(1 - g);
    if (detail_ && detailEntering_) fadeDetail(detail_, 1 - g);
    updateGeometry();
}

void StepCard::settleDetail() {
    delete leaving_.data();
    if (detail_ && detailEntering_) detail_->setGraphicsEffect(nullptr);
    detailEntering_ = false;
}

double StepCard::shakeOffset() const { return HomeMotion::shakeOffset(shake_.value()); }

void StepCard::setEntrance(double opacityValue, double offset) {
    body_->opacity = opacityValue;
    entranceOffset_ = offset;
    placeBody();
}

void StepCard::placeBody() {
    body_->setGeometry(
        rect().translated(static_cast<int>(std::lround(shakeOffset())), static_cast<int>(std::lround(entranceOffset_))));
}

void StepCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBody();
}

int StepCard::heightForWidth(int width) const { return body_->layout()->heightForWidth(width); }

QSize StepCard::sizeHint() const {
    const int width = 596;
    return {width, heightForWidth(width)};
}

QSize StepCard::minimumSizeHint() const { return {300, body_->layout()->minimumSize().height()}; }

}  // namespace veviva::home
