/*
 * Builds dates from offsets in seconds and sessions with a fixed title and source. Equal offsets
 * give equal dates, so the tests can check exact time bounds and ties.
 */
#pragma once
// Sessions and times for the live-list rule tests.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <string>
#include <vector>

namespace livelist {

// The base lies far after 1970, so negative offsets still give ordinary dates.
inline veviva::Date at(double seconds) { return veviva::dateFromSeconds(1'700'000'000 + seconds); }

// The activity offset sets both updatedAt and lastActivityAt. The source is "cli", so a test about
// editor sessions has to overwrite it.
inline veviva::CodingSession session(veviva::CodingProvider provider, std::string id, veviva::CodingSessionStatus status,
                                     double activity = 0, std::string cwd = "/home/me/project") {
    return veviva::CodingSession{.sessionID = std::move(id),
                                 .provider = provider,
                                 .title = "t",
                                 .cwd = std::move(cwd),
                                 .source = "cli",
                                 .updatedAt = at(activity),
                                 .lastActivityAt = at(activity),
                                 .status = status};
}

// The identities of a list, in its order.
inline std::vector<std::string> ids(const std::vector<veviva::CodingSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id());
    return out;
}

}  // namespace livelist
