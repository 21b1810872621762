// The rules of the card chords' bindings under sway: messages read in pieces, the binding text of
// a chord, the chords the user's configuration binds (never taken over), and sway's events read
// only in the shapes sway sends.
#include "Platform/Wayland/SwayBindings.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(SwayBindings, MessagesComeWholeWhateverPiecesTheyArriveIn) {
    const std::string first = swayipc::frame(0x80000005u, R"({"change":"run"})");
    const std::string second = swayipc::frame(2, R"({"success":true})");
    const std::string stream = first + second;
    swayipc::FrameReader reader;
    // Byte by byte, then the rest at once: each message once, in order.
    reader.append(stream.data(), 5);
    EXPECT_FALSE(reader.next());
    reader.append(stream.data() + 5, first.size() - 6);
    EXPECT_FALSE(reader.next());
    reader.append(stream.data() + first.size() - 1, stream.size() - first.size() + 1);
    auto message = reader.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, 0x80000005u);
    EXPECT_EQ(message->payload, R"({"change":"run"})");
    message = reader.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, 2u);
    EXPECT_FALSE(reader.next());

    // Another program's bytes, or a message past the limit, end the stream.
    swayipc::FrameReader wrong;
    wrong.append("i3-ipX\0\0\0\0\0\0\0\0", 14);
    EXPECT_FALSE(wrong.next());
    EXPECT_TRUE(wrong.broken());
    swayipc::FrameReader small(16);
    const std::string big = swayipc::frame(0, std::string(17, 'x'));
    small.append(big.data(), big.size());
    EXPECT_FALSE(small.next());
    EXPECT_TRUE(small.broken());
}

TEST(SwayBindings, AChordBecomesSwaysCombinationOnlyWithAModifierAndAPlainKeyName) {
    struct Case {
        std::string keysym;
        std::uint32_t modifiers;
        std::optional<std::string> combination;
    };
    const Case cases[] = {
        {"y", 2, "Ctrl+y"},
        {"Return", 8 | 1, "Mod4+Shift+Return"},
        {"1", 4, "Mod1+1"},
        {"n", 2 | 4 | 8, "Ctrl+Mod1+Mod4+n"},
        {"y", 0, std::nullopt},          // no modifier: it would take the key itself
        {"y", 1, std::nullopt},          // shift alone neither
        {"y;exec x", 2, std::nullopt},   // nothing but a key name reaches sway's commands
        {"", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keysym + " " + std::to_string(c.modifiers));
        EXPECT_EQ(swayipc::combination(c.keysym, c.modifiers), c.combination);
    }
    EXPECT_EQ(swayipc::normalized("Control+Shift+Y"), swayipc::normalized("shift+ctrl+y"));
    EXPECT_EQ(swayipc::normalized("Super+a"), swayipc::normalized("Mod4+A"));
    EXPECT_NE(swayipc::normalized("Ctrl+y"), swayipc::normalized("Ctrl+Shift+y"));
}

TEST(SwayBindings, TheUsersOwnBindingsAreReadFromTheDefaultModeWithTheirVariables) {
    const std::string config = R"(# a user's sway config
set $mod Mod4
set $left h
bindsym $mod+Return exec foot
bindsym --to-code Control+Y exec "notify-send hi"
bindsym $mod+$left focus left
   bindsym --release Mod1+1 workspace number 1
bindsym {
    $mod+Shift+q kill
    Ctrl+Mod1+n exec x
}
mode "resize" {
    bindsym Ctrl+n resize shrink width 10px
    bindsym {
        Ctrl+Return mode default
    }
}
bindcode 133+29 exec y
#bindsym Ctrl+t exec commented
)";
    const auto bound = swayipc::configuredCombinations(config);
    const std::set<std::string> expected{swayipc::normalized("Mod4+Return"), swayipc::normalized("Ctrl+y"),
                                         swayipc::normalized("Mod4+h"),     swayipc::normalized("Mod1+1"),
                                         swayipc::normalized("Mod4+Shift+q"), swayipc::normalized("Ctrl+Mod1+n")};
    EXPECT_EQ(bound, expected);
}

TEST(SwayBindings, EventsAndRepliesAreReadOnlyInSwaysShapes) {
    EXPECT_EQ(swayipc::ranCommand(R"({"change":"run","binding":{"command":"nop zadadizu 7 Ctrl+y","symbol":"y"}})"),
              "nop zadadizu 7 Ctrl+y");
    for (const char* other : {R"({"change":"run","binding":{"command":7}})", R"({"change":"run","binding":"nop"})",
                              R"({"change":"other","binding":{"command":"nop"}})", R"(["nop"])", "not json"})
        EXPECT_FALSE(swayipc::ranCommand(other)) << other;
    EXPECT_TRUE(swayipc::isReload(R"({"change":"reload","old":null,"current":null})"));
    EXPECT_FALSE(swayipc::isReload(R"({"change":"focus"})"));
    EXPECT_FALSE(swayipc::isReload(R"({"change":1})"));
    EXPECT_EQ(swayipc::configText(R"({"config":"bindsym Ctrl+y exec x\n"})"), "bindsym Ctrl+y exec x\n");
    EXPECT_FALSE(swayipc::configText(R"({"config":["x"]})"));
}
