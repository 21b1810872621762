#pragma once
// The bubble beside a finished session's row: its final reply (the transcript's tail read off
// the main thread) or the files it produced, shown on a hover or a click and hidden once
// neither the row nor the bubble holds the pointer. The controller owns one and publishes the
// shown bubble in `resultBubble`; the speaking bubble's frame is worked out here too.
#include "Platform/Geometry.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Island/CodexIslandController.h"

#include <functional>
#include <optional>
#include <string>

namespace veviva {

class IslandResultBubbles {
public:
    using ResultBubble = CodexIslandController::ResultBubble;

    explicit IslandResultBubbles(CodexIslandController& island) : island_(island) {}
    IslandResultBubbles(const IslandResultBubbles&) = delete;
    IslandResultBubbles& operator=(const IslandResultBubbles&) = delete;

    void resultHeadline(const CodingSession& session, bool hovering);
    void filesChip(const CodingSession& session, bool hovering);
    void toggleResultBubble(const CodingSession& session);
    void toggleFilesBubble(const CodingSession& session);
    void showResultBubble(const CodingSession& session);
    void showFilesBubble(const CodingSession& session);
    void hideResultBubble();
    void scheduleResultBubbleHide();
    void setResultBubbleRect(std::optional<Rect> rect);
    void setResultBubbleHovered(bool hovered);
    // Where the bubble view lies, in panel content coordinates.
    const std::optional<Rect>& rect() const { return resultBubbleRect_; }
    // Whether the pointer is on the bubble now; a desktop point.
    bool isOverResultBubble() const;
    bool isOverResultBubble(Point point) const;
    std::optional<Rect> speakingBubbleFrame() const;
    void stop() { resultBubbleTask_.cancel(); }

private:
    void bubbleHover(const std::string& key, bool hovering, std::function<void()> show);
    void scheduleResultBubble(double delay, std::function<void()> action);
    void resultBubbleHideCheck();

    CodexIslandController& island_;
    std::optional<Rect> resultBubbleRect_;
    std::optional<std::string> hoveredBubbleKey_;
    bool resultBubbleHovered_ = false;
    ScheduledWork resultBubbleTask_;
};

}  // namespace veviva
