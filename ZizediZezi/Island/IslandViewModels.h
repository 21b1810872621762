#pragma once
// Turns the island controller's and the monitor's state into the models the island's
// widgets draw. What the island's monitor face does not carry (tool activity, context
// left, unread marks, usage, places) comes through IslandRowDetails, which the
// application fills from the full monitor; without one those parts stay empty.
#include "Platform/Published.h"
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Island/IslandMonitor.h"
#include "VevivaCore/Monitor/IslandSettings.h"
#include "ZizediZezi/Island/IslandExpandedView.h"

#include <functional>

#include <optional>
#include <set>
#include <string>

namespace veviva {

class IslandRowDetails {
public:
    virtual ~IslandRowDetails() = default;
    virtual std::optional<ToolActivity> toolActivity(const std::string&) const { return std::nullopt; }
    virtual std::optional<double> contextRemaining(const std::string&) const { return std::nullopt; }
    virtual bool unread(const std::string&) const { return false; }
    virtual bool hasResult(const CodingSession&) const { return false; }
    virtual bool rowShowsPrompt(const CodingSession& session) const { return !session.lastPrompt.empty(); }
    virtual std::string projectName(const CodingSession& session) const;
    // Where the session lives, for the place line, only when it adds something.
    virtual std::optional<std::string> locationNote(const CodingSession&) const { return std::nullopt; }
    // Whether the row's headline already shows the title (the monitor's rule); the place
    // line then leaves it out.
    virtual bool rowHeadlineIsTitle(const CodingSession&) const { return false; }
    // A title of at most `limit` characters: the model's short title once it has one.
    virtual std::string shortTitle(const std::string& text, int limit) const;
    // Calls `changed` after each short title that arrives, until the subscription ends.
    virtual Subscription observeTitles(std::function<void()> /*changed*/) const { return {}; }
    virtual std::string openLabel(const CodingSession&) const { return "打开"; }
    virtual Rgb sessionColour(const std::string&) const { return {0.45, 0.72, 1.0, 1}; }
    virtual std::vector<AgentUsage> usage(Date) const { return {}; }
    virtual int fontDelta() const { return 0; }
    // The session the voice assistant speaks about now, by identity (that of spokenLine()).
    virtual std::optional<std::string> speakingSessionID() const;
    // The line the voice assistant speaks now and the session it is about; none while silent.
    virtual std::optional<VoiceAssistant::Speaking> spokenLine() const { return std::nullopt; }
    // The end of the voice assistant's mute as stored (the island shows it while it lies ahead).
    virtual std::optional<Date> voiceMutedUntil() const { return std::nullopt; }
    // Calls `changed` after each change of spokenLine() or voiceMutedUntil() until the
    // subscription ends (the voice assistant's `speaking` and `mutedUntil`).
    virtual Subscription observeVoice(std::function<void()> /*changed*/) const { return {}; }
    // Whether the session's produced files are worth a chip (the monitor's hasArtifacts).
    virtual bool hasArtifacts(const CodingSession&) const { return false; }
    // The tallest the result bubble's body may get (the monitor's completionCardHeight).
    virtual double completionCardHeight() const {
        return static_cast<double>(IslandSetting::completionCardHeight.defaultValue);
    }
    virtual bool soundEnabled() const { return true; }
    virtual bool showsWorkMap() const { return false; }

    // The monitor's counts for the expanded header: the tasks that wait for the user (a
    // pending request counts, whatever the session's status says), the running ones, the one
    // that has waited longest, and each provider's count of a status. Nothing: counted from
    // the sessions' statuses alone.
    struct HeaderCounts {
        int waiting = 0;
        int running = 0;
        std::optional<CodingSession> longestWaiting;
        std::function<int(CodingProvider, CodingSessionStatus)> count;
    };
    virtual std::optional<HeaderCounts> headerCounts() const { return std::nullopt; }

    // The compact island: its glance of every session, its style, and the latest activity
    // (what its flash and its accessibility label speak of).
    virtual IslandGlance glance(int /*titleLimit*/, Date /*now*/) const { return {}; }
    virtual IslandCompactStyle compactStyle() const { return IslandCompactStyle::detailed; }
    virtual std::optional<CodingSession> latestActivity() const { return std::nullopt; }
    // What the empty list says: the monitor's read error, whether it reads, its first diagnostics.
    virtual bool readError() const { return false; }
    virtual bool refreshing() const { return false; }
    virtual std::vector<std::string> diagnostics() const { return {}; }
};

// What the expanded island's rows and header buttons do beyond the controller. The
// application implements it over the monitor model, the voice assistant, the composer's
// removal alert and the new-task panel; every default does nothing (and a removal is never
// confirmed).
class IslandViewActions {
public:
    virtual ~IslandViewActions() = default;
    virtual void archive(const std::vector<CodingSession>&) {}
    virtual void copyFallback(const CodingSession&) {}
    virtual void copyResumeCommand(const CodingSession&) {}
    // The modal question before a background job is stopped and removed.
    virtual bool confirmRemove(const CodingSession&) { return false; }
    virtual void removeTask(const CodingSession&) {}
    virtual void stopVoice() {}
    // The voice assistant's mute: none ends it at once (the header's chip), a time mutes
    // until then (the speaking card's hour).
    virtual void setVoiceMutedUntil(std::optional<Date>) {}
    // The header's sound button: the monitor's soundEnabled setting.
    virtual void setSoundEnabled(bool) {}
    // The header's new-task button, after the island has collapsed.
    virtual void newTask() {}
};

IslandRowModel islandRowModel(const CodingSession& session, const CodexIslandController& controller,
                              const IslandMonitor& monitor, const IslandRowDetails& details, Date now);
IslandExpandedModel islandExpandedModel(const CodexIslandController& controller, const IslandMonitor& monitor,
                                        const IslandRowDetails& details, Date now, std::optional<double> visibleHeight);

}  // namespace veviva
