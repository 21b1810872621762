#pragma once
// The keys that keep their letter codes while alive: each waiting request's key and "task:" +
// each listed session's identity. Every pass looks at the codes' holders, and most passes see
// the same requests and sessions, so the set is made again only when the requests' keys or the
// listed sessions differ from the last look's.
//
// Main thread only.
#include "VevivaCore/Remote/Model/RemoteRequests.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace veviva {

class LiveHolders {
public:
    // The live keys of `requests` and `sessions`; the reference holds until the next call.
    const std::optional<std::set<std::string>>& of(const std::vector<RemoteRequest>& requests,
                                                   const std::vector<CodingSession>& sessions);
    // Nothing is known alive (the monitor is gone).
    const std::optional<std::set<std::string>>& unknown();
    // The same set made afresh.
    static std::set<std::string> made(const std::vector<RemoteRequest>& requests,
                                      const std::vector<CodingSession>& sessions);

private:
    bool same(const std::vector<RemoteRequest>& requests, const std::vector<CodingSession>& sessions) const;

    std::vector<std::string> requestKeys_;
    std::vector<std::pair<CodingProvider, std::string>> sessions_;  // what each identity is made of
    std::optional<std::set<std::string>> keys_;
};

}  // namespace veviva
