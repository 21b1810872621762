/*
 * Registers global shortcuts with the desktop portal and falls back on key grabs. PortalHotKeys
 * collects chords in bindings_ and takes the portal through one step at a time (pendingStep_):
 * close the old session, create a new one, bind. The portal's Response fills triggers_, and
 * answered() turns that into answers_ and calls onBound_. PortalFirstHotKeys hands out registrars
 * that use grabs until the portal has bound a chord and go back to them when it declines. A chord
 * reported as registered with the portal has only been asked for; bound() tells the outcome later.
 */
#include "PlatformQt/Wayland/PortalHotKeys.h"

#include "Platform/Log.h"
#include "PlatformQt/Bus/BusOwners.h"
#include "PlatformQt/Bus/BusShapes.h"
#include "PlatformQt/X11/KeyTable.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

namespace veviva {

namespace {

const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// One name for the session in every run: the desktop files the user's trigger changes under it.
const QString sessionToken = QStringLiteral("zadadizu");
// Limits the wait for a method's reply only. The outcome comes later in a Response signal, which
// may depend on the user and is not timed here.
constexpr int callTimeoutMs = 10000;

// One entry of the portal's a(sa{sv}) list. The two operators below must keep the same field
// order, since D-Bus structures carry no names.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Bus signals reach a slot by name only: this carries a whole message on to a function.
class MessageRelay final : public QObject {
    Q_OBJECT
public:
    explicit MessageRelay(std::function<void(const QDBusMessage&)> onMessage) : onMessage_(std::move(onMessage)) {}
public Q_SLOTS:
    // A slot that takes a QDBusMessage gets the message whatever its arguments are, so key() and
    // response() check sender and shape themselves.
    void message(const QDBusMessage& message) { onMessage_(message); }

private:
    std::function<void(const QDBusMessage&)> onMessage_;
};

}  // namespace

}  // namespace veviva

// The macro works only at global scope, which is why the namespace is closed and opened again
// around it.
Q_DECLARE_METATYPE(veviva::PortalShortcut)
Q_DECLARE_METATYPE(veviva::PortalShortcuts)

namespace veviva {

namespace {

// Must have run before a shortcut list is sent or read: QtDBus cannot marshal a type of ours it
// was not told of. The constructor sees to it, and the static makes repeated calls cheap.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
        return true;
    }();
    (void)registered;
}

// The bits are 1 Shift, 2 Ctrl, 4 Alt and 8 Super. Modifiers 6 with "k" give "Ctrl+Alt+K"; longer
// names such as "Return" stay as they are.
QString readableChord(std::uint32_t modifiers, const char* keysym) {
    QString text;
    if (modifiers & 2) text += QStringLiteral("Ctrl+");
    if (modifiers & 4) text += QStringLiteral("Alt+");
    if (modifiers & 1) text += QStringLiteral("Shift+");
    if (modifiers & 8) text += QStringLiteral("Super+");
    QString key = QString::fromLatin1(keysym);
    if (key.size() == 1) key = key.toUpper();
    return text + key;
}

}  // namespace

// The same bits in the portal's spelling, with the keysym's case kept: modifiers 6 with "k" give
// "CTRL+ALT+k". A key without a known position gives nothing, which bind() reports as
// unsupportedKey.
std::optional<std::string> portalTrigger(std::uint32_t keyCode, std::uint32_t modifiers) {
    const auto position = x11::keyPosition(keyCode);
    if (!position) return std::nullopt;
    std::string trigger;
    if (modifiers & 2) trigger += "CTRL+";
    if (modifiers & 4) trigger += "ALT+";
    if (modifiers & 1) trigger += "SHIFT+";
    if (modifiers & 8) trigger += "LOGO+";
    return trigger + position->keysym;
}

bool PortalHotKeys::isPortalProcess(qint64 pid) { return busowners::runsSystemProgram(pid, {"xdg-desktop-portal"}); }

