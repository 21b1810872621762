// Agents' settings files as the hook installer reads and rewrites them: every edit of every
// agent on whatever the file holds, written out again. Seeds: agents' settings files.
#include "Platform/JsonText.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Hooks/AgentUsage.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)jsontext::numbersSurviveRewriting(bytes);
    auto settings = json::parseObject(bytes);
    if (!settings) return 0;
    const std::string command = AgentHookConfig::command("/opt/Zadadizu/bin/Zadadizu", CodingProvider::claude, "/srv/v");
    for (auto provider : CodingProviders::allCases) {
        bool flat = provider == CodingProvider::cursor;
        Json installed = AgentHookConfig::installing(AgentHookAdapter::entries(provider), command, *settings, flat);
        Json removed = AgentHookConfig::removing(installed);
        // Installing always leaves the program's hooks in; removing always takes them all out.
        if (!AgentHookConfig::isInstalled(installed) || AgentHookConfig::isInstalled(removed)) __builtin_trap();
        (void)json::pretty(installed);
        (void)json::pretty(removed);
    }
    (void)AgentHookConfig::isInstalled(*settings);
    (void)CodexHookTrust::keys(*settings);
    (void)CodexHookTrust::keys(*settings, command);
    (void)CodexHookTrust::missingTrustRecords(*settings, "[features]\nhooks = true\n", "/h/hooks.json");
    auto bridged = ClaudeStatusLineBridge::installing(*settings, "/x/claude-statusline-bridge.sh", std::nullopt);
    if (!ClaudeStatusLineBridge::isInstalled(bridged.root)) __builtin_trap();
    (void)json::pretty(ClaudeStatusLineBridge::removing(bridged.root, bridged.original));
    (void)AgentUsageReader::claudeStatusLine(bytes, Date{});
    return 0;
}
