/*
 * Keeps the set of live keys between looks and rebuilds it only when its inputs have changed. of()
 * lets same() compare the new lists with the recorded ones, and on a difference it stores a fresh
 * set from made() and records the inputs again. unknown() drops the set and the record together,
 * so the next of() has to rebuild.
 */
#include "VevivaCore/Remote/Model/LiveHolders.h"

#include "VevivaCore/Remote/Model/RemoteLetters.h"

namespace veviva {

std::set<std::string> LiveHolders::made(const std::vector<RemoteRequest>& requests,
                                        const std::vector<CodingSession>& sessions) {
    std::set<std::string> live;
    for (const auto& request : requests) live.insert(request.key);
    for (const auto& session : sessions) live.insert(RemoteLetters::sessionPrefix + session.id());
    return live;
}

bool LiveHolders::same(const std::vector<RemoteRequest>& requests, const std::vector<CodingSession>& sessions) const {
    // With no stored set even two empty lists count as changed, so of() then returns an empty set,
    // not an absent one.
    if (!keys_ || requests.size() != requestKeys_.size() || sessions.size() != sessions_.size()) return false;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i].key != requestKeys_[i]) return false;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (sessions[i].provider != sessions_[i].first || sessions[i].sessionID != sessions_[i].second) return false;
    return true;
}

const std::optional<std::set<std::string>>& LiveHolders::of(const std::vector<RemoteRequest>& requests,
                                                            const std::vector<CodingSession>& sessions) {
    if (same(requests, sessions)) return keys_;
    keys_ = made(requests, sessions);
    requestKeys_.clear();
    for (const auto& request : requests) requestKeys_.push_back(request.key);
    sessions_.clear();
    for (const auto& session : sessions) sessions_.emplace_back(session.provider, session.sessionID);
    return keys_;
}

const std::optional<std::set<std::string>>& LiveHolders::unknown() {
    keys_.reset();
    requestKeys_.clear();
    sessions_.clear();
    return keys_;
}

}  // namespace veviva