// `done` is never called before this returns, even when the bus is not connected, so the caller
// can finish its own setup first. If `context` dies earlier, `done` is not called at all.
void PortalHotKeys::probe(QDBusConnection bus, QObject* context, std::function<void(std::shared_ptr<PortalHotKeys>)> done,
                          Believe believe) {
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(nullptr); });
        return;
    }
    QDBusMessage probe = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), desktopPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // The version itself is not used: that the property can be read shows that the interface is
    // there.
    probe << shortcutsInterface << QStringLiteral("version");
    if (!believe) believe = &PortalHotKeys::isPortalProcess;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(probe, probeTimeoutMs), context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context,
        [watcher, bus, context, done = std::move(done), believe = std::move(believe)]() mutable {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (reply.type() != QDBusMessage::ReplyMessage) {
                Log::info("hotkeys", "the desktop portal offers no global shortcuts: " + reply.errorName().toStdString());
                done(nullptr);
                return;
            }
            // The one who answered must be the desktop's portal.
            busowners::ownerOf(
                bus, QString::fromLatin1(service), context, believe,
                [bus, done = std::move(done), answered = reply.service()](const QString& owner, qint64 pid) {
                    // The name could change hands between the reply and this check, so the
                    // believed owner must also be the connection that replied.
                    if (owner.isEmpty() || owner != answered) {
                        Log::notice("hotkeys", "the desktop portal's name is held by process " + std::to_string(pid) +
                                                   ", which is not the desktop's portal: not believed");
                        done(nullptr);
                        return;
                    }
                    Log::info("hotkeys", "global shortcuts through the desktop portal");
                    // The unique name is kept: key() and response() drop messages from any other
                    // connection.
                    done(std::shared_ptr<PortalHotKeys>(new PortalHotKeys(bus, owner)));
                },
                probeTimeoutMs);
        });
}

PortalHotKeys::PortalHotKeys(QDBusConnection bus, QString owner)
    : bus_(std::move(bus)),
      owner_(std::move(owner)),
      keys_(new MessageRelay([this](const QDBusMessage& message) { key(message); })),
      responses_(new MessageRelay([this](const QDBusMessage& message) { response(message); })) {
    registerTypes();
    const QString name = QString::fromLatin1(service);
    // Subscribed once for the life of the object, not for each session; deliver() sorts out
    // signals of other sessions.
    for (const char* member : {"Activated", "Deactivated"})
        bus_.connect(name, desktopPath, shortcutsInterface, QLatin1String(member), keys_.get(), SLOT(message(QDBusMessage)));
}

PortalHotKeys::~PortalHotKeys() {
    if (!session_.isEmpty())
        bus_.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(service), session_, sessionInterface,
                                                      QStringLiteral("Close")));
}

// Needs the object to be held by a shared_ptr already, as probe() makes it; shared_from_this()
// throws otherwise.
std::unique_ptr<desktop::HotKeyRegistrar> PortalHotKeys::makeRegistrar() {
    return std::make_unique<Registrar>(shared_from_this());
}

// Key code 40 with modifiers 6 gives "key40-6". The id depends on the chord alone, so it is the
// same in every run and bound() can look it up without knowing who registered it.
QString PortalHotKeys::shortcutID(std::uint32_t keyCode, std::uint32_t modifiers) {
    return QStringLiteral("key%1-%2").arg(keyCode).arg(modifiers);
}

// Only records the chord and schedules a session; `registered` does not yet mean that the desktop
// bound it.
desktop::HotKeyRegistration PortalHotKeys::bind(Registrar* owner, std::uint32_t id, std::uint32_t keyCode,
                                                std::uint32_t modifiers) {
    using Status = desktop::HotKeyRegistration::Status;
    const auto trigger = portalTrigger(keyCode, modifiers);
    if (!trigger) return {Status::unsupportedKey, 0};
    const QString shortcut = shortcutID(keyCode, modifiers);
    if (auto it = bindings_.find(shortcut); it != bindings_.end()) {
        // Asking again for the same chord under the same id changes nothing and costs no new
        // session. Any other holder, even the same registrar under another id, makes it taken.
        if (it->second.owner == owner && it->second.registrationID == id) return {Status::registered, 0};
        return {Status::taken, 0};
    }
    // A registration id names one chord: a new chord for it replaces the old.
    std::erase_if(bindings_,
                  [&](const auto& entry) { return entry.second.owner == owner && entry.second.registrationID == id; });
    bindings_[shortcut] = {owner, id, keyCode, modifiers, *trigger};
    scheduleSession();
    return {Status::registered, 0};
}

