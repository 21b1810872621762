/*
 * Checks where the Claude logo is looked for among installed editor extensions, using empty
 * extension folders in a temporary home.
 */
#include "VevivaCore/Terminals/ProviderIconRules.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace terminaltest;

TEST(ProviderIconRules, ExtensionLogosAreTriedFromTheLastName) {
    testsupport::TempDir home;
    for (auto name : {"anthropic.claude-code-1.0.9", "anthropic.claude-code-1.0.10", "other.ext-1"})
        std::filesystem::create_directories(home / ".vscode/extensions" / name);
    std::filesystem::create_directories(home / ".vscode-insiders/extensions/anthropic.claude-code-2.0.0");
    // Within a folder the names are compared as text, so 1.0.9 comes before 1.0.10, and .vscode
    // goes first although the insiders folder has 2.0.0. No logo file exists here: candidates are
    // paths still to be tried.
    EXPECT_EQ(ProviderIconRules::extensionLogoCandidates(home.path()),
              (std::vector<std::filesystem::path>{
                  home / ".vscode/extensions/anthropic.claude-code-1.0.9/resources/claude-logo.png",
                  home / ".vscode/extensions/anthropic.claude-code-1.0.10/resources/claude-logo.png",
                  home / ".vscode-insiders/extensions/anthropic.claude-code-2.0.0/resources/claude-logo.png"}));
    EXPECT_TRUE(ProviderIconRules::applicationIDs(CodingProvider::gemini).empty());
}
