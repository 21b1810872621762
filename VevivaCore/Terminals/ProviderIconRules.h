#pragma once
// Where an agent's icon comes from: its own desktop application when installed, and for
// Claude Code the logo inside its editor extension.
#include "VevivaCore/Sessions/CodingSession.h"

#include <filesystem>
#include <string>
#include <vector>

namespace veviva::ProviderIconRules {

// The application identifiers whose icon stands for the agent; none for Gemini CLI.
std::vector<std::string> applicationIDs(CodingProvider provider);

// The logo files of Claude Code's editor extension in the order they are tried: the
// extension folders of ".vscode" then ".vscode-insiders", names sorted as plain text and
// tried from the last.
std::vector<std::filesystem::path> extensionLogoCandidates(const std::filesystem::path& home);

}  // namespace veviva::ProviderIconRules
