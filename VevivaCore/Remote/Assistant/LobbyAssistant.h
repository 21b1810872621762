#pragma once
// The phone's AI assistant: the owner's plain words go to a chat model together with a
// picture of this computer (sessions, waiting requests, projects, memory, recent talk), and
// the model's answer is carried out. The model only proposes: what changes nothing outside
// the chat (passing words on, paging, leaving, its own memory) runs at once; every decision,
// new task, stop, close or file fetch becomes a card that runs only when the bound owner taps
// "确认" within ten minutes, and a decision only while its request is still the one named.
// Everything agents, transcripts and files wrote reaches the model between fence lines that
// the top of the text declares data.
//
// Main thread only.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Remote/Assistant/AgentMemory.h"
#include "VevivaCore/Remote/Assistant/AssistantTurn.h"
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

class LobbyAssistant {
public:
    static constexpr std::size_t readAtMost = 3;
    static constexpr std::size_t replyCharacters = 3000;
    static constexpr std::size_t filesListed = 12;
    static constexpr std::size_t projectsListed = 12;
    static constexpr std::size_t requestDetail = 240;
    static constexpr double cardLife = 600;
    static constexpr std::string_view cardPrefix = "zv-ai-";
    static constexpr std::string_view fenceOpen = "⟦数据⟧";
    static constexpr std::string_view fenceClose = "⟦/数据⟧";

    struct Services {
        std::shared_ptr<ChatService> chat;             // none: the assistant counts as off
        std::shared_ptr<BackgroundExecutor> executor;  // transcript reads; none: on the main thread
        std::shared_ptr<MainQueue> queue;              // required
        std::shared_ptr<UserDefaults> defaults;        // required
        ConfigStore store;                             // ai.json and the memory folder
        std::string timeZone;                          // of the clock line; empty: the host's
    };
    struct Hooks {
        // The letter code of a key ("task:" + a session's identity, or a request's key).
        std::function<std::string(const std::string& key)> code;
        // The three-letter codes in use.
        std::function<std::set<std::string>()> liveCodes;
    };

    LobbyAssistant(RazuvuVuzi& model, RemoteDelivery& delivery, RemoteHandlers& handlers, Services services, Hooks hooks);
    ~LobbyAssistant();
    LobbyAssistant(const LobbyAssistant&) = delete;
    LobbyAssistant& operator=(const LobbyAssistant&) = delete;

    // Fills assistantOn, converse, assistantTap and assistantLink.
    void install(RemoteHandlers& handlers);

    // The switch is on and the AI settings name a model.
    bool on() const;
    // One turn for the owner's words about `session` (none: the lobby); `done` once handled.
    void converse(const std::string& text, const std::optional<CodingSession>& session, std::function<void()> done);
    // The picture of the machine the model answers from.
    std::string situation(RemoteMonitor& monitor, const AgentMemory& memory, const std::string& person);
    // The latest replies of the sessions named by `codes`, fenced; `done` on the main thread.
    void latestReplies(const std::vector<std::string>& codes, RemoteMonitor& monitor, std::function<void(std::string)> done);
    // Makes the turn happen: runs what may run, proposes the rest, edits memory, answers.
    void carryOut(const AssistantTurn& turn, const std::string& said, const std::optional<CodingSession>& session,
                  const AgentMemory& memory, const std::string& person, RemoteMonitor& monitor);
    // A tap on one of the confirmation cards; false when the card is not one of them.
    bool tapped(const Mate::Tap& tap);
    // A confirmation card's control sent as a message (where the card went out as a message
    // with links) by `sender`: handled as that control's tap; false when `text` is not one.
    bool linked(const std::string& text, const std::string& sender);
    // The message a confirmation card's "确认" (or "不要") link sends.
    static std::string linkText(bool confirm, const std::string& nonce);

    AgentMemory memory() const { return AgentMemory(services_.store.rootURL() / "memory"); }
    // Cards waiting for the owner's tap.
    std::size_t proposals() const { return proposals_.size(); }

    // Outside text between the two fence lines; fence-like brackets inside are broken.
    static std::string fenced(std::string_view data);
    // What the top of every user text says about the fences.
    static const std::string& fenceRule();

private:
    struct Proposal {
        RemoteCommand command;               // codes made explicit
        std::string shown;                   // the command as the model wrote it
        std::optional<std::string> request;  // the request key a decision names
        std::optional<CodingSession> session;
        std::optional<std::string> focus;
        bool inGroup = false;
        bool echo = false;
        Date at{};
        std::string nonce;
        Mate::Markdown text;  // the card as posted
    };

    void fail(const std::string& text, const std::optional<CodingSession>& session, const std::string& error);
    void ask(const std::string& text, const std::optional<CodingSession>& session, const std::string& base,
             const AISummaryConfig& config, bool inGroup, std::function<void()> done);
    void answered(const std::string& text, const std::optional<CodingSession>& session, bool inGroup,
                  const AssistantTurn& turn, const std::function<void()>& done);
    void relay(const std::string& text, const CodingSession& session, RemoteMonitor& monitor);
    void dispatch(const RemoteCommand& command, const std::string& shown, RemoteMonitor& monitor);
    void propose(const RemoteCommand& command, const std::string& shown, RemoteMonitor& monitor);
    struct Described {
        Mate::Markdown what;     // the card's title line
        Mate::Markdown details;  // what it names, in full
    };
    std::optional<Described> describe(Proposal& proposal, RemoteMonitor& monitor);
    void offer(Proposal proposal, const Described& described, RemoteMonitor& monitor);
    void settle(const std::string& track, const Proposal& proposal, const Mate::Markdown& note);
    void prune();
    std::optional<AgentMemory::Scope> scope(const AssistantTurn::MemoryEdit& edit, const std::string& person,
                                            RemoteMonitor& monitor);
    std::optional<CodingSession> sessionOf(const std::string& code, RemoteMonitor& monitor) const;
    std::optional<RemoteRequest> requestOf(const std::optional<std::string>& code, RemoteMonitor& monitor) const;
    std::optional<CodingSession> entered(RemoteMonitor& monitor) const;
    std::string targetLabel(std::optional<CodingProvider> agent, std::optional<bool> fullAccess) const;
    std::string codeOf(const CodingSession& session) const;

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    RemoteHandlers& handlers_;
    Services services_;
    Hooks hooks_;
    std::map<std::string, Proposal> proposals_;  // by card track
    Lifetime alive_;
};

}  // namespace veviva
