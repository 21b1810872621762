#pragma once
// Type sizes as the design states them: the system font at a size in points, which the
// panels draw one to one with device-independent pixels, so a size of 12 is 12 pixels
// high at scale 1.
#include <QFont>

namespace veviva::kit {

namespace Typography {

enum class Weight { regular, medium, semibold, bold };

// The interface font at `size` points. `monospacedDigits`: figures of equal width, for
// counters and percentages.
QFont font(double size, Weight weight = Weight::regular, bool monospacedDigits = false);
// The system's fixed-width face at the interface size `size`: code, diffs, commands.
QFont monospaced(double size);

}  // namespace Typography

}  // namespace veviva::kit
