/*
 * Checks a hot key from its sources to its use: built from a key event or decoded from JSON, then
 * shown as text, turned into a Carbon modifier mask and validated. Decoding and validation are
 * separate steps, so a key read from JSON can still be refused by validate(). The table cases
 * reach validate() through one helper that turns its exception into an optional message.
 */
#include "VevivaCore/Support/HotKey.h"

#include "VevivaCore/Support/JsonCoding.h"
#include "VevivaCore/Support/LauncherError.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

const std::string unsupported = "这个按键暂不支持，请使用字母、数字、方向键或 F1–F20。";
const std::string needsModifier = "请同时按住 Super、Ctrl 或 Alt；也可以使用功能键 F1–F20。";

// Returns nullopt for an accepted key, otherwise the message, so a table can compare both outcomes
// with one EXPECT_EQ. Only LauncherError is caught; an exception of another type escapes and fails
// the calling test.
std::optional<std::string> validationError(const HotKey& key) {
    try {
        key.validate();
        return std::nullopt;
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.kind(), LauncherError::Kind::invalidConfiguration);
        return error.message();
    }
}

}  // namespace

TEST(HotKey, DisplayCarbonMaskAndValidation) {
    // Display and mask are expected even for keys that validation refuses, so neither may depend
    // on a valid key. The mask adds one bit per modifier: all four give 0x1000 + 0x800 + 0x200 +
    // 0x100 = 0x1B00. A modifier value of 16 alone expects the unsupported message, not the one
    // asking for a modifier, so that check has to come first.
    struct Case {
        std::uint32_t keyCode, modifiers;
        std::string display;
        std::uint32_t carbon;
        std::optional<std::string> error;
    } cases[] = {
        {0, HotKey::command, "Super+A", 0x100, std::nullopt},
        {49, 15, "Ctrl+Alt+Shift+Super+Space", 0x1B00, std::nullopt},
        {96, 0, "F5", 0, std::nullopt},
        {90, HotKey::shift, "Shift+F20", 0x200, std::nullopt},
        {0, 0, "A", 0, needsModifier},
        {0, HotKey::shift, "Shift+A", 0x200, needsModifier},
        {200, HotKey::command, "Super+Key 200", 0x100, unsupported},
        {0, 16, "A", 0, unsupported},  // a bit outside the four, though the key is named
        {0, 16 | HotKey::command, "Super+A", 0x100, unsupported},
        {27, HotKey::control, "Ctrl+\u2212", 0x1000, std::nullopt},  // minus sign, not a hyphen
        {78, HotKey::option, "Alt+Keypad \u2212", 0x800, std::nullopt},
        {42, HotKey::option | HotKey::shift, "Alt+Shift+\\", 0xA00, std::nullopt},
        {102, HotKey::control, "Ctrl+英数", 0x1000, std::nullopt},
        {63, HotKey::command, "Super+Key 63", 0x100, unsupported},  // a gap in the table
    };
    for (const auto& c : cases) {
        HotKey key{.keyCode = c.keyCode, .modifiers = c.modifiers};
        EXPECT_EQ(key.displayString(), c.display) << c.keyCode;
        EXPECT_EQ(key.carbonModifiers(), c.carbon) << c.keyCode;
        EXPECT_EQ(validationError(key), c.error) << c.display;
    }
}

TEST(HotKey, EveryFunctionKeyAloneIsAccepted) {
    // The codes stand in order from F1 to F20 and are not consecutive: 96, the fifth, is F5 and
    // 90, the last, is F20.
    for (std::uint32_t code : {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90}) {
        EXPECT_EQ(validationError(HotKey{.keyCode = code, .modifiers = 0}), std::nullopt) << code;
        EXPECT_EQ(HotKey{.keyCode = code}.displayString().substr(0, 1), "F");
    }
}

