/*
 * Keeps the current connection of each thread and, apart from that, replaced connections whose
 * turn still runs. retain() enters a connection; started() and completed(), reported by it, switch
 * the entry between running and idle, and going idle schedules a release on the queue that counts
 * only if nothing happened to the entry meanwhile. The methods gather what has to be stopped under
 * mutex_ and stop it after unlocking, because stop() calls back into release(), which takes the
 * same non-recursive lock.
 */
#include "VevivaCore/CodexAppServer/CodexAppServerLiveSessions.h"

#include "VevivaCore/Support/Text.h"

#include <algorithm>

namespace veviva {

namespace {
std::string keyOf(const std::string& threadID) { return text::lowercasedASCII(threadID); }
}  // namespace

CodexAppServerLiveSessions::CodexAppServerLiveSessions(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

void CodexAppServerLiveSessions::retain(const std::string& threadID, const std::string& turnID,
                                        const std::shared_ptr<CodexAppServerConnection>& connection) {
    if (!connection) return;
    const std::string key = keyOf(threadID);
    const std::string turn = text::lowercasedASCII(turnID);
    std::shared_ptr<CodexAppServerConnection> stopNow;
    std::optional<std::int64_t> idleGeneration;
    {
        // stop() sets closed_ before it calls release(), so with the check and the entry under one
        // lock either the check sees the end or release() comes later and removes the entry.
        std::lock_guard lock(mutex_);
        // A connection that already stopped has been released; holding it would offer a dead
        // connection to the next message.
        if (connection->isClosed()) return;
        // A short turn may be completed before its start is confirmed here; completed() then found
        // nothing to mark idle, so the idle release has to be scheduled by this call.
        const bool finished = connection->hasFinished(turn);
        std::int64_t generation = 0;
        if (auto it = entries_.find(key); it != entries_.end()) {
            Entry& old = it->second;
            if (old.connection == connection) {
                // The step makes an earlier scheduled release void: one waiting with 3 finds 4 and
                // does nothing.
                generation = old.idleGeneration + 1;
            } else if (old.activeTurnID) {
                // Still running, so it is parked until completed() reports this turn; stopping it
                // now would cut the turn off.
                replaced_.push_back({old.connection, *old.activeTurnID});
            } else {
                stopNow = old.connection;
            }
        }
        entries_[key] = Entry{.activeTurnID = finished ? std::nullopt : std::optional<std::string>(turn),
                              .idleGeneration = generation,
                              .connection = connection};
        if (finished) idleGeneration = generation;
    }
    if (stopNow) stopNow->stop();
    if (idleGeneration) scheduleIdleRelease(key, connection, *idleGeneration);
}

void CodexAppServerLiveSessions::started(CodexAppServerConnection& connection, const std::string& threadID,
                                         const std::string& turnID) {
    const std::string turn = text::lowercasedASCII(turnID);
    std::lock_guard lock(mutex_);
    // Compared by address, so a replaced connection cannot change the entry that now belongs to
    // its successor.
    if (auto it = entries_.find(keyOf(threadID)); it != entries_.end() && it->second.connection.get() == &connection) {
        it->second.activeTurnID = turn;
        ++it->second.idleGeneration;
    }
    for (auto& replaced : replaced_)
        if (replaced.connection.get() == &connection) replaced.activeTurnID = turn;
}

void CodexAppServerLiveSessions::completed(CodexAppServerConnection& connection, const std::string& threadID,
                                           const std::string& turnID) {
    const std::string key = keyOf(threadID);
    const std::string turn = text::lowercasedASCII(turnID);
    std::shared_ptr<CodexAppServerConnection> held, stopNow;
    std::int64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // The turn must match as well: a late completion of "t1" leaves an entry running "t2"
        // untouched.
        if (auto it = entries_.find(key);
            it != entries_.end() && it->second.connection.get() == &connection && it->second.activeTurnID == turn) {
            it->second.activeTurnID.reset();
            generation = ++it->second.idleGeneration;
            held = it->second.connection;
        }
        auto it = std::find_if(replaced_.begin(), replaced_.end(), [&](const Replaced& replaced) {
            return replaced.connection.get() == &connection && replaced.activeTurnID == turn;
        });
        if (it != replaced_.end()) {
            stopNow = std::move(it->connection);
            replaced_.erase(it);
        }
    }
    if (held) scheduleIdleRelease(key, held, generation);
    if (stopNow) stopNow->stop();
}

void CodexAppServerLiveSessions::release(CodexAppServerConnection& connection) {
    // Dropped outside the lock: these may be the last references to other connections.
    std::vector<std::shared_ptr<CodexAppServerConnection>> dropped;
    // Declared after dropped, so it unlocks before dropped is destroyed. The connection is already
    // stopping, hence no stop() here.
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.connection.get() == &connection) {
            dropped.push_back(std::move(it->second.connection));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = replaced_.begin(); it != replaced_.end();) {
        if (it->connection.get() == &connection) {
            dropped.push_back(std::move(it->connection));
            it = replaced_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<CodexAppServerLiveSessions::Owned> CodexAppServerLiveSessions::ownedConnection(
    const std::string& threadID) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(keyOf(threadID));
    if (it == entries_.end()) return std::nullopt;
    return Owned{it->second.connection, it->second.activeTurnID};
}

std::shared_ptr<CodexAppServerConnection> CodexAppServerLiveSessions::connection(const std::string& threadID,
                                                                                 const std::string& turnID) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(keyOf(threadID));
    // An idle entry has no turn id and therefore equals no requested one.
    if (it == entries_.end() || it->second.activeTurnID != text::lowercasedASCII(turnID)) return nullptr;
    return it->second.connection;
}

// Empty for an idle thread as well as for one without a connection; ownedConnection() tells the
// two apart.
std::optional<std::string> CodexAppServerLiveSessions::activeTurnID(const std::string& threadID) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(keyOf(threadID));
    if (it == entries_.end()) return std::nullopt;
    return it->second.activeTurnID;
}

