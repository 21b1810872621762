#pragma once
// Claude Code's agent listing costs a second of CPU and over 100 MB per run, while what it
// reports changes only when its state files do: the session records in <home>/sessions
// (and whether the processes they name still run), the background jobs in <home>/jobs and
// the daemon's roster. The listing's last output is kept with a fingerprint of those, and
// the tool runs again only when the fingerprint differs. No periodic re-run.
#include "Platform/Date.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace veviva {

class ClaudeAgentListingCache {
public:
    // The state the listing of `home` by `tool` depends on, as comparable text.
    static std::string fingerprint(const std::filesystem::path& home, const std::filesystem::path& tool);

    // The last output kept for `fingerprint`, else what `run` returns (kept for next time).
    // A `run` that throws keeps nothing; this form runs again at the next call. Runs are not
    // overlapped by this cache; the lock is not held while `run` works.
    std::string output(const std::string& fingerprint, const std::function<std::string()>& run);
    // The same, and a run that failed is not repeated while the fingerprint stays the same: its
    // failure is thrown again. A run cut off at its time limit on a loaded machine would be cut
    // off again, and a timed retry would cost a second of CPU at rest for nothing; the next change
    // of what the listing reads runs it again.
    // While a run fails, the last good output stands in for up to `keepLastGood` after it was
    // last known current, so sessions and titles do not vanish for one slow listing; a run cut
    // off at its time limit keeps the last good output however old it is. Each failed run is
    // logged.
    std::string output(const std::string& fingerprint, const std::function<std::string()>& run, Date now);
    static constexpr std::chrono::seconds keepLastGood{60};

private:
    std::mutex lock_;
    std::optional<std::string> fingerprint_;
    std::string output_;
    // When output_ was last known to be the listing of the current state.
    std::optional<Date> confirmedAt_;
    struct Failure {
        std::string fingerprint;
        std::exception_ptr error;
        bool overran = false;  // cut off at the time limit
    };
    std::optional<Failure> failure_;
};

}  // namespace veviva
