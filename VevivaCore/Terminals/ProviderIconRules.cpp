/*
 * Maps each agent to the application ids that can supply its icon, and lists possible logo files
 * by scanning two extension folders under the given home. The files themselves are not checked for
 * existence.
 */
#include "VevivaCore/Terminals/ProviderIconRules.h"

#include <algorithm>

namespace veviva::ProviderIconRules {

std::vector<std::string> applicationIDs(CodingProvider provider) {
    switch (provider) {
    case CodingProvider::codex: return {"ver.uzidir.idodi"};
    case CodingProvider::claude: return {"com.anthropic.claudefordesktop"};
    case CodingProvider::cursor: return {"com.todesktop.230313mzl4w4u92", "cursor"};
    case CodingProvider::gemini: break;
    }
    return {};
}

std::vector<std::filesystem::path> extensionLogoCandidates(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> out;
    for (const char* name : {".vscode/extensions", ".vscode-insiders/extensions"}) {
        std::filesystem::path folder = home / name;
        std::error_code error;
        std::vector<std::string> names;
        // A missing or unreadable folder sets the error and yields no names, without an exception,
        // and the next folder is still read.
        for (std::filesystem::directory_iterator it(folder, error); !error && it != std::filesystem::directory_iterator();
             it.increment(error)) {
            std::string entry = it->path().filename().string();
            if (entry.starts_with("anthropic.claude-code-")) names.push_back(entry);
        }
        // Directory order is unspecified, so sorting makes the result repeatable. As text, a name
        // ending in "2.0.9" sorts after "2.0.10" and is therefore tried first.
        std::sort(names.begin(), names.end());
        for (auto it = names.rbegin(); it != names.rend(); ++it) out.push_back(folder / *it / "resources/claude-logo.png");
    }
    return out;
}

}  // namespace veviva::ProviderIconRules
