#pragma once
// The desktop's applications with the window system's answers on X11: the application in
// front is the process of the active window (_NET_ACTIVE_WINDOW, _NET_WM_PID), and bringing
// an application forward asks the window manager, as a pager does, to activate its topmost
// window. Everything else comes from the desktop entries (LinuxDesktopApplications).
// Thread-safe: the terminal control asks from worker threads, so this has its own
// connection, used only for requests and replies.
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Desktop/DesktopApplications.h"

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace veviva::x11 {

class X11DesktopApplications final : public DesktopApplications {
public:
    // Nothing when the display cannot be opened.
    static std::shared_ptr<X11DesktopApplications> open(std::shared_ptr<DesktopApplications> entries,
                                                        const char* displayName = nullptr);
    ~X11DesktopApplications() override;

    std::vector<DesktopApplication> running() const override { return entries_->running(); }
    std::optional<std::filesystem::path> applicationPath(const std::string& bundleIdentifier) const override {
        return entries_->applicationPath(bundleIdentifier);
    }
    std::optional<std::string> icon(const std::string& bundleIdentifier) const override {
        return entries_->icon(bundleIdentifier);
    }
    bool activate(int pid) override;
    // A window manager that names itself (_NET_SUPPORTING_WM_CHECK) and lists _NET_ACTIVE_WINDOW
    // among what it supports.
    bool canActivate() const override;
    std::optional<int> frontmostPID() const override;
    // The active window when the process owns it, else its topmost managed window; the
    // window's own area in root coordinates (pixels), without the manager's frame.
    std::optional<ScreenRect> windowFrame(int pid) const;

    // The managed windows of a process, topmost first.
    std::vector<xcb_window_t> windowsOf(int pid) const;

private:
    X11DesktopApplications(xcb_connection_t* connection, xcb_window_t root, std::shared_ptr<DesktopApplications> entries);
    std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property) const;

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::shared_ptr<DesktopApplications> entries_;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t clientList_ = XCB_ATOM_NONE;
    xcb_atom_t clientListStacking_ = XCB_ATOM_NONE;
    xcb_atom_t wmPID_ = XCB_ATOM_NONE;
    xcb_atom_t supported_ = XCB_ATOM_NONE;
    xcb_atom_t supportingCheck_ = XCB_ATOM_NONE;
    mutable std::mutex mutex_;
};

}  // namespace veviva::x11
