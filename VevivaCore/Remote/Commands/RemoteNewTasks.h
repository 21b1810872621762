#pragma once
// New agent tasks from the phone: a short dialogue in the lobby collects the project, what
// to do, the agent and the access in a draft, then the task starts in a new terminal or as
// a Codex app thread. A terminal start gives no session id, so it waits as a launch until
// the monitor shows a new session of its agent in its folder, which the owner then enters.
//
// Main thread only; the starts run on the background executor.
#include "Platform/Lifetime.h"
#include "VevivaCore/Remote/Commands/RemoteRoads.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/PhoneLaunches.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct RemoteHandlers;

class RemoteNewTasks {
public:
    static constexpr std::size_t cardProjects = 12;
    static constexpr std::size_t listedProjects = 12;
    static constexpr std::size_t ambiguousProjects = 8;

    RemoteNewTasks(RemoteReach reach, std::shared_ptr<UserDefaults> defaults);
    ~RemoteNewTasks();
    RemoteNewTasks(const RemoteNewTasks&) = delete;
    RemoteNewTasks& operator=(const RemoteNewTasks&) = delete;

    // Fills draftOpen, draftNew, fillDraft and newUsage; keeps the table to enter new sessions
    // through and to ask whether the assistant is on.
    void install(RemoteHandlers& handlers);

    std::optional<PhoneLaunches::NewDraft> activeDraft() const;
    std::vector<std::filesystem::path> knownProjects(RemoteMonitor& monitor) const;
    std::string targetLabel(std::optional<CodingProvider> agent, std::optional<bool> fullAccess) const;
    Mate::Card newCard(RemoteMonitor& monitor) const;
    void draftNew(std::optional<std::string> project, std::string prompt, std::optional<CodingProvider> agent,
                  std::optional<bool> fullAccess, RemoteMonitor& monitor);
    void fillDraft(const std::string& text, RemoteMonitor& monitor);
    // The bare "/new": a fresh draft and the picker card.
    void newUsage(RemoteMonitor& monitor);
    void startTask(const std::filesystem::path& directory, const std::string& prompt, std::optional<CodingProvider> agent,
                   std::optional<bool> fullAccess, RemoteMonitor& monitor);
    // One scan's matching of the started tasks to new sessions.
    void attachLaunches(RemoteMonitor& monitor);

    const std::vector<PhoneLaunches::Launch>& launches() const { return launches_; }

private:
    TaskTarget target(std::optional<CodingProvider> agent) const;
    bool access(std::optional<bool> fullAccess) const;
    bool assistantOn() const;
    void reply(const Mate::Markdown& text);

    RemoteReach reach_;
    std::shared_ptr<UserDefaults> defaults_;
    RemoteHandlers* handlers_ = nullptr;
    std::vector<PhoneLaunches::Launch> launches_;
    // The header of each waiting launch's messages, by its text.
    std::map<std::string, Mate::Markdown> headers_;
    Lifetime alive_;
};

}  // namespace veviva
