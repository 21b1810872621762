#pragma once
// From the phone into one session: an agent's own slash command typed into its verified
// terminal, a follow-up message by the one road the session's agent, place and state allow
// (queued while a Claude Code session is busy), and stopping a running turn. Each decides at
// once, refuses with the reason, and reports the outcome of the slow work later about the
// session.
//
// Main thread only; the blocking calls run on the background executor.
#include "Platform/Lifetime.h"
#include "VevivaCore/Remote/Commands/RemoteRoads.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <memory>
#include <string>
#include <vector>

namespace veviva {

struct RemoteHandlers;

class RemoteSend {
public:
    explicit RemoteSend(RemoteReach reach);
    ~RemoteSend();
    RemoteSend(const RemoteSend&) = delete;
    RemoteSend& operator=(const RemoteSend&) = delete;

    // Fills passThrough, send and stop (nothing without roads).
    void install(RemoteHandlers& handlers);

    void passThrough(const std::string& slash, const CodingSession& session, RemoteMonitor& monitor);
    void send(const std::string& message, const CodingSession& session, RemoteMonitor& monitor);
    void stop(const CodingSession& session, RemoteMonitor& monitor);

    // The message with the note of the files that go with it.
    static std::string withFiles(const std::string& message, const std::vector<std::string>& files);

private:
    using Reporter = std::function<void(const std::string& title, const Mate::Markdown& text)>;
    std::string code(const CodingSession& session) const;
    void say(const std::string& title, const Mate::Markdown& text, const CodingSession& session);
    // The rows of the stop table after the terminal one.
    void stopOffTerminal(const CodingSession& session, RemoteMonitor& monitor, const std::string& code,
                         const Reporter& report);

    RemoteReach reach_;
    Lifetime alive_;
};

}  // namespace veviva
