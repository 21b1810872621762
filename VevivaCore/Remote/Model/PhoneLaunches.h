#pragma once
// Tasks the owner starts from the phone: the draft of one whose project or prompt is still
// being asked for, and the started ones that wait for their session to show up. Each scan
// ties a started task to the first new session of its agent in its folder, or gives it up
// with a message after ten minutes. Pure rules; the phone assistant holds the values.
#include "Platform/Date.h"
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/TaskLaunch.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva::PhoneLaunches {

inline constexpr double draftLife = 600;   // seconds a draft counts after its last change
inline constexpr double launchWait = 600;  // seconds a started task waits for its session

// A new task still being set up.
struct NewDraft {
    std::optional<std::filesystem::path> project;
    std::string prompt;
    std::optional<CodingProvider> agent;  // nothing: the default choice
    std::optional<bool> fullAccess;       // nothing: the default
    Date at{};                            // made or last changed
    bool operator==(const NewDraft&) const = default;
};

// A started task whose session has not been seen yet.
struct Launch {
    std::filesystem::path directory;
    CodingProvider provider = CodingProvider::claude;
    TaskTarget target = TaskTarget::claudeITerm;  // where it started: a terminal or a Codex app thread
    std::set<std::string> before;                 // ids of every session known at the start; none of them is the new one
    Date at{};
    std::string header;  // the header of the messages about it
    bool operator==(const Launch&) const = default;
};

// The draft while it is fresh (younger than draftLife), else nothing.
std::optional<NewDraft> activeDraft(const std::optional<NewDraft>& draft, Date now);

// What one scan does with the pending launches.
struct Effects {
    // The owner's letter code of a key ("task:" + session id).
    std::function<std::string(const std::string& key)> code;
    // Puts the owner into the session, the note first.
    std::function<void(const CodingSession& session, const Mate::Markdown& note)> enter;
    // Tells the owner, under the launch's header.
    std::function<void(const std::string& text, const std::string& header)> say;
};

// Attaches each launch, in order, to the first session of `sessions` (the monitor's order)
// that is of its agent, in its folder, and neither in its `before` nor taken by an earlier
// launch; a launch older than launchWait without one is given up. The launches that stay
// keep their order, and every session taken here joins their `before`, so no later scan
// hands it to a second launch.
void attach(std::vector<Launch>& launches, const std::vector<CodingSession>& sessions, Date now, const Effects& effects);

// "✓ started claude in shop as **b**".
Mate::Markdown startedNote(const Launch& launch, const CodingSession& session, const std::string& code);
// The message of a launch given up: where to look on the computer.
std::string gaveUpText(const Launch& launch);

}  // namespace veviva::PhoneLaunches
