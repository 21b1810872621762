#pragma once
// The two window-free rules of the island's choice of display: which connected display a
// stored choice resolves to, and whether a display shows a full-screen space.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace veviva {

namespace IslandScreenSelection {

// With a preferred id: itself when connected, else nothing (no fall back to another
// display). Without: the primary one when connected, else the first; nothing when none.
std::optional<std::string> resolve(const std::optional<std::string>& preferredID,
                                   const std::vector<std::string>& availableIDs,
                                   const std::optional<std::string>& primaryID);

// `spaces` is the display-spaces list: entries {"Display Identifier": id or "Main",
// "Current Space": {"type": 4 for full screen}}. Entries of another shape do not count.
bool isFullScreen(const nlohmann::json& spaces, const std::string& displayID);

}  // namespace IslandScreenSelection

}  // namespace veviva