// Without an id, all chords of this registrar go. The session is remade only if something was
// really removed.
void PortalHotKeys::unbind(Registrar* owner, std::optional<std::uint32_t> id) {
    const auto removed = std::erase_if(bindings_, [&](const auto& entry) {
        return entry.second.owner == owner && (!id || entry.second.registrationID == *id);
    });
    if (removed) scheduleSession();
}

// Registrations come in bursts (every chord at start, all of them when a key changes): one
// session for the burst.
void PortalHotKeys::scheduleSession() {
    dirty_ = true;
    // Either a run is queued already, which will see the newest bindings_, or a portal step is
    // out. In the second case dirty_ stays set, and the end of the request schedules again.
    if (scheduled_ || !pendingStep_.isEmpty()) return;
    scheduled_ = true;
    QTimer::singleShot(0, &context_, [this] {
        scheduled_ = false;
        remakeSession();
    });
}

void PortalHotKeys::remakeSession() {
    if (!pendingStep_.isEmpty() || !dirty_) return;
    dirty_ = false;
    // The same chords given up and asked for again (every change of a list does that): the
    // session holds them already.
    if (!session_.isEmpty() && offered() == sessionChords_) {
        // triggers_ still holds what this session bound, so the answers are rebuilt from it and
        // the listener is told without asking the portal.
        answered();
        return;
    }
    // A key held now gets no release from the old session, since deliver() drops it. Left in
    // held_, its next press would pass for a repeat and be swallowed.
    held_.clear();
    if (session_.isEmpty()) {
        createSession();
        return;
    }
    // The portal binds a session's shortcuts once: the old session goes, a new one comes.
    auto close =
        QDBusMessage::createMethodCall(QString::fromLatin1(service), session_, sessionInterface, QStringLiteral("Close"));
    // Cleared before the close is answered, so late key signals of the old session no longer match
    // and the destructor does not close it a second time.
    session_.clear();
    pendingStep_ = QStringLiteral("close");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(close, callTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this, watcher] {
        watcher->deleteLater();
        pendingStep_.clear();
        // Goes on whatever Close answered: an error there does not keep the new session from being
        // made.
        createSession();
    });
}

QVariant PortalHotKeys::offeredShortcuts() const {
    PortalShortcuts list;
    for (const auto& [id, binding] : bindings_) {
        const auto position = x11::keyPosition(binding.keyCode);
        QVariantMap properties;
        properties.insert(QStringLiteral("description"),
                          QStringLiteral("Zadadizu ") + readableChord(binding.modifiers, position ? position->keysym : ""));
        // Only a wish: the desktop or the user may choose another key, and what was bound comes
        // back as trigger_description.
        properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(binding.trigger));
        list.append({id, properties});
    }
    return QVariant::fromValue(list);
}

// A snapshot to compare with sessionChords_, which holds the same map as it was at the session's
// last answer.
std::map<QString, std::string> PortalHotKeys::offered() const {
    std::map<QString, std::string> chords;
    for (const auto& [id, binding] : bindings_) chords[id] = binding.trigger;
    return chords;
}

void PortalHotKeys::createSession() {
    triggers_.clear();
    sessionChords_.clear();
    // No chords need no session; answered() still runs, so that old answers are emptied and the
    // listener hears of it.
    if (bindings_.empty()) {
        answered();
        return;
    }
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), sessionToken);
    // Plasma 5.27 takes the shortcuts with the session and answers with what it bound; the
    // others take them in BindShortcuts.
    options.insert(QStringLiteral("shortcuts"), offeredShortcuts());
    request(QStringLiteral("CreateSession"), {options}, QStringLiteral("create"));
}

