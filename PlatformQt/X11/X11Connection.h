#pragma once
// Our own connection to the X server, beside Qt's: hot-key grabs, root-window
// watching and global queries get their own event stream, so nothing of ours changes
// how Qt reads its events. Events are read on the main thread through a socket notifier.
#include "Platform/Published.h"

#include <xcb/xcb.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace veviva::x11 {

// Frees an xcb reply.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Qt's own connection to the X server (its windows live there); nothing off X11.
xcb_connection_t* qtConnection();

// The actions of a _NET_WM_STATE client message.
inline constexpr std::uint32_t netWmStateRemove = 0;
inline constexpr std::uint32_t netWmStateAdd = 1;

class Connection final : public QObject {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;

    // Nothing when the display cannot be opened (no X server, a Wayland session without one).
    static std::shared_ptr<Connection> open(const char* displayName = nullptr);
    ~Connection() override;

    xcb_connection_t* raw() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }
    xcb_screen_t* screen() const { return screen_; }
    int screenNumber() const { return screenNumber_; }

    // Interned once per name.
    xcb_atom_t atom(const std::string& name);
    std::string atomName(xcb_atom_t atom);

    // Every event read on this connection (response type with the sent bit cleared).
    [[nodiscard]] Subscription addEventHandler(EventHandler handler);
    // Adds to (never replaces) this connection's event mask on `window`.
    void selectEvents(xcb_window_t window, std::uint32_t mask);

    // Reads 32-bit items of a property; nothing when it is missing or of another format.
    std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property,
                                                        xcb_atom_t type = XCB_ATOM_ANY);
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type = XCB_ATOM_ANY);
    std::optional<std::vector<std::uint8_t>> bytes(xcb_window_t window, xcb_atom_t property);

    // Runs events that arrived with replies (xcb queues them while waiting for a reply,
    // and the socket notifier does not see them): call after reading replies directly.
    void scheduleQueuedDispatch();
    void dispatchQueued();

private:
    Connection(xcb_connection_t* connection, int screenNumber);
    void dispatch(xcb_generic_event_t* event);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::map<std::string, xcb_atom_t> atoms_;
    struct Handlers;
    std::shared_ptr<Handlers> handlers_;
    bool dispatchScheduled_ = false;
};

}  // namespace veviva::x11
