#include "ZizediZezi/Kit/Palette.h"

namespace veviva::kit {

namespace Palette {

const Curve& easeOut() {
    static const Curve curve = Curve::bezier({0.23, 1.0}, {0.32, 1.0}, 0.4);
    return curve;
}

}  // namespace Palette

}  // namespace veviva::kit
