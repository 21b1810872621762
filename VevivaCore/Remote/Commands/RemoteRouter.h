#pragma once
// Where an owner's message becomes an action: a phone command, an agent's own slash command
// for the task group's session, a "/" word that is no command, a line for a new task being
// set up, or words for the assistant and the entered session. `run` carries out one command
// by calling whoever owns it (the handler table); an entry that is not there is said plainly.
//
// Main thread only. `process` is called by the inbox one message at a time; `run` never waits.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Remote/Commands/RemoteDecisions.h"
#include "VevivaCore/Remote/Commands/RemoteRooms.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Delivery/RemoteInbox.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"

#include <functional>
#include <memory>
#include <string>

namespace veviva {

class RemoteRouter {
public:
    RemoteRouter(RazuvuVuzi& model, RemoteDelivery& delivery, RemoteHandlers& handlers, RemoteRooms& rooms,
                 RemoteDecisions& decisions, std::shared_ptr<MainQueue> queue,
                 std::shared_ptr<InterfaceSound> interfaceSound);
    ~RemoteRouter();
    RemoteRouter(const RemoteRouter&) = delete;
    RemoteRouter& operator=(const RemoteRouter&) = delete;

    // Fills the table's `enter` and `run` for the other parts.
    void install(RemoteHandlers& handlers);

    void process(const RemoteInbox::Message& message, std::function<void()> done);
    void run(const RemoteCommand& command);
    // "✗ no session `code` · /list".
    void lost(const std::string& code);
    // How to name a session for `word` ("esc", "show", "get").
    void needsLetter(const std::string& word);

    // The help text of the lobby, with task groups or without; the quick links follow it.
    static Mate::Markdown helpText(bool groupMode);
    // The case's name, for the log: what a command carries may be secret.
    static std::string caseName(const RemoteCommand& command);
    // "veviva-new-" and the first 8 characters of a new UUID, upper case.
    static std::string newCardID();

private:
    void unsupported();
    // The session a command without a code means: the entered one (or the room's).
    std::optional<CodingSession> resolve(const std::optional<std::string>& code, const std::string& word,
                                         RemoteMonitor& monitor);
    void dispatch(const RemoteCommand& command, RemoteMonitor& monitor);
    void text(const RemoteInbox::Message& message, std::function<void()> finish);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    RemoteHandlers& handlers_;
    RemoteRooms& rooms_;
    RemoteDecisions& decisions_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<InterfaceSound> interfaceSound_;
    Lifetime alive_;
};

}  // namespace veviva
