#pragma once
// The desktop's accessibility tree, as far as finding the focused pane of an application
// and reading, pressing and confirming another application's controls need it. Linux has
// no such tree for other applications' widgets here: its backend is never trusted and
// finds nothing. The simulated tree is built by tests.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

    // Attribute values by name ("AXRole", "AXTitle", "AXChildren", ...), typed as the
    // platform gives them, and the result codes of reads, writes and actions.
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    struct URL {
        std::string absoluteString;
        bool operator==(const URL&) const = default;
    };
    using Value = std::variant<std::string, bool, double, Point, Size, URL, std::vector<Element>>;
    enum class Status : int {
        success = 0,
        failure = -25200,
        cannotComplete = -25204,
        attributeUnsupported = -25205,
        noValue = -25212,
    };
    struct Read {
        Status status = Status::noValue;
        std::optional<Value> value;  // with success only
    };

    // The element of an application's process; nothing where there is none.
    virtual std::optional<Element> applicationElement(int) const { return std::nullopt; }
    virtual Read attribute(Element, std::string_view) const { return {Status::attributeUnsupported, std::nullopt}; }
    virtual Status setAttribute(Element, std::string_view, const Value&) { return Status::failure; }
    virtual Status performAction(Element, std::string_view) { return Status::failure; }
    // How long one message to the application's elements may wait.
    virtual void setMessagingTimeout(Element, double) {}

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
        // Further attributes, read as given. "AXRole", "AXPosition", "AXSize" and "AXChildren"
        // come from the fields above unless they are given here; any other is "no value".
        std::map<std::string, Read, std::less<>> attributes;
    };
    struct Written {
        Element element;
        std::string name;
        Value value;
        bool operator==(const Written&) const = default;
    };
    struct Performed {
        Element element;
        std::string action;
        bool operator==(const Performed&) const = default;
    };

    void setTrusted(bool trusted);
    void add(Element element, Node node);  // children follow the order of adding
    void remove(Element element);          // with everything below it
    void setFocused(int pid, std::optional<Element> element);
    void setApplication(int pid, std::optional<Element> element);
    // Runs before every attribute read, outside the tree's lock (it may change the tree).
    void onRead(std::function<void(Element, std::string_view)> hook);
    // Decides what an action does and answers (default: nothing happens, success).
    void onAction(std::function<Status(Element, std::string_view)> handler);
    void setWriteStatus(Status status);
    std::vector<Written> writes() const;
    std::vector<Performed> actions() const;
    std::map<Element, double> messagingTimeouts() const;

    bool isTrusted() const override;
    std::optional<Element> focusedElement(int pid) const override;
    std::optional<std::string> role(Element element) const override;
    std::optional<Element> parent(Element element) const override;
    std::vector<Element> children(Element element) const override;
    std::optional<ScreenRect> frame(Element element) const override;
    std::optional<Element> applicationElement(int pid) const override;
    Read attribute(Element element, std::string_view name) const override;
    Status setAttribute(Element element, std::string_view name, const Value& value) override;
    Status performAction(Element element, std::string_view action) override;
    void setMessagingTimeout(Element element, double seconds) override;

private:
    mutable std::mutex mutex_;
    bool trusted_ = true;
    std::map<Element, Node> nodes_;
    std::vector<Element> order_;
    std::map<int, Element> focused_;
    std::map<int, Element> applications_;
    std::function<void(Element, std::string_view)> readHook_;
    std::function<Status(Element, std::string_view)> actionHandler_;
    Status writeStatus_ = Status::success;
    std::vector<Written> writes_;
    std::vector<Performed> actions_;
    std::map<Element, double> timeouts_;
};

}  // namespace veviva
