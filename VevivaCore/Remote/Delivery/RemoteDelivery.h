#pragma once
// Where each of the bot's messages goes and how it looks: to one person, into the task group
// of the session it is about, or to the owner's one-to-one chat (the lobby) with the
// session's header; long agent replies in pages; texts held for a busy session. Every send
// leaves through the outbox. Text the program did not write passes the redaction step and
// the untrusted-text rule before it is put into a message.
//
// Main thread only.
#include "Platform/Lifetime.h"
#include "VevivaCore/Remote/Delivery/RemoteOutbox.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace veviva {

class RemoteDelivery {
public:
    static constexpr std::size_t pageLength = 2000;  // characters as the user sees them

    struct Hooks {
        // The letter code of a session.
        std::function<std::string(const CodingSession&)> code;
        // Identities of the sessions with a waiting request.
        std::function<std::set<std::string>()> waitingSessions;
        // Sends a text into a session; while absent, held texts stay held.
        std::function<void(const CodingSession&, const std::string&)> sendInto;
        // A message about a session went out and can be watched for being read.
        std::function<void(const CodingSession&, const RemoteSent&)> delivered;
        // The session's task group, made (and greeted) when there is none.
        std::function<void(const CodingSession&, RemoteCompletion<Mate::Group>)> group;
    };

    RemoteDelivery(RazuvuVuzi& model, RemoteOutbox& outbox, Hooks hooks);
    ~RemoteDelivery();
    RemoteDelivery(const RemoteDelivery&) = delete;
    RemoteDelivery& operator=(const RemoteDelivery&) = delete;

    // Queues one message: to `to` when given, else about `about` (or the entered session when
    // neither a session nor an agent is given), into its task group in group mode, else the lobby.
    // `sent` runs once the message was delivered.
    void say(const std::string& title, const Mate::Markdown& text, const std::optional<std::string>& to = std::nullopt,
             const std::optional<CodingSession>& about = std::nullopt,
             const std::optional<CodingProvider>& agent = std::nullopt,
             const std::optional<Mate::Markdown>& header = std::nullopt, std::function<void()> sent = nullptr);
    // One send through the current channel; a task group that cannot be used falls back to the lobby.
    void deliver(const std::string& title, const Mate::Markdown& text, const std::optional<std::string>& to,
                 const std::optional<CodingSession>& in, RemoteCompletion<std::optional<RemoteSent>> done);
    void enqueue(RemoteOutbox::Job job) { outbox_.enqueue(std::move(job)); }
    // The pointer a task-group message leaves in the lobby.
    void echoLine(std::string_view text, const CodingSession& session);
    // The reporter of an operation that finishes later: it says its text about `session` and,
    // when `echo` is set now, leaves the pointer in the lobby too; nothing once this is gone.
    std::function<void(const std::string& title, const Mate::Markdown& text)> later(const CodingSession& session);
    // The header line of a message about a session or from an agent.
    Mate::Markdown tag(const std::optional<CodingSession>& session, const std::optional<CodingProvider>& agent);
    // Where things about the session go.
    void target(const CodingSession& session, std::function<void(RemoteTarget)> done);
    // The first page of a reply; the rest is kept for "/more".
    Mate::Markdown page(std::string_view reply, const CodingSession& session);
    void keepRest(const CodingSession& session, const std::optional<std::string>& rest);
    // Sends the texts held for sessions that are ready now; tells the owner of those whose
    // session is gone. Rests of replies of gone sessions are dropped.
    void flushQueued(RemoteMonitor& monitor);

    // The session's task group, made when there is none yet; only inside an outbox job.
    void group(const CodingSession& session, RemoteCompletion<Mate::Group> done);
    // The name of the session's stored group, or the one a new group would get.
    std::string groupName(const CodingSession& session) const;
    // " · [进群](…)" when the session has a stored group the platform gives a join link for;
    // empty otherwise.
    Mate::Markdown joinLink(const CodingSession& session) const;
    // Task groups are on and the channel can use them.
    bool groupMode();
    // The session's title and project as they may appear in a message: no secret, no link.
    static std::string projectOf(const CodingSession& session);
    static std::string titleOf(const CodingSession& session);

    // While set, a task-group message also leaves its pointer in the lobby.
    bool echo = false;
    // Texts the owner wrote to a busy session, by session id, in order.
    std::map<std::string, std::vector<std::string>> queued;
    // The unsent rest of a long reply, by session id.
    std::map<std::string, std::pair<CodingSession, std::string>> rests;
    std::optional<std::string> lastCut;

private:
    std::optional<CodingSession> entered();
    bool alive() const { return static_cast<bool>(alive_.watch()); }

    RazuvuVuzi& model_;
    RemoteOutbox& outbox_;
    Hooks hooks_;
    Lifetime alive_;
};

}  // namespace veviva
