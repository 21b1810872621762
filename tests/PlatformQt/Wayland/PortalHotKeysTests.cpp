// Global chords through the desktop portal, against KDE's own portal in a headless KWin
// session: the chord is offered, KWin binds it, and pressing it on KWin's keyboard reaches us
// as one press and one release, whoever has the keyboard.
#include "PlatformQt/Wayland/PortalHotKeys.h"

#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/KdeSession.h"

#include <gtest/gtest.h>

#include "Platform/Process/ChildProcess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVirtualObject>

#include <filesystem>
#include <unistd.h>

using namespace veviva;

namespace {

// Linux input key codes.
constexpr int leftCtrl = 29, leftAlt = 56, keyY = 21, keyN = 49;
// The stored chords: key positions (Y 16, N 45) and the program's modifier bits (control 2, option 4).
constexpr std::uint32_t storedY = 16, storedN = 45, controlBit = 2, optionBit = 4;

struct Heard {
    std::vector<std::pair<std::uint32_t, bool>> events;
};

QDBusConnection connectTo(const testsupport::KdeSession& session, const char* name) {
    return QDBusConnection::connectToBus(QString::fromStdString(session.busAddress()), QString::fromLatin1(name));
}

// The portal's hot keys once the bus answered whether it offers them.
std::shared_ptr<PortalHotKeys> probed(QDBusConnection bus) {
    QObject context;
    bool answered = false;
    std::shared_ptr<PortalHotKeys> keys;
    PortalHotKeys::probe(std::move(bus), &context, [&](std::shared_ptr<PortalHotKeys> portal) {
        keys = std::move(portal);
        answered = true;
    });
    EXPECT_TRUE(x11test::spinUntil([&] { return answered; })) << "the probe never finished";
    return keys;
}

// The portal this test plays runs in this process: believed as the desktop's own.
bool playedHere(qint64 pid) { return pid == ::getpid(); }

// X11 grabs under a Wayland compositor: the simulated keyboard, heard only in our windows.
class GrabsUnderWayland final : public desktop::HotKeyService {
public:
    std::shared_ptr<desktop::SimulatedHotKeys> keys = std::make_shared<desktop::SimulatedHotKeys>();
    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override { return keys->makeRegistrar(); }
    bool heardOnlyInOurWindows() const override { return true; }
};

// A private session bus with a desktop portal this test plays: it holds the answer to "do
// you offer global shortcuts" until told, and answers each session with the keys it is told
// to bind (or declines), as a desktop that asks the user would.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(ShortcutEntry)

namespace {

class PlayedPortal final : public QDBusVirtualObject {
public:
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    testsupport::TempDir dir;
    int daemon = -1;
    std::string address;
    QDBusConnection connection{QString()};
    bool offers = true;  // the interface is there
    std::optional<QDBusMessage> heldProbe;
    unsigned code = 0;                       // the answer to every session: 0 bound, 1 the user declined
    std::set<QString> leftUnbound;           // chords it gives no key
    std::optional<QVariant> shortcutsShape;  // sent as "shortcuts" instead of what it bound
    int sessions = 0;
    QString session;

