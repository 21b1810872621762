/*
 * Answers accessibility queries from a tree held in memory or, through system(), from one shared
 * tree that is never trusted and finds nothing. Each node stores only its parent; child lists are
 * worked out by scanning order_, which must hold the same elements as nodes_. One mutex guards all
 * the simulated state, but the read hook and action handler run with it released, so they may call
 * back into the tree.
 */
#include "Platform/Desktop/AccessibilityTree.h"

#include <algorithm>
#include <set>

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
    // This test must precede the assignment below, which inserts the key. Adding an element again
    // replaces its node but keeps its place among its siblings.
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
    // Scanning order_ instead of nodes_ lists siblings as they were added, not by element number.
    for (auto candidate : order_)
        if (nodes_.at(candidate).parent == element) out.push_back(candidate);
    return out;
}

std::optional<ScreenRect> SimulatedAccessibilityTree::frame(Element element) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element);
    return it == nodes_.end() ? std::nullopt : it->second.frame;
}

void SimulatedAccessibilityTree::remove(Element element) {
    std::lock_guard lock(mutex_);
    std::set<Element> gone{element};
    // Passes repeat until one adds nothing, because nodes_ runs by element number and a child may
    // come before its parent. With 3 under 1 and 2 under 3, remove(1) takes 3 in the first pass, 2
    // in the second, and stops after the third. Parent links that form a loop end too, since an
    // element already in the set does not count as growth.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [candidate, node] : nodes_)
            if (node.parent && gone.count(*node.parent) && gone.insert(candidate).second) grew = true;
    }
    // Both containers lose the elements under one lock: an element left only in order_ would make
    // nodes_.at throw in children and attribute.
    for (Element each : gone) nodes_.erase(each);
    std::erase_if(order_, [&](Element each) { return gone.count(each) > 0; });
}

void SimulatedAccessibilityTree::setApplication(int pid, std::optional<Element> element) {
    std::lock_guard lock(mutex_);
    if (element) applications_[pid] = *element;
    else applications_.erase(pid);
}

void SimulatedAccessibilityTree::onRead(std::function<void(Element, std::string_view)> hook) {
    std::lock_guard lock(mutex_);
    readHook_ = std::move(hook);
}

void SimulatedAccessibilityTree::onAction(std::function<Status(Element, std::string_view)> handler) {
    std::lock_guard lock(mutex_);
    actionHandler_ = std::move(handler);
}

void SimulatedAccessibilityTree::setWriteStatus(Status status) {
    std::lock_guard lock(mutex_);
    writeStatus_ = status;
}

std::vector<SimulatedAccessibilityTree::Written> SimulatedAccessibilityTree::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<SimulatedAccessibilityTree::Performed> SimulatedAccessibilityTree::actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
}

std::map<AccessibilityTree::Element, double> SimulatedAccessibilityTree::messagingTimeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

std::optional<AccessibilityTree::Element> SimulatedAccessibilityTree::applicationElement(int pid) const {
    std::lock_guard lock(mutex_);
    auto it = applications_.find(pid);
    if (it == applications_.end()) return std::nullopt;
    return it->second;
}

AccessibilityTree::Read SimulatedAccessibilityTree::attribute(Element element, std::string_view name) const {
    // The hook is copied under the lock and called after its release, as mutex_ is not recursive
    // and a hook calling remove would lock it twice. The lookup comes afterwards, so an element
    // the hook removes reads as failure.
    std::function<void(Element, std::string_view)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = readHook_;
    }
    if (hook) hook(element, name);

    std::lock_guard lock(mutex_);
    auto it = nodes_.find(element);
    if (it == nodes_.end()) return {Status::failure, std::nullopt};
    const Node& node = it->second;
    // A given attribute wins with its status too: an "AXRole" given as cannotComplete hides the
    // node's role.
    if (auto given = node.attributes.find(name); given != node.attributes.end()) return given->second;
    auto value = [](Value v) { return Read{Status::success, std::move(v)}; };
    if (name == "AXRole" && node.role) return value(*node.role);
    if (name == "AXPosition" && node.frame) return value(Point{node.frame->x, node.frame->y});
    if (name == "AXSize" && node.frame) return value(Size{node.frame->width, node.frame->height});
    // The scan is repeated here because children() would lock mutex_ again. An element without
    // children answers success with an empty list, not noValue.
    if (name == "AXChildren") {
        std::vector<Element> children;
        for (auto candidate : order_)
            if (nodes_.at(candidate).parent == element) children.push_back(candidate);
        return value(std::move(children));
    }
    return {Status::noValue, std::nullopt};
}

AccessibilityTree::Status SimulatedAccessibilityTree::setAttribute(Element element, std::string_view name,
                                                                   const Value& value) {
    std::lock_guard lock(mutex_);
    // The write is only recorded, whatever status is answered; the node keeps its value, so a
    // later read does not show it.
    writes_.push_back({element, std::string(name), value});
    return writeStatus_;
}

AccessibilityTree::Status SimulatedAccessibilityTree::performAction(Element element, std::string_view action) {
    std::function<Status(Element, std::string_view)> handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a handler that calls actions() already finds its
        // own action there.
        actions_.push_back({element, std::string(action)});
        handler = actionHandler_;
    }
    return handler ? handler(element, action) : Status::success;
}

void SimulatedAccessibilityTree::setMessagingTimeout(Element element, double seconds) {
    std::lock_guard lock(mutex_);
    timeouts_[element] = seconds;
}

}  // namespace veviva
