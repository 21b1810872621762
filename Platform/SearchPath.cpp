/*
 * Splits a colon-separated list into strings of their own, dropping empty stretches, so the result
 * stays valid after the viewed text is gone.
 */
#include "Platform/SearchPath.h"

namespace veviva::searchpath {

std::vector<std::string> entries(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) out.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace veviva::searchpath
