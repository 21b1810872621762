#pragma once
// The sessions of the agents known only through their hook events (Gemini CLI,
// Cursor), built from the stream of hook messages and kept in memory.
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Hooks/HookMessage.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

class HookSessionStore {
public:
    // A row whose last activity lies this long before the snapshot time is dropped.
    static constexpr std::chrono::seconds retention{7200};

    // The process table answers the start times of the agents' processes.
    explicit HookSessionStore(std::shared_ptr<const ProcessTable> processes = ProcessTable::system());

    // Creates, updates or removes the row of one message; other agents' messages change nothing.
    void apply(const HookMessage& message, Date at);
    // Drops expired rows and rows whose process is gone (of every agent), then gives
    // the remaining sessions of `provider`, newest activity first.
    CodexSessionSnapshot snapshot(CodingProvider provider, Date at);

    // The start time of a running process; nothing when there is none.
    static std::optional<Date> startTime(int pid);
    static std::optional<Date> startTime(const ProcessTable& processes, int pid);

    bool operator==(const HookSessionStore& other) const { return rows_ == other.rows_; }

private:
    bool processIsGone(const CodingSession& row) const;

    std::shared_ptr<const ProcessTable> processes_;
    std::map<std::string, CodingSession> rows_;
};

}  // namespace veviva