// Sends one portal call whose outcome arrives as a Response signal on a request object. The last
// of `arguments` must be the options map, because the handle token is added to it.
bool PortalHotKeys::request(const QString& method, QList<QVariant> arguments, const QString& step) {
    const QString token = QStringLiteral("zadadizu%1").arg(++requests_);
    // The portal builds the request path from our unique name and the token. For ":1.42" and the
    // third request it ends in "/request/1_42/zadadizu3".
    QString sender = bus_.baseService().mid(1);
    sender.replace(u'.', u'_');
    requestPath_ = desktopPath + QStringLiteral("/request/") + sender + u'/' + token;
    // Listening before the call: the answer may come before the call returns.
    bus_.connect(QString::fromLatin1(service), requestPath_, requestInterface, QStringLiteral("Response"), responses_.get(),
                 SLOT(message(QDBusMessage)));
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(service), desktopPath, shortcutsInterface, method);
    call.setArguments(arguments);
    // From here until the response or an error, scheduleSession() and remakeSession() start
    // nothing new.
    pendingStep_ = step;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this, watcher, method, path = requestPath_] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // A plain reply needs no work, as the result comes with the Response. The path is compared
        // so that a late error of an older request does not end the newer one.
        if (reply.type() == QDBusMessage::ErrorMessage && path == requestPath_) {
            Log::error("hotkeys",
                       "the desktop portal refused " + method.toStdString() + ": " + reply.errorMessage().toStdString());
            stopListening();
            pendingStep_.clear();
            triggers_.clear();
            // If chords changed meanwhile, an answer now would describe an outdated list; the next
            // session gives it.
            if (dirty_) scheduleSession();
            else answered();
        }
    });
    return true;
}

// Uses requestPath_, so it has to run before request() puts the next path there.
void PortalHotKeys::stopListening() {
    bus_.disconnect(QString::fromLatin1(service), requestPath_, requestInterface, QStringLiteral("Response"),
                    responses_.get(), SLOT(message(QDBusMessage)));
}

void PortalHotKeys::response(const QDBusMessage& message) {
    if (message.path() != requestPath_ || message.service() != owner_) return;
    // A Response is (ua{sv}); any other shape is no answer at all.
    if (!busshape::carries(message, "ua{sv}")) {
        busshape::dropped("hotkeys", "the desktop portal's answer", message);
        return;
    }
    const QList<QVariant> arguments = message.arguments();
    stopListening();
    const uint code = arguments[0].toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments[1]);
    const QString step = pendingStep_;
    // Cleared before the branches below: scheduleSession() would hold back while a step is set,
    // and the bind request sets its own.
    pendingStep_.clear();
    if (code != 0) {
        // The user declined (1) or the desktop gave up (2): none of the chords is global.
        Log::error("hotkeys", "the desktop portal did not " + step.toStdString() + " the shortcuts (answer " +
                                  std::to_string(code) + ")");
        triggers_.clear();
        if (!dirty_) answered();
    } else if (step == QLatin1String("create")) {
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle is taken as an object path or as a string. Any other type leaves session_
        // empty, and then no bind follows.
        session_ = busshape::holds(handle, "o")   ? handle.value<QDBusObjectPath>().path()
                   : busshape::holds(handle, "s") ? handle.toString()
                                                  : QString();
        readTriggers(results);
        // A change that came while the session was made is bound by the next session.
        if (!triggers_.empty() && !dirty_) {
            answered();
        } else if (!session_.isEmpty() && !dirty_) {
            // The session came without shortcuts, so they are bound in a second step. Returning
            // here leaves the answer to that step's response.
            request(QStringLiteral("BindShortcuts"),
                    {QVariant::fromValue(QDBusObjectPath(session_)), offeredShortcuts(), QString(), QVariantMap()},
                    QStringLiteral("bind"));
            return;
        }
    } else if (step == QLatin1String("bind")) {
        // A chord missing from this list counts as declined once answered() has run.
        readTriggers(results);
        if (!dirty_) answered();
    }
    if (dirty_) scheduleSession();
}

