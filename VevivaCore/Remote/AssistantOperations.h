#pragma once
// What the phone assistant does in the running program: the door (binding and the owner's
// inbox), the ordered way out with its routing and pages, the letter codes and keeping the
// computer awake while tasks run, request cards, task groups and read receipts. Progress
// reports, the board and the phone's commands come in later and are empty steps here.
//
// Main thread only; made by and for one RazuvuVuzi.
#include "Platform/KeepAwake.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/RazuvuVuzi.h"
#include "VevivaCore/Remote/RemoteDelivery.h"
#include "VevivaCore/Remote/RemoteHandlers.h"
#include "VevivaCore/Remote/RemoteInbox.h"
#include "VevivaCore/Remote/RemoteLetters.h"
#include "VevivaCore/Remote/RemoteDecisions.h"
#include "VevivaCore/Remote/RemoteRooms.h"
#include "VevivaCore/Remote/RemoteRouter.h"
#include "VevivaCore/Remote/RemoteGroups.h"
#include "VevivaCore/Remote/RemoteOutbox.h"
#include "VevivaCore/Remote/ReadWatches.h"
#include "VevivaCore/Remote/RequestCards.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace veviva {

class AssistantOperations : public RemoteOperations {
public:
    struct Services {
        std::shared_ptr<MainQueue> queue;        // required
        std::shared_ptr<UserDefaults> defaults;  // required
        std::shared_ptr<KeepAwake> keepAwake;    // none: the computer is never held awake
        std::function<void(const std::string&)> notice;
        // ---- Router ----
        std::shared_ptr<InterfaceSound> interfaceSound;  // muted while a phone command runs
        std::shared_ptr<BackgroundExecutor> executor;    // blocking reads; none: on the spot
    };
    static constexpr const char* awakeReason = "Zadadizu 手机远程：任务进行中";

    AssistantOperations(RazuvuVuzi& model, Services services);
    ~AssistantOperations() override;

    std::vector<RemoteRequest> requests(RemoteMonitor& monitor) override;
    void postRequestCard(const RemoteRequest& request, std::optional<Date> waited) override;
    void settleCard(const std::string& key, const std::string& note) override;
    void leave(bool automatic) override;
    void flushQueued(RemoteMonitor& monitor) override;
    void progress(RemoteMonitor& monitor, Date now) override;
    void say(const std::string& title, const Mate::Markdown& markdown) override;
    void finished(const CodingSession& session) override;
    void holdAwake(bool on) override;
    void refreshBoard(RemoteMonitor& monitor) override;
    void attachLaunches(RemoteMonitor& monitor) override;
    void tidyGroups(RemoteMonitor& monitor, Date now) override;
    void syncTopCards(RemoteMonitor& monitor, Date now) override;
    void checkReads(RemoteMonitor& monitor, Date now, bool eager) override;
    std::optional<std::string> roomCode(RemoteMonitor& monitor, const std::string& focus) override;
    void handle(const Mate::Incoming& message) override;
    void tapped(const Mate::Tap& tap) override;
    void channelReplaced() override;

    // The letter code of a key ("task:" + a session's identity, or a request's key).
    std::string code(const std::string& key);
    std::string code(const CodingSession& session) { return code(RemoteLetters::sessionPrefix + session.id()); }
    // The keys alive now; nothing once the monitor is gone.
    std::optional<std::set<std::string>> liveKeys();

    RemoteOutbox& outbox() { return outbox_; }
    RemoteDelivery& delivery() { return delivery_; }
    RemoteInbox& inbox() { return inbox_; }
    RemoteLetters& letters() { return letters_; }
    RemoteGroups& groups() { return groups_; }
    RequestCards& cards() { return cards_; }
    ReadWatches& reads() { return reads_; }
    // The command handlers the router reaches.
    RemoteHandlers& handlers() { return handlers_; }

protected:
    RazuvuVuzi& model_;

private:
    Services services_;
    RemoteOutbox outbox_;
    RemoteLetters letters_;
    RemoteDelivery delivery_;
    RemoteInbox inbox_;
    RemoteHandlers handlers_;
    RemoteGroups groups_;
    RequestCards cards_;
    ReadWatches reads_;
    bool awakeUnavailable_ = false;
    // ---- Router: the phone's commands, entering and leaving, decisions and taps ----
public:
    RemoteRouter& router() { return router_; }
    RemoteRooms& rooms() { return rooms_; }
    RemoteDecisions& decisions() { return decisions_; }

private:
    RemoteRooms rooms_;
    RemoteDecisions decisions_;
    RemoteRouter router_;
};

}  // namespace veviva
