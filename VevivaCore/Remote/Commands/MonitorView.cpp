/*
 * Presents a CodexMonitorModel through the RemoteMonitor interface without keeping it alive. Each
 * call locks a weak pointer, forwards to the model while it exists, and otherwise returns an empty
 * value or does nothing. Decisions and answers pass on to MonitorDecisions, and waiting requests
 * are built by RemoteRequests. The adapter keeps no state of its own apart from the session list
 * that orderedSessions() hands out pointers into.
 */
#include "VevivaCore/Remote/Commands/MonitorView.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Remote/Commands/MonitorDecisions.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"

namespace veviva {

namespace {

// What the phone reads of the real monitor; nothing once the monitor is gone.
class ModelView final : public RemoteMonitor {
public:
    // Only a weak reference is stored, so the view never prolongs the model's life and callers may
    // hold it longer than the model.
    explicit ModelView(std::shared_ptr<CodexMonitorModel> model) : model_(std::move(model)) {}
    Subscription observeChanges(std::function<void()> observer) override {
        auto model = model_.lock();
        // With the model gone, the observer is dropped and an empty Subscription comes back, so
        // the caller needs no special case.
        return model ? model->willChange.subscribe(std::move(observer)) : Subscription{};
    }
    const std::vector<CodingSession>& sessions() const override {
        // The function returns a reference, so the empty fallback must outlive the call; a local
        // vector would dangle. The same holds for the set in unreadIDs().
        static const std::vector<CodingSession> none;
        auto model = model_.lock();
        return model ? model->sessions.current() : none;
    }
    const std::set<std::string>& unreadIDs() const override {
        static const std::set<std::string> none;
        auto model = model_.lock();
        return model ? model->unreadIDs.current() : none;
    }
    int runningCount() const override {
        auto model = model_.lock();
        return model ? model->runningCount() : 0;
    }
    void setRemoteEnabled(bool enabled) override {
        if (auto model = model_.lock()) model->setRemoteEnabled(enabled);
    }
    std::vector<RemoteRequest> waitingRequests() const override {
        auto model = model_.lock();
        // The list is built anew on each call and returned by value, so it stays usable after the
        // monitor changes.
        return model ? RemoteRequests::requests(*model) : std::vector<RemoteRequest>{};
    }
    std::vector<CodingSession> liveSessions() const override {
        auto model = model_.lock();
        return model ? model->liveSessions() : std::vector<CodingSession>{};
    }
    std::optional<Date> lastRefresh() const override {
        auto model = model_.lock();
        // No value means that no refresh time is known, which includes the case of a model that is
        // gone.
        return model ? model->lastRefresh.current() : std::nullopt;
    }
    void markRead(const CodingSession& session) override {
        if (auto model = model_.lock()) model->markRead(session);
    }
    // The lobby assistant and files.
    const std::map<std::string, std::string>& summaries() const override {
        auto model = model_.lock();
        // The base class supplies the fallback here, because a reference to a temporary map would
        // dangle. toolActivities(), artifacts() and contextRemaining() do the same.
        return model ? model->summaries.current() : RemoteMonitor::summaries();
    }

