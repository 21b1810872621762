/*
 * Looks up a session's colour by the slot its identity holds.
 */
#include "VevivaCore/Island/SessionColor.h"

namespace veviva {

namespace SessionColor {

Rgb of(SessionColorSlots& slots, const std::string& id) { return palette[static_cast<std::size_t>(slots.slot(id))]; }

}  // namespace SessionColor

}  // namespace veviva
