// The rules of the card chords' bindings under sway: messages read in pieces, the binding text of
// a chord, the chords the user's configuration binds (never taken over), and sway's events read
// only in the shapes sway sends.
#include "Platform/Wayland/SwayBindings.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace veviva;

TEST(SwayBindings, MessagesComeWholeWhateverPiecesTheyArriveIn) {
    // The type has its top bit set, as sway's events do, so it must be kept as an unsigned 32-bit
    // number; the second message is a plain reply type.
    const std::string first = swayipc::frame(0x80000005u, R"({"change":"run"})");
    const std::string second = swayipc::frame(2, R"({"success":true})");
    const std::string stream = first + second;
    swayipc::FrameReader reader;
    // Byte by byte, then the rest at once: each message once, in order.
    reader.append(stream.data(), 5);
    EXPECT_FALSE(reader.next());
    // The first piece, 5 bytes, ends inside the six-byte "i3-ipc" mark. This one brings the total
    // to one byte short of the first message, so there is still nothing to hand out.
    reader.append(stream.data() + 5, first.size() - 6);
    EXPECT_FALSE(reader.next());
    // The missing last byte arrives together with the whole second message: one append, after
    // which next() must give two messages and then none.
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
    // The length is passed because the text contains zero bytes. These 14 bytes are a full header
    // with a payload length of 0, so apart from the wrong sixth letter this would be a complete
    // message.
    wrong.append("i3-ipX\0\0\0\0\0\0\0\0", 14);
    EXPECT_FALSE(wrong.next());
    EXPECT_TRUE(wrong.broken());
    // A limit of 16 against a payload of 17, one byte over. All of the message has arrived, so it
    // is refused for its size and not for being incomplete.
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
    // The modifier bits are 1 for Shift, 2 for Ctrl, 4 for Mod1 and 8 for Mod4. The names come out
    // in a fixed order whatever the key: 2 | 4 | 8 with n gives Ctrl+Mod1+Mod4+n, and 8 | 1 with
    // Return gives Mod4+Shift+Return.
    const Case cases[] = {
        {"y", 2, "Ctrl+y"},
        {"Return", 8 | 1, "Mod4+Shift+Return"},
        {"1", 4, "Mod1+1"},
        {"n", 2 | 4 | 8, "Ctrl+Mod1+Mod4+n"},
        {"y", 0, std::nullopt},         // no modifier: it would take the key itself
        {"y", 1, std::nullopt},         // shift alone neither
        {"y;exec x", 2, std::nullopt},  // nothing but a key name reaches sway's commands
        {"", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keysym + " " + std::to_string(c.modifiers));
        EXPECT_EQ(swayipc::combination(c.keysym, c.modifiers), c.combination);
    }
    // Normalizing ignores case and the order of modifiers and joins the names of one modifier,
    // Control with Ctrl and Super with Mod4, so that chords can be compared as text.
    EXPECT_EQ(swayipc::normalized("Control+Shift+Y"), swayipc::normalized("shift+ctrl+y"));
    EXPECT_EQ(swayipc::normalized("Super+a"), swayipc::normalized("Mod4+A"));
    EXPECT_NE(swayipc::normalized("Ctrl+y"), swayipc::normalized("Ctrl+Shift+y"));
    // Two keys held together are not one of them.
    EXPECT_NE(swayipc::normalized("133+#29"), swayipc::normalized("#29"));
}

TEST(SwayBindings, TheUsersOwnBindingsAreReadFromEveryModeAndFormWithTheirVariables) {
    // The text mixes the forms a binding can take: options before the keys, blocks, modes with the
    // brace on the same or the next line, key codes, and a line continued with a backslash. $mod
    // is set twice, and each value holds only for the lines after it.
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
    bindsym --locked --no-repeat {
        Ctrl+Return mode default
    }
}
mode --pango_markup "<b>launch</b>"
{
    bindsym --inhibited Ctrl+t exec terminal
}
bindcode 133+29 exec y
bindcode --no-repeat $mod+Ctrl+38 exec z
bindsym --input-device=1:1:kbd \
    Ctrl+k exec continued
