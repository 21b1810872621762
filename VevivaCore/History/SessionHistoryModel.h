#pragma once
// The one loader of the seven-day history: the Codex and Claude Code sessions changed since
// the history window began, read off the main thread and published on it. The history pane
// and the work map each hold one. Main thread only, apart from read().
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Sessions/ReadFailure.h"
#include "VevivaCore/Support/LocalCalendar.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class SessionHistoryModel {
public:
    struct Dependencies {
        std::shared_ptr<Clock> clock = Clock::system();
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<BackgroundExecutor> executor = BackgroundExecutor::system();
        // The user's calendar as it is when a load starts.
        std::function<LocalCalendar()> calendar = [] { return LocalCalendar::current(); };
    };

    explicit SessionHistoryModel(Dependencies dependencies);
    // A read still running is told to stop, and its result is dropped.
    ~SessionHistoryModel();
    SessionHistoryModel(const SessionHistoryModel&) = delete;
    SessionHistoryModel& operator=(const SessionHistoryModel&) = delete;

    // Codex's sessions first, then Claude Code's, each as its reader ordered them.
    Published<std::vector<CodingSession>> sessions;
    // One line per problem of the last load, led by "Codex：" or "Claude Code：".
    Published<std::vector<std::string>> issues;
    Published<bool> isLoading{false};
    // The moment taken as now by the last published load (the window was reckoned from it).
    Published<std::optional<Date>> loadedAt;

    // Starts a load that replaces the fields when it is done; a load still running is
    // stopped and never publishes.
    void refresh(const std::filesystem::path& codexHome, const std::filesystem::path& claudeHome);
    // Stops the running load without publishing (the pane that leaves the screen); the
    // model keeps showing it as loading and is not used again.
    void cancel();

    static constexpr int limit = 2000;  // per agent

    struct Loaded {
        std::vector<CodingSession> sessions;
        std::vector<std::string> issues;
        bool operator==(const Loaded&) const = default;
    };
    // Both reads, Codex then Claude Code, blocking, for any thread. A failing reader costs
    // only its own sessions. Throws ReadCancelled once `cancellation` rises.
    static Loaded read(const std::filesystem::path& codexHome, const std::filesystem::path& claudeHome, Date since, Date now,
                       const std::atomic<bool>* cancellation = nullptr);

private:
    void publish(Loaded loaded, Date now);

    Dependencies dependencies_;
    std::shared_ptr<std::atomic<bool>> running_;  // the cancellation flag of the newest load
    std::uint64_t serial_ = 0;
    Lifetime alive_;
};

}  // namespace veviva
