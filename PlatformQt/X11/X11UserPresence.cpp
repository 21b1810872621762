/*
 * Answers each presence question with a fresh, blocking query and keeps no result between calls.
 * The lock state comes over the system bus, while display sleep and idle time come from X
 * extensions that are checked for before use. A source that fails to answer counts as unlocked or
 * awake, but leaves the idle time empty.
 */
#include "PlatformQt/X11/X11UserPresence.h"

#include <gio/gio.h>

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

namespace veviva::x11 {

namespace {

// A request of an extension the server lacks would close the whole connection (libxcb shuts
// it down), so each one is asked only when present (Xvfb, for one, has no DPMS).
bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    // libxcb caches this answer per connection and owns the data, so it must not be freed here.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

}  // namespace

X11UserPresence::X11UserPresence(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

bool X11UserPresence::screenLocked() const {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    // The call blocks its caller, so the wait is capped at 250 milliseconds.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 250, nullptr, &error);
    bool locked = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The property arrives wrapped in a variant, and unpacking it yields a reference of its
        // own, released apart from the reply.
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_object_unref(bus);
    return locked;
}

bool X11UserPresence::displayAsleep() const {
    xcb_connection_t* c = connection_->raw();
    Reply<xcb_dpms_info_reply_t> dpms;
    if (present(c, &xcb_dpms_id)) dpms.reset(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
    Reply<xcb_screensaver_query_info_reply_t> saver;
    if (present(c, &xcb_screensaver_id))
        saver.reset(xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, connection_->root()), nullptr));
    // While waiting for a reply libxcb may move events from the socket into its queue, where
    // watching the socket no longer reveals them.
    connection_->scheduleQueuedDispatch();
    // The power level counts only while DPMS is enabled.
    if (dpms && dpms->state && dpms->power_level != XCB_DPMS_DPMS_MODE_ON) return true;
    return saver && saver->state == XCB_SCREENSAVER_STATE_ON;
}

std::optional<double> X11UserPresence::secondsSinceLastInput() const {
    xcb_connection_t* c = connection_->raw();
    if (!present(c, &xcb_screensaver_id)) return std::nullopt;
    Reply<xcb_screensaver_query_info_reply_t> saver(
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, connection_->root()), nullptr));
    connection_->scheduleQueuedDispatch();
    if (!saver) return std::nullopt;
    // Milliseconds to seconds, keeping the fraction: 1500 gives 1.5.
    return saver->ms_since_user_input / 1000.0;
}

}  // namespace veviva::x11
