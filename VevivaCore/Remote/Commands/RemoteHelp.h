#pragma once
// The help command inside a task group: a card for that one task instead of the general list,
// saying what it does now, what the owner can do about its waiting request, how to stop it,
// fetch its files or read the rest of a long reply, how to talk to it and to its own slash
// commands, and where the rest lives. Posted as a card into the group; when no card can be
// posted, the same text arrives as a message.
//
// Main thread only; the stop and terminal probes run on the report services' executor.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/ReportServices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veviva {

class RemoteHelp {
public:
    static constexpr std::size_t optionsShown = 6;
    static constexpr std::size_t longestLabel = 12;
    static constexpr const char* trackPrefix = "zv-help-";

    // What only a blocking look at the system tells.
    struct Probe {
        bool canStop = false;     // the phone can interrupt the running turn
        bool inTerminal = false;  // its agent runs in a verified terminal
    };

    struct Hooks {
        std::function<std::string(const std::string& key)> code;
        std::function<std::shared_ptr<const std::vector<RemoteRequest>>(RemoteMonitor&)> requests;
        // The session's task group, made when there is none; inside an outbox job.
        std::function<void(const CodingSession&, RemoteCompletion<Mate::Group>)> group;
    };

    RemoteHelp(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue, ReportServices services,
               Hooks hooks);
    ~RemoteHelp();
    RemoteHelp(const RemoteHelp&) = delete;
    RemoteHelp& operator=(const RemoteHelp&) = delete;

    // The help text of one task as things stand.
    Mate::Markdown groupHelp(const CodingSession& session, RemoteMonitor& monitor, const Probe& probe);
    // Probes the session, then queues the card (or, failing that, the message).
    void postHelpCard(const CodingSession& session, RemoteMonitor& monitor);
    // "zv-help-" and 13 lower-case characters of a new UUID.
    static std::string newTrack();

private:
    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    std::shared_ptr<MainQueue> queue_;
    ReportServices services_;
    Hooks hooks_;
    Lifetime alive_;
};

}  // namespace veviva
