#pragma once
// The day recap of the work map: on request, today's newest sessions (up to 40, each a short
// digest of its transcript's end) go to the user's chat model, which answers with an overview
// and one line per project. Holds the recap, its state and the summary card's open flag for
// as long as the map lives. Main thread only.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/AI/WorkRecap.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/WorkMap/ProjectGroups.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class DayRecap {
public:
    struct Dependencies {
        ConfigStore store;  // ai.json is read from it at every press
        std::shared_ptr<ChatService> chat;
        std::shared_ptr<BackgroundExecutor> executor;  // transcript reads
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Clock> clock = Clock::system();
        std::shared_ptr<const InterfaceSound> sounds;  // none: silent
    };

    explicit DayRecap(Dependencies dependencies);
    DayRecap(const DayRecap&) = delete;
    DayRecap& operator=(const DayRecap&) = delete;

    Published<std::optional<WorkRecap>> recap;         // the last reply that decoded
    Published<std::optional<std::string>> recapText;   // its overview, or a reply that did not decode
    Published<std::optional<Date>> recapAt;            // when the last reply came
    Published<std::optional<std::string>> recapError;  // the red line under the card
    Published<bool> recapping{false};
    Published<bool> summaryOpen{true};
    Published<bool> hasModel{false};
    // The recap's line for each project, by the key of its group (the first line of a name wins).
    Published<std::map<std::string, std::string>> projectLines;

    // Reads ai.json again (each time the map grows in).
    void reloadModel();
    // Starts one request and returns at once; false when nothing went out: a request runs
    // already, or no model is configured any more (hasModel turns false).
    bool summarize(const std::vector<ProjectGroup>& groups);
    void toggleSummary() { summaryOpen.set(!summaryOpen()); }

    // The words of the control: with a model, the pill's title for the state; without one,
    // the link to the model settings.
    std::string actionTitle() const;
    static constexpr const char* settingsLinkTitle = "配置 AI 模型，可让 AI 读一遍今天的会话";
    static constexpr const char* settingsLinkHelp = "打开「设置 → AI 模型」";

    static constexpr std::size_t maxSessions = 40;
    static constexpr std::size_t digestBytes = 96000;
    static constexpr std::size_t digestChars = 500;
    static constexpr int maxTokens = 1000;
    static constexpr double temperature = 0.3;
    static constexpr const char* failurePrefix = "AI 总结失败：";
    static constexpr const char* undecodedNotice = "AI 返回的格式不对，上面是原文。";

    // One task as the request names it.
    struct Entry {
        std::string project;
        std::string key;
        std::string title;
        Date updatedAt;
        std::optional<std::string> rolloutPath;
        bool operator==(const Entry&) const = default;
    };
    // The newest 40 of all groups' sessions, newest first; equal times keep the map's order.
    static std::vector<Entry> entries(const std::vector<ProjectGroup>& groups);
    // A header line per task and the digest of its transcript, entries one blank line apart.
    // Reads the transcripts: blocking.
    static std::string userText(const std::vector<Entry>& entries);
    static std::string systemText();
    static ChatRequest request(std::string userText);

private:
    void answered(ChatOutcome outcome, const std::map<std::string, std::string>& keysByName);

    Dependencies dependencies_;
    Lifetime alive_;
};

}  // namespace veviva
