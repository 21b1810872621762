#pragma once
// Read receipts: the last message sent about each unread session is watched, and the channel
// is asked, on a schedule that thins out as the message ages (quicker while the owner is on
// the phone), whether the owner read it. A read message marks its session read on the
// desktop, unless the session moved on after the message was sent.
//
// Main thread only; one check at a time.
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <map>
#include <memory>
#include <string>

namespace veviva {

class ReadWatches {
public:
    struct Watch {
        RemoteSent sent;
        Date at;       // when the message was sent
        Date checked;  // when it was last asked about
        bool operator==(const Watch&) const = default;
    };

    static constexpr double dropAfter = 86000;
    static constexpr double eagerEvery = 15;

    explicit ReadWatches(RazuvuVuzi& model);
    ~ReadWatches();
    ReadWatches(const ReadWatches&) = delete;
    ReadWatches& operator=(const ReadWatches&) = delete;

    // A message about the session went out; it replaces the session's watch.
    void delivered(const CodingSession& session, const RemoteSent& sent, Date now);
    // Prunes, then asks about the watches that are due; returns at once.
    void check(RemoteMonitor& monitor, Date now, bool eager);
    // Seconds between questions about a message sent `age` seconds ago.
    static double interval(double age, bool eager);
    // The channel was replaced: the check in flight will never be answered.
    void abandon();

    const std::map<std::string, Watch>& watches() const { return watches_; }
    bool checking() const { return checking_; }

private:
    void ask(std::shared_ptr<std::vector<std::pair<std::string, Watch>>> due, std::size_t next,
             std::weak_ptr<RemoteMonitor> monitor);

    RazuvuVuzi& model_;
    std::map<std::string, Watch> watches_;  // by session identity
    bool checking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veviva
