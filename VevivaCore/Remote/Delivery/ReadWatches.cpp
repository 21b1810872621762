/*
 * Walks the due watches as a chain of asynchronous questions: check prunes and collects them into
 * a shared list, and ask puts one question and calls itself with the next index from the answer.
 * checking_ stays set until the list ends, so two chains do not overlap.
 */
#include "VevivaCore/Remote/Delivery/ReadWatches.h"

#include "Platform/Log.h"
#include "VevivaCore/Remote/Delivery/RemoteOutbox.h"

namespace veviva {

ReadWatches::ReadWatches(RazuvuVuzi& model) : model_(model) {}

ReadWatches::~ReadWatches() { *alive_ = false; }

void ReadWatches::abandon() {
    *alive_ = false;
    // Callbacks of the old chain hold a weak pointer to the previous flag and stop there, while a
    // new check can start at once. The watches themselves are kept.
    alive_ = std::make_shared<bool>(true);
    checking_ = false;
}

void ReadWatches::delivered(const CodingSession& session, const RemoteSent& sent, Date now) {
    // With checked set to the sending time, the first question waits a full interval.
    watches_.insert_or_assign(session.id(), Watch{sent, now, now});
}

// For example, a message 59 seconds old is asked about every 30 seconds, one of 300 every 120, and
// one of 700 every 600.
double ReadWatches::interval(double age, bool eager) {
    if (eager) return eagerEvery;
    if (age < 60) return 30;
    if (age < 660) return 120;
    return 600;
}

void ReadWatches::check(RemoteMonitor& monitor, Date now, bool eager) {
    const auto& unread = monitor.unreadIDs();
    std::erase_if(watches_, [&](const auto& entry) {
        return !unread.contains(entry.first) || secondsBetween(entry.second.at, now) >= dropAfter;
    });
    if (checking_) return;
    // Holds copies, so pruning watches_ during a chain does not disturb the list being walked.
    auto due = std::make_shared<std::vector<std::pair<std::string, Watch>>>();
    for (auto& [key, watch] : watches_) {
        if (secondsBetween(watch.checked, now) < interval(secondsBetween(watch.at, now), eager)) continue;
        watch.checked = now;  // before asking: a failed question waits for the next interval
        due->emplace_back(key, watch);
    }
    if (due->empty()) return;
    checking_ = true;
    std::weak_ptr<RemoteMonitor> held = model_.monitor();
    ask(due, 0, held);
}

void ReadWatches::ask(std::shared_ptr<std::vector<std::pair<std::string, Watch>>> due, std::size_t next,
                      std::weak_ptr<RemoteMonitor> monitor) {
    if (next == due->size()) {
        checking_ = false;
        return;
    }
    const auto& [key, watch] = (*due)[next];
    std::weak_ptr<bool> alive = alive_;
    model_.channel().hasRead(watch.sent, model_.ownerID(), [this, alive, due, next, monitor](RemoteResult<bool> read) {
        if (!stillAlive(alive)) return;
        const auto& [key, watch] = (*due)[next];
        if (auto* failure = std::get_if<Mate::Failure>(&read)) {
            Log::error("remote", "read check: " + failure->message);
        } else if (std::get<bool>(read)) {
            watches_.erase(key);
            if (auto held = monitor.lock())
                for (const auto& session : held->sessions())
                    if (session.id() == key) {
                        if (session.lastActivityAt <= watch.at) {
                            held->markRead(session);
                            Log::notice("remote", "read on the phone");
                        }
                        break;
                    }
        }
        ask(due, next + 1, monitor);
    });
}

}  // namespace veviva
