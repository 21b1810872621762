// The work map's controls' fills in each state.
#include "ZizediZezi/WorkMap/MapStyles.h"

#include <gtest/gtest.h>

#include <vector>

using namespace veviva;

TEST(MapStyles, ControlStylesStateTables) {
    struct Row {
        bool pressed, hovered, enabled;
        double tool, pill;
    };
    // Pressed wins over hovered: the last two rows expect the same 0.14 and 0.26 with and without
    // the pointer. Disabled cancels the hover: the third row expects 0 and 0.13, as at rest.
    for (const Row& row : std::vector<Row>{{false, false, true, 0, 0.13},
                                           {false, true, true, 0.08, 0.2},
                                           {false, true, false, 0, 0.13},
                                           {true, true, true, 0.14, 0.26},
                                           {true, false, true, 0.14, 0.26}}) {
        EXPECT_DOUBLE_EQ(toolFill(row.pressed, row.hovered, row.enabled), row.tool);
        EXPECT_DOUBLE_EQ(pillFill(row.pressed, row.hovered, row.enabled), row.pill);
    }
}
