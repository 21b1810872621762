#pragma once
// What the phone assistant's model stands on in tests: a session monitor changed by hand, the
// model's services over a folder, and the bound owner every bot fixture starts from.
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "tests/Support/TestSupport.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace remotetest {

using namespace veviva;

// A session monitor the test changes by hand; it records the remote flag it is given.
class FakeMonitor final : public RemoteMonitor {
public:
    Subscription observeChanges(std::function<void()> observer) override {
        return willChange.subscribe(std::move(observer));
    }
    const std::vector<CodingSession>& sessions() const override { return list; }
    const std::set<std::string>& unreadIDs() const override { return unread; }
    int runningCount() const override { return running; }
    void setRemoteEnabled(bool enabled) override { remoteEnabled.push_back(enabled); }
    std::vector<RemoteRequest> waitingRequests() const override { return waiting; }
    std::vector<CodingSession> liveSessions() const override { return live; }
    std::optional<Date> lastRefresh() const override { return refreshed; }
    void markRead(const CodingSession& session) override { markedRead.push_back(session.id()); }
    // ---- Reports ----
    const std::map<std::string, ToolActivity>& toolActivities() const override { return activities; }
    const std::map<std::string, std::vector<std::filesystem::path>>& artifacts() const override { return produced; }
    const std::map<std::string, double>& contextRemaining() const override { return context; }
    bool awaitsDecision(const CodingSession& session) const override { return deciding.contains(session.id()); }
    std::vector<AgentUsage> displayedUsage(Date) const override { return usage; }

    WillChangeSignal willChange;
    std::vector<RemoteRequest> waiting;
    std::vector<CodingSession> live;
    std::optional<Date> refreshed;
    std::vector<std::string> markedRead;
    std::vector<CodingSession> list;
    std::set<std::string> unread;
    int running = 0;
    std::vector<bool> remoteEnabled;

    // sending, stopping, tasks
    void refresh() override { ++refreshes; }
    void archive(const std::vector<CodingSession>& sessions) override {
        for (const auto& session : sessions) {
            archived.push_back(session.id());
            std::erase_if(list, [&](const CodingSession& s) { return s.id() == session.id(); });
        }
    }
    bool hooksEnabled() const override { return hooks; }
    std::filesystem::path codexHome() const override { return codex; }
    std::filesystem::path claudeHome() const override { return claude; }
    std::vector<std::filesystem::path> recentProjects() const override { return recent; }
    int refreshes = 0;
    std::vector<std::string> archived;
    bool hooks = true;
    std::filesystem::path codex = "/codex-home";
    std::filesystem::path claude = "/claude-home";
    std::vector<std::filesystem::path> recent;
    // ---- Reports ----
    std::map<std::string, ToolActivity> activities;
    std::map<std::string, std::vector<std::filesystem::path>> produced;
    std::map<std::string, double> context;
    std::set<std::string> deciding;
    std::vector<AgentUsage> usage;
    // ---- The lobby assistant and files ----
    std::vector<const CodingSession*> orderedSessions() const override {
        std::vector<const CodingSession*> out;
        for (const auto& session : ordered ? *ordered : list) out.push_back(&session);
        return out;
    }
    const std::map<std::string, std::string>& summaries() const override { return summaryMap; }
    std::optional<std::vector<CodingSession>> ordered;  // none: the list's order
    std::map<std::string, std::string> summaryMap;
    // ---- Router: decisions recorded as "allow <key> <reason>", "deny …", "answer <key> <choices>" ----
    Applied decide(const RemoteRequest& request, bool allow, const std::string& reason) override {
        decisions.push_back(std::string(allow ? "allow " : "deny ") + request.key + " " + reason);
        return applied;
    }
    Applied answer(const RemoteRequest& request, const std::vector<RemoteCommand::Choice>& choices) override {
        std::string shown;
        for (const auto& choice : choices) {
            if (const auto* options = std::get_if<RemoteCommand::Options>(&choice)) {
                std::string numbers;
                for (auto n : options->numbers) numbers += (numbers.empty() ? "" : ",") + std::to_string(n);
                shown += " " + numbers;
            } else {
                shown += " \"" + std::get<RemoteCommand::Text>(choice).text + "\"";
            }
        }
        decisions.push_back("answer " + request.key + shown);
        return applied;
    }
    std::optional<std::string> activity(const std::string& id) const override {
        auto found = activityLines.find(id);
        return found == activityLines.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<double> contextLeft(const std::string& id) const override {
        auto found = context.find(id);
        return found == context.end() ? std::nullopt : std::optional<double>(found->second);
    }
    std::vector<std::string> decisions;
    Applied applied{Applied::Kind::delivered, 0};
    std::map<std::string, std::string> activityLines;
};

// The model's services, its secrets and files in `folder`; the test adds the channel and the
// operations it makes and whatever else it watches.
inline RazuvuVuzi::Services modelServices(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock,
                                          std::shared_ptr<MainQueue> queue, const std::filesystem::path& folder) {
    RazuvuVuzi::Services s;
    s.defaults = std::move(defaults);
    s.clock = std::move(clock);
    s.queue = std::move(queue);
    s.store = ConfigStore(folder / "config");
    s.home = folder;
    return s;
}

// Where every bot fixture starts: `clock` on its fixed day, the bot on for DingTalk and bound
// to the owner "小明", task groups on or off, the client secret kept in `folder`.
inline void boundOwner(UserDefaults& defaults, ManualClock& clock, const std::filesystem::path& folder, bool groups) {
    clock.set(Date{} + std::chrono::hours(24 * 365 * 56));
    defaults.set("remote.enabled", true);
    defaults.set("remote.clientID", "ding1");
    defaults.set("remote.ownerID", "owner");
    defaults.set("remote.ownerName", "小明");
    defaults.set("remote.groups.on", groups);
    std::filesystem::create_directories(folder / "config");
    testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"s3"})");
}

// A session of the shop project and the approval it waits on, for the bot on a real channel.
inline CodingSession shopSession(CodingProvider provider, const std::string& id, const std::string& title) {
    CodingSession session;
    session.provider = provider;
    session.sessionID = id;
    session.title = title;
    session.cwd = "/work/shop";
    return session;
}

}  // namespace remotetest
