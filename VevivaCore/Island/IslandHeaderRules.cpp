/*
 * Composes the header's texts from counts and sessions passed in, and decides whether the lead is
 * shown. Nothing is kept between calls, so the same arguments give the same text.
 */
#include "VevivaCore/Island/IslandHeaderRules.h"

namespace veviva::IslandHeaderRules {

std::string attentionHelp(int attentionCount, const std::optional<CodingSession>& longestWaiting, const std::string& age) {
    std::string help = std::to_string(attentionCount) + " 个任务等你处理";
    // Without a longest waiting session the help ends after the count, and the age is not used.
    if (longestWaiting) {
        const auto title = longestWaiting->title.empty() ? std::string("未命名任务") : longestWaiting->title;
        help += "，等得最久的「" + title + "」已等 " + age + "，点击先处理它";
    }
    return help;
}

std::string runningHelp(int runningCount) { return std::to_string(runningCount) + " 个任务进行中"; }

std::string providerBreakdown(const std::function<int(CodingProvider, CodingSessionStatus)>& count) {
    std::string text;
    for (const auto provider : CodingProviders::allCases) {
        const int w = count(provider, CodingSessionStatus::waiting);
        const int r = count(provider, CodingSessionStatus::running);
        // Skipping agents with nothing to report also avoids blank lines in the tooltip.
        if (w + r < 1) continue;
        std::string line = std::string(label(provider)) + "：";
        if (w >= 1) line += std::to_string(w) + " 等你";
        // The comma is needed only after a waiting part: 2 waiting and 1 running give "2 等你，1 运行",
        // while 1 running alone gives "1 运行".
        if (r >= 1) line += std::string(w >= 1 ? "，" : "") + std::to_string(r) + " 运行";
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

bool showsLead(bool notchHeader, int attentionCount, int runningCount) {
    return notchHeader || attentionCount >= 1 || runningCount >= 1;
}

}  // namespace veviva::IslandHeaderRules
