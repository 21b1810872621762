#pragma once
// Entering and leaving a session from the phone. Without task groups the lobby enters one
// session at a time (plain messages then go to it) and leaves it by "/q" or after 30 minutes
// of silence; with task groups entering only shows the session: its state card goes into its
// group and the lobby gets a pointer. Letter codes resolve to sessions here, and "/more" pages
// the last reply that was cut.
//
// Main thread only.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class RemoteRooms {
public:
    static constexpr std::size_t longReply = 300;  // characters shown of a reply; longer ones page

    struct Hooks {
        // The letter code of a key ("task:" + a session's identity, or a request's key).
        std::function<std::string(const std::string& key)> code;
        std::function<std::vector<RemoteRequest>(RemoteMonitor&)> requests;
        // The session's task group, made when there is none; only inside an outbox job.
        std::function<void(const CodingSession&, RemoteCompletion<Mate::Group>)> group;
        // The name the session's group has or will get.
        std::function<std::string(const CodingSession&)> groupName;
        // The session's latest reply; blocks (runs on the executor).
        std::function<std::string(const CodingSession&)> reply;
        // An AI retelling of a long reply; nothing when there is none.
        std::function<void(const std::string& reply, const CodingSession&, std::function<void(std::optional<std::string>)>)>
            digest;
    };

    RemoteRooms(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue,
                std::shared_ptr<BackgroundExecutor> executor, Hooks hooks);
    ~RemoteRooms();
    RemoteRooms(const RemoteRooms&) = delete;
    RemoteRooms& operator=(const RemoteRooms&) = delete;

    // The live session whose session id is `id`: the monitor's list first, then its live sessions.
    std::optional<CodingSession> liveSession(const std::string& id) const;
    // The session a letter code names: a session's own code, or a waiting request's (its session).
    std::optional<CodingSession> session(const std::string& code, RemoteMonitor& monitor) const;
    // Enters (or, with task groups, shows) the session and sends its state card, `note` above it.
    void enter(const CodingSession& session, RemoteMonitor& monitor, const std::optional<Mate::Markdown>& note);
    void leave(bool automatic);
    void more();

private:
    struct Snapshot;
    void sendCard(const std::shared_ptr<Snapshot>& snapshot, const std::string& reply,
                  const std::optional<std::string>& digest);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<BackgroundExecutor> executor_;
    Hooks hooks_;
    Lifetime alive_;
};

}  // namespace veviva
