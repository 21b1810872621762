/*
 * Works on plain coordinates: packs widths into rows of indexes and answers where an icon counts
 * as hidden, fits or is to be dropped. The functions are independent and keep nothing between
 * calls.
 */
#include "VevivaCore/Pocket/MenuBarLayout.h"

namespace veviva::MenuBarLayout {

std::vector<std::vector<int>> rows(const std::vector<double>& widths, double maxWidth) {
    std::vector<std::vector<int>> result;
    if (widths.empty()) return result;
    std::vector<int> row{0};
    double running = widths[0];
    for (std::size_t i = 1; i < widths.size(); ++i) {
        // With widths 30, 30, 50 and a maximum of 60, the sum 60 stays and 110 breaks, giving {0,
        // 1} and {2}.
        if (running + widths[i] > maxWidth) {
            result.push_back(std::move(row));
            row.clear();
            running = 0;
        }
        row.push_back(static_cast<int>(i));
        running += widths[i];
    }
    result.push_back(std::move(row));
    return result;
}

bool inStrip(const Rect& frame, double separatorMinX, double coveredUpTo) {
    if (frame.maxX() <= separatorMinX + 1) return true;
    return frame.minX() < coveredUpTo;
}

std::optional<int> showSlot(double width, const std::vector<Rect>& shown, double visibleLeft) {
    // For width 30 and a visible left of 700, icons at 720 and 750 give 690 (too far left) and
    // 720, so the answer is 1.
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].minX() - width >= visibleLeft) return static_cast<int>(i);
    return std::nullopt;
}

double dropX(const Rect& before, const Rect& moving) {
    const double x = before.minX() + 4;
    // With `before` at 500, x is 504: an icon at 460 to 490 gets 474, one at 600 gets 504.
    return moving.maxX() < x ? x - moving.width : x;
}

}  // namespace veviva::MenuBarLayout
