// The chords on a real X server (Xvfb + openbox), typed by xdotool and held by another X
// client.
#include "PlatformQt/X11/X11HotKeys.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <fcntl.h>

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;
using x11test::spinUntil;
using x11test::xdotool;

namespace {

struct Backends {
    std::shared_ptr<x11::Connection> connection = x11::Connection::open();
    std::shared_ptr<x11::Keyboard> keyboard = std::make_shared<x11::Keyboard>(connection);
    std::shared_ptr<x11::X11HotKeys> hotKeys = std::make_shared<x11::X11HotKeys>(connection, keyboard);
};

// A registrar that writes down each press and release it is told, ⌃⌥Y registered as chord 7.
struct ChordEvents {
    explicit ChordEvents(Backends& b) : registrar(b.hotKeys->makeRegistrar()) {
        registrar->setHandler([this](std::uint32_t id, bool down) { events.push_back({id, down}); });
        registered = registrar->registerChord(7, 16, 2 | 4).status == HotKeyRegistration::Status::registered;
    }
    std::unique_ptr<HotKeyRegistrar> registrar;
    std::vector<std::pair<std::uint32_t, bool>> events;
    bool registered = false;
};

}  // namespace

TEST(X11Desktop, EveryStoredKeyReachesTheRegistrarAsItsCode) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    auto registrar = b.hotKeys->makeRegistrar();
    std::vector<std::uint32_t> pressed;
    registrar->setHandler([&](std::uint32_t id, bool down) {
        if (down) pressed.push_back(id);
    });
    // What xdotool types for each key: the US layout's key symbol, or the evdev key
    // code where the symbol is elsewhere too (less), missing (F13…, JIS keys), or needs
    // NumLock (keypad digits and decimal: xdotool would toggle NumLock with Control
    // held, which is itself the Clear key's chord).
    const std::vector<std::pair<std::uint32_t, std::string>> keys = {
        {0, "a"},
        {1, "s"},
        {2, "d"},
        {3, "f"},
        {4, "h"},
        {5, "g"},
        {6, "z"},
        {7, "x"},
        {8, "c"},
        {9, "v"},
        {10, "94"},
        {11, "b"},
        {12, "q"},
        {13, "w"},
        {14, "e"},
        {15, "r"},
        {16, "y"},
        {17, "t"},
        {18, "1"},
        {19, "2"},
        {20, "3"},
        {21, "4"},
        {22, "6"},
        {23, "5"},
        {24, "equal"},
        {25, "9"},
        {26, "7"},
        {27, "minus"},
        {28, "8"},
        {29, "0"},
        {30, "bracketright"},
        {31, "o"},
        {32, "u"},
        {33, "bracketleft"},
        {34, "i"},
        {35, "p"},
        {36, "Return"},
        {37, "l"},
        {38, "j"},
        {39, "apostrophe"},
        {40, "k"},
        {41, "semicolon"},
        {42, "backslash"},
        {43, "comma"},
        {44, "slash"},
        {45, "n"},
        {46, "m"},
        {47, "period"},
        {48, "Tab"},
        {49, "space"},
        {50, "grave"},
        {51, "BackSpace"},
        {53, "Escape"},
        {64, "195"},
        {65, "91"},
        {67, "KP_Multiply"},
        {69, "KP_Add"},
        {75, "KP_Divide"},
        {76, "KP_Enter"},
        {78, "KP_Subtract"},
        {79, "196"},
        {80, "197"},
        {81, "KP_Equal"},
        {82, "90"},
        {83, "87"},
        {84, "88"},
        {85, "89"},
        {86, "83"},
        {87, "84"},
        {88, "85"},
        {89, "79"},
        {90, "198"},
        {91, "80"},
        {92, "81"},
        {93, "132"},
        {94, "97"},
        {95, "129"},
        {96, "F5"},
        {97, "F6"},
        {98, "F7"},
        {99, "F3"},
        {100, "F8"},
        {101, "F9"},
        {102, "131"},
        {103, "F11"},
        {104, "130"},
        {105, "191"},
        {106, "194"},
        {107, "192"},
        {109, "F10"},
        {110, "Menu"},
        {111, "F12"},
        {113, "193"},
        {114, "Insert"},
        {115, "Home"},
        {116, "Prior"},
        {117, "Delete"},
        {118, "F4"},
        {119, "End"},
        {120, "F2"},
        {121, "Next"},
        {122, "F1"},
        {123, "Left"},
        {124, "Right"},
        {125, "Down"},
        {126, "Up"},
        {71, "Num_Lock"},  // last: it turns NumLock on (the variants keep the others working)
    };
    std::vector<std::string> typed;
    std::vector<std::uint32_t> expected;
    for (const auto& [code, key] : keys) {
        ASSERT_EQ(registrar->registerChord(code, code, 2).status, HotKeyRegistration::Status::registered) << code;
        typed.push_back("ctrl+" + key);
        expected.push_back(code);
    }
    std::vector<std::string> arguments = {"key", "--delay", "0"};
    arguments.insert(arguments.end(), typed.begin(), typed.end());
    ASSERT_TRUE(xdotool(arguments));
    EXPECT_NE(b.hotKeys->chordFor(83, 2), b.hotKeys->chordFor(18, 2)) << "keypad 1 and the top row's 1";
    EXPECT_TRUE(spinUntil([&] { return pressed.size() >= expected.size(); }));
    EXPECT_EQ(pressed, expected);
    for (std::size_t i = 0; i < std::min(pressed.size(), expected.size()); ++i)
        if (pressed[i] != expected[i]) {
            ADD_FAILURE() << "first difference: key code " << expected[i] << " arrived as " << pressed[i];
            break;
        }
}

