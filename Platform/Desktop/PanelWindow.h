#pragma once
// The island's window: a borderless, transparent panel above every other window, on
// every workspace, that never takes the keyboard by being shown, lets clicks through
// where it draws nothing, and takes the keyboard only when asked (giving it back to
// the window that had it).
#include "Platform/Geometry.h"
#include "Platform/Published.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva::desktop {

enum class CursorShape { arrow, pointingHand, iBeam };

// How the panel takes the mouse.
struct PanelInput {
    enum class Mode {
        none,    // every click goes through to the windows below
        region,  // only clicks inside `region` reach the panel
        whole,   // the whole panel takes clicks
    };
    Mode mode = Mode::none;
    Region region;  // content coordinates; used in region mode
    bool operator==(const PanelInput&) const = default;

    static PanelInput ignoring() { return {}; }
    static PanelInput within(Region r) { return {Mode::region, std::move(r)}; }
    static PanelInput everywhere() { return {Mode::whole, {}}; }
};

class PanelWindow {
public:
    virtual ~PanelWindow() = default;

    // The frame in desktop coordinates. The panel is placed exactly there, also at the
    // top edge above a desktop bar where the window manager would push a window down.
    virtual void setFrame(const Rect& frame) = 0;
    virtual Rect frame() const = 0;

    // Brings the panel to the front without taking the keyboard.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;

    virtual void setInput(const PanelInput& input) = 0;
    virtual PanelInput input() const = 0;
    // Where the panel draws (content coordinates), or nothing for all of it. Without a
    // compositor the window is cut to this shape, so transparent parts are never black.
    virtual void setVisibleRegion(std::optional<Region> region) = 0;

    // Takes the keyboard, remembering which window had it; resignKey() hands it back.
    virtual void makeKey() = 0;
    virtual void resignKey() = 0;
    // Whether the panel has the keyboard; changes when it gains or loses it for any reason.
    virtual const Published<bool>& keyState() const = 0;
    // Whether a makeKey() is still under way (the compositor has not handed the keyboard over
    // yet); resignKey() stops it.
    virtual bool takingKey() const { return false; }
    // Whether a click that types nothing (the strip, a row, a button) takes the keyboard, as a
    // click on a window does. Not under a Wayland compositor: there the keyboard goes back to
    // the user's window only by the compositor's leave, so the panel takes it only for keys.
    virtual bool takesKeyboardOnClick() const { return true; }

    // The cursor shown while the pointer is over the panel.
    virtual void setCursorShape(CursorShape shape) = 0;
    virtual CursorShape cursorShape() const = 0;

    // Called when the pointer enters or leaves the panel's window.
    virtual void setPointerCrossingHandler(std::function<void()> handler) = 0;

    // Final: the window is destroyed; later calls do nothing.
    virtual void close() = 0;
};

// Makes the panel on first use (the application passes the window system's maker).
using PanelWindowFactory = std::function<std::shared_ptr<PanelWindow>()>;

// A panel for tests: records every request, and lets a test act as the user and the
// window system (clicks, the keyboard moving elsewhere, the pointer crossing).
class SimulatedPanelWindow final : public PanelWindow {
public:
    void setFrame(const Rect& frame) override;
    Rect frame() const override { return frame_; }
    void show() override;
    void hide() override;
    bool isVisible() const override { return visible_; }
    void setInput(const PanelInput& input) override;
    PanelInput input() const override { return input_; }
    void setVisibleRegion(std::optional<Region> region) override { visibleRegion_ = std::move(region); }
    void makeKey() override;
    void resignKey() override;
    const Published<bool>& keyState() const override { return keyState_; }
    void setCursorShape(CursorShape shape) override { cursor_ = shape; }
    CursorShape cursorShape() const override { return cursor_; }
    void setPointerCrossingHandler(std::function<void()> handler) override { crossing_ = std::move(handler); }
    void close() override;
    bool takesKeyboardOnClick() const override { return takesKeyboardOnClick_; }
    void setTakesKeyboardOnClick(bool takes) { takesKeyboardOnClick_ = takes; }

    // Whether a click at a desktop point would reach the panel (else it goes through).
    bool takesClickAt(Point desktopPoint) const;
    // The window system moved the keyboard elsewhere (the user clicked another window).
    void loseKeyToAnotherWindow();
    void simulatePointerCrossing();

    const std::optional<Region>& visibleRegion() const { return visibleRegion_; }
    bool isClosed() const { return closed_; }
    int frameChanges() const { return frameChanges_; }
    int inputChanges() const { return inputChanges_; }
    int showCount() const { return showCount_; }
    // How often the keyboard was handed back to the window that had it.
    int handBackCount() const { return handBacks_; }

private:
    Rect frame_;
    bool visible_ = false;
    bool closed_ = false;
    PanelInput input_;
    std::optional<Region> visibleRegion_;
    Published<bool> keyState_{false};
    CursorShape cursor_ = CursorShape::arrow;
    std::function<void()> crossing_;
    bool takesKeyboardOnClick_ = true;
    int frameChanges_ = 0;
    int inputChanges_ = 0;
    int showCount_ = 0;
    int handBacks_ = 0;
};

}  // namespace veviva::desktop
