#pragma once
// The phone's rooms joined below the lobby assistant: the door (binding and the owner's inbox),
// the ordered way out with its routing and pages, the letter codes and keeping the computer
// awake while tasks run, request cards, task groups and read receipts, progress and
// finished-turn reports, top cards, the board and the group help, and every command through
// the router. AssistantOperations adds the lobby assistant on top.
//
// Main thread only; made by and for one RazuvuVuzi.
#include "Platform/MainQueue.h"
#include "Platform/System/KeepAwake.h"
#include "VevivaCore/Remote/Commands/RemoteDecisions.h"
#include "VevivaCore/Remote/Commands/RemoteRooms.h"
#include "VevivaCore/Remote/Commands/RemoteRouter.h"
#include "VevivaCore/Remote/Delivery/ReadWatches.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Delivery/RemoteGroups.h"
#include "VevivaCore/Remote/Delivery/RemoteInbox.h"
#include "VevivaCore/Remote/Delivery/RemoteOutbox.h"
#include "VevivaCore/Remote/Model/LiveHolders.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "VevivaCore/Remote/Reports/RequestCards.h"
// sending, stopping, tasks
#include "VevivaCore/Remote/Commands/RemoteClosing.h"
#include "VevivaCore/Remote/Commands/RemoteHelp.h"
#include "VevivaCore/Remote/Commands/RemoteNewTasks.h"
#include "VevivaCore/Remote/Commands/RemoteRoads.h"
#include "VevivaCore/Remote/Commands/RemoteSend.h"
#include "VevivaCore/Remote/Reports/RemoteBoard.h"
#include "VevivaCore/Remote/Reports/RemoteReports.h"
#include "VevivaCore/Remote/Reports/TopCards.h"
// files
#include "VevivaCore/Remote/Commands/RemoteFiles.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace veviva {

class CommandOperations : public RemoteOperations {
public:
    struct Services {
        std::shared_ptr<MainQueue> queue;        // required
        std::shared_ptr<UserDefaults> defaults;  // required
        std::shared_ptr<KeepAwake> keepAwake;    // none: the computer is never held awake
        std::function<void(const std::string&)> notice;
        // sending, stopping, tasks: the roads into sessions and terminals (none: those commands
        // are not there), where their blocking calls run, and titles shortened by the model
        std::shared_ptr<RemoteRoads> roads;
        std::shared_ptr<BackgroundExecutor> executor;
        std::function<std::string(std::string_view text, int limit)> shorten;
        // Reports: blocking reads, digests, short titles and the stop and terminal probes.
        ReportServices reports;
        // ---- Router ----
        std::shared_ptr<InterfaceSound> interfaceSound;  // muted while a phone command runs
    };
    static constexpr const char* awakeReason = "Zadadizu 手机远程：任务进行中";

    CommandOperations(RazuvuVuzi& model, Services services);
    ~CommandOperations() override;
    // The operations without the lobby assistant, made from what the model was made with.
    static std::unique_ptr<RemoteOperations> forModel(RazuvuVuzi& model);

    std::vector<RemoteRequest> requests(RemoteMonitor& monitor) override;
    void postRequestCard(const RemoteRequest& request, std::optional<Date> waited) override;
    void settleCard(const std::string& key, const std::string& note) override;
    void leave(bool automatic) override;
    void flushQueued(RemoteMonitor& monitor) override;
    void progress(RemoteMonitor& monitor, Date now) override;
    void say(const std::string& title, const Mate::Markdown& markdown) override;
    void morning(const std::vector<std::string>& lines) override;
    void finished(const CodingSession& session) override;
    void holdAwake(bool on) override;
    void refreshBoard(RemoteMonitor& monitor) override;
    void attachLaunches(RemoteMonitor& monitor) override;
    void tidyGroups(RemoteMonitor& monitor, Date now) override;
    void syncTopCards(RemoteMonitor& monitor, Date now) override;
    void checkReads(RemoteMonitor& monitor, Date now, bool eager) override;
    void observeLetters(RemoteMonitor& monitor, Date now) override;
    std::optional<std::string> roomCode(RemoteMonitor& monitor, const std::string& focus) override;
    void handle(const Mate::Incoming& message) override;
    void tapped(const Mate::Tap& tap) override;
    void channelReplaced() override;
    void sharePass(const std::vector<RemoteRequest>* requests) override;

    // The letter code of a key ("task:" + a session's identity, or a request's key).
    std::string code(const std::string& key);
    std::string code(const CodingSession& session) { return code(RemoteLetters::sessionPrefix + session.id()); }
    // The keys alive now; nothing once the monitor is gone. Holds until the next call.
    const std::optional<std::set<std::string>>& liveKeys();

    RemoteOutbox& outbox() { return outbox_; }
    RemoteDelivery& delivery() { return delivery_; }
    RemoteInbox& inbox() { return inbox_; }
    RemoteLetters& letters() { return letters_; }
    RemoteGroups& groups() { return groups_; }
    RequestCards& cards() { return cards_; }
    ReadWatches& reads() { return reads_; }
    // The command handlers the router reaches.
    RemoteHandlers& handlers() { return handlers_; }
    // sending, stopping, tasks
    RemoteSend& sending() { return send_; }
    RemoteNewTasks& newTasks() { return newTasks_; }
    RemoteClosing& closing() { return closing_; }

    // ---- Reports ----
    // The waiting requests: the running pass's own list, else one built now.
    std::shared_ptr<const std::vector<RemoteRequest>> waiting(RemoteMonitor& monitor);
    RemoteReports& reports() { return reports_; }
    TopCards& topCards() { return topCards_; }
    RemoteBoard& board() { return board_; }
    RemoteHelp& help() { return help_; }

    // ---- Files ----
    RemoteFiles& files() { return *files_; }

protected:
    // What the operations were made with.
    const Services& services() const { return services_; }
    RazuvuVuzi& model_;

private:
    RemoteReach reach();
    Services services_;
    RemoteOutbox outbox_;
    RemoteLetters letters_;
    LiveHolders live_;
    RemoteDelivery delivery_;
    RemoteInbox inbox_;
    RemoteHandlers handlers_;
    RemoteGroups groups_;
    RequestCards cards_;
    ReadWatches reads_;
    bool awakeUnavailable_ = false;
    // sending, stopping, tasks
    RemoteSend send_;
    RemoteNewTasks newTasks_;
    RemoteClosing closing_;
    // ---- Reports ----
    const std::vector<RemoteRequest>* pass_ = nullptr;
    RemoteReports reports_;
    TopCards topCards_;
    RemoteBoard board_;
    RemoteHelp help_;

    // ---- Files ----
    std::unique_ptr<RemoteFiles> files_;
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
