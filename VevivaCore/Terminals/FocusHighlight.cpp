/*
 * Finds the pane with the keyboard focus in an application and hands its frame to a drawing
 * callback. `paneFrame` climbs from the focused element to a scroll area, and `PaneBounds::frame`
 * widens that area to the dividers around it. `attempt` falls back on the window's frame and,
 * while there is neither, tries again through the main queue.
 */
#include "VevivaCore/Terminals/FocusHighlight.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"

#include <algorithm>
#include <cstdio>

namespace veviva {

namespace {
double minX(const ScreenRect& r) { return r.x; }
double maxX(const ScreenRect& r) { return r.x + r.width; }
double minY(const ScreenRect& r) { return r.y; }
double maxY(const ScreenRect& r) { return r.y + r.height; }
}  // namespace

namespace PaneBounds {

// Starts from the whole container and moves each edge in to the nearest divider on that side.
// Example: container (0, 0, 1000, 600), content (510, 30, 480, 560) and divider (500, 0, 4, 600)
// give left = 504, so the pane is (504, 0, 496, 600). A divider that overlaps the content along
// the tested axis moves no edge.
ScreenRect frame(const ScreenRect& content, const std::vector<ScreenRect>& splitters, const ScreenRect& container) {
    double top = minY(container), bottom = maxY(container), left = minX(container), right = maxX(container);
    for (const auto& s : splitters) {
        if (s.height <= s.width) {
            // A horizontal divider counts only where it spans the content's columns.
            if (!(minX(content) < maxX(s) && minX(s) < maxX(content))) continue;
            if (maxY(s) <= minY(content)) top = std::max(top, maxY(s));
            else if (maxY(content) <= minY(s)) bottom = std::min(bottom, minY(s));
        } else {
            // The same test for a vertical divider: it must share rows with the content, or it
            // belongs to other panes.
            if (!(minY(content) < maxY(s) && minY(s) < maxY(content))) continue;
            if (maxX(s) <= minX(content)) left = std::max(left, maxX(s));
            else if (maxX(content) <= minX(s)) right = std::min(right, minX(s));
        }
    }
    return ScreenRect{.x = left, .y = top, .width = right - left, .height = bottom - top};
}

}  // namespace PaneBounds

namespace FocusHighlightRules {

std::optional<ScreenRect> paneFrame(int pid, const AccessibilityTree& tree) {
    if (!tree.isTrusted()) return std::nullopt;
    auto element = tree.focusedElement(pid);
    if (!element) return std::nullopt;
    std::optional<AccessibilityTree::Element> content;
    std::optional<ScreenRect> contentFrame;
    // Looks at the focused element and at most five of its ancestors.
    for (int examined = 0; examined < 6 && element; ++examined) {
        if (tree.role(*element) == "AXScrollArea") {
            auto rect = tree.frame(*element);
            // A smaller scroll area is passed over and the climb goes on; one of 300 by 40 is
            // still too low.
            if (rect && rect->width > 80 && rect->height > 40) {
                content = element;
                contentFrame = rect;
                break;
            }
        }
        element = tree.parent(*element);
    }
    if (!content) return std::nullopt;
    auto parent = tree.parent(*content);
    // Without a parent, or without the parent's frame, there is nothing to widen to, so the scroll
    // area's own frame is the answer.
    if (!parent) return contentFrame;
    auto container = tree.frame(*parent);
    if (!container) return contentFrame;
    std::vector<ScreenRect> splitters;
    for (auto child : tree.children(*parent)) {
        if (tree.role(child) != "AXSplitter") continue;
        if (auto rect = tree.frame(child)) splitters.push_back(*rect);
    }
    return PaneBounds::frame(*contentFrame, splitters, *container);
}

// Adds 12 on each side, hence 24 to each size: (100, 50, 400, 300) becomes (88, 38, 424, 324).
ScreenRect overlayFrame(const ScreenRect& pane) {
    return ScreenRect{.x = pane.x - 12, .y = pane.y - 12, .width = pane.width + 24, .height = pane.height + 24};
}

std::string describe(const std::optional<ScreenRect>& rect) {
    if (!rect) return "nil";
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "(%g, %g, %g, %g)", rect->x, rect->y, rect->width, rect->height);
    return buffer;
}

}  // namespace FocusHighlightRules

FocusHighlighter::FocusHighlighter(std::shared_ptr<AccessibilityTree> tree, std::shared_ptr<MainQueue> queue, Draw draw,
                                   WindowFrame window)
    : tree_(std::move(tree)), queue_(std::move(queue)), draw_(std::move(draw)), window_(std::move(window)) {}

void FocusHighlighter::show(int pid, const std::string& sessionIdentity) { attempt(pid, sessionIdentity, 0); }

void FocusHighlighter::attempt(int pid, std::string sessionIdentity, int retries) {
    auto pane = FocusHighlightRules::paneFrame(pid, *tree_);
    if (!pane && window_) pane = window_(pid);
    bool trusted = tree_->isTrusted();
    // Tries again only where a later attempt could succeed: the tree is trusted or there is a
    // window fallback. With `retries` running from 0 to 4 that makes at most five attempts, spread
    // over about 0.8 seconds.
    if (!pane && (trusted || window_) && retries < 4) {
        // The highlighter may be gone when the delayed job runs, so `alive` is tested before
        // `this` is used.
        auto alive = alive_.watch();
        queue_->postAfter(0.2, [this, alive, pid, sessionIdentity, retries] {
            if (alive) attempt(pid, sessionIdentity, retries + 1);
        });
        return;
    }
    Log::notice("highlight", std::string("highlight trusted=") + (trusted ? "true" : "false") +
                                 " pane=" + FocusHighlightRules::describe(pane));
    if (pane && draw_) draw_(*pane, sessionIdentity);
}

}  // namespace veviva