    // sending, stopping, tasks
    void refresh() override {
        if (auto model = model_.lock()) model->refresh();
    }
    void archive(const std::vector<CodingSession>& sessions) override {
        if (auto model = model_.lock()) model->archive(sessions);
    }
    bool hooksEnabled() const override {
        auto model = model_.lock();
        // A missing model reads as hooks being off.
        return model && model->hooksEnabled();
    }
    std::filesystem::path codexHome() const override {
        auto model = model_.lock();
        // Callers must expect an empty path once the model is gone; claudeHome() behaves alike.
        return model ? model->codexHome() : std::filesystem::path();
    }
    std::filesystem::path claudeHome() const override {
        auto model = model_.lock();
        return model ? model->claudeHome() : std::filesystem::path();
    }
    std::vector<std::filesystem::path> recentProjects() const override {
        auto model = model_.lock();
        return model ? model->recentProjects() : std::vector<std::filesystem::path>{};
    }
    // ---- Reports ----
    const std::map<std::string, ToolActivity>& toolActivities() const override {
        auto model = model_.lock();
        return model ? model->toolActivities.current() : RemoteMonitor::toolActivities();
    }
    const std::map<std::string, std::vector<std::filesystem::path>>& artifacts() const override {
        auto model = model_.lock();
        return model ? model->artifacts.current() : RemoteMonitor::artifacts();
    }
    const std::map<std::string, double>& contextRemaining() const override {
        auto model = model_.lock();
        return model ? model->contextRemaining.current() : RemoteMonitor::contextRemaining();
    }
    std::vector<const CodingSession*> orderedSessions() const override {
        auto model = model_.lock();
        // The model's list is stored in the member first, because pointers into a temporary would
        // dangle. Each call replaces the list, so pointers from an earlier call must not be used
        // after the next one.
        ordered_ = model ? model->orderedSessions() : std::vector<CodingSession>{};
        std::vector<const CodingSession*> out;
        out.reserve(ordered_.size());
        // Iterates by reference so that the addresses are those of the stored elements and not of
        // a loop copy.
        for (const auto& session : ordered_) out.push_back(&session);
        return out;
    }
    bool awaitsDecision(const CodingSession& session) const override {
        auto model = model_.lock();
        // Looks at app-server requests and desktop approvals, both by sessionID. Hook approvals
        // are not consulted here, so false does not mean that no request is waiting.
        return model &&
               (model->hasAppServerRequest(session.sessionID) || model->desktopApprovalRowID(session.sessionID).has_value());
    }
    std::vector<AgentUsage> displayedUsage(Date now) const override {
        auto model = model_.lock();
        return model ? model->displayedUsage(now) : std::vector<AgentUsage>{};
    }
    // Router: decisions and answers from the phone.
    Applied decide(const RemoteRequest& request, bool allow, const std::string& reason) override {
        auto model = model_.lock();
        // The locked pointer keeps the model alive for the whole decision, which takes it by plain
        // reference.
        return model ? MonitorDecisions::decide(*model, request, allow, reason) : Applied{};
    }
    Applied answer(const RemoteRequest& request, const std::vector<RemoteCommand::Choice>& choices) override {
        auto model = model_.lock();
        return model ? MonitorDecisions::answer(*model, request, choices) : Applied{};
    }
    std::optional<std::string> activity(const std::string& id) const override {
        auto model = model_.lock();
        if (!model) return std::nullopt;
        auto found = model->toolActivities().find(id);
        if (found == model->toolActivities().end()) return std::nullopt;
        // Joins tool and detail with one space: "Bash" and "ls" become "Bash ls". An id without an
        // entry gives no value, not an empty string.
        return found->second.tool + " " + found->second.detail;
    }
    std::optional<double> contextLeft(const std::string& id) const override {
        auto model = model_.lock();
        if (!model) return std::nullopt;
        auto found = model->contextRemaining().find(id);
        // No entry means the figure is unknown, which callers must keep apart from a stored 0.
        if (found == model->contextRemaining().end()) return std::nullopt;
        return found->second;
    }

private:
    // Lock this afresh in each method and keep the result in a local for as long as the model is
    // used.
    std::weak_ptr<CodexMonitorModel> model_;
    // Mutable because orderedSessions() is const yet has to refill it.
    mutable std::vector<CodingSession> ordered_;  // what orderedSessions() points into
};

}  // namespace

// The caller's shared pointer is not retained, so something else must own the model for the view
// to show anything.
std::shared_ptr<RemoteMonitor> MonitorView::of(std::shared_ptr<CodexMonitorModel> model) {
    return std::make_shared<ModelView>(std::move(model));
}

}  // namespace veviva
