#pragma once
// The app-server connections this program keeps open for Codex threads, keyed by the
// thread: while a turn runs its requests keep arriving and it can be steered or
// interrupted; an idle connection is reused for the next turn and stopped 600 s after
// its last turn ended.
#include "Platform/MainQueue.h"
#include "VevivaCore/CodexAppServer/CodexAppServerConnection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class CodexAppServerLiveSessions final : public CodexAppServerTurnReports,
                                         public std::enable_shared_from_this<CodexAppServerLiveSessions> {
public:
    // Seconds an idle held connection stays open.
    static constexpr double idleLifetime = 600.0;

    // Idle releases wait on `queue` (postAfter) and run there.
    explicit CodexAppServerLiveSessions(std::shared_ptr<MainQueue> queue);
    CodexAppServerLiveSessions(const CodexAppServerLiveSessions&) = delete;
    CodexAppServerLiveSessions& operator=(const CodexAppServerLiveSessions&) = delete;

    // Thread ids are taken in any letter case; turn ids are kept lower-cased.
    // After a confirmed turn start: hold the connection for the thread. A turn that already
    // finished on it leaves the entry idle. A different connection held for the thread is
    // replaced: stopped now when idle, else when its running turn ends.
    void retain(const std::string& threadID, const std::string& turnID,
                const std::shared_ptr<CodexAppServerConnection>& connection);

    void started(CodexAppServerConnection& connection, const std::string& threadID, const std::string& turnID) override;
    void completed(CodexAppServerConnection& connection, const std::string& threadID, const std::string& turnID) override;
    void release(CodexAppServerConnection& connection) override;

    struct Owned {
        std::shared_ptr<CodexAppServerConnection> connection;
        std::optional<std::string> activeTurnID;
    };
    std::optional<Owned> ownedConnection(const std::string& threadID) const;
    // The held connection when it runs exactly this turn (any letter case).
    std::shared_ptr<CodexAppServerConnection> connection(const std::string& threadID, const std::string& turnID) const;
    std::optional<std::string> activeTurnID(const std::string& threadID) const;
    // Stops and forgets an idle held connection; false when none is held or its turn runs.
    bool closeIdle(const std::string& threadID);

    // The lower-cased ids of the threads held now, and how many replaced connections still
    // run their turn; for diagnostics.
    std::vector<std::string> heldThreadIDs() const;
    std::size_t replacedRunningCount() const;

private:
    struct Entry {
        std::optional<std::string> activeTurnID;
        std::int64_t idleGeneration = 0;
        std::shared_ptr<CodexAppServerConnection> connection;
    };
    // A connection replaced in the table while its turn ran: nobody can reach it any more,
    // so it is stopped when that turn ends.
    struct Replaced {
        std::shared_ptr<CodexAppServerConnection> connection;
        std::string activeTurnID;
    };

    void scheduleIdleRelease(const std::string& key, const std::shared_ptr<CodexAppServerConnection>& connection,
                             std::int64_t generation);

    std::shared_ptr<MainQueue> queue_;
    mutable std::mutex mutex_;  // entries_, replaced_; a connection's lock may be taken inside it, never the reverse
    std::map<std::string, Entry> entries_;
    std::vector<Replaced> replaced_;
};

}  // namespace veviva
