/*
 * Turns raw window lists into a menu bar model and answers questions about it. readMenuBar finds
 * the separator first, because its row decides which other windows belong to the bar and its edges
 * later split the items into pocket and shown. The remaining functions stand alone: popups filters
 * a window list by layer, coveredUpTo works on a screen such as screenAtTop returns, and
 * scanOwners matches accessibility elements to items by position. Nothing is kept between calls,
 * so a result is only as fresh as the lists passed in.
 */
#include "VevivaCore/Pocket/StatusItems.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veviva::statusitems {

namespace {

bool ours(const std::string& name) { return name == anchorName || name == separatorName || name == pocketIconName; }

}  // namespace

// Compares by prefix, so a name with a suffix, such as "BentoBox-0", is fixed as well.
bool Item::movable() const {
    for (const char* prefix : fixedPrefixes)
        if (name.starts_with(prefix)) return false;
    return true;
}

// One point of overlap is tolerated: with the separator starting at 500, an icon ending at 501 is
// in the pocket and one ending at 502 is not.
bool inPocket(const Rect& frame, const Rect& separator) { return frame.maxX() <= separator.minX() + 1; }

std::vector<Item> Bar::pocket() const {
    std::vector<Item> result;
    for (const Item& item : items)
        if (inPocket(item.frame, separator.frame)) result.push_back(item);
    return result;
}

// Mirrors the tolerance of inPocket on the separator's right edge. An item that overlaps the
// separator by more than a point at both edges is in neither list.
std::vector<Item> Bar::shown() const {
    std::vector<Item> result;
    for (const Item& item : items)
        if (item.frame.minX() >= separator.frame.maxX() - 1) result.push_back(item);
    return result;
}

// The pointer leads into items, so it is valid only while this Bar lives and its items are
// unchanged.
const Item* Bar::find(std::uint32_t id) const {
    for (const Item& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

Item itemFrom(const desktop::ServerWindow& window) {
    return {window.id, window.frame, window.pid, window.onScreen, window.name};
}

// Works in two passes, since the separator may come after its neighbours in the window list: first
// sort windows by role, then keep the candidates that share the separator's row.
std::optional<Bar> readMenuBar(const std::vector<desktop::ServerWindow>& windows, int statusLevel, std::optional<double> top,
                               const std::string& bundleId, int systemItemsPid) {
    std::optional<Item> separator;
    std::optional<Rect> clock;
    std::vector<Item> candidates;
    for (const auto& window : windows) {
        if (window.layer != statusLevel) continue;
        const Item item = itemFrom(window);
        // With a given top the separator may also be a window named after the bundle, but only
        // when at least 1000 wide; without one, only the name counts. If several windows match,
        // the last one wins.
        const bool isSeparator =
            top ? window.frame.minY() == *top &&
                      (window.name == separatorName || (window.name == bundleId && window.frame.width >= 1000))
                : window.name == separatorName;
        if (isSeparator) {
            separator = item;
            continue;
        }
        if (window.name == "Clock") {
            clock = window.frame;
            continue;
        }
        if (ours(window.name) || window.name == bundleId) continue;
        candidates.push_back(item);
    }
    if (!separator) return std::nullopt;
    const Rect& row = separator->frame;
    // Same top edge, less than 2 points of height difference and narrower than 1000, or the window
    // is not an icon of this row.
    std::erase_if(candidates, [&](const Item& item) {
        return item.frame.minY() != row.minY() || std::abs(item.frame.height - row.height) >= 2.0 ||
               item.frame.width >= 1000;
    });
    // Where two items start at the same x, the system's comes first, so the duplicate check below
    // keeps that one. With systemItemsPid 0 such ties stay in window list order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Item& a, const Item& b) {
        if (a.frame.minX() != b.frame.minX()) return a.frame.minX() < b.frame.minX();
        return systemItemsPid != 0 && a.pid == systemItemsPid && b.pid != systemItemsPid;
    });
    Bar bar{*separator, clock, {}};
    // Drops an item whose whole frame equals the one kept just before it, so one icon listed as
    // two windows appears once. This relies on the sort, as only neighbours are compared.
    for (const Item& item : candidates)
        if (bar.items.empty() || bar.items.back().frame != item.frame) bar.items.push_back(item);
    return bar;
}