// Turns triggers_ into one yes or no for each chord now in bindings_. A chord is bound only if the
// portal listed it with a trigger that is not empty.
void PortalHotKeys::answered() {
    answers_.clear();
    for (const auto& [id, binding] : bindings_) {
        auto it = triggers_.find(id);
        answers_[id] = it != triggers_.end() && !it->second.isEmpty();
        if (answers_[id]) declined_.erase(id);
        else declined_.insert(id);
    }
    // Also set after a refused bind while the session is open, so asking again for the same chords
    // does not bother the portal, or the user, a second time.
    if (!session_.isEmpty()) sessionChords_ = offered();
    // Comes last because the listener reads the finished answers through bound().
    if (onBound_) onBound_();
}

// Three outcomes: true for bound, false for declined, nothing while the desktop has not answered
// for this chord. While a session is being remade the earlier answers stay valid.
std::optional<bool> PortalHotKeys::bound(std::uint32_t keyCode, std::uint32_t modifiers) const {
    const QString id = shortcutID(keyCode, modifiers);
    auto it = answers_.find(id);
    if (it == answers_.end()) return declined_.count(id) ? std::optional(false) : std::nullopt;
    return it->second;
}

void PortalHotKeys::readTriggers(const QVariantMap& results) {
    triggers_.clear();
    const QVariant value = results.value(QStringLiteral("shortcuts"));
    // No list at all leaves triggers_ empty; after the create step that is the sign to go on with
    // BindShortcuts.
    if (!value.isValid()) return;
    // Read only in the shape the portal documents: a(sa{sv}).
    if (!busshape::holds(value, "a(sa{sv})")) {
        Log::notice("hotkeys", "the desktop portal's shortcuts came as (" +
                                   busshape::signatureOf(value).left(200).toStdString() +
                                   "), not as a list of shortcuts: dropped");
        return;
    }
    PortalShortcuts list;
    // Qt hands over a nested type like this one undecoded, as a QDBusArgument; the extraction
    // operator above reads each entry.
    value.value<QDBusArgument>() >> list;
    for (const PortalShortcut& shortcut : list) {
        const QString trigger = busshape::valueOf(shortcut.properties, "trigger_description", "s").toString();
        triggers_[shortcut.id] = trigger;
        if (trigger.isEmpty()) Log::notice("hotkeys", "the desktop bound no key to " + shortcut.id.toStdString());
    }
}

void PortalHotKeys::key(const QDBusMessage& message) {
    if (message.service() != owner_) return;
    // Activated and Deactivated are (osta{sv}): the session, the shortcut, a time and options.
    if (!busshape::carries(message, "osta{sv}")) {
        busshape::dropped("hotkeys", "the desktop portal's " + message.member().left(64).toStdString(), message);
        return;
    }
    const QList<QVariant> arguments = message.arguments();
    // Only Activated and Deactivated are connected to this relay, so whatever is not Activated is
    // a release.
    deliver(arguments[0].value<QDBusObjectPath>(), arguments[1].toString(), message.member() == QLatin1String("Activated"));
}

void PortalHotKeys::deliver(const QDBusObjectPath& session, const QString& id, bool pressed) {
    if (session.path() != session_) return;
    auto it = bindings_.find(id);
    // The chord may have been given up while its session still lives.
    if (it == bindings_.end()) return;
    // One press per press, one release per release, whatever the desktop repeats.
    if (pressed ? !held_.insert(id).second : held_.erase(id) == 0) return;
    it->second.owner->deliver(it->second.registrationID, pressed);
}