    PlayedPortal() {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        const std::string socket = (dir / "bus").string();
        address = "unix:path=" + socket;
        daemon = ChildProcess::spawn({.executable = "/usr/bin/dbus-daemon",
                                      .arguments = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address},
                                      .nullInput = true});
        x11test::spinUntil(
            [&] {
                connection = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("played-portal"));
                if (!connection.isConnected()) QDBusConnection::disconnectFromBus(QStringLiteral("played-portal"));
                return connection.isConnected();
            },
            30);
        connection.registerVirtualObject(path, this, QDBusConnection::SubPath);
        connection.registerService(QString::fromLatin1(PortalHotKeys::service));
    }
    ~PlayedPortal() override {
        connection.unregisterObject(path);
        QDBusConnection::disconnectFromBus(QStringLiteral("played-portal"));
        if (daemon > 0) ChildProcess::stop(daemon, 2.0);
    }
    // A connection of its own each time: Qt hands back an earlier one of the same name, which
    // may be on a bus that is gone.
    QDBusConnection client(const char* name) {
        static int made = 0;
        return QDBusConnection::connectToBus(QString::fromStdString(address),
                                             QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(++made));
    }
    void answerProbe() {
        ASSERT_TRUE(heldProbe);
        connection.send(heldProbe->createReply(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
        heldProbe.reset();
    }
    void press(const QString& id, bool pressed) {
        auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                 pressed ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << QVariant::fromValue(qulonglong(0)) << QVariantMap();
        connection.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString member = message.member();
        if (member == QLatin1String("Get")) {
            if (!offers) {
                connection.send(
                    message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no global shortcuts")));
            } else {
                message.setDelayedReply(true);
                heldProbe = message;
            }
            return true;
        }
        if (member == QLatin1String("Close")) {
            connection.send(message.createReply());
            return true;
        }
        if (member != QLatin1String("CreateSession")) return false;
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString request =
            path + QStringLiteral("/request/") + sender + u'/' + options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        session = path + QStringLiteral("/session/") + sender + QStringLiteral("/s%1").arg(++sessions);
        QList<ShortcutEntry> offered;
        options.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> offered;
        QList<ShortcutEntry> bound;
        for (const ShortcutEntry& entry : offered) {
            QVariantMap properties;
            properties.insert(QStringLiteral("trigger_description"),
                              leftUnbound.count(entry.id)
                                  ? QString()
                                  : entry.properties.value(QStringLiteral("preferred_trigger")).toString());
            bound.append({entry.id, properties});
        }
        QVariantMap results;
        if (code == 0) {
            results.insert(QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session)));
            results.insert(QStringLiteral("shortcuts"), shortcutsShape ? *shortcutsShape : QVariant::fromValue(bound));
        }
        auto response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                   QStringLiteral("Response"));
        response << code << results;
        connection.send(response);
        return true;
    }
};

bool portalToolsInstalled() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }

#define REQUIRE_PORTAL_TOOLS()                                             \
    do {                                                                   \
        if (!portalToolsInstalled()) {                                     \
            if (::testsupport::inCI()) FAIL() << "dbus-daemon is missing"; \
            GTEST_SKIP() << "dbus-daemon is not installed";                \
        }                                                                  \
    } while (false)

using Reach = desktop::HotKeyReach;

struct IntPair {
    int a = 0, b = 0;
};
struct TextPair {
    QString a, b;
};
QDBusArgument& operator<<(QDBusArgument& argument, const IntPair& pair) {
    argument.beginStructure();
    argument << pair.a << pair.b;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, IntPair& pair) {
    argument.beginStructure();
    argument >> pair.a >> pair.b;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const TextPair& pair) {
    argument.beginStructure();
    argument << pair.a << pair.b;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, TextPair& pair) {
    argument.beginStructure();
    argument >> pair.a >> pair.b;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(IntPair)
Q_DECLARE_METATYPE(TextPair)

// Start does not wait for the portal: the chords are on the grab at once, and move to the
// portal once it answers, each where the desktop put it.
TEST(PortalFirstHotKeys, ChordsServeOnTheGrabUntilThePortalAnswersThenMove) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    REQUIRE_PORTAL_TOOLS();
    PlayedPortal portal;
    ASSERT_TRUE(portal.connection.isConnected());
    portal.leftUnbound = {PortalHotKeys::shortcutID(storedN, controlBit | optionBit)};
    auto grabs = std::make_shared<GrabsUnderWayland>();
    auto keys = PortalFirstHotKeys::make(portal.client("late-portal"), grabs, playedHere);
    int changes = 0;
    Subscription watching = keys->reachChanges([&] { ++changes; });
    auto registrar = keys->makeRegistrar();
    std::vector<std::pair<std::uint32_t, bool>> heard;
    registrar->setHandler([&](std::uint32_t id, bool pressed) { heard.emplace_back(id, pressed); });
    using Status = desktop::HotKeyRegistration::Status;
    EXPECT_EQ(registrar->registerChord(7, storedY, controlBit).status, Status::registered);
    EXPECT_EQ(registrar->registerChord(8, storedN, controlBit | optionBit).status, Status::registered);

    // The portal has not answered yet: the grab holds both chords and they work in our windows.
    ASSERT_TRUE(x11test::spinUntil([&] { return portal.heldProbe.has_value(); })) << "nobody asked the portal";
    EXPECT_TRUE(keys->probing());
    EXPECT_TRUE(grabs->keys->isRegistered(storedY, controlBit));
    EXPECT_TRUE(keys->heardOnlyInOurWindows());
    EXPECT_EQ(keys->reach(storedY, controlBit), Reach::ourWindows);
    EXPECT_TRUE(grabs->keys->press(storedY, controlBit));
    EXPECT_TRUE(grabs->keys->release(storedY, controlBit));
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));

    portal.answerProbe();
    ASSERT_TRUE(x11test::spinUntil([&] { return keys->reach(storedY, controlBit) == Reach::everywhere; }))
        << "the chord never moved to the portal";
    EXPECT_FALSE(keys->heardOnlyInOurWindows());
    EXPECT_GE(changes, 2);
    // Bound by the desktop: off the grab, heard through the portal.
    EXPECT_FALSE(grabs->keys->isRegistered(storedY, controlBit));
    heard.clear();
    portal.press(PortalHotKeys::shortcutID(storedY, controlBit), true);
    portal.press(PortalHotKeys::shortcutID(storedY, controlBit), false);
    ASSERT_TRUE(x11test::spinUntil([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));
    // Left without a key: still on the grab, and said so.
    EXPECT_TRUE(grabs->keys->isRegistered(storedN, controlBit | optionBit));
    EXPECT_EQ(keys->reach(storedN, controlBit | optionBit), Reach::ourWindowsDeclined);
}