bool CodexAppServerLiveSessions::closeIdle(const std::string& threadID) {
    std::shared_ptr<CodexAppServerConnection> idle;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(keyOf(threadID));
        if (it == entries_.end() || it->second.activeTurnID) return false;
        // Taken out of the table first, so nobody is offered a connection about to stop.
        idle = std::move(it->second.connection);
        entries_.erase(it);
    }
    idle->stop();
    return true;
}

std::vector<std::string> CodexAppServerLiveSessions::heldThreadIDs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [key, entry] : entries_) ids.push_back(key);
    return ids;
}

std::size_t CodexAppServerLiveSessions::replacedRunningCount() const {
    std::lock_guard lock(mutex_);
    return replaced_.size();
}

void CodexAppServerLiveSessions::scheduleIdleRelease(const std::string& key,
                                                     const std::shared_ptr<CodexAppServerConnection>& connection,
                                                     std::int64_t generation) {
    // Weak references, so a pending release prolongs the life of neither the table nor the
    // connection.
    std::weak_ptr<CodexAppServerLiveSessions> weakSelf = weak_from_this();
    std::weak_ptr<CodexAppServerConnection> weakConnection = connection;
    queue_->postAfter(idleLifetime, [weakSelf, weakConnection, key, generation] {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection) return;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->entries_.find(key);
            // Rechecks everything that may have changed during the wait: a different connection, a
            // running turn, or a turn that started and ended since. In the last case the entry is
            // idle again but its generation went from 5 to 7, and the later release, scheduled
            // with 7, does the work.
            if (it == self->entries_.end() || it->second.connection != connection || it->second.activeTurnID ||
                it->second.idleGeneration != generation)
                return;
            self->entries_.erase(it);
        }
        connection->stop();
    });
}

}  // namespace veviva