TEST(HotKey, FromKeyEvents) {
    // Key code 0 is a real key (A), so with Super held only the event type can make this nullopt.
    EXPECT_EQ(HotKey::fromEvent({.type = KeyEvent::Type::keyUp, .keyCode = 0, .modifierFlags = KeyEvent::commandFlag}),
              std::nullopt);
    EXPECT_EQ(HotKey::fromEvent({.type = KeyEvent::Type::flagsChanged, .keyCode = 56, .modifierFlags = KeyEvent::shiftFlag}),
              std::nullopt);
    // Caps lock, function, keypad and help flags are dropped; if one were kept, the same key press
    // would not equal its stored hot key.
    auto key = HotKey::fromEvent({.type = KeyEvent::Type::keyDown,
                                  .keyCode = 0,
                                  .modifierFlags = KeyEvent::capsLockFlag | KeyEvent::commandFlag | KeyEvent::functionFlag |
                                                   KeyEvent::numericPadFlag | KeyEvent::helpFlag});
    EXPECT_EQ(key, (HotKey{.keyCode = 0, .modifiers = HotKey::command}));
    EXPECT_EQ(
        HotKey::modifiersFrom(KeyEvent::shiftFlag | KeyEvent::controlFlag | KeyEvent::optionFlag | KeyEvent::commandFlag),
        15u);
}

TEST(HotKey, JsonNeedsBothKeysAndChecksNothingElse) {
    EXPECT_THROW(Json::parse(R"({"keyCode": 0})").get<HotKey>(), JsonDecodingError);
    // Out-of-range numbers must throw, not wrap: -1 would become 4294967295, and 4294967296, one
    // past the 32-bit maximum, would become 0, a valid key.
    EXPECT_THROW(Json::parse(R"({"keyCode": -1, "modifiers": 8})").get<HotKey>(), JsonDecodingError);
    EXPECT_THROW(Json::parse(R"({"keyCode": 4294967296, "modifiers": 8})").get<HotKey>(), JsonDecodingError);
    EXPECT_THROW(Json::parse(R"({"keyCode": "0", "modifiers": 8})").get<HotKey>(), JsonDecodingError);
    auto odd = Json::parse(R"({"keyCode": 4000, "modifiers": 4294967295})").get<HotKey>();
    EXPECT_EQ(odd, (HotKey{.keyCode = 4000, .modifiers = 4294967295u}));  // decoded, not validated
    EXPECT_EQ(Json(HotKey{.keyCode = 12, .modifiers = 9}), Json::parse(R"({"keyCode": 12, "modifiers": 9})"));
}

// Values built in memory are signed integers unless made otherwise; they decode like text.
TEST(HotKey, JsonIntegersDecodeHoweverTheyWereBuilt) {
    struct Case {
        Json keyCode, modifiers;
        // nullopt means that decoding must throw.
        std::optional<HotKey> decoded;
    };
    // The type counts as well as the value: 12.0 is refused although it is whole, and true is not
    // read as 1.
    std::vector<Case> cases = {
        {Json(12), Json(9), HotKey{.keyCode = 12, .modifiers = 9}},
        {Json(std::int64_t{0}), Json(std::uint64_t{4294967295u}), HotKey{.keyCode = 0, .modifiers = 4294967295u}},
        {Json(std::int64_t{4294967295LL}), Json(8u), HotKey{.keyCode = 4294967295u, .modifiers = 8}},
        {Json(-1), Json(8), std::nullopt},
        {Json(std::int64_t{4294967296LL}), Json(8), std::nullopt},
        {Json(12.0), Json(8), std::nullopt},
        {Json(true), Json(8), std::nullopt},
    };
    for (const auto& c : cases) {
        Json value = {{"keyCode", c.keyCode}, {"modifiers", c.modifiers}};
        if (c.decoded) {
            EXPECT_EQ(value.get<HotKey>(), *c.decoded) << value.dump();
        } else {
            EXPECT_THROW(value.get<HotKey>(), JsonDecodingError) << value.dump();
        }
    }
}
