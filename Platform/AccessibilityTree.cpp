/*
 * Hands out the tree that answers nothing, and keeps a simulated one in maps behind a single
 * mutex. Nodes store only their parent; child lists are worked out from those links on request, so
 * adding a node is enough to place it. Queries copy their answer out under the lock, so it stays
 * valid after later changes.
 */
#include "Platform/AccessibilityTree.h"

namespace veviva {

std::shared_ptr<AccessibilityTree> AccessibilityTree::system() {
    static const auto tree = std::make_shared<UnavailableAccessibilityTree>();
    return tree;
}

void SimulatedAccessibilityTree::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void SimulatedAccessibilityTree::add(Element element, Node node) {
    std::lock_guard lock(mutex_);
    // Adding a known element again replaces its node but keeps its place: 1, 2, 1 still lists 1
    // before 2. This also keeps order_ free of duplicates.
    if (!nodes_.count(element)) order_.push_back(element);
    nodes_[element] = std::move(node);
}

void SimulatedAccessibilityTree::setFocused(int pid, std::optional<Element> element) {
    std::lock_guard lock(mutex_);
    if (element) focused_[pid] = *element;
    else focused_.erase(pid);
}

bool SimulatedAccessibilityTree::isTrusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

std::optional<AccessibilityTree::Element> SimulatedAccessibilityTree::focusedElement(int pid) const {
    std::lock_guard lock(mutex_);
    auto it = focused_.find(pid);
    if (it == focused_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> SimulatedAccessibilityTree::role(Element element) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element);
    return it == nodes_.end() ? std::nullopt : it->second.role;
}

std::optional<AccessibilityTree::Element> SimulatedAccessibilityTree::parent(Element element) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element);
    return it == nodes_.end() ? std::nullopt : it->second.parent;
}

std::vector<AccessibilityTree::Element> SimulatedAccessibilityTree::children(Element element) const {
    std::lock_guard lock(mutex_);
    std::vector<Element> out;
    // Each element in order_ has an entry in nodes_, so at() finds it. Nodes without a parent
    // match no element.
    for (auto candidate : order_)
        if (nodes_.at(candidate).parent == element) out.push_back(candidate);
    return out;
}

std::optional<ScreenRect> SimulatedAccessibilityTree::frame(Element element) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element);
    return it == nodes_.end() ? std::nullopt : it->second.frame;
}

}  // namespace veviva
