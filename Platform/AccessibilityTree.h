#pragma once
// The desktop's accessibility tree, as far as finding the focused pane of an application
// needs it. Linux has no such tree for other applications' widgets here: its backend is
// never trusted and finds nothing. The simulated tree is built by tests.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// Screen coordinates of the tree: points, origin at the primary screen's top-left, y down.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

class AccessibilityTree {
public:
    using Element = std::uint64_t;
    virtual ~AccessibilityTree() = default;

    virtual bool isTrusted() const = 0;
    virtual std::optional<Element> focusedElement(int pid) const = 0;
    virtual std::optional<std::string> role(Element element) const = 0;
    virtual std::optional<Element> parent(Element element) const = 0;
    virtual std::vector<Element> children(Element element) const = 0;
    // Both position and size, or nothing.
    virtual std::optional<ScreenRect> frame(Element element) const = 0;

    static std::shared_ptr<AccessibilityTree> system();
};

class UnavailableAccessibilityTree final : public AccessibilityTree {
public:
    bool isTrusted() const override { return false; }
    std::optional<Element> focusedElement(int) const override { return std::nullopt; }
    std::optional<std::string> role(Element) const override { return std::nullopt; }
    std::optional<Element> parent(Element) const override { return std::nullopt; }
    std::vector<Element> children(Element) const override { return {}; }
    std::optional<ScreenRect> frame(Element) const override { return std::nullopt; }
};

class SimulatedAccessibilityTree final : public AccessibilityTree {
public:
    struct Node {
        std::optional<std::string> role;
        std::optional<Element> parent;
        std::optional<ScreenRect> frame;
    };

    void setTrusted(bool trusted);
    void add(Element element, Node node);  // children follow the order of adding
    void setFocused(int pid, std::optional<Element> element);

    bool isTrusted() const override;
    std::optional<Element> focusedElement(int pid) const override;
    std::optional<std::string> role(Element element) const override;
    std::optional<Element> parent(Element element) const override;
    std::vector<Element> children(Element element) const override;
    std::optional<ScreenRect> frame(Element element) const override;

private:
    mutable std::mutex mutex_;
    bool trusted_ = true;
    std::map<Element, Node> nodes_;
    std::vector<Element> order_;
    std::map<int, Element> focused_;
};

}  // namespace veviva
