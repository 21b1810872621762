#pragma once
// What the phone benches share: a monitor that only lists sessions, and operations whose
// request list is built from its waiting sessions with every card already posted.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "bench/BenchSupport.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace veviva::benchremote {

class Sessions final : public RemoteMonitor {
public:
    Subscription observeChanges(std::function<void()>) override { return {}; }
    const std::vector<CodingSession>& sessions() const override { return list; }
    const std::set<std::string>& unreadIDs() const override { return unread; }
    int runningCount() const override { return 0; }
    void setRemoteEnabled(bool) override {}
    const std::map<std::string, double>& contextRemaining() const override { return context; }
    std::vector<CodingSession> list;
    std::set<std::string> unread;
    std::map<std::string, double> context;
};

// Each waiting session asks to run `command`; cards count as posted, so a pass sends none.
class ListOnly : public AssistantOperations {
public:
    ListOnly(RazuvuVuzi& model, Services services, std::string command)
        : AssistantOperations(model, std::move(services)), model_(model), command_(std::move(command)) {}
    std::vector<RemoteRequest> requests(RemoteMonitor& monitor) override {
        std::vector<RemoteRequest> made;
        made.reserve(50);
        for (const auto& session : monitor.sessions())
            if (session.status == CodingSessionStatus::waiting)
                made.push_back({"hook:" + session.sessionID, session, true, "Bash", command_});
        return made;
    }
    void postRequestCard(const RemoteRequest& request, std::optional<Date>) override {
        model_.requestCards[request.key] = {"zv-req-" + request.key, request.key, "", false};
    }

private:
    RazuvuVuzi& model_;
    std::string command_;
};

// Seconds per pass: the best of `rounds` runs of `passes` passes.
inline double bestPass(int rounds, int passes, const std::function<void()>& work) {
    return benchsupport::bestOf(rounds,
                                [&] {
                                    for (int p = 0; p < passes; ++p) work();
                                }) /
           passes;
}

}  // namespace veviva::benchremote
