#pragma once
// What the phone benches share: a monitor that only lists sessions, and operations whose
// request list is built from its waiting sessions with every card already posted.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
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
// Each card holds its request's letter code and counts as shown, as a posted card does.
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
        model_.requestCards[request.key] = {"zv-req-" + request.key, code(request.key), "", false};
        model_.shownRequests.insert(request.key);
    }

private:
    RazuvuVuzi& model_;
    std::string command_;
};

inline double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of this thread per run of `work`, over `runs` runs.
inline double cpuPass(int runs, const std::function<void()>& work) {
    const double start = threadSeconds();
    for (int i = 0; i < runs; ++i) work();
    return (threadSeconds() - start) / runs;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Floor and figure take turns, `rounds` rounds of `runs` runs each, each round timed in the
// CPU time of this thread: a round of the longer work lasts several times a round of the
// shorter one's, so on a loaded machine its wall time would hold turns other programs took
// while the shorter rounds fit between them. The medians per run, floor first.
inline std::pair<double, double> inTurns(int rounds, int runs, const std::function<void()>& floor,
                                         const std::function<void()>& figure) {
    std::vector<double> floors, figures;
    for (int round = 0; round < rounds; ++round) {
        floors.push_back(cpuPass(runs, floor));
        figures.push_back(cpuPass(runs, figure));
    }
    return {median(floors), median(figures)};
}

}  // namespace veviva::benchremote