// Keeps one list of chords over two registrars, the grab and, once there is one, the portal.
// Chord::onGrab records whether the grab holds the chord now; presses from either side end in
// deliver().
class PortalFirstHotKeys::Registrar final : public desktop::HotKeyRegistrar {
public:
    explicit Registrar(std::shared_ptr<PortalFirstHotKeys> service)
        : service_(std::move(service)), grab_(service_->grabs_->makeRegistrar()) {
        // The service keeps a plain pointer to call attachPortal() and settle() on, which is why
        // the destructor takes it out first.
        service_->registrars_.insert(this);
        grab_->setHandler([this](std::uint32_t id, bool pressed) { deliver(id, pressed); });
        if (service_->portal_) attachPortal();
    }
    ~Registrar() override {
        service_->registrars_.erase(this);
        grab_->setHandler(nullptr);
        grab_->unregisterAll();
    }

    // While the portal is being probed the answer is yes, as it may still turn out to hear keys
    // the grab cannot.
    bool isAvailable() const override { return grab_->isAvailable() || service_->probing_ || service_->portal_; }
    int installationStatus() const override { return grab_->installationStatus(); }

    desktop::HotKeyRegistration registerChord(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        using Status = desktop::HotKeyRegistration::Status;
        // The old chord of this id goes first, so after a failed registration the id has none.
        unregisterChord(id);
        if (portal_) {
            const auto result = portal_->registerChord(id, keyCode, modifiers);
            if (result.status != Status::registered) return result;
            // If the portal has bound this chord before, bound() is already true and no grab is
            // made; otherwise settle() sorts it out after the next answer.
            Chord& chord = chords_[id] = {keyCode, modifiers, false};
            // On the grab until the desktop says it bound the chord.
            if (!service_->portal_->bound(keyCode, modifiers).value_or(false)) onGrab(id, chord);
            return result;
        }
        const auto result = grab_->registerChord(id, keyCode, modifiers);
        if (result.status == Status::registered) {
            chords_[id] = {keyCode, modifiers, true};
        } else if (!grab_->isAvailable() && service_->probing_) {
            // Nothing here hears keys: the portal, once it answers, may.
            chords_[id] = {keyCode, modifiers, false};
            // Reported as registered though nobody holds the key yet. attachPortal() offers it to
            // the portal; if none comes, reach() says `nowhere`.
            return {Status::registered, 0};
        }
        return result;
    }
    // An unknown id is ignored. onGrab is read before the erase, since the iterator is invalid
    // afterwards.
    void unregisterChord(std::uint32_t id) override {
        auto it = chords_.find(id);
        if (it == chords_.end()) return;
        if (it->second.onGrab) grab_->unregisterChord(id);
        chords_.erase(it);
        if (portal_) portal_->unregisterChord(id);
    }
    void unregisterAll() override {
        chords_.clear();
        grab_->unregisterAll();
        if (portal_) portal_->unregisterAll();
    }
    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    // Needs service_->portal_ to be set. Chords already on the grab stay there, so keys keep
    // working until settle() learns what the desktop bound.
    void attachPortal() {
        portal_ = service_->portal_->makeRegistrar();
        portal_->setHandler([this](std::uint32_t id, bool pressed) { deliver(id, pressed); });
        for (const auto& [id, chord] : chords_) portal_->registerChord(id, chord.keyCode, chord.modifiers);
    }
    // Moves chords after the portal has answered: a bound one leaves the grab, or one press could
    // arrive twice, and a declined one goes onto it. A chord without an answer stays where it is.
    void settle() {
        for (auto& [id, chord] : chords_) {
            const auto bound = service_->portal_->bound(chord.keyCode, chord.modifiers);
            if (!bound) continue;
            if (*bound && chord.onGrab) {
                grab_->unregisterChord(id);
                chord.onGrab = false;
            } else if (!*bound && !chord.onGrab) {
                onGrab(id, chord);
            }
        }
    }

private:
    struct Chord {
        std::uint32_t keyCode = 0, modifiers = 0;
        bool onGrab = false;
    };
    void onGrab(std::uint32_t id, Chord& chord) {
        // A failed grab leaves onGrab false, so the next settle() tries again if the chord is
        // still declined.
        chord.onGrab = grab_->registerChord(id, chord.keyCode, chord.modifiers).status ==
                       desktop::HotKeyRegistration::Status::registered;
    }
    void deliver(std::uint32_t id, bool pressed) {
        if (handler_) handler_(id, pressed);
    }