#bindsym Ctrl+x exec commented
set $mod Mod1
bindsym $mod+9 exec later
)";
    const auto bound = swayipc::configuredCombinations(config);
    std::set<std::string> expected;
    // With $mod as Mod4 the first bindings become Mod4+Return and Mod4+h, while the last line
    // comes after the second set and becomes Mod1+9. Codes get a # before the final number, so
    // bindcode 133+29 is 133+#29 and cannot be taken for a key named 29.
    for (const char* combo : {"Mod4+Return", "Ctrl+y", "Mod4+h", "Mod1+1", "Mod4+Shift+q", "Ctrl+Mod1+n", "Ctrl+n",
                              "Ctrl+Return", "Ctrl+t", "133+#29", "Ctrl+Mod4+#38", "Ctrl+k", "Mod1+9"})
        expected.insert(swayipc::normalized(combo));
    // Comparing whole sets also catches extra chords, such as Ctrl+x from the line that is
    // commented out.
    EXPECT_EQ(bound, expected);
    // A chord and its key code, as a bindcode line names them.
    EXPECT_EQ(swayipc::codeCombination(38, 2 | 8), "Ctrl+Mod4+#38");
    EXPECT_TRUE(bound.count(swayipc::normalized(*swayipc::codeCombination(38, 2 | 8))));
    // Shift alone is refused for key codes as it is for key names.
    EXPECT_FALSE(swayipc::codeCombination(38, 1));
}

// A user's configuration split over files, as sway reads it.
class SwayIncludes : public ::testing::Test {
protected:
    void write(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((dir.path() / relative).parent_path());
        testsupport::writeText(dir.path() / relative, text);
    }
    // The main text is both written to disk and passed in. Its path is what relative includes
    // start from, and the file must exist for an include that leads back to it. Variables and the
    // home folder come from the map given here.
    std::set<std::string> read(const std::string& mainText, std::map<std::string, std::string> environment = {}) {
        write("config/sway/config", mainText);
        return swayipc::configuredCombinations(mainText, {dir.path() / "config/sway/config", std::move(environment)});
    }
    static bool binds(const std::set<std::string>& bound, const std::string& combo) {
        return bound.count(swayipc::normalized(combo)) > 0;
    }
    // Each test gets a fixture of its own, and with it an empty folder.
    testsupport::TempDir dir;
};

TEST_F(SwayIncludes, IncludedFilesAreReadAsSwayFindsThem) {
    write("config/sway/keys", "bindsym Ctrl+a exec relative\ninclude nested/*\n");
    write("config/sway/nested/one.conf", "bindsym Ctrl+b exec nested-relative-to-its-file\n");
    // The variable is set in one file and used in the next, so Ctrl+c is found only if the
    // pattern's matches are read in name order and variables carry over between files.
    write("config/sway/config.d/10-x.conf", "set $m Ctrl\n");
    write("config/sway/config.d/20-y.conf", "bindsym $m+c exec globbed-in-order\n");
    write("home/.sway-extra", "bindsym Ctrl+d exec tilde\n");
    write("elsewhere/by-variable", "bindsym Ctrl+e exec variable\n");
    write("elsewhere/braced", "mode \"x\" {\n bindcode Ctrl+29 exec code-in-mode\n}\n");
    // One include line may name several paths, with either spelling of a variable. The pattern
    // that matches nothing must not stop the reading, which Ctrl+f on the last line shows.
    const auto bound = read(
        "include keys\n"
        "include config.d/*.conf\n"
        "include ~/.sway-extra\n"
        "include $PLACE/by-variable ${PLACE}/braced\n"
        "include missing/*.conf\n"
        "bindsym Ctrl+f exec main\n",
        {{"HOME", (dir.path() / "home").string()}, {"PLACE", (dir.path() / "elsewhere").string()}});
    for (const char* combo : {"Ctrl+a", "Ctrl+b", "Ctrl+c", "Ctrl+d", "Ctrl+e", "Ctrl+#29", "Ctrl+f"}) {
        SCOPED_TRACE(combo);
        EXPECT_TRUE(binds(bound, combo));
    }
}

TEST_F(SwayIncludes, EachFileIsReadOnceAndNothingIsRun) {
    // Files that include each other, and the main file itself, are read once each.
    write("config/sway/a", "include b\ninclude config\nbindsym Ctrl+a exec a\n");
    // Here a includes b and b includes a; without remembering the files already read this would
    // never end. The bindings after each include must still be found.
    write("config/sway/b", "include a\nbindsym Ctrl+b exec b\n");
    const std::filesystem::path ran = dir.path() / "ran";
    // Either command would create the file ran, so its absence below shows that neither was
    // carried out. Ctrl+m comes after both and shows that reading goes on past them.
    const auto bound = read("include a\ninclude $(touch " + ran.string() + ")\ninclude `touch " + ran.string() +
                            "`\nbindsym Ctrl+m exec main\n");
    EXPECT_TRUE(binds(bound, "Ctrl+a"));
    EXPECT_TRUE(binds(bound, "Ctrl+b"));
    EXPECT_TRUE(binds(bound, "Ctrl+m"));
    EXPECT_FALSE(std::filesystem::exists(ran)) << "an include ran a command";
    // Without the main file's place, a relative include names nothing; an absolute one still counts.
    write("abs", "bindsym Ctrl+z exec absolute\n");
    // The file config/sway/a still exists from above, so Ctrl+a is missing only because no place
    // was given to start from.
    const auto unplaced = swayipc::configuredCombinations("include a\ninclude " + (dir.path() / "abs").string() + "\n");
    EXPECT_FALSE(binds(unplaced, "Ctrl+a"));
    EXPECT_TRUE(binds(unplaced, "Ctrl+z"));
}

