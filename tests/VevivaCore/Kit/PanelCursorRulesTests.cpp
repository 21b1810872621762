/*
 * Checks which cursor shape wins when several requests, each under its own number, are held at
 * once, and when a change has to be applied.
 */
#include "VevivaCore/Kit/PanelCursorRules.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veviva;

TEST(PanelCursorRules, LinkBeatsTextAndRepeatsApplyNothing) {
    PanelCursorRules cursor;
    using Shape = PanelCursorShape;
    using Applied = std::optional<std::optional<Shape>>;
    // The outer optional tells whether there is anything to apply; the inner one holds the shape,
    // or is empty for the arrow.
    EXPECT_EQ(cursor.set(Shape::link, 1), Applied(Shape::link));
    EXPECT_EQ(cursor.set(Shape::text, 2), std::nullopt);  // text inside a hovered link: still the hand
    EXPECT_EQ(cursor.set(Shape::text, 2), std::nullopt);
    EXPECT_EQ(cursor.set(std::nullopt, 1), Applied(Shape::text));             // left the link, still over text
    EXPECT_EQ(cursor.set(std::nullopt, 2), Applied(std::optional<Shape>()));  // the arrow
    EXPECT_EQ(cursor.set(std::nullopt, 7), std::nullopt);
    EXPECT_EQ(cursor.requestCount(), 0u);
    EXPECT_EQ(cursor.set(Shape::text, 3), Applied(Shape::text));
    EXPECT_EQ(cursor.set(Shape::link, 4), Applied(Shape::link));
    EXPECT_EQ(cursor.shown(), Shape::link);
}
