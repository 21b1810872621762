/*
 * Decides whether a home differs from the user's default folder and edits a child's environment
 * map to match. The overloads without a user home pass in the real one.
 */
#include "VevivaCore/Sessions/ClaudeConfigDirectory.h"

#include "VevivaCore/Support/Paths.h"

namespace veviva::ClaudeConfigDirectory {

namespace fs = std::filesystem;

std::optional<fs::path> custom(const fs::path& home, const fs::path& userHome) {
    if (paths::standardized(home) == paths::standardized(userHome / ".claude")) return std::nullopt;
    return home;
}

std::optional<fs::path> custom(const fs::path& home) { return custom(home, paths::userHome()); }

void apply(const fs::path& home, std::map<std::string, std::string>& environment, const fs::path& userHome) {
    static const std::string key = "CLAUDE_CONFIG_DIR";
    // Leaves early so that an equivalent spelling is not rewritten, and so that a variable already
    // naming the default home survives the erase below.
    if (auto it = environment.find(key);
        it != environment.end() && paths::standardized(it->second) == paths::standardized(home))
        return;
    if (auto customHome = custom(home, userHome)) environment[key] = customHome->string();
    else environment.erase(key);
}

void apply(const fs::path& home, std::map<std::string, std::string>& environment) {
    apply(home, environment, paths::userHome());
}

}  // namespace veviva::ClaudeConfigDirectory
