#pragma once
// What the island's rows and header show and do beyond the island's face of the monitor,
// over the full monitor model: the row details (tool activity, context left, unread marks,
// usage, results, the session the voice speaks about, produced files, the settings the
// header and the result bubble follow) and the actions (archive, the copies, a removal after
// the user's answer, the voice's stop, the sound setting, a new task). Main thread only.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "ZizediZezi/Island/IslandViewModels.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class SessionColorSlots;
class ShortTitles;

class MonitorIslandDetails final : public IslandRowDetails {
public:
    // Without titles, long titles are cut; without a host lookup, a terminal is named "终端";
    // without colour slots, every session has the first colour.
    explicit MonitorIslandDetails(std::shared_ptr<CodexMonitorModel> model, std::shared_ptr<ShortTitles> titles = nullptr,
                                  SessionLabels::HostAppName hostAppName = {},
                                  std::shared_ptr<SessionColorSlots> colours = nullptr);

    std::optional<ToolActivity> toolActivity(const std::string& id) const override;
    std::optional<double> contextRemaining(const std::string& id) const override;
    bool unread(const std::string& id) const override;
    bool hasResult(const CodingSession& session) const override;
    bool rowShowsPrompt(const CodingSession& session) const override;
    std::string openLabel(const CodingSession& session) const override;
    // The session's colour; a session seen for the first time takes the next one, stored at once.
    Rgb sessionColour(const std::string& id) const override;
    std::string projectName(const CodingSession& session) const override;
    std::optional<std::string> locationNote(const CodingSession& session) const override;
    bool rowHeadlineIsTitle(const CodingSession& session) const override;
    std::string shortTitle(const std::string& text, int limit) const override;
    Subscription observeTitles(std::function<void()> changed) const override;
    std::vector<AgentUsage> usage(Date now) const override;
    int fontDelta() const override;
    std::optional<VoiceAssistant::Speaking> spokenLine() const override;
    std::optional<Date> voiceMutedUntil() const override;
    Subscription observeVoice(std::function<void()> changed) const override;
    // False while the session runs; otherwise whether the monitor holds produced files for it.
    bool hasArtifacts(const CodingSession& session) const override;
    double completionCardHeight() const override;
    bool soundEnabled() const override;
    bool showsWorkMap() const override;
    IslandGlance glance(int titleLimit, Date now) const override;
    std::optional<HeaderCounts> headerCounts() const override;
    IslandCompactStyle compactStyle() const override;
    std::optional<CodingSession> latestActivity() const override;
    bool readError() const override;
    bool refreshing() const override;
    std::vector<std::string> diagnostics() const override;

private:
    std::shared_ptr<CodexMonitorModel> model_;
    std::shared_ptr<ShortTitles> titles_;
    SessionLabels::HostAppName hostAppName_;
    std::shared_ptr<SessionColorSlots> colours_;
};

class MonitorIslandActions final : public IslandViewActions {
public:
    struct Dependencies {
        std::shared_ptr<CodexMonitorModel> model;
        std::shared_ptr<MainQueue> mainQueue;
        // The modal question before a task is stopped and removed; true when the user agreed.
        std::function<bool(const CodingSession&)> askRemove;
    };

    explicit MonitorIslandActions(Dependencies dependencies);
    ~MonitorIslandActions() override;

    void archive(const std::vector<CodingSession>& sessions) override;
    void copyFallback(const CodingSession& session) override;
    void copyResumeCommand(const CodingSession& session) override;
    // The question is asked on the next turn of the main queue, outside the menu that asked
    // for it (the rows may be made anew while a modal alert is up), and a confirmed removal
    // happens then; the answer given here is always "not now".
    bool confirmRemove(const CodingSession& session) override;
    void removeTask(const CodingSession& session) override;
    void stopVoice() override;
    void setVoiceMutedUntil(std::optional<Date> until) override;
    void setSoundEnabled(bool enabled) override;
    void newTask() override;

private:
    Dependencies d_;
    bool asking_ = false;
    Lifetime alive_;
};

}  // namespace veviva
