#pragma once
// Global chords through the desktop portal's GlobalShortcuts interface, which a Wayland
// session (KDE Plasma, GNOME) offers where X11 grabs only hear keys while one of our windows has the
// keyboard. Every chord of every registrar is one shortcut of one portal session, offered with
// the stored chord as its preferred trigger; when the set changes the session is made again.
// Activated and Deactivated arrive as press and release. The desktop has the last word on
// triggers (the user may change them in its settings); what it bound is in triggers().
#include "Platform/Desktop/HotKeyRegistrar.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace veviva {

// The portal's trigger text for a stored chord ("CTRL+SHIFT+y": its modifiers, then the key a
// US layout prints at the stored position, by its keysym name); nothing for a key we cannot
// name.
std::optional<std::string> portalTrigger(std::uint32_t keyCode, std::uint32_t modifiers);

class PortalHotKeys final : public desktop::HotKeyService, public std::enable_shared_from_this<PortalHotKeys> {
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    // How long the session may take to answer whether it offers the interface.
    static constexpr int probeTimeoutMs = 5000;

    // The portal's hot keys when the session bus's portal offers GlobalShortcuts, else nothing.
    static std::shared_ptr<PortalHotKeys> open(QDBusConnection bus);
    ~PortalHotKeys() override;

    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override;
    bool heardOnlyInOurWindows() const override { return false; }

    // Shortcut id → the trigger the desktop reports bound ("Ctrl+Y"), after the last binding.
    const std::map<QString, QString>& triggers() const { return triggers_; }
    // The shortcut id a stored chord is offered under.
    static QString shortcutID(std::uint32_t keyCode, std::uint32_t modifiers);

    // Called each time the desktop answered a binding; triggers() then holds what it bound.
    void setOnBound(std::function<void()> onBound) { onBound_ = std::move(onBound); }

private:
    class Registrar;
    friend class Registrar;
    struct Binding {
        Registrar* owner = nullptr;
        std::uint32_t registrationID = 0;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::string trigger;
    };

    explicit PortalHotKeys(QDBusConnection bus);
    desktop::HotKeyRegistration bind(Registrar* owner, std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers);
    void unbind(Registrar* owner, std::optional<std::uint32_t> id);
    void scheduleSession();
    void remakeSession();
    void createSession();
    // Calls a portal method that answers through a request object; its Response goes to response().
    bool request(const QString& method, QList<QVariant> arguments, const QString& step);
    // The shortcuts offered: every binding with its stored chord as the preferred trigger.
    QVariant offeredShortcuts() const;
    void readTriggers(const QVariantMap& results);
    void response(const QDBusMessage& message);
    void stopListening();
    // Activated and Deactivated.
    void key(const QDBusMessage& message);
    void deliver(const QDBusObjectPath& session, const QString& id, bool pressed);

    QDBusConnection bus_;
    QObject context_;  // timers and pending calls end with us
    std::unique_ptr<QObject> keys_, responses_;
    std::function<void()> onBound_;
    std::map<QString, Binding> bindings_;  // by shortcut id
    std::set<QString> held_;
    std::map<QString, QString> triggers_;
    QString session_;
    QString pendingStep_;  // "create" or "bind" while a request is out
    QString requestPath_;
    bool scheduled_ = false;
    bool dirty_ = false;
    int requests_ = 0;
};

}  // namespace veviva
