#include "ZizediZezi/Island/IslandRootView.h"

#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Island/CompactGlanceRules.h"
#include "VevivaCore/Island/IslandRowRules.h"
#include "VevivaCore/Island/IslandVoiceRules.h"
#include "VevivaCore/Island/UnevenIslandShape.h"
#include "VevivaCore/Monitor/IslandSettings.h"
#include "ZizediZezi/Alerts/SpeakingBubble.h"
#include "ZizediZezi/Island/CompactGlanceView.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandShapes.h"
#include "ZizediZezi/Island/IslandViewModels.h"
#include "ZizediZezi/Island/ResultBubbleView.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace veviva {

namespace Root = IslandRootRules;
namespace Voice = IslandVoiceRules;

namespace {

constexpr double oneFrame = 1.0 / 60;
// How long an alarm's flare plays.
constexpr double flareSeconds = 1.1;

// A layer as it looks on the surface: its own drawing and its children's, on clear pixels.
QPixmap layerImage(QWidget* layer) {
    // Laid out first: a hidden layer's layout would otherwise wait until it shows.
    layer->ensurePolished();
    if (QLayout* layout = layer->layout()) layout->activate();
    const double ratio = layer->devicePixelRatioF();
    QPixmap image(layer->size() * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    layer->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

IslandRootView::IslandRootView(std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent),
      breath_(
          Root::breathStepAt, [this](int) { update(ringRegion()); }, -1, 0) {
    setObjectName("islandRoot");
    setAttribute(Qt::WA_TranslucentBackground);
    // A breath's steps repaint only the ring: the rest of the island is not drawn again.
    breath_.setNextChange(Root::breathNextChange);
    flare_.setOnChange([this] { update(ringRegion()); });
    // Played out (not restarted): the breath takes its own frames again.
    flare_.setOnFinished([this] {
        if (flare_.value() >= 1) syncBreath();
    });
    morph_.setOnChange([this] {
        endFormChangeWhenHeld();
        clipContent();
        updateSurfaceChange();
    });
    morph_.setOnFinished([this] { endFormChangeWhenHeld(); });
    // A compact island at rest draws nothing of the open height: a card measured behind it
    // changes nothing on screen.
    shownHeight_.setOnChange([this] {
        placeLayers();
        if (morph_.value() != 0) updateDrawn();
    });
    // Opening, only the strip's image moves; closing, the list's image fades over the surface.
    layers_.setOnChange([this] {
        if (expanded_) update(compact_->geometry().adjusted(-2, -2, 2, 8));
        else update();
    });
    layers_.setOnFinished([this] { endFormChangeWhenHeld(); });
    lift_.setOnChange([this] { updateDrawn(); });
    shakeStep_.setOnChange([this] {
        const auto last = Root::shakeSteps.size() - 1;
        shake_ = Root::shakeSteps[std::min(last, static_cast<std::size_t>(std::max(0.0, shakeStep_.value())))];
        updateDrawn();
    });
    cardMotion_.setOnChange([this] { updateDrawn(); });
    cardMotion_.setOnFinished([this] {
        if (!speaking_) return;
        cardImage_ = QPixmap();
        if (cardMotion_.value() >= 1) {
            speaking_->show();
        } else {
            // Gone: the card holds no line any more.
            cardLine_.reset();
            speaking_->refresh();
        }
        updateDrawn();
    });
    flash_.setOnChange([this] {
        if (!expanded_) update(ringRegion());
    });
    compact_ = new CompactGlanceView(defaults, this);
    compact_->setAttribute(Qt::WA_TransparentForMouseEvents);
    expandedContent_ = new IslandExpandedView(defaults, {}, this);
    // Over the whole island, like the rows it points at.
    bubble_ = new ResultBubbleView(this);
    bubble_->hide();
    expandedContent_->onHeightChanged = [this] { measureContent(); };
    // Inside the panel the view fills its content.
    if (parent) {
        parent->installEventFilter(this);
        resize(parent->size());
    }
    placeLayers();
}

bool IslandRootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) resize(parentWidget()->size());
    return QWidget::eventFilter(watched, event);
}

IslandRootView::~IslandRootView() { alive_.end(); }

void IslandRootView::bind(CodexIslandController& c, const IslandMonitor* monitor, const IslandRowDetails* details) {
    controller_ = &c;
    monitor_ = monitor;
    details_ = details;
    IslandExpandedView::Actions a;
    // A row whose request has a card brings the card to the head; any other opens the session.
    a.openRow = [&c](const CodingSession& s) { c.showAttention(s, true); };
    a.openConversation = [&c](const CodingSession& s) { c.openConversation(s); };
    a.headlineHovered = [&c](const CodingSession& s, bool hovering) { c.resultHeadline(s, hovering); };
    a.openOrphan = [&c](const std::string& row) {
        if (const auto identity = c.attentionIdentity(row)) c.promoteAttention(row, *identity, true);
    };
    a.headerAction = [this, &c](IslandListRules::HeaderAction::Kind kind) {
        using K = IslandListRules::HeaderAction::Kind;
        if (kind == K::settings || kind == K::workMap) c.collapseByUser();
        if (kind == K::settings) c.openSettings();
        if (kind == K::workMap) c.openWorkMap();
        if (kind == K::newTask) {
            c.collapseForNewTask();
            if (rowActions_) rowActions_->newTask();
        }
        if (kind == K::sound && rowActions_ && details_) {
            rowActions_->setSoundEnabled(!details_->soundEnabled());
            refreshExpanded();
        }
    };
    a.attentionPressed = [this, &c] {
        if (!monitor_) return;
        if (const auto longest = IslandListRules::longestWait(monitor_->sessions())) c.showAttention(*longest, true);
    };
    a.menu = [this, &c](const CodingSession& s, IslandRowRules::MenuItem::Action action) {
        using A = IslandRowRules::MenuItem::Action;
        switch (action) {
        case A::open: c.openInPlace(s); break;
        case A::markRead: c.markRead(s); break;
        case A::copyID: c.copyText(s.sessionID); break;
        case A::copyCommand:
            if (rowActions_) rowActions_->copyResumeCommand(s);
            break;
        case A::remove:
            // The island gets out of the way of the alert first, whatever the answer.
            c.collapseByUser();
            if (rowActions_ && rowActions_->confirmRemove(s)) rowActions_->removeTask(s);
            break;
        case A::converse:  // the row opens the composer itself
        case A::archive:   // through `archive` below
        case A::archiveFinished: break;
        }
    };
    a.archive = [this](const std::vector<CodingSession>& sessions) {
        if (rowActions_) rowActions_->archive(sessions);
    };
    a.copyFallback = [this](const CodingSession& s) {
        if (rowActions_) rowActions_->copyFallback(s);
    };
    a.stopVoice = [this] {
        if (rowActions_) rowActions_->stopVoice();
    };
    a.resumeVoice = [this] {
        if (rowActions_) rowActions_->setVoiceMutedUntil(std::nullopt);
        refreshExpanded();
    };
    a.filesHovered = [&c](const CodingSession& s, bool hovering) { c.filesChip(s, hovering); };
    a.toggleFiles = [&c](const CodingSession& s) { c.toggleFilesBubble(s); };
    a.meterDropped = [&c](bool moved) {
        if (moved) c.playSound(IslandInterfaceSound::drop);
    };
    // The island stays open while a row's menu is, and the menu goes when the island closes.
    a.menuShown = [&c](bool open) { c.setMenuOpen(open); };
    expandedContent_->setActions(std::move(a));
    bubble_->onHovered = [&c](bool hovering) {
        c.setResultBubbleHovered(hovering);
        if (!hovering) c.scheduleResultBubbleHide();
    };
    bubble_->onCopy = [&c](const std::string& reply) { c.copyText(reply); };
    bubble_->onFileOpened = [&c](const CodingSession& s) { c.markRead(s); };
    subscriptions_.add(c.resultBubble.changes([this](const auto&) { placeResultBubble(); }));
    subscriptions_.add(c.expanded.subscribe([this](bool e) {
        // Every open shows the attention cards first, however the list was scrolled before.
        // A hover made the content ready while it waited; otherwise it is made now.
        if (e && prepared_) expandedContent_->revealAttention();
        else if (e) refreshExpanded(true);
        setExpanded(e);
        placeResultBubble();
    }));
    // The pointer rests on the strip: the island opens in a moment, its content is made now.
    subscriptions_.add(c.hoverArmed.changes([this](bool armed) {
        if (armed) prepareToOpen();
    }));
    subscriptions_.add(c.keyboardRowID.changes([this](const auto&) { refreshExpanded(); }));
    subscriptions_.add(c.compactSize.subscribe(
        [this, &c](Size) { setSizes(c.compactSize.current(), c.expandedSize.current(), c.panelHeight.current()); }));
    subscriptions_.add(c.expandedSize.changes(
        [this, &c](Size) { setSizes(c.compactSize.current(), c.expandedSize.current(), c.panelHeight.current()); }));
    subscriptions_.add(c.panelHeight.changes(
        [this, &c](double) { setSizes(c.compactSize.current(), c.expandedSize.current(), c.panelHeight.current()); }));
    subscriptions_.add(c.notchWidth.subscribe([this](double w) { setNotchWidth(w); }));
    subscriptions_.add(c.blocked.subscribe([this](bool b) { setBlocked(b); }));
    subscriptions_.add(c.attentionNudge.changes([this](int n) { setAttentionNudge(n); }));
    subscriptions_.add(c.attentionAlarm.changes([this](int a) { setAttentionAlarm(a); }));
    subscriptions_.add(c.openPending.subscribe([this](bool pending) { setOpenPending(pending); }));
    onCompactPressed = [&c] { c.compactPressed(); };
    onContentHeight = [&c](double h) { c.setContentHeight(h); };
    onDrawnRegion = [&c](const Region& region) { c.setDrawnRegion(region); };
    if (details_) voiceSubscription_ = details_->observeVoice([this] { refreshVoice(); });
    setSpokenLine(details_ ? details_->spokenLine() : std::nullopt);
    // A short title that arrives redraws the strip and the rows that show it, once per turn.
    if (details_)
        titlesSubscription_ =
            details_->observeTitles([this, alive = alive_.watch(), pending = std::make_shared<bool>(false)] {
                if (*pending) return;
                *pending = true;
                QTimer::singleShot(0, this, [this, alive, pending] {
                    *pending = false;
                    if (!alive) return;
                    refreshCompact();
                    if (expanded_) refreshExpanded();
                });
            });
    refreshCompact();
}

void IslandRootView::refreshCompact() {
    if (!details_) return;
    if (compactHeld()) {
        compactStale_ = true;
        return;
    }
    compactStale_ = false;
    const Date now = clock_ ? clock_->now() : std::chrono::system_clock::now();
    const auto glance = details_->glance(CompactGlanceRules::titleLimit(notchWidth_), now);
    compact_->setGlance(glance, details_->compactStyle(), notchWidth_, now);
    const auto latest = details_->latestActivity();
    setCompactAccessibilityLabel(
        Root::compactAccessibilityLabel({glance.error, glance.waiting, glance.running, glance.unread, latest}));
    // The flash answers a change of the latest activity, never the state found at the first look.
    const auto key = Root::flashKey(latest);
    if (compactSeen_ && key != flashKey_) flash(Root::flashColour(latest, reduceMotion_));
    compactSeen_ = true;
    flashKey_ = key;
}

void IslandRootView::setIconSource(ProviderIconSource* icons) {
    icons_ = icons;
    compact_->setIconSource(icons);
    expandedContent_->setIconSource(icons);
}

void IslandRootView::refreshVoice() {
    setSpokenLine(details_ ? details_->spokenLine() : std::nullopt);
    // The rows' stop buttons and the header's mute chip follow the voice too.
    if (expanded_) refreshExpanded();
}

void IslandRootView::setSpokenLine(const std::optional<VoiceAssistant::Speaking>& line) {
    latestLine_ = line;
    updateSpeakingCard();
}

void IslandRootView::makeSpeakingBubble() {
    VoiceFace face;
    face.speaking = [this] { return cardLine_; };
    face.stop = [this] {
        if (rowActions_) rowActions_->stopVoice();
        refreshVoice();
    };
    face.setMutedUntil = [this](std::optional<Date> until) {
        if (rowActions_) rowActions_->setVoiceMutedUntil(until);
    };
    auto open = [this](const CodingSession& session) {
        if (controller_) controller_->open(session);
    };
    auto colour = [this](const std::string& id) {
        static const IslandRowDetails none;
        return kit::toQColor((details_ ? *details_ : none).sessionColour(id));
    };
    speaking_ = new SpeakingBubble(std::move(face), open, colour, clock_ ? clock_ : Clock::system(), icons_, this);
    placeLayers();
}

void IslandRootView::updateSpeakingCard() {
    const bool shows = Voice::showsSpeakingCard(expanded_, latestLine_.has_value());
    if (!shows && !cardLine_) return;
    if (!speaking_) makeSpeakingBubble();
    // With reduce motion the card comes and goes at once.
    auto moveTo = [this](double to) {
        if (reduceMotion_) cardMotion_.set(to);
        else cardMotion_.animate(to, Voice::cardSpring());
    };
    if (shows) {
        const bool arriving = cardMotion_.target() < 1;
        cardLine_ = latestLine_;
        speaking_->refresh();
        if (!arriving && !cardMotion_.running()) return;  // a new line in place
        // Drawn once where it rests, then moved as an image until it arrives.
        cardImage_ = speaking_->grab();
        speaking_->hide();
        if (arriving) moveTo(1);
    } else if (cardMotion_.target() > 0) {
        if (speaking_->isVisible()) cardImage_ = speaking_->grab();
        speaking_->hide();
        moveTo(0);
    }
    updateDrawn();
}

QRect IslandRootView::speakingCardRect() const {
    const Rect compact{(width() - compactSize_.width) / 2, 0, compactSize_.width, compactSize_.height};
    return kit::toQt(Voice::speakingCardFrame(compact)).toAlignedRect();
}

void IslandRootView::prepareToOpen() {
    if (expanded_ || changingForm_ || !isVisible() || reduceMotion_ || kit::AnimationClock::shared().disabled()) return;
    refreshExpanded(true);
    // Polished and laid out now, while the hover waits, not in the opening's first frame.
    expandedContent_->ensurePolished();
    if (QLayout* layout = expandedContent_->layout()) layout->activate();
    prepared_ = true;
}

void IslandRootView::forgetPrepared() { prepared_ = false; }

void IslandRootView::refreshExpanded(bool revealAttention) {
    if (!controller_ || !monitor_) return;
    forgetPrepared();
    static const IslandRowDetails none;
    expandedContent_->setModel(islandExpandedModel(*controller_, *monitor_, details_ ? *details_ : none,
                                                   clock_ ? clock_->now() : std::chrono::system_clock::now(), std::nullopt));
    measureContent();
    if (revealAttention) expandedContent_->revealAttention();
    // The card may have come, gone or moved while the island opens.
    clipContent();
    // Rows may have come, gone or moved: the bubble follows its row once they are laid out.
    if (controller_->resultBubble.current()) QTimer::singleShot(0, this, [this] { placeResultBubble(); });
}

void IslandRootView::setAttentionWidget(QWidget* widget) { expandedContent_->setAttentionWidget(widget); }

void IslandRootView::placeResultBubble() {
    const auto bubble = controller_ ? controller_->resultBubble.current() : std::nullopt;
    if (!expanded_ || !bubble) {
        bubble_->hide();
        if (controller_ && bubble) controller_->setResultBubbleRect(std::nullopt);
        return;
    }
    for (auto* row : expandedContent_->rows()) {
        const auto id = row->model().in.session.id();
        std::optional<QRect> frame;
        if (bubble->key == "result:" + id) frame = row->headlineFrame();
        if (bubble->key == "files:" + id) frame = row->filesFrame();
        if (!frame) continue;
        const QRect anchor(row->mapTo(this, frame->topLeft()), frame->size());
        const double maxBody = details_ ? details_->completionCardHeight()
                                        : static_cast<double>(IslandSetting::completionCardHeight.defaultValue);
        bubble_->show(*bubble, kit::fromQt(QRectF(anchor)), panelHeight_, maxBody);
        const QRect g = bubble_->geometry();
        controller_->setResultBubbleRect(Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
        return;
    }
    // Its row is not listed: no bubble.
    bubble_->hide();
}

void IslandRootView::setExpanded(bool expanded) {
    if (expanded_ == expanded && settled_) return;
    // The strip is current before its image is taken; nothing of the compact form is drawn.
    if (expanded && compactHeld()) takeHeld(false);
    const bool changing = expanded_ != expanded;
    expanded_ = expanded;
    settled_.reset();
    syncBreath();
    if (!expanded) {
        expandedContent_->closeMenu();
        // No hidden field keeps the keyboard: keys go to the panel, which hands them to the island.
        if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
    }
    // Opening, the content shows before the outline's first step: the region that step reports
    // (and the window's shape made from it) already holds the header and the first row, and
    // the first frame's paint does not make the shape again.
    if (changing && expanded_) {
        // Shown without a mask it would be drawn whole in the first frame; clipContent below
        // gives it the outline's.
        setContentMask(QRegion(0, 0, 1, 1));
        expandedContent_->show();
        // The window system asks for the first frame the moment the outline's first step grows
        // the window's shape, before the event loop comes to the layouts that what changed
        // behind the strip (a card made, the list filled) and this show asked for: done after
        // it, they moved the card and drew the whole list again. They are done first (a layout
        // done asks for its parent's in turn).
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // The first frame is drawn at once, for when it will be on screen a frame from now: the
    // outline already on its way (a spring drawn at its start would show the old form).
    morph_.animate(expanded ? 1 : 0,
                   reduceMotion_ ? kit::Timing(kit::Curve::linear(0)) : kit::Timing(Root::formSpring(expanded)),
                   reduceMotion_ ? 0 : oneFrame);
    if (changing) beginFormChange();
    // Settle 0.3 s later on the animation clock (a new change of form waits again), so the
    // shadow comes in step with the frames that move the outline. Only the shadow around the
    // open surface comes or goes then.
    settle_.start(0.3, [this] {
        settled_ = expanded_;
        applyCanAnimate();
        const QRect surface = surfaceRect().toAlignedRect();
        QRegion around(surface.adjusted(-24, 0, 24, 24));
        around -= surface.adjusted(UnevenIslandShape::earWidth + UnevenIslandShape::maxBottomRadius, 0,
                                   -UnevenIslandShape::earWidth - UnevenIslandShape::maxBottomRadius,
                                   -UnevenIslandShape::maxBottomRadius);
        update(around);
    });
    if (kit::AnimationClock::shared().disabled()) settled_ = expanded;
    applyCanAnimate();
    compact_->setAccessibleName(compact_->accessibleName());
    const QRegion strip = stripRegion();
    placeLayers();
    updateSpeakingCard();
    // Opening, the rest of the panel was clear and stays so: painting it again (and sending it
    // to the window system) made most of the first frame's pixels.
    if (changing && expanded_) update(strip + openingRegion());
    else update();
}

// The strip as a hop may have swollen it (up to 1.16 about its top centre), with its ring.
QRegion IslandRootView::stripRegion() const {
    const QRect strip = compact_->geometry();
    const int side = static_cast<int>(std::ceil(strip.width() * 0.1)) + 10;
    return QRegion(strip.adjusted(-side, 0, side, static_cast<int>(std::ceil(strip.height() * 0.2)) + 10));
}

QRegion IslandRootView::openingRegion() const {
    QRegion region(surfaceTransform().mapRect(surfaceRect()).toAlignedRect().adjusted(-3, 0, 3, 3));
    for (const QRect& part : {openingCardRect(), openingHeaderRect(), openingRowRect()})
        region += part.adjusted(-1, -1, 1, 1);
    return region;
}

// The inner animations of each layer: the open list's only once it has settled open.
void IslandRootView::applyCanAnimate() {
    compact_->setCanAnimate(Root::compactCanAnimate(expanded_, settled_));
    expandedContent_->setCanAnimate(Root::expandedCanAnimate(expanded_, settled_));
}

void IslandRootView::beginFormChange() {
    const bool moves = !reduceMotion_ && !kit::AnimationClock::shared().disabled() && isVisible();
    if (!moves) {
        changingForm_ = false;
        forgetPrepared();
        compactImage_ = expandedImage_ = QPixmap();
        layers_.set(1);
        return;
    }
    // The strip as it looks now fades out from an image. Opening, the expanded content is live
    // from the first frame (the outline uncovers it); closing, it fades out from an image of
    // itself as it looked.
    if (!changingForm_) compactImage_ = layerImage(compact_);
    expandedImage_ = expanded_ ? QPixmap() : layerImage(expandedContent_);
    forgetPrepared();
    changingForm_ = true;
    layers_.set(0);
    layers_.animate(1, kit::Curve::linear(Root::layerSeconds(expanded_)));
}

// The images go once the layers rest; closing, also once the surface holds the strip again.
void IslandRootView::endFormChangeWhenHeld() {
    if (!changingForm_ || layers_.running() || layers_.value() < 1) return;
    if (!expanded_ && morph_.running() && !surfaceRect().contains(QRectF(compact_->geometry()))) return;
    changingForm_ = false;
    compactImage_ = expandedImage_ = QPixmap();
    placeLayers();
    // Opening, the strip's image was all that changed (and it has faded out already).
    if (expanded_) update(compact_->geometry().adjusted(-2, -2, 2, 8));
    else update();
}

void IslandRootView::setSizes(Size compact, Size expanded, double panelHeight) {
    const bool heightChanged = expanded.height != expandedSize_.height;
    const QRectF surface = surfaceRect();
    compactSize_ = compact;
    expandedSize_ = expanded;
    panelHeight_ = panelHeight;
    // A new measured height springs into place on the open island, so the outline never jumps;
    // while the island opens the outline is on its way there anyway.
    const bool opening = expanded_ && morph_.running();
    if (heightChanged && expanded_ && !opening && isVisible() && !reduceMotion_)
        shownHeight_.animate(expanded.height, Spring{0.2, 1.0});
    else if (heightChanged || !shownHeight_.running()) shownHeight_.set(expanded.height);
    placeLayers();
    if (surfaceRect() != surface) updateDrawn();
}

void IslandRootView::setNotchWidth(double notchWidth) {
    const bool changed = notchWidth_ != notchWidth;
    notchWidth_ = notchWidth;
    placeLayers();
    // The strip's boxes and its title limit follow the notch.
    if (changed) refreshCompact();
}

void IslandRootView::setOpenPending(bool pending) {
    const bool held = compactHeld();
    openPending_ = pending;
    if (held && !compactHeld()) takeHeld(true);
}

void IslandRootView::takeHeld(bool draw) {
    // Cleared first: what is taken is not held again.
    const bool stale = std::exchange(compactStale_, false);
    const auto blocked = std::exchange(heldBlocked_, std::nullopt);
    const auto nudge = std::exchange(heldNudge_, std::nullopt);
    const bool pending = std::exchange(openPending_, false);
    if (stale) refreshCompact();
    if (draw) {
        if (blocked) setBlocked(*blocked);
        if (nudge) setAttentionNudge(*nudge);
    } else {
        // The open island draws neither the glow nor a hop: its breath follows it as it opens.
        if (blocked) blocked_ = *blocked;
        if (nudge) {
            nudge_ = *nudge;
            compact_->setAttention(nudge_, alarm_);
        }
    }
    openPending_ = pending;
}

void IslandRootView::setBlocked(bool blocked) {
    if (compactHeld()) {
        heldBlocked_ = blocked;
        return;
    }
    blocked_ = blocked;
    syncBreath();
    updateDrawn();
}

// The breath ticks only while its glow shows: an open island has none to draw. It keeps its
// phase while the glow shows; a flare's frames draw it while one plays.
void IslandRootView::syncBreath() {
    if (!glowShown() || reduceMotion_) {
        glowMoving_ = false;
        if (flare_.running()) flare_.set(1);
        breath_.setRunning(false);
        return;
    }
    if (!glowMoving_) breathStart_ = kit::AnimationClock::shared().now();
    glowMoving_ = true;
    if (flare_.running()) breath_.setRunning(false);
    else if (!breath_.running()) breath_.runFrom(breathStart_);
}

bool IslandRootView::breathing() const { return breath_.ticking() || flare_.running(); }

IslandRootView::GlowLook IslandRootView::glowLook() const {
    const double now = kit::AnimationClock::shared().now();
    if (flare_.running()) {
        const double since = now - flareStart_;
        if (since <= flareSeconds) return {1, Root::flareAt(since).lineWidth};
        return {Root::breathLevel(now - breathStart_), 1.5};
    }
    if (breath_.ticking()) return {Root::breathStepLevel(breath_.shown()), 1.5};
    return {0.8, 1.5};
}

QRegion IslandRootView::ringRegion() const {
    const std::pair key(surfaceRect(), surfaceTransform());
    if (ringFor_ == key) return ring_;
    ringFor_ = key;
    // Squares along the open outline, as wide as the widest flare and its antialiasing.
    const QPainterPath ring = key.second.map(IslandShapes::outline(key.first, false));
    const double length = ring.length();
    const int steps = std::max(1, static_cast<int>(std::ceil(length / 8)));
    const double half = 8 / 2.0 + 3.5 / 2 + 2;
    QRegion region;
    for (int i = 0; i <= steps; ++i) {
        const QPointF at = ring.pointAtPercent(ring.percentAtLength(length * i / steps));
        region += QRectF(at.x() - half, at.y() - half, 2 * half, 2 * half).toAlignedRect();
    }
    ring_ = region;
    return region;
}

void IslandRootView::setAttentionNudge(int nudge) {
    if (compactHeld()) {
        heldNudge_ = nudge;
        return;
    }
    nudge_ = nudge;
    // The compact strip's waiting symbols bounce with it; the expanded form is not told.
    compact_->setAttention(nudge_, alarm_);
    if (!reduceMotion_ && !expanded_) hop(1.1, 0);
}

void IslandRootView::setAttentionAlarm(int alarm) {
    alarm_ = alarm;
    compact_->setAttention(nudge_, alarm_);
    // A flare takes every frame while it plays, a little past its end so its last width is drawn.
    if (!reduceMotion_ && flares_.take(alarm) && glowMoving_) {
        flareStart_ = kit::AnimationClock::shared().now();
        flare_.set(0);
        flare_.animate(1, kit::Curve::linear(flareSeconds + 1.0 / 30));
        syncBreath();
    }
    if (reduceMotion_ || expanded_) return;
    hop(1.16, 0);
    // One offset every step, the last one (rest) at the end.
    const double last = static_cast<double>(Root::shakeSteps.size() - 1);
    shakeStep_.set(0);
    shakeStep_.animate(last + 0.999, kit::Curve::linear((last + 0.999) * Root::shakeStepSeconds));
    hop(1.1, 0.5);
}

void IslandRootView::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    setBlocked(blocked_);
}

void IslandRootView::flash(const std::optional<Rgb>& colour) {
    if (!colour) return;
    flashColour_ = kit::toQColor(*colour);
    flash_.set(1);
    flash_.animate(0, kit::Curve::easeOut(1.4));
}

void IslandRootView::setCompactAccessibilityLabel(const std::string& label) {
    compact_->setAccessibleName(QString::fromStdString(label));
}

void IslandRootView::hop(double scale, double delay) {
    // A hop ends where it starts: with animations off there is nothing to show.
    if (kit::AnimationClock::shared().disabled()) return;
    // Each hop waits on its own: an alarm's two hops overlap.
    std::erase_if(hops_, [](const auto& wait) { return !wait->waiting(); });
    kit::Delay* wait = hops_.emplace_back(std::make_unique<kit::Delay>()).get();
    wait->start(delay, [this, scale, wait] {
        lift_.animate(scale, Spring{0.16, 0.6});
        wait->start(0.16, [this] { lift_.animate(1, Spring{0.45, 0.4}); });
    });
}

QRectF IslandRootView::surfaceRect() const {
    const double t = morph_.value();
    const double w = compactSize_.width + (expandedSize_.width - compactSize_.width) * t;
    const double h = compactSize_.height + (shownHeight_.value() - compactSize_.height) * t;
    return {(width() - w) / 2, 0, std::max(0.0, w), std::max(0.0, h)};
}

QRect IslandRootView::expandedContentRect() const {
    const double x = (width() - expandedSize_.width) / 2 + 38;
    const double top = notchWidth_ > 0 ? 0 : 12;
    // While a new height springs into place, the content is no taller than the surface holds.
    const double height = std::min(expandedSize_.height, shownHeight_.value());
    return QRectF(x, top, std::max(0.0, expandedSize_.width - 76), std::max(0.0, height - top - 12)).toAlignedRect();
}

QTransform IslandRootView::surfaceTransform() const {
    QTransform transform;
    transform.translate(shake_, 0);
    const double scale = lift_.value();
    if (scale != 1) {
        // Anchored at the top edge: the island swells downwards and sideways.
        const double centre = surfaceRect().center().x();
        transform.translate(centre, 0);
        transform.scale(scale, scale);
        transform.translate(-centre, 0);
    }
    return transform;
}

Region IslandRootView::drawnRegion() const {
    Region region;
    const QRectF surface = surfaceRect();
    // The ring and the glow are stroked on the outline: up to their half width outside it.
    const bool ringed = glowShown() || (flash_.value() > 0 && !expanded_);
    const QRectF outer = ringed ? surface.adjusted(-2, 0, 2, 2) : surface;
    region.polygons = kit::polygons(surfaceTransform().map(IslandShapes::outline(outer)));
    for (auto& polygon : kit::polygons(openingBacking())) region.polygons.push_back(std::move(polygon));
    if (speaking_ && (!cardImage_.isNull() || speaking_->isVisible())) {
        const QRectF card = speakingCardRect();
        const double offset = cardImage_.isNull() ? 0 : Voice::cardOffset(cardMotion_.value(), kit::fromQt(card));
        for (auto& polygon : kit::roundedRegion(card.translated(0, offset), 18).polygons)
            region.polygons.push_back(std::move(polygon));
    }
    if (bubble_->isVisible())
        for (auto& polygon : kit::polygons(bubble_->outline().translated(bubble_->pos())))
            region.polygons.push_back(std::move(polygon));
    return region;
}

// Told as the outline opens or closes, not only once a frame is painted: where the window is cut
// to what the island draws (under Xwayland), nothing outside the window is ever painted, and a
// report made only by paints would leave the window as small as an early frame of the opening.
void IslandRootView::reportDrawnRegion() {
    if (!onDrawnRegion) return;
    Region region = drawnRegion();
    if (reportedRegion_ == region) return;
    reportedRegion_ = region;
    onDrawnRegion(region);
}

QRegion IslandRootView::drawnArea() const {
    // The shadow of the open surface and the widest flare of the ring stay within this margin.
    constexpr int margin = 24;
    QRegion area(surfaceTransform().mapRect(surfaceRect()).toAlignedRect().adjusted(-margin, -margin, margin, margin));
    for (const QRect& part : {openingCardRect(), openingHeaderRect(), openingRowRect()})
        if (!part.isEmpty()) area += part.adjusted(-1, -1, 1, 1);
    if (!cardImage_.isNull() && speaking_) {
        const double offset = Voice::cardOffset(cardMotion_.value(), kit::fromQt(QRectF(speakingCardRect())));
        area += QRectF(QPointF(speaking_->pos()) + QPointF(0, offset), cardImage_.deviceIndependentSize())
                    .toAlignedRect()
                    .adjusted(-1, -1, 1, 1);
    }
    return area;
}

void IslandRootView::updateDrawn() {
    // Before the first frame nothing was drawn anywhere: the whole view.
    if (shownArea_.isEmpty()) {
        update();
        return;
    }
    const QRegion now = drawnArea();
    update(shownArea_ + now);
    shownArea_ = now;
}

void IslandRootView::placeLayers() {
    const QRectF compactRect((width() - compactSize_.width) / 2, 0, compactSize_.width, compactSize_.height);
    compact_->setGeometry(compactRect.toAlignedRect());
    expandedContent_->setGeometry(expandedContentRect());
    // The live widgets of the form it rests in or opens to; the strip, and the list while it
    // closes, are images while the form changes.
    compact_->setVisible(!changingForm_ && !expanded_);
    expandedContent_->setVisible(expanded_);
    clipContent();
    compact_->setAccessibleDescription(expanded_ ? QString() : compact_->accessibleName());
    // The speaking card hangs under the strip; its widget has room for the shadow around it.
    if (speaking_) speaking_->move(speakingCardRect().topLeft() - SpeakingBubble::cardRect().topLeft());
}

// Between two frames of the spring only the band between the two outlines changes (their sides,
// ears and bottom corners): the rest, the live list above all, is not drawn again.
void IslandRootView::updateSurfaceChange() {
    reportDrawnRegion();
    const QRectF now = surfaceRect();
    if (!paintedSurface_ || lift_.value() != 1 || shake_ != 0 || !expanded_) {
        updateDrawn();
        return;
    }
    // Past the ears and the bottom corners the outlines are straight.
    const double side = UnevenIslandShape::earWidth + UnevenIslandShape::maxBottomRadius + 2;
    const double foot = UnevenIslandShape::maxBottomRadius + 3;
    const QRect outer = paintedSurface_->united(now).toAlignedRect().adjusted(-3, 0, 3, 3);
    const QRect inner = paintedSurface_->intersected(now).adjusted(side, 0, -side, -foot).toAlignedRect();
    QRegion changed(outer);
    if (inner.isValid()) changed -= inner;
    // The card, the header and the first row on their backings look the same wherever the
    // outline passes under them.
    changed -= openingCardRect();
    changed -= openingHeaderRect();
    changed -= openingRowRect();
    update(changed);
}

bool IslandRootView::outlineHoldsContent() const {
    return !expanded_ || !expandedContent_->isVisible() || surfaceRect().contains(QRectF(expandedContentRect()));
}

QRect IslandRootView::openingCardRect() const {
    if (outlineHoldsContent()) return {};
    const QRect card = expandedContent_->attentionFrame();
    if (card.isEmpty()) return {};
    return card.translated(expandedContent_->pos());
}

QRect IslandRootView::openingHeaderRect() const {
    const QWidget* header = expandedContent_->header();
    if (outlineHoldsContent() || !header || header->isHidden()) return {};
    return header->geometry().translated(expandedContent_->pos());
}

// Without a card the user reads the list: its first row shows whole at once, as the header does.
QRect IslandRootView::openingRowRect() const {
    if (outlineHoldsContent() || !openingCardRect().isEmpty()) return {};
    const QRect row = expandedContent_->firstRowFrame();
    if (row.isEmpty()) return {};
    return row.translated(expandedContent_->pos());
}

QPainterPath IslandRootView::openingBacking() const {
    QPainterPath backing;
    backing.setFillRule(Qt::WindingFill);
    for (const QRect& part : {openingCardRect(), openingHeaderRect(), openingRowRect()})
        if (!part.isEmpty()) backing.addRoundedRect(QRectF(part), 14, 14);
    return backing;
}

void IslandRootView::clipContent() {
    // While the surface grows, the list shows only inside its outline, but the header and the
    // attention card (or the first row) show whole from the first frame on black backings of
    // their own: readable and answerable before the outline reaches them.
    if (outlineHoldsContent()) {
        if (!expandedContent_->mask().isEmpty()) expandedContent_->clearMask();
        return;
    }
    // The outline's body (inside its ears) less its bottom corners: a few rectangles. A region
    // following the curves has a rectangle per row, and Qt redraws the bounding rectangle of so
    // complex a change, the whole list with it, at every frame.
    const QRectF surface = surfaceRect();
    const double radius = UnevenIslandShape::bottomRadius(surface.height());
    const QRect body = QRectF(surface.left() + UnevenIslandShape::earWidth, surface.top(),
                              surface.width() - 2 * UnevenIslandShape::earWidth, surface.height())
                           .toRect();
    QRegion shown(body);
    const int corner = static_cast<int>(std::ceil(radius));
    shown -= QRect(body.left(), body.bottom() - corner + 1, corner, corner);
    shown -= QRect(body.right() - corner + 1, body.bottom() - corner + 1, corner, corner);
    shown += openingCardRect();
    shown += openingHeaderRect();
    shown += openingRowRect();
    const QPoint origin = expandedContent_->pos();
    shown.translate(-origin);
    // An empty mask would show everything.
    if (shown.isEmpty()) shown = QRegion(0, 0, 1, 1);
    if (expandedContent_->mask() != shown) setContentMask(shown);
}

// Qt answers any new mask of a visible child by drawing the parent again over all the mask
// hides: while the island opens, the whole list's rectangle at every frame, painted and sent
// to the window system. Only what the list showed and hides now needs the surface again; what
// it shows now it draws itself (Qt asks the list for that).
void IslandRootView::setContentMask(const QRegion& shown) {
    const QRegion before = expandedContent_->mask().isEmpty() ? QRegion(expandedContent_->rect()) : expandedContent_->mask();
    const bool held = testAttribute(Qt::WA_UpdatesDisabled);
    if (!held) setAttribute(Qt::WA_UpdatesDisabled, true);
    expandedContent_->setMask(shown);
    if (!held) setAttribute(Qt::WA_UpdatesDisabled, false);
    if (expandedContent_->isVisible()) update((before - shown).translated(expandedContent_->pos()));
}

void IslandRootView::measureContent() {
    const double measured = expandedContent_->contentHeight() + (notchWidth_ > 0 ? 0 : 12) + 12;
    if (!Root::reportsContentHeight(measured, storedContentHeight_)) return;
    storedContentHeight_ = measured;
    if (onContentHeight) onContentHeight(measured);
}

void IslandRootView::resizeEvent(QResizeEvent*) { placeLayers(); }

void IslandRootView::mouseReleaseEvent(QMouseEvent* event) {
    if (!expanded_ && surfaceRect().contains(event->position()) && onCompactPressed) onCompactPressed();
}

// Well inside the outline (past its ears, above its bottom corners, clear of a ring's width) a
// resting surface is plain black: nothing else of it, its shadow or its ring reaches there.
bool IslandRootView::paintsPlain(const QRect& area) const {
    if (changingForm_) return false;
    const QRectF surface = surfaceRect();
    constexpr double clearance = 8;
    const double side = UnevenIslandShape::earWidth + clearance;
    const QRectF inside(surface.left() + side, surface.top(), surface.width() - 2 * side,
                        surface.height() - UnevenIslandShape::bottomRadius(surface.height()) - clearance);
    return !inside.isEmpty() && surfaceTransform().mapRect(inside).contains(QRectF(area));
}

void IslandRootView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // A glyph animating on the list (a waiting count's pulse) repaints only a few pixels under
    // it, many times a second: no outline, shadow or ring to draw there, and nothing of the
    // drawn region changes (the outline's own changes repaint its edges).
    if (paintsPlain(event->rect())) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // A coming or going speaking card slides out from behind the strip: drawn first, and
    // neither lifted nor shaken with the surface.
    if (!cardImage_.isNull() && speaking_) {
        painter.save();
        painter.setOpacity(Voice::cardOpacity(cardMotion_.value()));
        const double offset = Voice::cardOffset(cardMotion_.value(), kit::fromQt(QRectF(speakingCardRect())));
        painter.drawPixmap(QPointF(speaking_->pos()) + QPointF(0, offset), cardImage_);
        painter.restore();
    }
    const QRectF surface = surfaceRect();
    paintedSurface_ = surface;
    // A whole paint cleared what earlier frames drew elsewhere.
    if (event->rect().contains(rect())) shownArea_ = drawnArea();
    else shownArea_ += drawnArea();
    if (const QPainterPath backing = openingBacking(); !backing.isEmpty()) painter.fillPath(backing, Qt::black);
    painter.setTransform(surfaceTransform(), true);
    const QPainterPath path = IslandShapes::outline(surface);
    if (expanded_ && settled_.value_or(false)) shadow_.paint(painter, surface, 7, 0.45);
    painter.fillPath(path, Qt::black);
    if (changingForm_) {
        // Nothing of either form ever shows outside the outline; opening, the strip's image
        // never shows through the header that replaces it.
        painter.save();
        QPainterPath clip = path;
        if (const QRect header = openingHeaderRect(); !header.isEmpty()) {
            QPainterPath row;
            row.addRect(surfaceTransform().inverted().mapRect(QRectF(header)));
            clip = clip.subtracted(row);
        }
        painter.setClipPath(clip);
        const double elapsed = layers_.value() * Root::layerSeconds(expanded_);
        auto draw = [&](const QPixmap& image, const QRect& at, Root::LayerLook look) {
            if (image.isNull() || look.opacity <= 0) return;
            painter.setOpacity(look.opacity);
            painter.drawPixmap(QPointF(at.topLeft()) + QPointF(0, look.offset), image);
        };
        draw(compactImage_, compact_->geometry(), Root::compactLayer(expanded_, elapsed, reduceMotion_));
        draw(expandedImage_, expandedContentRect(), Root::expandedLayer(expanded_, elapsed, reduceMotion_));
        painter.restore();
    }
    if (flash_.value() > 0 && !expanded_) {
        QColor c = flashColour_;
        c.setAlphaF(flash_.value());
        painter.setPen(QPen(c, 1.5));
        painter.drawPath(IslandShapes::outline(surface, false));
    }
    if (glowShown()) {
        const GlowLook look = glowLook();
        QColor amber = QColor::fromRgbF(1.0f, 0.68f, 0.28f, static_cast<float>(look.opacity));
        painter.setPen(QPen(amber, look.width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(IslandShapes::outline(surface, false));
    }
    painter.end();
    reportDrawnRegion();
}

}  // namespace veviva
