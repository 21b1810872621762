/*
 * Turns the window area, pan and scale into the numbers the map is drawn with, as plain arithmetic
 * without state.
 */
#include "VevivaCore/WorkMap/MapSurface.h"

#include <algorithm>
#include <cmath>

namespace veviva::MapSurface {

double fitScale(Size area, double topInset, Size fullLayout) {
    const double fw = (area.width - 80) / fullLayout.width;
    const double fh = (area.height - topInset - 60) / fullLayout.height;
    if (fw >= 1 && fh >= 1) return 1.0;
    // Widths allowing 0.79 and heights allowing 1.1 give 0.79; an area smaller than its margins
    // gives a negative ratio, which the floor lifts to 0.3.
    return std::max(std::min({1.0, fw, fh}), 0.3);
}

Point offset(Size pan, Size drag, double topInset) {
    return {pan.width + drag.width, (topInset - 20) / 2 + pan.height + drag.height};
}

std::optional<DotGrid> dotGrid(Size area, Point offset, double scale) {
    const double d = DotGrid::baseSpacing * scale;
    // Written as a negation so that a NaN scale also returns nothing.
    if (!(d > 7)) return std::nullopt;
    DotGrid grid;
    grid.spacing = d;
    auto lines = [d](double extent, double through) {
        std::vector<double> out;
        const double first = std::fmod(through, d);  // the sign of `through`, as a remainder keeps it
        // Starting at -1 covers the near edge: through 100 with spacing 24 the remainder is 4, so
        // lines fall at -20, 4, 28 and on.
        for (int k = -1; first + k * d <= extent; ++k) out.push_back(first + k * d);
        return out;
    };
    grid.columns = lines(area.width, area.width / 2 + offset.x);
    grid.rows = lines(area.height, area.height / 2 + offset.y);
    return grid;
}

std::string percent(double scale) { return std::to_string(static_cast<long long>(std::trunc(scale * 100))) + "%"; }

}  // namespace veviva::MapSurface
