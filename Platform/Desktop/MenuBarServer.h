#pragma once
// The window-server, input and preference calls the pocket's mover makes, each with a
// result, and a simulated menu bar behind them. No Linux panel lets a program move or click
// another's status icons, so only the simulated bar exists; it drives the mover's tests.
// Window coordinates: origin at the primary screen's top-left, y down.
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva::desktop {

struct ServerWindow {
    std::uint32_t id = 0;
    int layer = 0;
    Rect frame;
    int pid = 0;
    std::string ownerName;
    std::string name;
    bool onScreen = false;
    bool operator==(const ServerWindow&) const = default;
};

// The user's hands: held buttons and modifiers (the bits of Pointer.h) and how long ago the
// pointer last moved.
struct InputState {
    std::uint32_t pressedButtons = 0;
    std::uint32_t modifierFlags = 0;
    double secondsSinceMouseMoved = 1e9;
};

struct SyntheticEvent {
    enum class Kind { leftDown, leftUp, rightDown, rightUp, mouseMoved, commandKeyUp };
    // Where it is posted: the session, the hardware level, or one process.
    enum class Target { session, hid, process };
    Kind kind = Kind::mouseMoved;
    Point location;
    bool command = false;  // the Command flag a status-item drag needs
    Target target = Target::session;
    int pid = 0;               // the process it is meant for
    std::uint32_t window = 0;  // the window under the pointer, as the event claims
    bool operator==(const SyntheticEvent&) const = default;
};

class MenuBarServer {
public:
    virtual ~MenuBarServer() = default;

    virtual int statusLevel() const = 0;
    // Every window, on screen or not; nothing when the list cannot be had.
    virtual std::optional<std::vector<ServerWindow>> windows() const = 0;
    virtual std::optional<std::vector<ServerWindow>> onScreenWindows() const = 0;
    // One window, freshly read; nothing when it is gone. The cheap read of polling loops.
    virtual std::optional<ServerWindow> window(std::uint32_t id) const = 0;
    virtual std::vector<ScreenInfo> screens() const = 0;
    // The process that draws the system's own status items; 0 when none runs.
    virtual int systemItemsPid() const = 0;
    // The processes that may own status items, ours left out.
    virtual std::vector<int> applications() const = 0;

    virtual InputState input() const = 0;
    virtual std::optional<Point> pointer() const = 0;
    virtual bool warpPointer(Point to) = 0;
    virtual bool post(const SyntheticEvent& event) = 0;
    // Lets our synthetic drag move the cursor while another program is in front.
    virtual bool setCursorInBackground(bool on) = 0;
    virtual bool setCursorHidden(bool hidden) = 0;
    virtual bool beep() = 0;

    // The status-item spacing preference; nothing for the system default.
    virtual std::optional<int> spacing() const = 0;
    virtual bool setSpacing(std::optional<int> points) = 0;
    // Has the service that draws the system's status items draw them anew. It names the
    // service, never a process looked up by name.
    virtual bool restartSystemItems() = 0;
};

// A menu bar on every screen: the primary one holds the items, laid right to left by
// position (smaller is further right) and length; every other screen shows a copy with its
// own window numbers (ours named with the program's name). A Command-drag lands after a set
// number of reads of the dragged window, or never; a click on an item opens its popup until
// closed. Owners answer through an accessibility tree. Everything is recorded for tests.
// Main thread only.
class SimulatedMenuBar final : public MenuBarServer {
public:
    struct Item {
        std::uint32_t id = 0;
        std::string name;
        int pid = 0;
        double position = 0;
        double length = 22;
        std::string label;       // what the owner's accessibility tree says of it
        bool opensPopup = true;  // a click opens a menu
    };
    struct Click {
        std::uint32_t id = 0;
        bool right = false;
        bool operator==(const Click&) const = default;
    };
    static constexpr int level = 25;
    static constexpr double rightMargin = 8;
    static constexpr std::uint32_t copyStride = 10000;   // copy i of item n is n + i × stride
    static constexpr const char* copyName = "zadadizu";  // our items' name on the copies

    explicit SimulatedMenuBar(std::vector<ScreenInfo> screens = {SimulatedScreens::defaultScreen()});

    void add(Item item);
    void remove(std::uint32_t id);
    void setLength(std::uint32_t id, double length);
    std::optional<Rect> frameOf(std::uint32_t id) const;
    std::optional<Item> itemNamed(const std::string& name) const;
    void setScreens(std::vector<ScreenInfo> screens) { screens_ = std::move(screens); }
    void setSystemItemsPid(int pid) { systemItemsPid_ = pid; }

    // Reads of the dragged window before a drop takes effect; nothing: drags never land.
    void setDragLandsAfter(std::optional<int> reads) { dragLandsAfter_ = reads; }
    // Runs after a drop took effect (a test may change the bar there).
    std::function<void(std::uint32_t id)> onLanded;
    // The full window list answers nothing while this is on.
    void setUnreadable(bool unreadable) { unreadable_ = unreadable; }

    InputState& hands() { return input_; }
    void setPointer(Point at) { pointer_ = at; }
    const std::vector<SyntheticEvent>& events() const { return events_; }
    const std::vector<Click>& clicks() const { return clicks_; }
    std::set<std::uint32_t> openPopups() const;
    void closePopups() { popups_.clear(); }
    int onScreenReads() const { return onScreenReads_; }
    bool cursorInBackground() const { return cursorInBackground_; }
    bool cursorHidden() const { return cursorHidden_; }
    std::vector<Point> warps() const { return warps_; }
    int beeps() const { return beeps_; }
    int restarts() const { return restarts_; }
    void setSpacingWritable(bool writable) { spacingWritable_ = writable; }
    std::shared_ptr<SimulatedAccessibilityTree> tree() const { return tree_; }

    int statusLevel() const override { return level; }
    std::optional<std::vector<ServerWindow>> windows() const override;
    std::optional<std::vector<ServerWindow>> onScreenWindows() const override;
    std::optional<ServerWindow> window(std::uint32_t id) const override;
    std::vector<ScreenInfo> screens() const override { return screens_; }
    int systemItemsPid() const override { return systemItemsPid_; }
    std::vector<int> applications() const override;
    InputState input() const override { return input_; }
    std::optional<Point> pointer() const override { return pointer_; }
    bool warpPointer(Point to) override;
    bool post(const SyntheticEvent& event) override;
    bool setCursorInBackground(bool on) override;
    bool setCursorHidden(bool hidden) override;
    bool beep() override;
    std::optional<int> spacing() const override { return spacing_; }
    bool setSpacing(std::optional<int> points) override;
    bool restartSystemItems() override;

private:
    std::vector<ServerWindow> laidOut() const;
    void drop(std::uint32_t id, double x);
    void updateTree();

    std::vector<ScreenInfo> screens_;
    std::vector<Item> items_;
    std::map<std::uint32_t, ServerWindow> popups_;
    std::uint32_t nextPopup_ = 90000;
    int systemItemsPid_ = 0;
    std::optional<int> dragLandsAfter_ = 1;
    struct Pending {
        std::uint32_t id = 0;
        double x = 0;
        int readsLeft = 0;
    };
    mutable std::optional<Pending> pending_;
    std::optional<std::uint32_t> dragging_;
    bool unreadable_ = false;
    InputState input_;
    std::optional<Point> pointer_ = Point{700, 400};
    std::vector<SyntheticEvent> events_;
    std::vector<Click> clicks_;
    mutable int onScreenReads_ = 0;
    bool cursorInBackground_ = false;
    bool cursorHidden_ = false;
    std::vector<Point> warps_;
    int beeps_ = 0;
    int restarts_ = 0;
    std::optional<int> spacing_;
    bool spacingWritable_ = true;
    std::shared_ptr<SimulatedAccessibilityTree> tree_ = std::make_shared<SimulatedAccessibilityTree>();
};

}  // namespace veviva::desktop
