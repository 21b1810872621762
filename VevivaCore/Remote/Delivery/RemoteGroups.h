#pragma once
// The task groups: one group chat per session, made the first time something about the
// session is delivered in group mode and greeted there, named after the session and kept in
// step with its title, disbanded an hour after the session left the monitor's lists or when
// the owner clears them out, and forgotten when the platform disbanded it. The table lives in
// the model (persisted per platform); platform calls go through the outbox in order.
//
// Main thread only.
#include "Platform/Lifetime.h"
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

struct RemoteHandlers;

class RemoteGroups {
public:
    static constexpr double goneLimit = 3600;  // seconds a session may be missing before its group goes

    RemoteGroups(RazuvuVuzi& model, RemoteDelivery& delivery, std::function<std::string(const CodingSession&)> code);
    ~RemoteGroups();
    RemoteGroups(const RemoteGroups&) = delete;
    RemoteGroups& operator=(const RemoteGroups&) = delete;

    // Fills the router's entry for messages in the group of a gone session.
    void install(RemoteHandlers& handlers);

    // The session's group, made and greeted first when there is none. Only inside an outbox
    // job, so two calls never overlap. A failed greeting fails the call but keeps the group.
    void group(const CodingSession& session, RemoteCompletion<Mate::Group> done);
    // The stored group's name, or the one a new group would get.
    std::string groupName(const CodingSession& session) const;
    // The name a group of the session gets: project and title within 20 characters, cleaned.
    static std::string title(const CodingSession& session);
    void tidy(RemoteMonitor& monitor, Date now);
    // Drops groups of sessions the monitor no longer lists, but the entered and the spared
    // one; how many went.
    int sweep(RemoteMonitor& monitor);
    // Drops the key's group and queues its disbanding; whether there was one.
    bool disband(const std::string& key);
    void goneGroup(const std::string& key, const std::optional<RemoteCommand>& command);

private:
    void storeGroup(const std::string& key, std::optional<Mate::Group> group);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    std::function<std::string(const CodingSession&)> code_;
    Lifetime alive_;
};

}  // namespace veviva