    // Keeps the service alive as long as the registrar. Declared first, it is released last, after
    // both registrars made through it.
    std::shared_ptr<PortalFirstHotKeys> service_;
    std::unique_ptr<desktop::HotKeyRegistrar> grab_;
    std::unique_ptr<desktop::HotKeyRegistrar> portal_;
    std::map<std::uint32_t, Chord> chords_;
    Handler handler_;
};

std::shared_ptr<PortalFirstHotKeys> PortalFirstHotKeys::make(QDBusConnection bus,
                                                             std::shared_ptr<desktop::HotKeyService> grabs,
                                                             PortalHotKeys::Believe believe) {
    std::shared_ptr<PortalFirstHotKeys> keys(new PortalFirstHotKeys(std::move(grabs)));
    // The callback holds only a weak pointer, so a probe still out does not keep the service alive
    // after its users are gone.
    std::weak_ptr<PortalFirstHotKeys> weak = keys;
    PortalHotKeys::probe(
        std::move(bus), &keys->context_,
        [weak](std::shared_ptr<PortalHotKeys> portal) {
            if (auto keys = weak.lock()) keys->portalAnswered(std::move(portal));
        },
        std::move(believe));
    return keys;
}

PortalFirstHotKeys::PortalFirstHotKeys(std::shared_ptr<desktop::HotKeyService> grabs) : grabs_(std::move(grabs)) {
    // Asked once, through a registrar thrown away at once; reach() relies on this value from then
    // on.
    grabsHear_ = grabs_->makeRegistrar()->isAvailable();
}

PortalFirstHotKeys::~PortalFirstHotKeys() = default;

std::unique_ptr<desktop::HotKeyRegistrar> PortalFirstHotKeys::makeRegistrar() {
    return std::make_unique<Registrar>(shared_from_this());
}

// Speaks of the service as a whole: with a portal it is false even if single chords were declined.
// reach() tells about one chord.
bool PortalFirstHotKeys::heardOnlyInOurWindows() const { return !portal_ && grabs_->heardOnlyInOurWindows(); }

// A bound chord is heard everywhere, whatever the grabs can do. Otherwise the grabs decide, and if
// they hear only our windows, a portal that said no gives ourWindowsDeclined, while one that has
// not answered gives ourWindows.
desktop::HotKeyReach PortalFirstHotKeys::reach(std::uint32_t keyCode, std::uint32_t modifiers) const {
    using Reach = desktop::HotKeyReach;
    const auto bound = portal_ ? portal_->bound(keyCode, modifiers) : std::nullopt;
    if (bound && *bound) return Reach::everywhere;
    if (!grabsHear_) return Reach::nowhere;
    const Reach grabbed = grabs_->heardOnlyInOurWindows() ? Reach::ourWindows : Reach::everywhere;
    // `bound` can only hold false here, as true has returned above.
    if (bound && grabbed == Reach::ourWindows) return Reach::ourWindowsDeclined;
    return grabbed;
}

Subscription PortalFirstHotKeys::reachChanges(std::function<void()> changed) {
    return changes_.changes([changed = std::move(changed)](std::uint64_t) { changed(); });
}

// `portal` is null when there is none to use; then the registrars simply stay on their grabs.
void PortalFirstHotKeys::portalAnswered(std::shared_ptr<PortalHotKeys> portal) {
    probing_ = false;
    portal_ = std::move(portal);
    if (portal_) {
        portal_->setOnBound([this] {
            for (Registrar* registrar : registrars_) registrar->settle();
            // The number means nothing in itself: it is raised so that the value differs and the
            // subscribers are told. The registrars have settled by then.
            changes_.set(changes_.current() + 1);
        });
        for (Registrar* registrar : registrars_) registrar->attachPortal();
    }
    // Told without a portal too: with the probe over, isAvailable() may have turned from yes to
    // no.
    changes_.set(changes_.current() + 1);
}

}  // namespace veviva

#include "PortalHotKeys.moc"
