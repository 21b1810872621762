#pragma once
// The island's root view inside its panel: the black surface hanging from the top edge,
// the compact strip and the expanded content stacked on it, the spring between the two
// forms, the hop, shake and completion flash, the attention glow while something blocks,
// the result bubble over the list, and the voice assistant's speaking card under the compact
// strip. It follows the controller's published state and reports the measured content
// height back.
#include "Platform/Clock.h"
#include "Platform/Geometry.h"
#include "Platform/Lifetime.h"
#include "Platform/Published.h"
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "VevivaCore/Island/IslandRootRules.h"
#include "ZizediZezi/Island/IslandShapes.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Delay.h"

#include <QPixmap>
#include <QRegion>
#include <QTransform>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veviva {

class CodexIslandController;
class IslandMonitor;
class IslandRowDetails;
class IslandViewActions;
class CompactGlanceView;
class ProviderIconSource;
class IslandExpandedView;
class ResultBubbleView;
class SpeakingBubble;
class UserDefaults;

class IslandRootView : public QWidget {
public:
    IslandRootView(std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);
    ~IslandRootView() override;

    // Follows the controller's forms, sizes and attention counters; a click on the strip
    // expands it; measured heights go to setContentHeight.
    // With the monitor, the expanded list is rebuilt from it whenever the island expands
    // and on refreshExpanded(); rows and header act through the controller. The details'
    // voice is followed: the speaking card, the rows' stop buttons and the mute chip.
    void bind(CodexIslandController& controller, const IslandMonitor* monitor = nullptr,
              const IslandRowDetails* details = nullptr);
    // `revealAttention`: the list scrolls back to the attention cards at its head.
    void refreshExpanded(bool revealAttention = false);
    // The content changed behind a compact island: what a waiting hover made ready is stale.
    void forgetPrepared();
    // Takes the details' glance, compact style and latest activity again: the compact strip,
    // its accessibility label, and the flash when the latest activity completed or failed
    // since the last look. The owner calls it once per turn after the monitor changed.
    void refreshCompact();
    // Takes the details' spoken line again (and, expanded, rebuilds the list).
    void refreshVoice();
    // What rows and header buttons do beyond the controller (archive, copy, removal, the
    // voice, the sound setting, a new task); kept, not owned.
    void setViewActions(IslandViewActions* actions) { rowActions_ = actions; }
    // The agents' icons and the host badges for the strip, the rows and the speaking card; kept, not owned.
    void setIconSource(ProviderIconSource* icons);
    // The time the rows' ages count to (the system's by default).
    void setClock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }
    // A widget at the head of the expanded list (the attention cards); the list owns it.
    void setAttentionWidget(QWidget* widget);
    // Shows the controller's result bubble beside its row, or hides it.
    void placeResultBubble();

    // The same state set by hand (what bind() does on each change).
    void setExpanded(bool expanded);
    void setSizes(Size compact, Size expanded, double panelHeight);
    void setNotchWidth(double notchWidth);
    void setBlocked(bool blocked);
    void setAttentionNudge(int nudge);
    void setAttentionAlarm(int alarm);
    void setReduceMotion(bool reduceMotion);
    // The island is about to open (CodexIslandController::openPending): the compact form holds
    // the strip's refresh, the glow and the nudge instead of drawing them. They are taken in
    // when it opens (the strip's image fades out from the new strip) and drawn when it stays
    // compact after all.
    void setOpenPending(bool pending);
    bool compactHeld() const { return openPending_ && !expanded_; }
    void flash(const std::optional<Rgb>& colour);
    void setCompactAccessibilityLabel(const std::string& label);
    // The line the voice assistant speaks now; the card shows it under the compact strip.
    void setSpokenLine(const std::optional<VoiceAssistant::Speaking>& line);

    CompactGlanceView* compact() const { return compact_; }
    IslandExpandedView* expandedContent() const { return expandedContent_; }
    ResultBubbleView* bubble() const { return bubble_; }
    // Made when the first line is spoken.
    SpeakingBubble* speakingBubble() const { return speaking_; }
    // Where the speaking card rests (the card, without the room for its shadow).
    QRect speakingCardRect() const;
    // How far the card has come in: 0 away, 1 in place.
    double speakingCardProgress() const { return cardMotion_.value(); }

    bool expanded() const { return expanded_; }
    std::optional<bool> settled() const { return settled_; }
    // The surface's current rectangle (between the two forms while the spring runs).
    QRectF surfaceRect() const;
    // While the form changes, the strip (and, closing, the list) are drawn from images taken at
    // its start, clipped to the surface. Opening, the live list shows from the first frame,
    // clipped to the growing outline, and the header and the attention card (or, without a card,
    // the first session row) show whole on backings of their own.
    bool changingForm() const { return changingForm_; }
    // Where the attention card, the header and the first row show outside the growing outline
    // (empty once the surface holds the list, and while closed).
    QRect openingCardRect() const;
    QRect openingHeaderRect() const;
    QRect openingRowRect() const;
    // What the island draws now, in this view's coordinates: the surface at this frame (lifted
    // and shaken), the ring or glow around it, the speaking card and the result bubble.
    Region drawnRegion() const;
    double lift() const { return lift_.value(); }
    double shake() const { return shake_; }
    double flashOpacity() const { return flash_.value(); }
    bool glowShown() const { return blocked_ && !expanded_; }
    // Whether the glow breathes now (it rests while the island is open).
    bool breathing() const;
    // The glow's ring as drawn now.
    struct GlowLook {
        double opacity = 0.8;
        double width = 1.5;
    };
    GlowLook glowLook() const;
    // Where the glow and the completion ring are drawn: what their frames repaint.
    QRegion ringRegion() const;
    // How often the open island's shadow was made (once per outline size).
    int shadowComputations() const { return shadow_.computations(); }
    // Whether a paint of `area` is a plain black fill, every pixel drawn (well inside a resting
    // outline: nothing of its edge, shadow or ring reaches there).
    bool paintsPlain(const QRect& area) const;
    // Lays the expanded content out and reports its height when it moved by more than 0.5.
    void measureContent();

    std::function<void()> onCompactPressed;
    std::function<void(double)> onContentHeight;
    // Called from painting whenever what is drawn covers another region.
    std::function<void(const Region&)> onDrawnRegion;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeLayers();
    void applyCanAnimate();
    void prepareToOpen();
    void beginFormChange();
    void endFormChangeWhenHeld();
    void clipContent();
    void setContentMask(const QRegion& shown);
    void updateSurfaceChange();
    // Where the compact strip and its ring are drawn; where the opening draws its first frame.
    QRegion stripRegion() const;
    QRegion openingRegion() const;
    QPainterPath openingBacking() const;
    bool outlineHoldsContent() const;
    QTransform surfaceTransform() const;
    QRect expandedContentRect() const;
    void reportDrawnRegion();
    // Where this view's own drawing reaches now: the lifted and shaken surface with room for
    // its ring and shadow, the opening's backings and a moving speaking card.
    QRegion drawnArea() const;
    // Repaints what a change of the surface's size, lift, shake or glow touches: where the
    // island was drawn and where it is now, never the rest of the panel.
    void updateDrawn();
    void hop(double scale, double delay);
    void updateSpeakingCard();
    void makeSpeakingBubble();
    void syncBreath();
    // What the compact form held; `draw`: as a compact island draws it, else only taken in.
    void takeHeld(bool draw);

    // The glow breathes in steps, waking the clock only when its step changes; an alarm's flare
    // takes every frame while it plays.
    kit::StepBeat breath_;
    kit::Animation flare_;
    bool glowMoving_ = false;  // the glow shows and moves: the breath keeps its phase
    double breathStart_ = 0;   // clock time the breath began
    double flareStart_ = -1;   // clock time the latest flare began
    OutlineShadow shadow_;
    Size compactSize_{330, 30};
    Size expandedSize_{680, 258};
    double panelHeight_ = 612;
    double notchWidth_ = 0;
    bool expanded_ = false;
    std::optional<bool> settled_;
    kit::Delay settle_;
    bool blocked_ = false;
    bool reduceMotion_ = false;
    int nudge_ = 0;
    int alarm_ = 0;
    bool openPending_ = false;
    bool compactStale_ = false;  // a refresh of the strip was held
    std::optional<bool> heldBlocked_;
    std::optional<int> heldNudge_;
    double storedContentHeight_ = 258;
    double shake_ = 0;
    // Steps through the shake's offsets on the animation clock (its end while animations are off).
    kit::Animation shakeStep_{double(IslandRootRules::shakeSteps.size() - 1)};
    kit::Animation morph_;
    // The expanded height as drawn: a new measured height springs there.
    kit::Animation shownHeight_{258};
    // 0 to 1 over the layers' motion after a change of form.
    kit::Animation layers_{1};
    bool changingForm_ = false;
    QPixmap compactImage_;
    QPixmap expandedImage_;  // the list as it was when the island began to close
    bool prepared_ = false;  // the expanded content was made while a hover waited to open it
    std::optional<Region> reportedRegion_;
    std::optional<QRectF> paintedSurface_;  // the surface as the last frame drew it
    QRegion shownArea_;                     // where frames since the last whole paint drew
    kit::Animation lift_{1};
    std::vector<std::unique_ptr<kit::Delay>> hops_;  // each hop's wait before it rises, then before it comes down
    kit::Animation flash_;
    QColor flashColour_;
    IslandRootRules::GlowFlares flares_;
    // The ring's region for the outline it was worked out for: the breath asks for it every step.
    mutable std::optional<std::pair<QRectF, QTransform>> ringFor_;
    mutable QRegion ring_;
    CompactGlanceView* compact_ = nullptr;
    IslandExpandedView* expandedContent_ = nullptr;
    ResultBubbleView* bubble_ = nullptr;
    SpeakingBubble* speaking_ = nullptr;
    std::optional<VoiceAssistant::Speaking> latestLine_;  // what the voice says now
    std::optional<VoiceAssistant::Speaking> cardLine_;    // what the card shows (kept while it leaves)
    kit::Animation cardMotion_;
    QPixmap cardImage_;  // the card drawn once, moved while it comes or goes
    Subscription voiceSubscription_;
    Subscriptions subscriptions_;
    CodexIslandController* controller_ = nullptr;
    const IslandMonitor* monitor_ = nullptr;
    const IslandRowDetails* details_ = nullptr;
    IslandViewActions* rowActions_ = nullptr;
    std::shared_ptr<Clock> clock_;
    ProviderIconSource* icons_ = nullptr;
    Subscription titlesSubscription_;
    bool compactSeen_ = false;             // the first look never flashes
    std::optional<std::string> flashKey_;  // of the latest activity at the last look
    Lifetime alive_;
};

}  // namespace veviva
