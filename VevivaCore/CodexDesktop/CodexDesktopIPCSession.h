#pragma once
// One short connection to the Codex desktop app's IPC socket: the checked connect (the
// socket and its folder must be ours and closed to others, the peer must run as us, and
// the file must not change under us), frames of a 4-byte little-endian length and a JSON
// object, registration as a client, the replies to other clients' requests, routed
// requests with their confirmation rule, and the one deadline that bounds it all.
//
// The pending-request snapshot and the decisions run on a session too (members below).
// A session is used by one thread at a time; every call blocks it, bounded by the deadline.
#include "Platform/Clock.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class CodexDesktopIPCSession {
public:
    // Seconds on a monotonic clock; deadlines are points on it.
    using Uptime = std::function<double()>;

    struct Options {
        Uptime uptime;                 // empty: the system's monotonic clock
        std::shared_ptr<Clock> clock;  // the time of day for dates sent and read; empty: the system's
        // Runs once the socket file and its folder passed their checks, just before the
        // connection is made: tests replace the file here.
        std::function<void()> beforeConnect;
    };

    static constexpr std::size_t maximumFrameBytes = 8'388'608;
    static constexpr std::size_t maximumSessionBytes = 33'554'432;
    static constexpr int maximumFrames = 256;
    static constexpr double longestPollSeconds = 15;
    static constexpr const char* initialClientID = "initializing-client";

    // Connects to `socketURL`, or to the fallback when the first is unavailable (only then:
    // a refused check is never retried elsewhere). Throws CodexDesktopIPCError.
    CodexDesktopIPCSession(const std::filesystem::path& socketURL, double timeoutSeconds,
                           const std::optional<std::filesystem::path>& fallbackSocketURL, Options options = {});
    ~CodexDesktopIPCSession();
    CodexDesktopIPCSession(const CodexDesktopIPCSession&) = delete;
    CodexDesktopIPCSession& operator=(const CodexDesktopIPCSession&) = delete;

    // The checked connect: a connected, non-blocking, close-on-exec descriptor. On failure
    // nothing stays open. `legacy` applies the rules of the per-user temporary socket.
    static int connect(const std::filesystem::path& socketURL, double deadline, bool legacy, const Options& options = {});
    // Waits until the descriptor is ready for one of `events` (poll flags); a time-out,
    // hang-up or error throws endpointUnavailable.
    static void wait(int descriptor, short events, double deadline, const Uptime& uptime = {});
    static double systemUptime();

    // Registers as a client and takes the id the desktop app assigns.
    void initialize();
    // The next message meant for this client; discovery requests and other clients'
    // requests are answered on the way.
    Json readMessage(double until);
    // One frame. `submissionStarted` turns true once a byte left (and is never reset here).
    void writeMessage(const Json& message, bool& submissionStarted);
    // A request to the owner client; returns only when the owner confirmed it.
    void sendOperation(const std::string& owner, const std::string& method, const Json& params,
                       const std::optional<std::string>& expectedTurnID);
    // A routed answer to one pending request of a thread.
    void sendResponse(const CodexDesktopIPCApproval& approval, const std::string& method, const Json& value);
    long long remainingMilliseconds() const;
    // Stops following every followed thread, then closes; a second call does nothing.
    void close() noexcept;

    // The pending requests, owners and errors of up to 32 threads.
    CodexDesktopIPCSnapshot snapshot(const std::vector<std::string>& threadIDs);

    // Decisions: each proves the request the user saw is still current before it sends.
    CodexDesktopIPCApproval verifiedRequest(const CodexDesktopIPCApproval& approval);
    void respond(const CodexDesktopIPCApproval& approval, bool allow);
    void respondForSession(const CodexDesktopIPCApproval& approval);
    void respondQuestions(const CodexDesktopIPCApproval& approval,
                          const std::map<std::string, std::vector<std::string>>& answers);
    CodexAsyncReplyReceipt respondAsyncQuestions(const std::string& threadID, const CodexAnswerDraft& draft);
    bool confirmsAsyncReply(const CodexAsyncReplyReceipt& receipt, const CodexAnswerDraft& draft);

    int descriptor() const { return descriptor_; }
    const std::string& clientID() const { return clientID_; }
    double deadline() const { return deadline_; }
    double duration() const { return duration_; }
    const std::map<std::string, std::string>& followed() const { return followed_; }
    const std::map<std::string, Json>& conversationStates() const { return conversationStates_; }
    int framesRead() const { return framesRead_; }
    std::size_t bytesRead() const { return bytesRead_; }

    // The turns of a conversation state: the canonical turn history when there is one,
    // else its "turns". Throws incompatibleProtocol for a history it cannot read.
    static std::vector<Json> turns(const Json& state);
    // The pending requests of one state; nothing when a request cannot be read safely.
    static std::optional<std::vector<CodexDesktopIPCApproval>> approvals(const Json& requests, const Json& state,
                                                                         const std::string& owner, const std::string& thread,
                                                                         Date now);

private:
    double now() const;
    Date timeOfDay() const;
    std::string readExact(std::size_t count, double until);
    void writeSilently(const Json& message);

    int descriptor_ = -1;
    std::string clientID_ = initialClientID;
    double deadline_ = 0;
    double duration_ = 0;
    std::map<std::string, std::string> followed_;
    std::map<std::string, Json> conversationStates_;
    int framesRead_ = 0;
    std::size_t bytesRead_ = 0;
    Options options_;
};

}  // namespace veviva
