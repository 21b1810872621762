#pragma once
// The phone's commands by who carries them out. The router reaches every handler it does not
// own through this table; CommandOperations fills it (the lobby's entries AssistantOperations). An empty entry means that
// road is not there: the router then says so plainly ("✗ 暂不支持") instead of doing nothing.
//
// Main thread only. Entries that take `done` finish later and call it once, on the main queue.
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class RemoteMonitor;

struct RemoteHandlers {
    // ---- The router's own, for the other parts ----
    // Enters `session` (or shows it in group mode), saying `note` first when there is one.
    std::function<void(const CodingSession& session, RemoteMonitor& monitor, std::optional<Mate::Markdown> note)> enter;
    // Carries out one command as the owner's own, in the current room (the assistant's
    // confirmed commands, card taps).
    std::function<void(const RemoteCommand& command)> run;

    // ---- Task groups ----
    // A message in the group of a session that is gone.
    std::function<void(const std::string& room, const std::optional<RemoteCommand>& command)> goneGroup;

    // ---- Into a session ----
    // An agent slash command written in a task group.
    std::function<void(const std::string& slash, const CodingSession& session, RemoteMonitor& monitor)> passThrough;
    std::function<void(const std::string& message, const CodingSession& session, RemoteMonitor& monitor)> send;
    std::function<void(const CodingSession& session, RemoteMonitor& monitor)> stop;

    // ---- New tasks ----
    // A fresh new-task draft is open.
    std::function<bool()> draftOpen;
    std::function<void(std::optional<std::string> project, std::string prompt, std::optional<CodingProvider> agent,
                       std::optional<bool> fullAccess, RemoteMonitor& monitor)>
        draftNew;
    std::function<void(const std::string& text, RemoteMonitor& monitor)> fillDraft;
    // The bare "/new": a fresh draft and the new-task card.
    std::function<void(RemoteMonitor& monitor)> newUsage;

    // ---- Closing ----
    std::function<void(const CodingSession& session, RemoteMonitor& monitor)> close;
    std::function<Mate::Markdown(RemoteMonitor& monitor)> closable;
    std::function<void(double idleSeconds, RemoteMonitor& monitor)> closeIdle;

    // ---- The lobby assistant and files ----
    std::function<bool()> assistantOn;
    std::function<void(const std::string& text, const std::optional<CodingSession>& session, std::function<void()> done)>
        converse;
    // Files of one message from the phone, saved before its text is handled.
    std::function<void(const std::vector<Mate::Incoming::File>& files, std::function<void()> done)> receive;
    // "/get" for a resolved session.
    std::function<void(const CodingSession& session, std::optional<std::int64_t> index, std::optional<std::string> name,
                       RemoteMonitor& monitor)>
        fetch;
    // A tap on a card the assistant posted (its confirmations); false: not one of them.
    std::function<bool(const Mate::Tap& tap)> assistantTap;
    // One of those cards' controls sent as a message by `sender` (the card went out as a
    // message with links); false: the text is not one.
    std::function<bool(const std::string& text, const std::string& sender)> assistantLink;

    // ---- Board and help ----
    std::function<void(RemoteMonitor& monitor)> list;
    std::function<void(const CodingSession& session, RemoteMonitor& monitor)> postHelpCard;

    // ---- The lobby assistant: what it needs of new tasks ----
    // The words for where a new task would run ("Claude Code · 正常访问"); nothing chosen: the
    // new-task panel's last choice.
    std::function<std::string(std::optional<CodingProvider> agent, std::optional<bool> fullAccess)> targetLabel;
    // ---- Router: what the state card uses of the reports ----
    // An AI retelling of a long reply of `session`, or nothing; empty: the card quotes the reply.
    std::function<void(const std::string& reply, const CodingSession& session,
                       std::function<void(std::optional<std::string>)> done)>
        digest;
};

}  // namespace veviva
