#pragma once
// The head of the attention section: which session asks (found by the row key, else by the
// Codex thread of the row's desktop-app or app-server request), its icon's provider, title,
// host tag and age, and the next-request button's count.
#include "VevivaCore/Cards/AttentionCardLists.h"

#include "Platform/Date.h"

#include <functional>
#include <optional>
#include <string>

namespace veviva {

struct AttentionSectionModel {
    std::optional<CodingSession> session;
    CodingProvider provider = CodingProvider::codex;
    std::string title;
    std::string tag;
    std::optional<std::string> age;  // "5m", "2h", "3d"
    int queueCount = 0;

    // The next-request button shows with two or more waiting requests.
    bool showsNext() const { return queueCount > 1; }
    std::string nextCountText() const;           // "还有 2 个"
    std::string nextAccessibilityLabel() const;  // "还有 2 个待处理，查看下一个"

    struct Inputs {
        // The short title of a text for a limit (the AI-shortened title cache).
        std::function<std::string(const std::string& text, int limit)> shortTitle;
        // The name of the application that hosts a process; nothing when none is found.
        std::function<std::optional<std::string>(int pid)> hostApplication;
        Date now{};
        int queueCount = 0;
    };
    static AttentionSectionModel make(const AttentionSnapshot& snapshot, const std::string& rowID, const Inputs& inputs);

    // Whole seconds from `since` to `now` (negative counts as 0): minutes under an hour, then hours, then days.
    static std::string ageLabel(Date since, Date now);
    bool operator==(const AttentionSectionModel&) const = default;
};

}  // namespace veviva
