#pragma once
// The day's work told two ways: plain facts counted from the sessions, and the model's
// summary decoded from its reply. The work map builds the inputs and shows the results.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veviva {

struct WorkRecap {
    struct Project {
        std::string name;
        std::string summary;
        bool operator==(const Project&) const = default;
    };
    std::string overview;
    std::vector<Project> projects;
    bool operator==(const WorkRecap&) const = default;

    // The JSON object between the reply's first "{" and its last "}"; nothing when that does
    // not decode or its overview is empty.
    static std::optional<WorkRecap> parse(std::string_view reply);
};

struct WorkTally {
    long long total = 0;
    long long done = 0;  // completed and idle
    long long running = 0;
    long long waiting = 0;
    long long failed = 0;
    bool operator==(const WorkTally&) const = default;

    WorkTally() = default;
    explicit WorkTally(const std::vector<CodingSessionStatus>& statuses);

    // "5 个任务 · 2 完成 · 1 在跑": the total always, the others when not zero.
    std::string line() const;
};

namespace WorkDay {

struct Project {
    std::string name;
    std::vector<CodingSessionStatus> statuses;
    std::vector<Date> times;
};

// A moment as the user's clock shows it ("09:05").
using Clockface = std::function<std::string(Date)>;
Clockface localClockface();

// Up to three sentences: the tally, the main project, the first and last activity.
std::vector<std::string> facts(const std::vector<Project>& projects, const Clockface& clockface);

}  // namespace WorkDay
}  // namespace veviva
