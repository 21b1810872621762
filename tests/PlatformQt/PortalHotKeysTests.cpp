// Global chords through the desktop portal, against KDE's own portal in a headless KWin
// session: the chord is offered, KWin binds it, and pressing it on KWin's keyboard reaches us
// as one press and one release, whoever has the keyboard.
#include "PlatformQt/PortalHotKeys.h"

#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/KdeSession.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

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

}  // namespace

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
    auto service = PortalHotKeys::open(bus);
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
    EXPECT_EQ(PortalHotKeys::open(bus), nullptr);
}
