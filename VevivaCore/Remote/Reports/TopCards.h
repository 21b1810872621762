#pragma once
// The card pinned at the top of each task group: what the session is and does at a glance
// (code, short title, state, project, agent), what waits for the owner, the owner's last
// instruction and the agent's latest words. Every pass renders the card of each session with
// a group; a changed card is pinned or updated through the outbox, at most once a minute per
// session, and ten minutes after a failed attempt. Which groups have their card is stored per
// platform, so a restart updates the pinned card instead of pinning another.
//
// Main thread only.
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/ReportServices.h"
#include "VevivaCore/Remote/Reports/ReportsMemo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veviva {

class TopCards {
public:
    static constexpr double spacing = 60;        // seconds between sends of one session's card
    static constexpr double afterFailure = 600;  // seconds after a refused pin or update
    static constexpr const char* trackPrefix = "zv-top-";

    using Code = std::function<std::string(const std::string& key)>;

    TopCards(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<UserDefaults> defaults, ReportServices services,
             Code code);
    ~TopCards();
    TopCards(const TopCards&) = delete;
    TopCards& operator=(const TopCards&) = delete;

    // One pass over the sessions with `waiting` the requests now.
    void sync(RemoteMonitor& monitor, Date now, const std::vector<RemoteRequest>& waiting);
    // Title and Markdown of one session's card.
    std::pair<std::string, Mate::Markdown> card(const CodingSession& session, RemoteMonitor& monitor,
                                                const std::vector<RemoteRequest>& waiting);

private:
    void store();
    std::pair<std::string, Mate::Markdown> card(const CodingSession& session, RemoteMonitor& monitor,
                                                const RemoteRequest* request, const std::string& code,
                                                const std::string& shortTitle);

    // What a session's card is made from.
    struct Seen {
        SessionFace face;
        SessionState state;
        std::string lastPrompt;
        std::string preview;
        bool asked = false;
        RequestFace request;
    };
    // Which session of the monitor's list has a group, by place, as of `epoch`.
    struct Slot {
        std::string sessionID;
        std::uint64_t epoch = 0;
        int group = -1;  // index into groupKeys_
    };

    // Notes the groups now: their keys in order (a new set of keys starts another epoch) and
    // where each group is.
    void noteGroups();
    // The group of the session at `index` of the monitor's list, if it has one.
    const Mate::Group* groupOf(std::size_t index, const CodingSession& session);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    std::shared_ptr<UserDefaults> defaults_;
    ReportServices services_;
    Code code_;
    // sessionID → what its card was last made from: an unchanged session is not rendered again.
    std::map<std::string, Seen> inputs_;
    std::vector<std::string> groupKeys_;
    std::vector<const Mate::Group*> groupsNow_;
    std::uint64_t groupsEpoch_ = 1;
    std::uint64_t prunedEpoch_ = 0;
    std::vector<Slot> slots_;
    RequestsBySession requests_;
    Lifetime alive_;
};

}  // namespace veviva