// Declined by the user, no portal at all, or a portal's name held by a program that is not the
// desktop's portal: every chord stays on the grab, and where a key is heard is said as it is.
TEST(PortalFirstHotKeys, DeclinedMissingOrImpostorPortalLeavesTheChordsOnTheGrab) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    REQUIRE_PORTAL_TOOLS();
    struct Case {
        const char* name;
        bool offers;
        bool believed;
        Reach reach;
    };
    for (const Case& c :
         {Case{"declined", true, true, Reach::ourWindowsDeclined}, Case{"no portal", false, true, Reach::ourWindows},
          Case{"impostor", true, false, Reach::ourWindows}}) {
        SCOPED_TRACE(c.name);
        PlayedPortal portal;
        ASSERT_TRUE(portal.connection.isConnected());
        portal.offers = c.offers;
        portal.code = 1;
        auto grabs = std::make_shared<GrabsUnderWayland>();
        auto keys = PortalFirstHotKeys::make(portal.client(c.offers ? "declining-portal" : "no-portal"), grabs,
                                             [&](qint64 pid) { return c.believed && playedHere(pid); });
        auto registrar = keys->makeRegistrar();
        EXPECT_EQ(registrar->registerChord(7, storedY, controlBit).status, desktop::HotKeyRegistration::Status::registered);
        if (c.offers) {
            ASSERT_TRUE(x11test::spinUntil([&] { return portal.heldProbe.has_value(); }));
            portal.answerProbe();
        }
        ASSERT_TRUE(x11test::spinUntil([&] { return !keys->probing() && keys->reach(storedY, controlBit) == c.reach; }))
            << "reach stayed " << int(keys->reach(storedY, controlBit));
        EXPECT_EQ(keys->heardOnlyInOurWindows(), !c.offers || !c.believed);
        EXPECT_TRUE(grabs->keys->isRegistered(storedY, controlBit));
        registrar.reset();
        EXPECT_FALSE(grabs->keys->isRegistered(storedY, controlBit));
    }
}

TEST(PortalHotKeysTrigger, StoredChordsBecomeThePortalsTriggerText) {
    struct Case {
        std::uint32_t keyCode, modifiers;
        std::optional<std::string> trigger;
    };
    for (const Case& c : std::vector<Case>{{storedY, controlBit, "CTRL+y"},
                                           {storedN, controlBit | optionBit | 1, "CTRL+ALT+SHIFT+n"},
                                           {49, 8, "LOGO+space"},
                                           {0xFFFF, controlBit, std::nullopt}})
        EXPECT_EQ(portalTrigger(c.keyCode, c.modifiers), c.trigger) << c.keyCode << " " << c.modifiers;
}

