#pragma once
// Global chords through the desktop portal's GlobalShortcuts interface, which a Wayland
// session (KDE Plasma, GNOME) offers where X11 grabs only hear keys while one of our windows has the
// keyboard. Every chord of every registrar is one shortcut of one portal session, offered with
// the stored chord as its preferred trigger; when the set changes the session is made again.
// Activated and Deactivated arrive as press and release. The desktop has the last word on
// triggers (the user may change them in its settings); what it bound is in triggers().
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Published.h"
#include "PlatformQt/Wayland/ServiceRegistrar.h"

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

    // Whether the process `pid` may hold the portal's name: by default the desktop's own
    // xdg-desktop-portal (any program on the bus could take the name and press our chords).
    using Believe = std::function<bool(qint64 pid)>;
    static bool isPortalProcess(qint64 pid);

    // Asks, without waiting, whether the session bus's portal offers GlobalShortcuts and is the
    // desktop's own; `done` gets its hot keys, or nothing, on the main thread (never once
    // `context` is gone). Only that owner's answers and keys are taken.
    static void probe(QDBusConnection bus, QObject* context, std::function<void(std::shared_ptr<PortalHotKeys>)> done,
                      Believe believe = {});
    ~PortalHotKeys() override;

    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override;
    bool heardOnlyInOurWindows() const override { return false; }

    // Shortcut id → the trigger the desktop reports bound ("Ctrl+Y"), after the last binding.
    const std::map<QString, QString>& triggers() const { return triggers_; }
    // The shortcut id a stored chord is offered under.
    static QString shortcutID(std::uint32_t keyCode, std::uint32_t modifiers);

    // Called each time the desktop answered a binding (bound or refused); triggers() and
    // bound() then hold what it bound.
    void setOnBound(std::function<void()> onBound) { onBound_ = std::move(onBound); }
    // Whether the desktop gave the chord a key in its last answer; nothing before it answered
    // for this chord. A chord it declined stays declined once no longer offered (a card's chord
    // is offered only while its card waits), until the desktop binds it.
    std::optional<bool> bound(std::uint32_t keyCode, std::uint32_t modifiers) const;

private:
    using Registrar = ServiceRegistrar<PortalHotKeys>;
    friend Registrar;
    struct Binding {
        Registrar* owner = nullptr;
        std::uint32_t registrationID = 0;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::string trigger;
    };

    PortalHotKeys(QDBusConnection bus, QString owner);
    desktop::HotKeyRegistration bind(Registrar* owner, std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers);
    void unbind(Registrar* owner, std::optional<std::uint32_t> id);
    void scheduleSession();
    void remakeSession();
    void createSession();
    // Calls a portal method that answers through a request object; its Response goes to response().
    bool request(const QString& method, QList<QVariant> arguments, const QString& step);
    // Shortcut id → trigger of every binding.
    std::map<QString, std::string> offered() const;
    // The shortcuts offered: every binding with its stored chord as the preferred trigger.
    QVariant offeredShortcuts() const;
    void readTriggers(const QVariantMap& results);
    // The desktop answered for every chord offered: bound or not, as triggers_ says.
    void answered();
    void response(const QDBusMessage& message);
    void stopListening();
    // Activated and Deactivated.
    void key(const QDBusMessage& message);
    void deliver(const QDBusObjectPath& session, const QString& id, bool pressed);

    QDBusConnection bus_;
    QString owner_;    // the portal's unique name, the only one whose answers and keys count
    QObject context_;  // timers and pending calls end with us
    std::unique_ptr<QObject> keys_, responses_;
    std::function<void()> onBound_;
    std::map<QString, Binding> bindings_;  // by shortcut id
    std::set<QString> held_;
    std::map<QString, QString> triggers_;
    std::map<QString, bool> answers_;  // by shortcut id
    std::set<QString> declined_;
    std::map<QString, std::string> sessionChords_;  // what the live session holds
    QString session_;
    QString pendingStep_;  // "create" or "bind" while a request is out
    QString requestPath_;
    bool scheduled_ = false;
    bool dirty_ = false;
    int requests_ = 0;
};

// The program's chords under a Wayland session: on the X11 grab (or nothing) at once, moved to
// the desktop portal's global shortcuts once the portal answers that it offers them, and back on
// the grab for any chord the desktop refused or left without a key. Nothing waits for the portal.
class PortalFirstHotKeys final : public desktop::HotKeyService, public std::enable_shared_from_this<PortalFirstHotKeys> {
public:
    // Starts asking the session's portal; `grabs` serves meanwhile and where the portal is missing.
    static std::shared_ptr<PortalFirstHotKeys> make(QDBusConnection bus, std::shared_ptr<desktop::HotKeyService> grabs,
                                                    PortalHotKeys::Believe believe = {});
    ~PortalFirstHotKeys() override;

    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override;
    bool heardOnlyInOurWindows() const override;
    desktop::HotKeyReach reach(std::uint32_t keyCode, std::uint32_t modifiers) const override;
    Subscription reachChanges(std::function<void()> changed) override;
    // The portal's chords reach us past any popup; those on the grab are handed to it.
    bool pressInOurPopup(std::uint32_t keyCode, std::uint32_t modifiers) override {
        return grabs_ && grabs_->pressInOurPopup(keyCode, modifiers);
    }

    // The portal's hot keys once it answered that it offers them.
    const std::shared_ptr<PortalHotKeys>& portal() const { return portal_; }
    bool probing() const { return probing_; }

private:
    class Registrar;
    friend class Registrar;
    explicit PortalFirstHotKeys(std::shared_ptr<desktop::HotKeyService> grabs);
    void portalAnswered(std::shared_ptr<PortalHotKeys> portal);
    // Each chord on the grab exactly while the desktop has not bound it.
    void settle();

    std::shared_ptr<desktop::HotKeyService> grabs_;
    std::shared_ptr<PortalHotKeys> portal_;
    std::set<Registrar*> registrars_;
    Published<std::uint64_t> changes_{0};
    QObject context_;
    bool probing_ = true;
    bool grabsHear_ = false;  // the grabs hear keys at all
};

}  // namespace veviva
