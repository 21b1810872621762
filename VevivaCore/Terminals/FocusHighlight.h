#pragma once
// After a jump, the pane that has the keyboard focus is outlined for a moment. These are the
// rules: the pane is the focused scroll area widened to the dividers around it, read from the
// accessibility tree with a few retries while the application settles; drawing is the view's.
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Lifetime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class MainQueue;

namespace PaneBounds {
// The container between the nearest dividers on each side of the content.
ScreenRect frame(const ScreenRect& content, const std::vector<ScreenRect>& splitters, const ScreenRect& container);
}  // namespace PaneBounds

namespace FocusHighlightRules {
// The focused pane of the application with `pid`; nothing without trust or a large enough
// scroll area within six levels of the focused element.
std::optional<ScreenRect> paneFrame(int pid, const AccessibilityTree& tree);
// The overlay window around a pane: 12 points of room on every side for the glow.
ScreenRect overlayFrame(const ScreenRect& pane);
// "(x, y, w, h)" as the log line shows a rectangle.
std::string describe(const std::optional<ScreenRect>& rect);
}  // namespace FocusHighlightRules

// Reads the pane now and, while the tree is trusted and finds none, again every 0.2 s up to
// four more times; then logs one line and asks `draw` to outline it in the session's colour.
// Where the tree finds no pane, the application's focused window is the pane (`window`: the
// window system's answer); while the window system can answer, the reads are retried too,
// since the window manager may not have brought the window forward yet.
class FocusHighlighter {
public:
    using Draw = std::function<void(const ScreenRect& pane, const std::string& sessionIdentity)>;
    using WindowFrame = std::function<std::optional<ScreenRect>(int pid)>;
    FocusHighlighter(std::shared_ptr<AccessibilityTree> tree, std::shared_ptr<MainQueue> queue, Draw draw,
                     WindowFrame window = {});

    void show(int pid, const std::string& sessionIdentity);

private:
    void attempt(int pid, std::string sessionIdentity, int retries);

    std::shared_ptr<AccessibilityTree> tree_;
    std::shared_ptr<MainQueue> queue_;
    Draw draw_;
    WindowFrame window_;
    Lifetime alive_;
};

}  // namespace veviva
