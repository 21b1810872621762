/*
 * Checks the rules that need no menu bar: how widths break into rows, where an icon fits and is
 * dropped, how labels are made plain, and which drops and spacing changes are taken. The layout
 * and label functions are called with literal numbers and strings and their results compared.
 * PocketLayout is driven through its callbacks instead: the tests put recorders in moveTile,
 * writeSpacing and applySpacing, then look at what was called and at the values it publishes. For
 * spacing the order counts: a write has to succeed before the value changes and is applied.
 */
#include "VevivaCore/Pocket/MenuBarLayout.h"
#include "VevivaCore/Pocket/PocketLayout.h"
#include "VevivaCore/Pocket/StatusItemText.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(MenuBarLayout, RowsBreakGreedily) {
    using Rows = std::vector<std::vector<int>>;
    struct Case {
        std::vector<double> widths;
        double maxWidth;
        Rows rows;
    };
    // Widths are added without gaps and may fill the row exactly: 40 + 40 = 80 stays together, 40
    // + 41 = 81 breaks. An icon wider than the row gets a row to itself instead of being dropped.
    for (const Case& c : std::vector<Case>{{{}, 100, {}},
                                           {{500}, 100, {{0}}},
                                           {{40, 40, 40}, 80, {{0, 1}, {2}}},
                                           {{40, 41}, 80, {{0}, {1}}},
                                           {{40, 200, 10}, 80, {{0}, {1}, {2}}},
                                           {{34, 34, 34}, 1500 - 76, {{0, 1, 2}}}})
        EXPECT_EQ(MenuBarLayout::rows(c.widths, c.maxWidth), c.rows);
}

TEST(MenuBarLayout, StripSlotAndDrop) {
    // The right edge may pass the limit by one point: 90 + 11 = 101 against 100 + 1. Past that, an
    // icon still counts when its left edge lies under the covered part: 90 is below 91 but not
    // below 90.
    EXPECT_TRUE(MenuBarLayout::inStrip({90, 0, 11, 22}, 100, -1e9));  // 101 ≤ 101
    EXPECT_TRUE(MenuBarLayout::inStrip({90, 0, 11.5, 22}, 100, 91));  // covered
    EXPECT_FALSE(MenuBarLayout::inStrip({90, 0, 11.5, 22}, 100, 90));
    const std::vector<Rect> shown{{100, 0, 20, 22}, {130, 0, 20, 22}, {160, 0, 20, 22}};
    // A 20 wide icon put before an entry starts 20 left of it: at 80, 110 or 140. The first start
    // not below the limit wins, so 115 gives index 2 and 80 gives index 0.
    EXPECT_EQ(MenuBarLayout::showSlot(20, shown, 115), 2);
    EXPECT_EQ(MenuBarLayout::showSlot(20, shown, 80), 0);
    EXPECT_EQ(MenuBarLayout::showSlot(20, shown, 200), std::nullopt);
    EXPECT_EQ(MenuBarLayout::showSlot(20, {}, 0), std::nullopt);
    const Rect before{200, 0, 20, 22};
    // From the left the drop point allows for an icon's width: 200 - 20 + 4 = 184. From the right
    // it is 200 + 4. The last icon starts left of 200 but ends at 204, and is treated as coming
    // from the right.
    EXPECT_EQ(MenuBarLayout::dropX(before, {100, 0, 20, 22}), 184);
    EXPECT_EQ(MenuBarLayout::dropX(before, {300, 0, 20, 22}), 204);
    EXPECT_EQ(MenuBarLayout::dropX(before, {190, 0, 14, 22}), 204);
}

TEST(StatusItemText, OneLineOfPlainTextFromTheFirstNonEmptyField) {
    using statusnotifier::label;
    // An item's title, else its tooltip's title, else its id, else its program's name.
    EXPECT_EQ(label({"Mail", "Inbox", "mail-app", "mail"}), "Mail");
    EXPECT_EQ(label({"", "Inbox", "mail-app", "mail"}), "Inbox");
    EXPECT_EQ(label({"", "", "mail-app", "mail"}), "mail-app");
    // Blanks alone or a tag alone count as empty, so the search goes on to the program's name.
    EXPECT_EQ(label({"  ", "<br/>", "", "mail"}), "mail");
    EXPECT_EQ(label({"", "", "", ""}), "");
    EXPECT_EQ(label({"<b>Big</b> &amp; <i>small</i>"}), "Big & small");
    EXPECT_EQ(label({"two<br/>lines\nhere"}), "two lines here");
    // A bidirectional override is shown, not obeyed.
    EXPECT_EQ(label({"a\u202Eb"}), "a\\u{202E}b");
    EXPECT_EQ(label({std::string(500, 'x')}).size(), statusnotifier::labelLimit);
    // The literal is split because "b" is a hex digit and would be read into the \xff escape. The
    // invalid byte comes out as U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(label({"bad\xff"
                     "byte"}),
              "bad\xEF\xBF\xBD"
              "byte");
}