TEST(PortalHotKeysKde, ChordsPressedOnTheDesktopReachTheirRegistrarOncePerPress) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    testsupport::KdeSession session;
    REQUIRE_KDE_SESSION(session);
    QDBusConnection bus = connectTo(session, "kde-portal-keys");
    ASSERT_TRUE(bus.isConnected());
    auto service = probed(bus);
    ASSERT_NE(service, nullptr) << "KDE's portal offers global shortcuts";
    EXPECT_FALSE(service->heardOnlyInOurWindows());
    int bindings = 0;
    service->setOnBound([&] { ++bindings; });

    auto registrar = service->makeRegistrar();
    auto other = service->makeRegistrar();
    Heard heard;
    registrar->setHandler([&](std::uint32_t id, bool pressed) { heard.events.emplace_back(id, pressed); });
    using Status = desktop::HotKeyRegistration::Status;
    EXPECT_EQ(registrar->registerChord(7, storedY, controlBit).status, Status::registered);
    EXPECT_EQ(registrar->registerChord(8, storedN, controlBit | optionBit).status, Status::registered);
    // Chords are exclusive across the program's registrars, as with X11 grabs.
    EXPECT_EQ(other->registerChord(1, storedY, controlBit).status, Status::taken);
    ASSERT_TRUE(x11test::spinUntil([&] { return bindings == 1; })) << "the portal never answered the binding";
    EXPECT_EQ(service->triggers().size(), 2u);
    for (const auto& [id, trigger] : service->triggers()) EXPECT_FALSE(trigger.isEmpty()) << id.toStdString();

    ASSERT_TRUE(session.chord({leftCtrl, keyY}));
    ASSERT_TRUE(x11test::spinUntil([&] { return heard.events.size() >= 2; }));
    EXPECT_EQ(heard.events, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));
    ASSERT_TRUE(session.chord({leftCtrl, leftAlt, keyN}));
    ASSERT_TRUE(x11test::spinUntil([&] { return heard.events.size() >= 4; }));
    EXPECT_EQ(heard.events[2], std::make_pair(8u, true));
    EXPECT_EQ(heard.events[3], std::make_pair(8u, false));

    // A changed set is bound again: the chord given up is no longer ours, the other still is.
    registrar->unregisterChord(7);
    ASSERT_TRUE(x11test::spinUntil([&] { return bindings == 2; })) << "the portal never answered the new binding";
    EXPECT_EQ(service->triggers().size(), 1u);
    heard.events.clear();
    ASSERT_TRUE(session.chord({leftCtrl, keyY}));
    ASSERT_TRUE(session.chord({leftCtrl, leftAlt, keyN}));
    ASSERT_TRUE(x11test::spinUntil([&] { return heard.events.size() >= 2; }));
    EXPECT_EQ(heard.events, (std::vector<std::pair<std::uint32_t, bool>>{{8, true}, {8, false}}));
}

TEST(PortalHotKeysKde, WithoutAPortalThereIsNoPortalBackend) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    testsupport::KdeSession session(false);
    REQUIRE_KDE_SESSION(session);
    QDBusConnection bus = connectTo(session, "kde-no-portal");
    ASSERT_TRUE(bus.isConnected());
    EXPECT_EQ(probed(bus), nullptr);
}

