// The controller's construction, showing and hiding, shutdown, the panel's layout pass,
// pointer sampling and the panel's pass-through, and its parts' operations.
#include "VevivaCore/Island/CodexIslandController.h"

#include "VevivaCore/Island/IslandCodexAnswers.h"
#include "VevivaCore/Island/IslandDisplays.h"
#include "VevivaCore/Island/IslandHoverRegion.h"
#include "VevivaCore/Island/IslandKeyboard.h"
#include "VevivaCore/Island/IslandLayout.h"
#include "VevivaCore/Island/IslandResultBubbles.h"
#include "VevivaCore/Island/IslandScreenSelection.h"
#include "VevivaCore/Island/IslandShownCard.h"
#include "VevivaCore/Island/UnevenIslandShape.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace veviva {

namespace {

CodexIslandController* liveController = nullptr;

// A monotonic reading shaped as a date: hover deadlines must not jump with the wall clock.
class UptimeClock final : public Clock {
public:
    Date now() const override {
        return Date(std::chrono::duration_cast<Date::duration>(std::chrono::steady_clock::now().time_since_epoch()));
    }
};

Rect fromDesktop(const desktop::Rect& r) { return {r.x, r.y, r.width, r.height}; }
desktop::Rect toDesktop(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

const std::map<std::uint32_t, int>& CodexIslandController::digitKeyCodes() {
    static const std::map<std::uint32_t, int> table{{18, 1}, {19, 2}, {20, 3}, {21, 4}, {23, 5},
                                                    {22, 6}, {26, 7}, {28, 8}, {25, 9}};
    return table;
}

CodexIslandController* CodexIslandController::live() { return liveController; }

CodexIslandController::CodexIslandController(std::shared_ptr<IslandMonitor> monitor,
                                             IslandControllerDependencies dependencies)
    : monitor_(std::move(monitor)),
      queue_(dependencies.mainQueue),
      clock_(dependencies.clock ? dependencies.clock : std::make_shared<UptimeClock>()),
      executor_(dependencies.executor ? dependencies.executor : BackgroundExecutor::system()),
      awaited_(BackgroundExecutor::awaitedOr(dependencies.awaited, dependencies.executor)),
      services_(std::move(dependencies)),
      answers_(std::make_unique<IslandCodexAnswers>(*this)),
      bubbles_(std::make_unique<IslandResultBubbles>(*this)),
      keyboard_(std::make_unique<IslandKeyboard>(*this)),
      card_(std::make_unique<IslandShownCard>(*this)) {
    if (!services_.codexClients) services_.codexClients = std::make_shared<UnavailableCodexAnswerClients>();
    liveController = this;

    // Any number of changes within one turn lead to one sync; the values the monitor
    // holds now are no change.
    subscriptions_ += monitor_->observeAttention(guarded([this] { scheduleAttentionSync(); }));
    // Opened without the pointer (a request, a key): the open island samples the pointer again.
    subscriptions_ += expanded.changes(guarded([this](bool) {
        updatePointerPolling();
        card_->updateKeycapHints(modifiersHeldNow(std::nullopt));
    }));
    // The key hints follow the chosen modifier wherever the keyboard is, also while nothing
    // samples the pointer (a card holds the island open, the pointer away).
    subscriptions_ +=
        attentionKey.changes(guarded([this](const auto&) { card_->updateKeycapHints(modifiersHeldNow(std::nullopt)); }));
    if (services_.modifierKeys)
        subscriptions_ +=
            services_.modifierKeys->changes(guarded([this](std::uint32_t flags) { card_->updateKeycapHints(flags); }));

    if (services_.makeCardChords)
        card_->setChords(services_.makeCardChords(cardChordSignature,
                                                  guarded([this](const std::string& id) { performCardShortcut(id); })));

    if (services_.makeComposer) {
        conversationComposer_ =
            services_.makeComposer(guarded([this](const CodingSession& session) { showAttention(session); }));
        if (conversationComposer_)
            conversationComposer_->setVisibilityHandler(guarded([this](bool visible) {
                conversationVisible_ = visible;
                syncAttention();
            }));
    }

    monitor_->setApprovalsChangedHandler(guarded([this] { scheduleAttentionSync(); }));
    monitor_->setWillPromptHandler(guarded([this] { collapseByUser(); }));

    // A screen change is handled on a later turn, after the notice has returned.
    if (services_.screens)
        screensObserver_ = services_.screens->screens().changes(
            guarded([this](const auto&) { queue_->post(guarded([this] { screensChanged(); })); }));
    if (services_.fullScreen)
        spacesObserver_ =
            services_.fullScreen->spaces().changes(guarded([this](const auto&) { setVisible(monitor_->islandEnabled()); }));
    keyMonitorInstalled_ = true;
}

CodexIslandController::~CodexIslandController() {
    if (liveController == this) liveController = nullptr;
}

void CodexIslandController::showAttention(const CodingSession& session, bool byClick) {
    const std::string row = requestRow(session);
    if (const auto identity = attentionIdentity(row)) promoteAttention(row, *identity, byClick);
    else open(session);
}

void CodexIslandController::screensChanged() {
    if (stopped_) return;
    if (services_.screens) monitor_->setDisplays(IslandDisplays::options(services_.screens->screens().current()));
    if (monitor_->observesAppServerRequests()) {
        const bool presented = monitor_->islandEnabled() && islandScreen().has_value();
        monitor_->setAppServerPresentationEnabled(presented ? true : monitor_->remoteEnabled());
    }
    setVisible(monitor_->islandEnabled());
}

void CodexIslandController::openSettings() const {
    if (services_.openSettings) services_.openSettings();
}

void CodexIslandController::openWorkMap() const {
    if (services_.openWorkMap) services_.openWorkMap();
}

// ---- Lifecycle ----

std::optional<desktop::ScreenInfo> CodexIslandController::islandScreen() const {
    if (!services_.screens) return std::nullopt;
    const auto& screens = services_.screens->screens().current();
    std::vector<std::string> ids;
    ids.reserve(screens.size());
    for (const auto& screen : screens) ids.push_back(screen.id);
    const std::string chosen = monitor_->islandScreenID();
    const auto id = IslandScreenSelection::resolve(chosen.empty() ? std::nullopt : std::optional(chosen), ids,
                                                   ids.empty() ? std::nullopt : std::optional(ids.front()));
    if (!id) return std::nullopt;
    for (const auto& screen : screens)
        if (screen.id == *id) return screen;
    return std::nullopt;
}

bool CodexIslandController::isFullScreen(const desktop::ScreenInfo& screen) const {
    return services_.fullScreen && IslandDisplays::isFullScreen(*services_.fullScreen, screen.id);
}

bool CodexIslandController::isPanelVisible() const { return panel_ && panel_->isVisible(); }

void CodexIslandController::setVisible(bool visible) {
    const auto screen = islandScreen();
    if (stopped_ || !visible || !screen || isFullScreen(*screen)) {
        hide();
        return;
    }
    if (!panel_) makePanel();
    if (!panel_) {
        hide();
        return;
    }
    positionPanel();
    // Until the views report what they draw, the outline of the form stands for it, so the
    // panel never shows as a black rectangle on a desktop without a compositor.
    if (!drawnRegion_) panel_->setVisibleRegion(clickRegion());
    panel_->show();
    startPointerTracking();
    // The next update registers the card chords again.
    card_->forgetChords();
    syncAttention();
}

void CodexIslandController::hide() {
    stopPointerTracking();
    hoverState_.reset();
    isPointerInside.set(false);
    // Directly: none of the collapse effects (sound, thaw, bubble, reminder) belong to hiding.
    expanded.set(false);
    // A frozen order would otherwise outlive the island and greet the next show with a
    // stale list.
    frozenIDs.set(std::nullopt);
    if (panel_) {
        panel_->hide();
        if (panel_->input() != desktop::PanelInput::ignoring()) panel_->setInput(desktop::PanelInput::ignoring());
    }
    if (conversationComposer_) conversationComposer_->close();
    // After the composer's close, whose sync would start the reminder again: hidden, the
    // island has no reminder, and the first sync after the next show nudges afresh.
    reminderTimer_.stop();
    blockedCount_ = 0;
    updateOpenPending();
    updateCardHotKeys();
}

void CodexIslandController::stop() {
    hide();
    card_->stop();
    subscriptions_.clear();
    attentionSyncTask_.cancel();
    if (conversationComposer_) {
        conversationComposer_->stop();
        conversationComposer_.reset();
    }
    keyMonitorInstalled_ = false;
    screensObserver_.reset();
    spacesObserver_.reset();
    keyObserver_.reset();
    keyboard_->stop();
    bubbles_->stop();
    if (panel_) {
        panel_->setPointerCrossingHandler(nullptr);
        panel_->close();
        panel_.reset();
    }
    stopped_ = true;
}

void CodexIslandController::setNewTaskVisible(bool visible) {
    newTaskVisible_ = visible;
    syncAttention();
}

void CodexIslandController::setContentHeight(double height) {
    if (!(height > 0) || std::abs(height - contentHeight_) <= 0.5) return;
    contentHeight_ = height;
    positionPanel();
    updatePointerPassThrough();
}

void CodexIslandController::setDrawnRegion(std::optional<Region> region) {
    if (region == drawnRegion_) return;
    drawnRegion_ = std::move(region);
    if (!panel_) return;
    panel_->setVisibleRegion(drawnRegion_);
    applyPassThrough(lastPointer_);
}

Region CodexIslandController::clickRegion() const {
    if (drawnRegion_) return *drawnRegion_;
    Region area;
    if (!panel_) return area;
    const desktop::Rect frame = panel_->frame();
    auto local = [&](const Rect& r) { return Rect{r.x - frame.x, r.y - frame.y, r.width, r.height}; };
    area.polygons = UnevenIslandShape::path(local(hoverRegion()), true).polygons();
    if (expanded() && bubbles_->rect()) area.rects.push_back(*bubbles_->rect());
    if (const auto speaking = speakingBubbleFrame()) area.rects.push_back(local(*speaking));
    return area;
}

void CodexIslandController::makePanel() {
    if (!services_.makePanel) return;
    panel_ = services_.makePanel();
    if (!panel_) return;
    panel_->setInput(desktop::PanelInput::ignoring());
    // Entering or leaving the window is sampled at once, not only at the next tick.
    panel_->setPointerCrossingHandler(guarded([this] { samplePointer(); }));
    keyObserver_ = panel_->keyState().changes(guarded([this](bool) { keyStateChanged(); }));
}

void CodexIslandController::positionPanel() {
    if (!panel_) return;
    const auto screen = islandScreen();
    if (!screen) return;
    std::optional<Rect> left, right;
    if (screen->auxiliaryTopLeftArea) left = fromDesktop(*screen->auxiliaryTopLeftArea);
    if (screen->auxiliaryTopRightArea) right = fromDesktop(*screen->auxiliaryTopRightArea);
    const IslandScreenMetrics metrics{fromDesktop(screen->frame), fromDesktop(screen->visibleFrame), screen->safeAreaTop,
                                      IslandGeometry::notchWidth(left, right)};
    const IslandLayout layout = islandLayout(metrics, monitor_->layoutSettings(), contentHeight_);
    notchHeight.forceSet(layout.notchHeight);
    notchWidth.set(layout.notchWidth);
    compactSize.set(layout.compactSize);
    expandedSize.set(layout.expandedSize);
    compactFrame_ = layout.compactFrame;
    expandedFrame_ = layout.expandedFrame;
    const desktop::Rect frame = toDesktop(layout.panelFrame);
    if (panel_->frame() != frame) panel_->setFrame(frame);
    panelHeight.set(layout.panelHeight);
}

void CodexIslandController::keyStateChanged() {
    const bool key = panel_ && panel_->keyState().current();
    keyboardActive.set(key);
    if (key) return;
    keyboardRowID.set(std::nullopt);
    if (expanded() && !hoverState_.isPointerInside && !holdsOpen()) {
        hoverState_.dismiss();
        renderExpanded(false);
    }
}

// ---- Pointer ----

void CodexIslandController::startPointerTracking() {
    pointerTracking_ = true;
    if (services_.pointer && services_.pointer->reportsMotion() && !motionObserver_.active())
        motionObserver_ = services_.pointer->observeMotion(guarded([this] { pointerMoved(); }));
    if (!pointerTimer_.isRunning()) runPointerTimer(pointerInterval);
    samplePointer();
}

void CodexIslandController::setMenuOpen(bool open) {
    if (open == menuOpen_) return;
    menuOpen_ = open;
    if (open) {
        openedOverMenu_ = false;
        return;
    }
    // Opened from the keyboard while the menu was open: it stays open as it would have with
    // the pointer wherever it is now, not as if the pointer had just left it.
    if (std::exchange(openedOverMenu_, false)) hoverState_.isPointerInside = false;
    samplePointer();
}

void CodexIslandController::runPointerTimer(double interval) {
    if (pointerTimer_.isRunning() && pointerTimerInterval_ == interval) return;
    pointerTimerInterval_ = interval;
    pointerTimer_.start(*queue_, interval, guarded([this] { samplePointer(); }));
}

void CodexIslandController::stopPointerTracking() {
    pointerTracking_ = false;
    pointerTimer_.stop();
    motionSample_.cancel();
    expansionSample_.cancel();
    motionObserver_.reset();
}

void CodexIslandController::pointerMoved() {
    // The first move after a pause is sampled at once (a hover starts counting when the pointer
    // arrives); a run of moves gives at most one sample per motionSampleDelay.
    if (!pointerTracking_ || motionSample_.isScheduled()) return;
    if (pointerTimer_.isRunning() && pointerTimerInterval_ <= pointerInterval) return;
    const double since = lastSampleAt_ ? secondsBetween(*lastSampleAt_, now()) : motionSampleDelay;
    if (since >= motionSampleDelay) {
        samplePointer();
        return;
    }
    motionSample_.schedule(*queue_, motionSampleDelay - since, guarded([this] { samplePointer(); }));
}

// An armed hover expands when its deadline comes, not at the next tick after it.
void CodexIslandController::scheduleExpansionSample() {
    if (!hoverState_.expansionDeadline || hoverState_.isExpanded || hoverState_.suppressUntilExit) {
        expansionSample_.cancel();
        return;
    }
    const double wait = std::max(0.0, secondsBetween(now(), *hoverState_.expansionDeadline));
    expansionSample_.schedule(*queue_, wait, guarded([this] { samplePointer(); }));
}

// At rest (collapsed, or held open by a waiting request, the pointer away, nothing pending) a
// source that reports motion wakes the island instead of a sample every 50 ms (a slow resting
// sample, if any, catches a warped pointer); a hover deadline, an island open for the pointer
// or a pointer on the speaking bubble is polled as before.
void CodexIslandController::updatePointerPolling() {
    if (!pointerTracking_) return;
    const bool polled = !motionObserver_.active() || (expanded() && !holdsOpen()) || hoverState_.isPointerInside ||
                        hoverState_.expansionDeadline || hoverState_.collapseDeadline || pointer().has_value();
    if (polled) {
        runPointerTimer(pointerInterval);
    } else if (services_.restingPointerInterval > 0) {
        runPointerTimer(services_.restingPointerInterval);
    } else {
        pointerTimer_.stop();
    }
}

std::uint32_t CodexIslandController::modifiersHeldNow(const std::optional<desktop::PointerSample>& sample) const {
    if (services_.modifierKeys) return services_.modifierKeys->held();
    if (sample) return sample->modifierFlags;
    const auto now = readPointer();
    return now ? now->modifierFlags : 0;
}

std::optional<desktop::PointerSample> CodexIslandController::readPointer() const {
    if (!services_.pointer) return std::nullopt;
    return services_.pointer->sample();
}

Rect CodexIslandController::hoverRegion() const { return expanded() ? expandedFrame_ : compactFrame_; }

bool CodexIslandController::isClaimedByPocket(Point point) const {
    if (!services_.pocketClaims) return false;
    for (const Rect& rect : services_.pocketClaims())
        if (rect.contains(point)) return true;
    return false;
}

std::optional<Point> CodexIslandController::contentPoint(Point desktopPoint) const {
    if (!panel_) return std::nullopt;
    const desktop::Rect frame = panel_->frame();
    return Point{desktopPoint.x - frame.x, desktopPoint.y - frame.y};
}

std::vector<std::string> CodexIslandController::firstOrderedIDs() const {
    std::vector<std::string> ids;
    for (const auto& session : monitor_->orderedSessions()) {
        if (ids.size() >= listLimit) break;
        ids.push_back(session.id());
    }
    return ids;
}

void CodexIslandController::samplePointer() {
    if (!panel_ || !panel_->isVisible() || !monitor_->islandEnabled()) return;
    const auto screen = islandScreen();
    if (!screen) return;
    // The pointer was where the reading finds it when the sample began: a hover's delay counts
    // from there, not from when a slow reading (a round trip to the display server) came back.
    const Date sampledAt = now();
    const auto sample = readPointer();
    if (!sample) return;
    const Point point{sample->position.x, sample->position.y};
    lastPointer_ = sample->known ? std::optional<Point>(point) : std::nullopt;
    lastSampleAt_ = sampledAt;

    bool inside = false;
    if (menuOpen_) inside = true;                       // on the island's own menu, wherever it reaches
    else if (!sample->known) inside = false;            // over no window of ours: away from the island
    else if (isClaimedByPocket(point)) inside = false;  // never react under the pocket's open bar
    else if (bubbles_->isOverResultBubble(point)) inside = true;
    else inside = IslandHoverRegion::contains(point, hoverRegion(), fromDesktop(screen->frame));

    hoverState_.update(inside, sampledAt);
    scheduleExpansionSample();
    card_->updateKeycapHints(modifiersHeldNow(sample));
    hoverArmed.set(hoverState_.isArmed() && !holdsOpen());

    if (isPointerInside() != hoverState_.isPointerInside) {
        isPointerInside.set(hoverState_.isPointerInside);
        // The list holds still under the pointer: freeze on every entry, thaw after leaving.
        if (hoverState_.isPointerInside) frozenIDs.set(firstOrderedIDs());
        else thawOrder();
    }
    renderExpanded(hoverState_.isExpanded || holdsOpen());
    applyPassThrough(lastPointer_);

    const auto speaking = speakingBubbleFrame();
    const bool overSpeaking = sample->known && speaking && speaking->contains(point);
    std::optional<Point> published;
    if ((expanded() && hoverState_.isPointerInside) || overSpeaking) published = contentPoint(point);
    pointer.set(published);
    updatePointerPolling();
}

void CodexIslandController::updatePointerPassThrough() { applyPassThrough(lastPointer_); }

void CodexIslandController::applyPassThrough(std::optional<Point> point) {
    if (!panel_ || !islandScreen()) return;
    // Where the island draws, whatever the hover state, so a click on it lands at once; under
    // the pocket's open bar nothing, so clicks reach the bar.
    desktop::PanelInput wanted = desktop::PanelInput::ignoring();
    if (panel_->isVisible() && !(point && isClaimedByPocket(*point))) wanted = desktop::PanelInput::within(clickRegion());
    if (panel_->input() != wanted) panel_->setInput(wanted);
}

void CodexIslandController::compactPressed() {
    hoverState_.open(now());
    renderExpanded(true);
    if (panel_ && panel_->takesKeyboardOnClick()) panel_->makeKey();
}

bool CodexIslandController::holdsOpen() const {
    const auto& key = attentionKey();
    // Until the terminal check answers, the request does not pull the island open.
    return key && !focusChecks_.count(*key) && opensFor(*key);
}

bool CodexIslandController::opensFor(const std::string& key) const {
    if (!monitor_->autoExpandOnAttention()) return false;
    if (collapsedAttentionKeys_.count(key) || quietAttentionKeys_.count(key)) return false;
    if (!monitor_->islandEnabled()) return false;
    if (!panel_ || !panel_->isVisible()) return false;
    return !newTaskVisible_ && !conversationVisible_;
}

// ---- Keyboard and switcher ----

bool CodexIslandController::handleKeyDown(const KeyDown& event) { return keyboard_->handleKeyDown(event); }
void CodexIslandController::switcherPressed(const HotKey& hotKey) { keyboard_->switcherPressed(hotKey); }
void CodexIslandController::expandFromKeyboard() { keyboard_->expandFromKeyboard(); }
void CodexIslandController::moveKeyboardSelection(int delta) { keyboard_->moveKeyboardSelection(delta); }
void CodexIslandController::endSwitcher() { keyboard_->endSwitcher(); }
bool CodexIslandController::switcherRunning() const { return keyboard_->switcherRunning(); }

// ---- Shown card and card hot keys ----

std::optional<CodexIslandController::ShownCard> CodexIslandController::shownCard() const { return card_->shownCard(); }
std::vector<CardShortcut> CodexIslandController::cardShortcuts() const { return card_->cardShortcuts(); }
std::vector<IslandQuestion> CodexIslandController::questions(const ShownCard& card) const { return card_->questions(card); }
int CodexIslandController::questionStep(const std::string& rowID, int count) const {
    return card_->questionStep(rowID, count);
}
void CodexIslandController::setQuestionStep(int step, const std::string& rowID) { card_->setQuestionStep(step, rowID); }
void CodexIslandController::didChoose(const IslandQuestion& question, const std::vector<IslandQuestion>& questions,
                                      const std::string& rowID) {
    card_->didChoose(question, questions, rowID);
}
void CodexIslandController::updateCardHotKeys() { card_->updateCardHotKeys(); }
std::optional<std::string> CodexIslandController::keycap(const CardShortcut& shortcut) const {
    return card_->keycap(shortcut);
}
const std::string& CodexIslandController::cardHotKeySignature() const { return card_->cardHotKeySignature(); }
void CodexIslandController::performCardShortcut(const std::string& bindingID, ShortcutSource source) {
    card_->performCardShortcut(bindingID, source);
}

// ---- Codex answers ----

CodexAnswerDraft CodexIslandController::codexDraft(const CodingSession& session) const {
    return answers_->codexDraft(session);
}
void CodexIslandController::storeCodexDraft(const CodingSession& session, const CodexAnswerDraft& draft) {
    answers_->storeCodexDraft(session, draft);
}
CodexIslandController::CodexSubmissionStatus CodexIslandController::codexSubmissionStatus(
    const CodingSession& session) const {
    return answers_->codexSubmissionStatus(session);
}
bool CodexIslandController::canSubmitCodexAnswer(const CodingSession& session) const {
    return answers_->canSubmitCodexAnswer(session);
}
void CodexIslandController::submitCodexAnswer(const CodexAnswerDraft& draft, const CodingSession& session) {
    answers_->submitCodexAnswer(draft, session);
}
void CodexIslandController::handoffAnswer(const std::string& reply, const CodingSession& session) {
    answers_->handoffAnswer(reply, session);
}
void CodexIslandController::sendCodexAnswers(const CodingSession& session) { answers_->sendCodexAnswers(session); }
bool CodexIslandController::canReplyToAsyncQuestion(const CodingSession& session) {
    return IslandCodexAnswers::canReplyToAsyncQuestion(session);
}

// ---- Result bubble ----

void CodexIslandController::resultHeadline(const CodingSession& session, bool hovering) {
    bubbles_->resultHeadline(session, hovering);
}
void CodexIslandController::filesChip(const CodingSession& session, bool hovering) {
    bubbles_->filesChip(session, hovering);
}
void CodexIslandController::toggleResultBubble(const CodingSession& session) { bubbles_->toggleResultBubble(session); }
void CodexIslandController::toggleFilesBubble(const CodingSession& session) { bubbles_->toggleFilesBubble(session); }
void CodexIslandController::showResultBubble(const CodingSession& session) { bubbles_->showResultBubble(session); }
void CodexIslandController::showFilesBubble(const CodingSession& session) { bubbles_->showFilesBubble(session); }
void CodexIslandController::hideResultBubble() { bubbles_->hideResultBubble(); }
void CodexIslandController::scheduleResultBubbleHide() { bubbles_->scheduleResultBubbleHide(); }
void CodexIslandController::setResultBubbleRect(std::optional<Rect> rect) { bubbles_->setResultBubbleRect(rect); }
void CodexIslandController::setResultBubbleHovered(bool hovered) { bubbles_->setResultBubbleHovered(hovered); }
bool CodexIslandController::isOverResultBubble() const { return bubbles_->isOverResultBubble(); }
std::optional<Rect> CodexIslandController::speakingBubbleFrame() const { return bubbles_->speakingBubbleFrame(); }

// ---- What the island's views do through the controller ----

void CodexIslandController::openInPlace(const CodingSession& session) { monitor_->open(session); }

void CodexIslandController::markRead(const CodingSession& session) { monitor_->markRead(session); }

void CodexIslandController::copyText(const std::string& text) {
    if (services_.clipboard) services_.clipboard->setText(text);
}

void CodexIslandController::playSound(IslandInterfaceSound sound) {
    if (services_.sounds) services_.sounds->play(sound);
}

}  // namespace veviva
