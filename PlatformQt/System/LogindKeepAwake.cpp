/*
 * Blocks logind's idle handling for as long as a caller keeps the handle that hold returns. The
 * handle is given out at once, while the blocking bus calls run on the executor and store the
 * descriptor in it later. Overlapping holds share one handle. After a failed attempt, later calls
 * return null.
 */
#include "PlatformQt/System/LogindKeepAwake.h"

#include "Platform/Log.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <unistd.h>

namespace veviva {

namespace {

constexpr int callLimitMilliseconds = 2000;

GDBusConnection* connect(const std::optional<std::string>& address, GError** error) {
    // Either way the caller owns a reference: to the shared system bus, or to a new connection for
    // the given address.
    if (!address) return g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
    return g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

// The inhibitor's descriptor, or why there is none.
int inhibit(const std::optional<std::string>& address, const std::string& reason, std::string& why) {
    GError* error = nullptr;
    GDBusConnection* bus = connect(address, &error);
    if (!bus) {
        why = error ? error->message : "no bus";
        if (error) g_error_free(error);
        return -1;
    }
    GUnixFDList* descriptors = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle", "Zadadizu", reason.c_str(), "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        callLimitMilliseconds, nullptr, &descriptors, nullptr, &error);
    int fd = -1;
    if (reply) {
        // The reply holds an index into the descriptor list. g_unix_fd_list_get returns a
        // duplicate, which stays open when the list is released.
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (descriptors) fd = g_unix_fd_list_get(descriptors, index, &error);
        g_variant_unref(reply);
    }
    if (fd < 0) why = error ? error->message : "no descriptor";
    if (error) g_error_free(error);
    if (descriptors) g_object_unref(descriptors);
    g_object_unref(bus);
    return fd;
}

}  // namespace

// The descriptor arrives from the worker; a hold ended before then closes it on arrival.
struct LogindKeepAwake::Inhibitor {
    int fd = -1;
    ~Inhibitor() {
        if (fd >= 0) ::close(fd);
    }
};

LogindKeepAwake::LogindKeepAwake(std::shared_ptr<BackgroundExecutor> executor, std::optional<std::string> address)
    : executor_(std::move(executor)), address_(std::move(address)) {}

std::shared_ptr<void> LogindKeepAwake::hold(const std::string& reason) {
    if (*unavailable_) return nullptr;
    // The existing inhibitor is reused, so the new reason is not sent.
    if (auto held = current_.lock()) return held;
    auto inhibitor = std::make_shared<Inhibitor>();
    current_ = inhibitor;
    // The job holds the handle weakly so that it does not prolong the hold, and copies the rest so
    // that it does not need this object.
    executor_->run([weak = std::weak_ptr<Inhibitor>(inhibitor), unavailable = unavailable_, address = address_, reason] {
        std::string why;
        const int fd = inhibit(address, reason, why);
        if (fd < 0) {
            // exchange makes sure that only the first failure is logged.
            if (!unavailable->exchange(true)) Log::notice("keep-awake", "logind inhibitor unavailable: " + why);
            return;
        }
        auto held = weak.lock();
        if (!held) {
            ::close(fd);  // nobody wants it any more
            return;
        }
        held->fd = fd;
    });
    return inhibitor;
}

}  // namespace veviva
