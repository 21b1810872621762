// The result and files bubbles: hover and click rules, the transcript's tail, hiding.
#include "VevivaCore/Island/IslandResultBubbles.h"

#include "VevivaCore/Island/IslandVoiceRules.h"

#include <filesystem>

namespace veviva {

// The key's prefix tells a session's result bubble from its files bubble. The session is captured
// by value because the bubble opens only after the hover delay.
void IslandResultBubbles::resultHeadline(const CodingSession& session, bool hovering) {
    bubbleHover("result:" + session.id(), hovering, island_.guarded([this, session] { showResultBubble(session); }));
}

void IslandResultBubbles::filesChip(const CodingSession& session, bool hovering) {
    bubbleHover("files:" + session.id(), hovering, island_.guarded([this, session] { showFilesBubble(session); }));
}

// A click acts without the hover delay. If a hover timer is still pending, it later finds the same
// key on show and does nothing.
void IslandResultBubbles::toggleResultBubble(const CodingSession& session) {
    const auto& shown = island_.resultBubble();
    if (shown && shown->key == "result:" + session.id()) hideResultBubble();
    else showResultBubble(session);
}

void IslandResultBubbles::toggleFilesBubble(const CodingSession& session) {
    const auto& shown = island_.resultBubble();
    if (shown && shown->key == "files:" + session.id()) hideResultBubble();
    else showFilesBubble(session);
}

void IslandResultBubbles::bubbleHover(const std::string& key, bool hovering, std::function<void()> show) {
    if (hovering) {
        // A row under the open bubble does not take it over.
        if (isOverResultBubble()) return;
        hoveredBubbleKey_ = key;
        // The pointer must rest for 0.3 seconds, so sweeping across rows opens nothing. The key is
        // tested again when the timer fires, as the pointer may have left by then.
        scheduleResultBubble(0.3, [this, key, show = std::move(show)] {
            if (hoveredBubbleKey_ == key) show();
        });
        return;
    }
    // Moving from row A to row B may report B's entry before A's exit. The late exit no longer
    // matches the key and must not cancel B's pending bubble.
    if (hoveredBubbleKey_ != key) return;
    hoveredBubbleKey_.reset();
    scheduleResultBubbleHide();
}

void IslandResultBubbles::scheduleResultBubble(double delay, std::function<void()> action) {
    // At most one pending show or hide: the latest wins.
    resultBubbleTask_.schedule(*island_.queue_, delay, island_.guarded(std::move(action)));
}

// The quarter second lets the pointer cross from the row to the bubble; whether to hide is decided
// from the hover state when the timer fires.
void IslandResultBubbles::scheduleResultBubbleHide() {
    scheduleResultBubble(0.25, [this] { resultBubbleHideCheck(); });
}

void IslandResultBubbles::resultBubbleHideCheck() {
    if (hoveredBubbleKey_ || resultBubbleHovered_) return;
    // A held button (dragging the bubble's scroll bar) keeps it open until it is released.
    const auto sample = island_.readPointer();
    if (sample && (sample->pressedButtons & desktop::mousebuttons::left)) {
        scheduleResultBubbleHide();
        return;
    }
    hideResultBubble();
}

// The rectangle is in content coordinates, as isOverResultBubble expects. Pass-through is worked
// out again because the area that takes the pointer has changed.
void IslandResultBubbles::setResultBubbleRect(std::optional<Rect> rect) {
    resultBubbleRect_ = rect;
    island_.updatePointerPassThrough();
}

// Entering need not cancel a pending hide, since resultBubbleHideCheck sees this flag and leaves
// the bubble open.
void IslandResultBubbles::setResultBubbleHovered(bool hovered) {
    resultBubbleHovered_ = hovered;
    if (!hovered) scheduleResultBubbleHide();
}

void IslandResultBubbles::showResultBubble(const CodingSession& session) {
    const std::string key = "result:" + session.id();
    // Showing the same bubble again would put the preview back over a loaded reply and start
    // another read.
    if (island_.resultBubble() && island_.resultBubble()->key == key) return;
    // The preview fills the bubble at once; loading is set only when there is a transcript to
    // read.
    ResultBubble bubble{
        .key = key, .session = session, .reply = session.preview, .loading = session.rolloutPath.has_value()};
    if (!island_.monitor_->showPreviews()) bubble.summary = island_.monitor_->summary(session.id());
    bubble.symbol = island_.monitor_->summaryIcon(session.id());
    island_.resultBubble.set(bubble);
    island_.monitor_->markRead(session);
    if (!session.rolloutPath) return;

    // The transcript's tail is read off the main thread; a late answer never revives a
    // hidden bubble or overwrites another session's.
    auto loaded = island_.guarded([this, bubble](const std::optional<std::string>& message) {
        const auto& shown = island_.resultBubble();
        if (!shown || shown->key != bubble.key) return;
        ResultBubble done = bubble;
        // A missing or empty message falls back to the preview, and loading ends either way.
        done.reply = message && !message->empty() ? *message : bubble.session.preview;
        done.loading = false;
        island_.resultBubble.set(std::move(done));
    });
    // The task carries its own copies of the digests, path and queue, so the worker reads no
    // controller members. The bubble is touched only in loaded, which runs on the queue.
    island_.executor_->run([digests = island_.services_.digests, path = std::filesystem::path(*session.rolloutPath),
                            queue = island_.queue_, loaded] {
        std::optional<std::string> message;
        try {
            if (digests) message = digests->lastAssistantMessage(path, CodexIslandController::finalReplyMaxBytes);
        } catch (...) {
            // A failed read counts as no message. The post below still runs, otherwise the bubble
            // would stay in its loading state.
            message.reset();
        }
        queue->post([loaded, message] { loaded(message); });
    });
}

// Unlike the result bubble, this one is complete at once: the monitor supplies the files directly,
// and the session is not marked read.
void IslandResultBubbles::showFilesBubble(const CodingSession& session) {
    const std::string key = "files:" + session.id();
    if (island_.resultBubble() && island_.resultBubble()->key == key) return;
    island_.resultBubble.set(
        ResultBubble{.key = key, .session = session, .files = island_.monitor_->artifacts(session.id())});
}

void IslandResultBubbles::hideResultBubble() {
    // Cancelled first so that a pending show cannot reopen the bubble. The hovered row's key is
    // kept, because the pointer may still be there; its exit clears it.
    resultBubbleTask_.cancel();
    island_.resultBubble.set(std::nullopt);
    resultBubbleRect_.reset();
    resultBubbleHovered_ = false;
}

// The frame is derived from the compact strip, so there is none while the island is expanded.
std::optional<Rect> IslandResultBubbles::speakingBubbleFrame() const {
    if (island_.expanded() || !island_.monitor_->voiceSpeaking()) return std::nullopt;
    return IslandVoiceRules::speakingCardFrame(island_.compactFrame_);
}

// The rectangle is compared in content coordinates, so the desktop point is converted first; a
// point that cannot be converted counts as outside.
bool IslandResultBubbles::isOverResultBubble(Point point) const {
    if (!island_.expanded() || !resultBubbleRect_ || !island_.panel_) return false;
    const auto inside = island_.contentPoint(point);
    return inside && resultBubbleRect_->contains(*inside);
}
// An unknown pointer position counts as outside, which lets row hovers proceed.
bool IslandResultBubbles::isOverResultBubble() const {
    const auto sample = island_.readPointer();
    return sample && sample->known && isOverResultBubble(Point{sample->position.x, sample->position.y});
}

}  // namespace veviva
