// Codex's config.toml: the feature flag read and switched on. Any edit that is returned for a
// file that parses must read as the original plus features.hooks = true. Seeds: config files.
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/TomlCheck.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view config(reinterpret_cast<const char*>(data), size);
    if (!text::isValidUTF8(config)) return 0;  // the file edit refuses other text before any of this
    (void)CodexHookTrust::isFeatureEnabled(config);
    (void)CodexHookTrust::missingTrustRecords(Json{{"hooks", Json::object()}}, config, "/h/hooks.json");
    std::string edited = CodexHookTrust::enablingFeature(config);
    if (auto checked = tomlcheck::settingHooksFeature(config)) {
        if (*checked != edited) __builtin_trap();
        if (edited != config && !tomlcheck::addsOnlyHooksFeature(config, edited)) __builtin_trap();
        if (!CodexHookTrust::isFeatureEnabled(edited)) __builtin_trap();
    }
    return 0;
}