std::set<std::uint32_t> popups(const std::vector<desktop::ServerWindow>& onScreen, int statusLevel, int ownPid) {
    std::set<std::uint32_t> result;
    for (const auto& window : onScreen) {
        // Ordinary windows at layer 0 and anything above 999 are left out, as are the status items
        // themselves.
        if (window.layer < 1 || window.layer > 999 || window.layer == statusLevel) continue;
        if (window.pid == ownPid && window.layer == statusLevel + 1) continue;
        if (window.ownerName == "Window Server") continue;
        result.insert(window.id);
    }
    return result;
}

std::optional<desktop::ScreenInfo> screenAtTop(const std::vector<desktop::ScreenInfo>& screens, double top) {
    for (const auto& screen : screens)
        if (std::abs(screen.frame.minY() - top) < 1.0) return screen;
    return std::nullopt;
}

double coveredUpTo(const std::optional<desktop::ScreenInfo>& screen, const std::optional<Rect>& island) {
    // Minus infinity lies left of every finite x, so a caller can compare positions without a
    // special case.
    constexpr double none = -std::numeric_limits<double>::infinity();
    if (!screen) return none;
    double edge = none;
    // The further edge wins: an island ending at 900 and a right area starting at 850 give 900.
    if (island && island->intersects(screen->frame)) edge = island->maxX();
    if (screen->auxiliaryTopRightArea) edge = std::max(edge, screen->auxiliaryTopRightArea->minX());
    return edge;
}

std::map<std::uint32_t, Owner> scanOwners(const AccessibilityTree& tree, const std::vector<int>& pids,
                                          const std::vector<Item>& items, int systemItemsPid) {
    // Collected once for all pids, then matched to every item, so the accessibility trees are not
    // queried again per item.
    struct Extra {
        int pid;
        Rect frame;
        std::string label;
    };
    std::vector<Extra> extras;
    for (int pid : pids) {
        const auto app = tree.applicationElement(pid);
        if (!app) continue;
        const auto bar = tree.attribute(*app, "AXExtrasMenuBar");
        if (bar.status != AccessibilityTree::Status::success || !bar.value) continue;
        const auto* elements = std::get_if<std::vector<AccessibilityTree::Element>>(&*bar.value);
        if (!elements || elements->empty()) continue;
        for (auto child : tree.children(elements->front())) {
            const auto frame = tree.frame(child);
            if (!frame || frame->width <= 0) continue;
            const auto description = tree.attribute(child, "AXDescription");
            // A missing or non-text description becomes an empty label, which rules out a system
            // element below but not another application's.
            const auto* label = description.value ? std::get_if<std::string>(&*description.value) : nullptr;
            extras.push_back({pid, Rect{frame->x, frame->y, frame->width, frame->height}, label ? *label : ""});
        }
    }
    std::map<std::uint32_t, Owner> owners;
    for (const Item& item : items) {
        const Extra* chosen = nullptr;
        const Extra* labelled = nullptr;
        for (const Extra& extra : extras) {
            // Tests the centre rather than the whole frame, so the two frames need not agree
            // exactly.
            if (!item.frame.contains({extra.frame.midX(), extra.frame.midY()})) continue;
            // The first element from another application ends the search. A system element is only
            // remembered, and only the first with a label; with systemItemsPid 0 every element
            // counts as another application's.
            if (systemItemsPid == 0 || extra.pid != systemItemsPid) {
                chosen = &extra;
                break;
            }
            if (!labelled && !extra.label.empty()) labelled = &extra;
        }
        if (!chosen) chosen = labelled;
        // An item without a match gets no entry, so callers must expect missing ids.
        if (chosen) owners[item.id] = {chosen->pid, chosen->label};
    }
    return owners;
}

}  // namespace veviva::statusitems