TEST(StatusItemText, MenuLabelsTakeQtMnemonics) {
    struct Case {
        const char* label;
        const char* qt;
    };
    // A literal "&" is doubled for Qt and "__" gives one "_" without using up the mark. So "&_x"
    // becomes "&&" for the ampersand, then "&x" for the marked letter.
    const Case cases[] = {
        {"_Open", "&Open"},
        {"Save __as", "Save _as"},
        {"Tom & Jerry", "Tom && Jerry"},
        // A last "_" marks nothing and is not shown; nor is any after the first that marks.
        {"end_", "end"},
        {"_File _Edit", "&File Edit"},
        {"__init__", "_init_"},
        // "&" marked as the key: Qt cannot mark it, so it shows plain and nothing is marked.
        {"_&Both", "&&Both"},
        {"x_&", "x&&"},
        {"&_x", "&&&x"},
        {"a&&b", "a&&&&b"},
        {"_", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(statusnotifier::menuLabel(c.label), c.qt) << c.label;
}

TEST(PocketLayout, DropsNameAWindowNumber) {
    PocketLayout layout;
    std::vector<std::tuple<std::uint32_t, bool, std::optional<std::uint32_t>>> moves;
    layout.moveTile = [&](std::uint32_t id, bool toPocket, std::optional<std::uint32_t> before) {
        moves.emplace_back(id, toPocket, before);
    };
    struct Case {
        std::vector<std::string> texts;
        std::optional<std::uint32_t> before;
        bool accepted;
    };
    // The first text decides and has to be a whole 32-bit unsigned number: a sign may lead, blanks
    // may not, and 4294967295 is the last value that fits.
    for (const Case& c : std::vector<Case>{{{}, std::nullopt, false},
                                           {{"42"}, std::nullopt, true},
                                           {{"+42", "x"}, 7u, true},
                                           {{"-0"}, std::nullopt, true},
                                           {{"-1"}, std::nullopt, false},
                                           {{"4294967295"}, std::nullopt, true},
                                           {{"4294967296"}, std::nullopt, false},
                                           {{" 42"}, std::nullopt, false},
                                           {{"42 "}, std::nullopt, false},
                                           {{"report.pdf"}, std::nullopt, false},
                                           {{"7"}, 7u, false}})  // onto itself
        EXPECT_EQ(layout.drop(c.texts, true, c.before), c.accepted) << (c.texts.empty() ? "" : c.texts[0]);
    EXPECT_EQ(moves.size(), 4u);
    // The second accepted drop, "+42", arrives as 42 with its neighbour 7; the extra text "x" is
    // ignored.
    EXPECT_EQ(moves[1], std::make_tuple(42u, true, std::optional<std::uint32_t>(7u)));
    layout.moving.set(true);
    EXPECT_FALSE(layout.drop({"42"}, false, std::nullopt));
}

TEST(PocketLayout, SpacingIsWrittenOnceAndAFailedWriteSaysSo) {
    PocketLayout layout(8);
    std::vector<std::optional<int>> written;
    int applied = 0;
    bool writable = true;
    layout.writeSpacing = [&](std::optional<int> value) {
        written.push_back(value);
        return writable;
    };
    layout.applySpacing = [&] { ++applied; };
    layout.setSpacing(8);  // already chosen
    EXPECT_TRUE(written.empty());
    layout.setSpacing(std::nullopt);
    EXPECT_EQ(layout.spacing().current(), std::nullopt);
    EXPECT_EQ(applied, 1);
    writable = false;
    layout.setSpacing(4);
    EXPECT_EQ(layout.spacing().current(), std::nullopt);  // nothing more changes
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(layout.message.current(), std::optional<std::string>(PocketLayout::spacingFailedText));
    // A desktop without the setting writes nothing.
    layout.spacingUnavailableText = "none";
    writable = true;
    layout.setSpacing(6);
    // The two writes are nullopt and the failed 4. The 8 was already chosen and the 6 was stopped
    // before the write.
    EXPECT_EQ(written.size(), 2u);
}
