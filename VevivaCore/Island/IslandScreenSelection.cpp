/*
 * Settles two questions about displays from plain values, without asking the system: `resolve`
 * picks a display id from those connected, and `isFullScreen` searches a JSON list of spaces. Both
 * treat absent or odd input as "no" and do not throw for it.
 */
#include "VevivaCore/Island/IslandScreenSelection.h"

#include <algorithm>

namespace veviva {

namespace IslandScreenSelection {

std::optional<std::string> resolve(const std::optional<std::string>& preferredID,
                                   const std::vector<std::string>& availableIDs,
                                   const std::optional<std::string>& primaryID) {
    auto connected = [&](const std::string& id) {
        return std::find(availableIDs.begin(), availableIDs.end(), id) != availableIDs.end();
    };
    // A stored choice ends the search either way, so the primary display is considered only when
    // nothing was chosen.
    if (preferredID) return connected(*preferredID) ? preferredID : std::nullopt;
    if (primaryID && connected(*primaryID)) return primaryID;
    if (!availableIDs.empty()) return availableIDs.front();
    return std::nullopt;
}

bool isFullScreen(const nlohmann::json& spaces, const std::string& displayID) {
    if (!spaces.is_array()) return false;
    for (const auto& entry : spaces) {
        if (!entry.is_object()) continue;
        const auto display = entry.find("Display Identifier");
        if (display == entry.end() || !display->is_string()) continue;
        const auto& name = display->get_ref<const std::string&>();
        // An entry named "Main" matches whichever display is asked about. Several entries can
        // therefore match, and the loop goes on past one that is not full screen.
        if (name != displayID && name != "Main") continue;
        const auto space = entry.find("Current Space");
        if (space == entry.end() || !space->is_object()) continue;
        const auto type = space->find("type");
        // Only a JSON integer counts; a text "4" or a fraction does not.
        if (type == space->end() || !type->is_number_integer()) continue;
        if (type->get<long long>() == 4) return true;
    }
    return false;
}

}  // namespace IslandScreenSelection

}  // namespace veviva
