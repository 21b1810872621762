/*
 * Simulates a menu bar with status items, their copies on further screens, popups and an
 * accessibility tree. items_ is the source of truth: laidOut computes the windows from it on each
 * call, and updateTree mirrors the primary screen's items into the tree. Input comes in through
 * post, which records every event and starts drags or opens popups. A drag takes effect only when
 * window() has read the dragged window often enough, and drop then gives the item a new position.
 * A caller therefore has to poll window() between the move and the release.
 */
#include "Platform/Desktop/MenuBarServer.h"

#include <algorithm>

namespace veviva::desktop {

namespace {

constexpr double barHeightWithoutInset = 24;
constexpr int popupLevel = 101;
// The bases keep the three kinds of element apart in one number space, as long as process ids stay
// below a billion.
constexpr AccessibilityTree::Element applicationBase = 1'000'000'000;
constexpr AccessibilityTree::Element extrasBase = 2'000'000'000;
constexpr AccessibilityTree::Element extraBase = 3'000'000'000;

double barHeight(const ScreenInfo& screen) { return screen.topInset() > 0 ? screen.topInset() : barHeightWithoutInset; }

}  // namespace

SimulatedMenuBar::SimulatedMenuBar(std::vector<ScreenInfo> screens) : screens_(std::move(screens)) {}

void SimulatedMenuBar::add(Item item) {
    items_.push_back(std::move(item));
    updateTree();
}

void SimulatedMenuBar::remove(std::uint32_t id) {
    std::erase_if(items_, [&](const Item& item) { return item.id == id; });
    updateTree();
}

void SimulatedMenuBar::setLength(std::uint32_t id, double length) {
    for (Item& item : items_)
        if (item.id == id) item.length = length;
    // A new length also shifts every item further left, so the whole tree is rebuilt.
    updateTree();
}

std::optional<SimulatedMenuBar::Item> SimulatedMenuBar::itemNamed(const std::string& name) const {
    for (const Item& item : items_)
        if (item.name == name) return item;
    return std::nullopt;
}

std::optional<Rect> SimulatedMenuBar::frameOf(std::uint32_t id) const {
    for (const ServerWindow& window : laidOut())
        if (window.id == id) return window.frame;
    return std::nullopt;
}

// Right to left from each screen's right edge, smaller positions first.
std::vector<ServerWindow> SimulatedMenuBar::laidOut() const {
    std::vector<const Item*> order;
    for (const Item& item : items_) order.push_back(&item);
    // Items with equal positions keep the order in which they were added.
    std::stable_sort(order.begin(), order.end(), [](const Item* a, const Item* b) { return a->position < b->position; });
    std::vector<ServerWindow> result;
    for (std::size_t s = 0; s < screens_.size(); ++s) {
        const ScreenInfo& screen = screens_[s];
        // With a right edge at 1440, two items 22 wide start at 1410 and 1388: the margin of 8
        // leaves 1432, and each item takes its length from there.
        double right = screen.frame.maxX() - rightMargin;
        for (const Item* item : order) {
            ServerWindow window;
            // Item 7 is window 7 on the first screen and 10007 on the second. Item ids must stay
            // below copyStride, or drop and post could not split the number again.
            window.id = item->id + static_cast<std::uint32_t>(s) * copyStride;
            window.layer = level;
            window.frame = Rect{right - item->length, screen.frame.y, item->length, barHeight(screen)};
            window.pid = item->pid;
            // Our own items' copies carry the program's name, as the system names them.
            window.name = s > 0 && item->name.starts_with("Veviva") ? copyName : item->name;
            // Items that run past the screen's left edge are still listed, but marked as off
            // screen.
            window.onScreen = window.frame.minX() >= screen.frame.minX();
            right -= item->length;
            result.push_back(window);
        }
    }
    return result;
}

std::optional<std::vector<ServerWindow>> SimulatedMenuBar::windows() const {
    // Only this full list fails while unreadable_ is set; onScreenWindows and window keep
    // answering.
    if (unreadable_) return std::nullopt;
    auto list = laidOut();
    for (const auto& [id, popup] : popups_) list.push_back(popup);
    return list;
}

std::optional<std::vector<ServerWindow>> SimulatedMenuBar::onScreenWindows() const {
    ++onScreenReads_;
    std::vector<ServerWindow> list;
    for (const ServerWindow& window : laidOut())
        if (window.onScreen) list.push_back(window);
    for (const auto& [id, popup] : popups_) list.push_back(popup);
    return list;
}

std::optional<ServerWindow> SimulatedMenuBar::window(std::uint32_t id) const {
    // Only reads of the dragged window count. With three reads set, the first two return the old
    // frame and the third already returns the new one, because the drop happens before the lookup
    // below.
    if (pending_ && pending_->id == id && --pending_->readsLeft <= 0) {
        const Pending landing = *pending_;
        // Cleared before the drop, since onLanded may read this window again or post a new drag.
        pending_.reset();
        // The read is const for callers, yet landing changes items_ and the tree.
        const_cast<SimulatedMenuBar*>(this)->drop(landing.id, landing.x);
    }
    for (const ServerWindow& window : laidOut())
        if (window.id == id) return window;
    auto popup = popups_.find(id);
    if (popup != popups_.end()) return popup->second;
    return std::nullopt;
}

// The item goes where its new frame holds `x`; nowhere holds it: it stays. A copy's drop
// moves the item on every screen.
void SimulatedMenuBar::drop(std::uint32_t copy, double x) {
    const std::size_t screen = copy / copyStride;
    const std::uint32_t id = copy % copyStride;
    if (screen >= screens_.size()) return;
    // Every screen is laid out from its right edge, so matching the right edges turns x into a
    // primary-screen coordinate. With edges at 1440 and 3360, 3300 becomes 1380.
    x += screens_.front().frame.maxX() - screens_[screen].frame.maxX();
    auto moving = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
    if (moving == items_.end() || screens_.empty()) return;
    std::vector<const Item*> others;
    for (const Item& item : items_)
        if (item.id != id) others.push_back(&item);
    std::stable_sort(others.begin(), others.end(), [](const Item* a, const Item* b) { return a->position < b->position; });
    double right = screens_.front().frame.maxX() - rightMargin;
    // Tries each gap between the other items from right to left; k is the number of items that
    // would stay to the right of the moved one.
    for (std::size_t k = 0; k <= others.size(); ++k) {
        // The slot is as wide as the moved item. Next to a wider neighbour some x values fall in
        // no slot, and the item then stays where it is without a call to onLanded.
        if (x >= right - moving->length && x < right) {
            // The new position lies between its neighbours'. With others at 10 and 20, the slots
            // from right to left give 9.5, 15 and 21; an item alone on the bar gets 1.
            const double lower = k == 0 ? others.empty() ? 0 : others.front()->position - 1 : others[k - 1]->position;
            const double upper = k == others.size() ? lower + 2 : others[k]->position;
            moving->position = (lower + upper) / 2;
            updateTree();
            // Comes last and is followed by the return, because the callback may change items_ and
            // leave moving and others dangling.
            if (onLanded) onLanded(copy);
            return;
        }
        if (k < others.size()) right -= others[k]->length;
    }
}

std::set<std::uint32_t> SimulatedMenuBar::openPopups() const {
    std::set<std::uint32_t> ids;
    for (const auto& [id, popup] : popups_) ids.insert(id);
    return ids;
}

std::vector<int> SimulatedMenuBar::applications() const {
    // The set lists each process once, in ascending order; items with pid 0 are left out and so
    // get no tree nodes either.
    std::set<int> pids;
    for (const Item& item : items_)
        if (item.pid != 0) pids.insert(item.pid);
    return {pids.begin(), pids.end()};
}

bool SimulatedMenuBar::warpPointer(Point to) {
    pointer_ = to;
    warps_.push_back(to);
    return true;
}

bool SimulatedMenuBar::post(const SyntheticEvent& event) {
    using Kind = SyntheticEvent::Kind;
    events_.push_back(event);
    switch (event.kind) {
    case Kind::leftDown:
        if (event.command) dragging_ = event.window;
        break;
    case Kind::mouseMoved:
        // Each further move replaces the pending drop, so the latest x wins and the count of reads
        // starts over. A setting of 0 acts like 1.
        if (event.command && dragging_ && dragLandsAfter_)
            pending_ = Pending{*dragging_, event.location.x, std::max(*dragLandsAfter_, 1)};
        break;
    case Kind::leftUp:
    case Kind::rightUp: {
        // Releasing a Command-drag discards a drop that has not landed yet, and it is not recorded
        // as a click.
        if (event.command) {
            dragging_.reset();
            pending_.reset();
            break;
        }
        const bool right = event.kind == Kind::rightUp;
        // The click is recorded even when no window matches; a popup also needs the location to
        // lie inside the claimed window's frame.
        clicks_.push_back({event.window, right});
        for (const ServerWindow& window : laidOut())
            if (window.id == event.window && window.frame.contains(event.location)) {
                // The remainder leads from a copy's window number back to its item, so a click on
                // any screen works.
                auto item = std::find_if(items_.begin(), items_.end(),
                                         [&](const Item& candidate) { return candidate.id == event.window % copyStride; });
                if (item == items_.end() || !item->opensPopup) break;
                const std::uint32_t popup = nextPopup_++;
                // The popup hangs directly below the clicked window and carries the item's pid,
                // with the item's name as its owner name.
                popups_[popup] = ServerWindow{popup,     popupLevel, Rect{window.frame.x, window.frame.maxY(), 200, 120},
                                              item->pid, item->name, "menu",
                                              true};
                break;
            }
        break;
    }
    case Kind::rightDown:
    case Kind::commandKeyUp: break;
    }
    return true;
}

bool SimulatedMenuBar::setCursorInBackground(bool on) {
    cursorInBackground_ = on;
    return true;
}

bool SimulatedMenuBar::setCursorHidden(bool hidden) {
    cursorHidden_ = hidden;
    return true;
}

bool SimulatedMenuBar::beep() {
    ++beeps_;
    return true;
}

bool SimulatedMenuBar::setSpacing(std::optional<int> points) {
    // A refused write leaves the earlier spacing in place.
    if (!spacingWritable_) return false;
    spacing_ = points;
    return true;
}

bool SimulatedMenuBar::restartSystemItems() {
    ++restarts_;
    return true;
}

// Each owner's tree: its application element, whose "AXExtrasMenuBar" names a bar whose
// children are its status items on the primary screen.
void SimulatedMenuBar::updateTree() {
    // The nodes are taken out before they are added again, so that the rebuild starts without the
    // old ones.
    for (int pid : applications()) {
        tree_->remove(applicationBase + static_cast<AccessibilityTree::Element>(pid));
        tree_->remove(extrasBase + static_cast<AccessibilityTree::Element>(pid));
    }
    for (const Item& item : items_) tree_->remove(extraBase + item.id);
    const auto windows = laidOut();
    for (int pid : applications()) {
        const auto app = applicationBase + static_cast<AccessibilityTree::Element>(pid);
        const auto extras = extrasBase + static_cast<AccessibilityTree::Element>(pid);
        SimulatedAccessibilityTree::Node appNode;
        appNode.role = "AXApplication";
        appNode.attributes["AXExtrasMenuBar"] = {AccessibilityTree::Status::success,
                                                 AccessibilityTree::Value(std::vector<AccessibilityTree::Element>{extras})};
        tree_->add(app, appNode);
        tree_->setApplication(pid, app);
        tree_->add(extras, {.role = "AXMenuBar", .parent = app, .frame = std::nullopt, .attributes = {}});
        for (const Item& item : items_) {
            if (item.pid != pid) continue;
            auto window =
                std::find_if(windows.begin(), windows.end(), [&](const ServerWindow& w) { return w.id == item.id; });
            if (window == windows.end()) continue;
            SimulatedAccessibilityTree::Node node;
            node.role = "AXMenuBarItem";
            node.parent = extras;
            node.frame = ScreenRect{window->frame.x, window->frame.y, window->frame.width, window->frame.height};
            node.attributes["AXDescription"] = {AccessibilityTree::Status::success, AccessibilityTree::Value(item.label)};
            tree_->add(extraBase + item.id, node);
        }
    }
}

}  // namespace veviva::desktop
