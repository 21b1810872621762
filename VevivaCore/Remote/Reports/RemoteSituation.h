#pragma once
// The sessions paragraph of the phone assistant's situation text: one line per session the
// monitor lists (at most 40; details only for the first 12), so the model knows what runs,
// what waits and what may be closed. Every piece of agent text in a line is made one line,
// so no title, project or summary can add a line of its own. Plain text, no Markdown.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::RemoteSituation {

inline constexpr std::size_t listedSessions = 40;
inline constexpr std::size_t detailedSessions = 12;

// What a line reads besides the session itself (the monitor's published maps).
struct Inputs {
    const std::map<std::string, std::string>& summaries;
    const std::map<std::string, std::vector<std::filesystem::path>>& artifacts;
    const std::set<std::string>& unread;
    // The owner's letter code of a key ("task:" + session id).
    std::function<std::string(const std::string& key)> code;
    Date now{};
};

// "running", "waiting", "done", "failed", "stopped" or "idle".
std::string_view statusWord(CodingSessionStatus status);

// "- b · done · 上次活动 7m 前（可 close） · codex · shop · Fix login · 现状：… · 2 files · unread"
std::string sessionLine(std::size_t position, const CodingSession& session, const Inputs& inputs);

// "sessions（共 N 个[，只列了前 40 个]）：\n" and the lines, or "（现在没有）".
std::string sessionsParagraph(const std::vector<CodingSession>& ordered, const Inputs& inputs);

}  // namespace veviva::RemoteSituation
