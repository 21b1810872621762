#pragma once
#include <string>
#include <string_view>

namespace veviva::uuid {

// The canonical text form: 36 characters, hex digits of either case,
// hyphens after the 8th, 12th, 16th and 20th digit.
bool isCanonical(std::string_view text);

// A new random (version 4) UUID in upper case, as the platform writes them.
std::string make();

}  // namespace veviva::uuid
