/*
 * Takes ZADADIZU_REDUCE_MOTION once, when the object is built; only ASCII capitals are lowered
 * before the comparison, so "YES" counts as on, while " yes" or an unset variable means off.
 */
#include "Platform/Desktop/SystemServices.h"

#include <cstdlib>
#include <string>

namespace veviva::desktop {

bool EnvironmentReduceMotion::parse(const char* value) {
    if (!value) return false;
    std::string word;
    for (const char* c = value; *c; ++c) word.push_back(static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c));
    return word == "1" || word == "true" || word == "yes" || word == "on";
}

EnvironmentReduceMotion::EnvironmentReduceMotion() : enabled_(parse(std::getenv("ZADADIZU_REDUCE_MOTION"))) {}

}  // namespace veviva::desktop