// Under KWin the chords start on the grab, without waiting for the portal, and move to the
// portal once KWin bound them: off the grab, said to work everywhere, heard from KWin's keyboard.
// (KDE's portal binds whatever it is offered, even chords KWin uses itself: a chord it leaves
// without a key or a user who declines is played by the portal of the tests above.)
TEST(PortalHotKeysKde, ChordsMoveFromTheGrabToThePortalOnceKWinBindsThem) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    testsupport::KdeSession session;
    REQUIRE_KDE_SESSION(session);
    auto grabs = std::make_shared<GrabsUnderWayland>();
    auto keys = PortalFirstHotKeys::make(connectTo(session, "kde-portal-first"), grabs);
    auto registrar = keys->makeRegistrar();
    std::vector<std::pair<std::uint32_t, bool>> heard;
    registrar->setHandler([&](std::uint32_t id, bool pressed) { heard.emplace_back(id, pressed); });
    EXPECT_EQ(registrar->registerChord(7, storedY, controlBit).status, desktop::HotKeyRegistration::Status::registered);
    EXPECT_TRUE(grabs->keys->isRegistered(storedY, controlBit)) << "the grab serves at once";
    ASSERT_TRUE(x11test::spinUntil([&] { return keys->reach(storedY, controlBit) == Reach::everywhere; }))
        << "KWin never bound Ctrl+Y";
    EXPECT_FALSE(grabs->keys->isRegistered(storedY, controlBit));
    EXPECT_FALSE(keys->heardOnlyInOurWindows());
    ASSERT_TRUE(session.chord({leftCtrl, keyY}));
    ASSERT_TRUE(x11test::spinUntil([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));
}

// The portal's answers are read only in the shapes it documents. Shortcuts that come as a(ii),
// a(ss), (ii), a{sv} or ai (read as a(sa{sv}) they brought the program down), and key signals
// of another shape than (osta{sv}), are dropped with a line in the log: the chord stays on the
// grab, unbound, and the program goes on.
TEST(PortalFirstHotKeys, AnswersOfAnotherShapeAreDroppedNotRead) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    REQUIRE_PORTAL_TOOLS();
    qDBusRegisterMetaType<IntPair>();
    qDBusRegisterMetaType<QList<IntPair>>();
    qDBusRegisterMetaType<TextPair>();
    qDBusRegisterMetaType<QList<TextPair>>();
    QDBusArgument pair;
    pair.beginStructure();
    pair << 1 << 2;
    pair.endStructure();
    const std::vector<std::pair<std::string, QVariant>> shapes = {
        {"a(ii)", QVariant::fromValue(QList<IntPair>{{1, 2}})},
        {"a(ss)", QVariant::fromValue(QList<TextPair>{{QStringLiteral("key16-2"), QStringLiteral("Ctrl+Y")}})},
        {"(ii)", QVariant::fromValue(pair)},
        {"a{sv}", QVariant::fromValue(QVariantMap{{QStringLiteral("key16-2"), QStringLiteral("Ctrl+Y")}})},
        {"ai", QVariant::fromValue(QList<int>{1, 2, 3})},
    };
    for (const auto& [name, shape] : shapes) {
        SCOPED_TRACE(name);
        PlayedPortal portal;
        ASSERT_TRUE(portal.connection.isConnected());
        portal.shortcutsShape = shape;
        auto grabs = std::make_shared<GrabsUnderWayland>();
        auto keys = PortalFirstHotKeys::make(portal.client("odd-portal"), grabs, playedHere);
        auto registrar = keys->makeRegistrar();
        std::vector<std::pair<std::uint32_t, bool>> heard;
        registrar->setHandler([&](std::uint32_t id, bool pressed) { heard.emplace_back(id, pressed); });
        EXPECT_EQ(registrar->registerChord(7, storedY, controlBit).status, desktop::HotKeyRegistration::Status::registered);
        ASSERT_TRUE(x11test::spinUntil([&] { return portal.heldProbe.has_value(); }));
        portal.answerProbe();
        ASSERT_TRUE(x11test::spinUntil([&] {
            return keys->portal() && keys->portal()->bound(storedY, controlBit).has_value();
        })) << "the portal's answer was never taken";
        EXPECT_EQ(keys->portal()->bound(storedY, controlBit), std::optional<bool>(false));
        EXPECT_TRUE(grabs->keys->isRegistered(storedY, controlBit));
        // A key signal of another shape presses nothing; one in the documented shape does.
        auto odd = QDBusMessage::createSignal(portal.path, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                              QStringLiteral("Activated"));
        odd << QVariant::fromValue(QDBusObjectPath(portal.session)) << 7;
        portal.connection.send(odd);
        portal.press(PortalHotKeys::shortcutID(storedY, controlBit), true);
        // Signals of one sender come in order: once the second is heard, the first was seen.
        ASSERT_TRUE(x11test::spinUntil([&] { return !heard.empty(); }));
        EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}}));
    }
}