TEST_F(SwayIncludes, TheMainFileIsWhereSwayWasToldOrFoundIt) {
    // All three candidates exist at once, so the case without a command line option tests their
    // order and not just which file is there.
    write("home/.config/sway/config", "");
    write("xdg/sway/config", "");
    write("home/.sway/config", "");
    const std::string home = (dir.path() / "home").string(), xdg = (dir.path() / "xdg").string();
    struct Case {
        std::vector<std::string> commandLine;
        std::map<std::string, std::string> environment;
        std::filesystem::path expected;
    };
    // An option wins over the usual places, in each of its four spellings, and its path is taken
    // without looking for the file. A relative path is joined to the working folder: rel/conf
    // under /run/here gives /run/here/rel/conf.
    const Case cases[] = {
        {{"sway", "--config", "/etc/x/conf"}, {{"HOME", home}}, "/etc/x/conf"},
        {{"sway", "-c", "rel/conf"}, {{"HOME", home}}, "/run/here/rel/conf"},
        {{"sway", "--config=/a/b"}, {}, "/a/b"},
        {{"sway", "-c/a/c", "-d"}, {}, "/a/c"},
        {{"sway"}, {{"HOME", home}, {"XDG_CONFIG_HOME", xdg}}, dir.path() / "home/.sway/config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine.back());
        EXPECT_EQ(swayipc::configPlace(c.commandLine, "/run/here", c.environment).mainFile, c.expected);
    }
    // Taking away the winner uncovers the next in line: first the folder named by XDG_CONFIG_HOME,
    // then, with that variable unset, .config under home.
    std::filesystem::remove(dir.path() / "home/.sway/config");
    EXPECT_EQ(swayipc::configPlace({"sway"}, "/", {{"HOME", home}, {"XDG_CONFIG_HOME", xdg}}).mainFile,
              dir.path() / "xdg/sway/config");
    EXPECT_EQ(swayipc::configPlace({"sway"}, "/", {{"HOME", home}}).mainFile, dir.path() / "home/.config/sway/config");
    // The running process's own place, read from /proc: its working folder and environment.
    const auto self = swayipc::configPlaceOf(::getpid());
    // Compared with this process's own variable, so the check also holds where PATH is not set.
    EXPECT_EQ(self.environment.count("PATH"), std::getenv("PATH") ? 1u : 0u);
}

TEST(SwayBindings, EventsAndRepliesAreReadOnlyInSwaysShapes) {
    EXPECT_EQ(swayipc::ranCommand(R"({"change":"run","binding":{"command":"nop zadadizu 7 Ctrl+y","symbol":"y"}})"),
              "nop zadadizu 7 Ctrl+y");
    // Each text breaks one condition: a command that is a number, a binding that is not an object,
    // a change other than run, an array at the top, and no JSON at all. All must give nothing
    // rather than throw.
    for (const char* other : {R"({"change":"run","binding":{"command":7}})", R"({"change":"run","binding":"nop"})",
                              R"({"change":"other","binding":{"command":"nop"}})", R"(["nop"])", "not json"})
        EXPECT_FALSE(swayipc::ranCommand(other)) << other;
    EXPECT_TRUE(swayipc::isReload(R"({"change":"reload","old":null,"current":null})"));
    EXPECT_FALSE(swayipc::isReload(R"({"change":"focus"})"));
    // A change of the wrong type counts as no reload.
    EXPECT_FALSE(swayipc::isReload(R"({"change":1})"));
    // The raw literal holds a backslash and an n, which JSON decoding turns into a real line
    // break, so the configuration comes back split into lines.
    EXPECT_EQ(swayipc::configText(R"({"config":"bindsym Ctrl+y exec x\n"})"), "bindsym Ctrl+y exec x\n");
    EXPECT_FALSE(swayipc::configText(R"({"config":["x"]})"));
}