TEST(X11Desktop, ChordFiresOnceWhileHeldAndWithTheLocksOn) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    ChordEvents recorded(b);
    ASSERT_TRUE(recorded.registered);
    auto& registrar = recorded.registrar;
    auto& events = recorded.events;
    ASSERT_EQ(registrar->registerChord(8, 45, 8).status, HotKeyRegistration::Status::registered);  // ⌘N

    // Pressing the key again while it is down is what the server does for auto-repeat.
    ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+y", "keydown", "y", "keydown", "y", "keyup", "y", "keyup", "ctrl+alt"}));
    ASSERT_TRUE(spinUntil([&] { return events.size() >= 2; }));
    ASSERT_TRUE(xdotool({"key", "Caps_Lock", "super+n", "Num_Lock", "super+n", "Caps_Lock", "Num_Lock", "super+n"}));
    ASSERT_TRUE(spinUntil([&] { return events.size() >= 8; }));
    EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, bool>>{
                          {7, true}, {7, false}, {8, true}, {8, false}, {8, true}, {8, false}, {8, true}, {8, false}}));
    EXPECT_TRUE(b.keyboard->detectableAutoRepeat());
}

TEST(X11Desktop, ChordHeldByAnotherClientIsReportedTaken) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    EXPECT_TRUE(::fcntl(xcb_get_file_descriptor(b.connection->raw()), F_GETFD) & FD_CLOEXEC);
    x11test::XClient other;
    const auto chord = b.hotKeys->chordFor(40, 2 | 4);  // ⌃⌥K
    ASSERT_TRUE(chord);
    ASSERT_EQ(other.grabKey(chord->first, chord->second), 0);
    auto registrar = b.hotKeys->makeRegistrar();
    EXPECT_EQ(registrar->registerChord(1, 40, 2 | 4).status, HotKeyRegistration::Status::taken);
    EXPECT_EQ(registrar->registerChord(2, 37, 2 | 4).status, HotKeyRegistration::Status::registered) << "⌃⌥L is free";

    // Our other registrar does not steal it either.
    auto second = b.hotKeys->makeRegistrar();
    EXPECT_EQ(second->registerChord(1, 37, 2 | 4).status, HotKeyRegistration::Status::taken);
    registrar.reset();
    EXPECT_EQ(second->registerChord(1, 37, 2 | 4).status, HotKeyRegistration::Status::registered);
}

// A keyboard change that keeps the map (another keyboard taking over sends one, with its first
// key) leaves the grabs alone: a chord held across it is still let go once, and presses again.
TEST(X11Desktop, AChordHeldAcrossAKeyboardChangeIsLetGoAndPressedAgain) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    ChordEvents recorded(b);
    ASSERT_TRUE(recorded.registered);
    auto& events = recorded.events;
    const auto chord = b.hotKeys->chordFor(16, 2 | 4);
    ASSERT_TRUE(chord);
    int changes = 0;  // seen after the keyboard's own handler, which was there first
    auto watch = b.connection->addEventHandler([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) == XCB_MAPPING_NOTIFY) ++changes;
    });

    ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+y"}));
    ASSERT_TRUE(spinUntil([&] { return events.size() >= 1; }));
    // Another client sets the chord's key to what it already is.
    x11test::XClient other;
    xcb_connection_t* c = other.raw();
    x11::Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, chord->first, 1), nullptr));
    ASSERT_TRUE(mapping);
    xcb_change_keyboard_mapping(c, 1, chord->first, mapping->keysyms_per_keycode,
                                xcb_get_keyboard_mapping_keysyms(mapping.get()));
    xcb_flush(c);
    ASSERT_TRUE(spinUntil([&] { return changes > 0; }));

    ASSERT_TRUE(xdotool({"keyup", "y", "keyup", "ctrl+alt", "key", "ctrl+alt+y"}));
    auto presses = [&] { return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.second; }); };
    ASSERT_TRUE(spinUntil([&] { return presses() >= 2 && !events.back().second; }));
    EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}, {7, true}, {7, false}}));
}
