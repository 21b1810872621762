#pragma once
// Approvals, denials and answers from the phone ("/y", "/n", "/ans", a card's buttons, the
// assistant's confirmed commands): which waiting request a command means, carrying it out
// through the monitor, settling the request's card and confirming in the chat.
//
// A typed code names a request only while it waits and after the owner was shown it; without
// a code the lobby decides only when exactly one shown request waits. A decision or answer is
// confirmed, and its card settled, only when the monitor says the agent got it; otherwise the
// card stays and the reply says why.
//
// Main thread only.
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class RemoteRooms;

class RemoteDecisions {
public:
    struct Hooks {
        std::function<std::string(const std::string& key)> code;
        std::function<std::vector<RemoteRequest>(RemoteMonitor&)> requests;
        std::function<void(const std::string& key, const std::string& note)> settleCard;
        std::function<void(RemoteMonitor&, Date now)> checkReads;
        // Carries out a command as the owner's own.
        std::function<void(const RemoteCommand&)> run;
    };

    RemoteDecisions(RazuvuVuzi& model, RemoteDelivery& delivery, RemoteRooms& rooms, Hooks hooks);

    // The waiting, shown request a letter code names directly.
    std::optional<RemoteRequest> request(const std::string& code, RemoteMonitor& monitor);
    // The waiting request a command means, or nothing after telling the owner why (silently
    // when `quietly`).
    std::optional<RemoteRequest> pending(const std::optional<std::string>& code, const std::set<PushKind>& kinds,
                                         RemoteMonitor& monitor, bool quietly);
    void decide(const RemoteRequest& request, bool allow, const std::string& reason, RemoteMonitor& monitor);
    void answer(const RemoteRequest& request, const std::string& text, RemoteMonitor& monitor);
    // A press on a request card's button: the owner's, on a card still open, for a request
    // that still waits; run in the card's own setting, without a confirmation line.
    void tapped(const Mate::Tap& tap);

private:
    bool shown(const RemoteRequest& request) const { return model_.shownRequests.contains(request.key); }
    // Says, about the request's session and agent.
    void sayAbout(const RemoteRequest& request, const std::string& title, const Mate::Markdown& text);
    // The owner saw the request's card: the session was acted on from the phone.
    void engage(const RemoteRequest& request, RemoteMonitor& monitor);
    // Why nothing was confirmed.
    void notApplied(const RemoteRequest& request, const RemoteMonitor::Applied& applied);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    RemoteRooms& rooms_;
    Hooks hooks_;
};

}  // namespace veviva
