#pragma once
// What the owner hears about the sessions they follow while away: a short progress note at
// most every five minutes for a running session, and a report when a turn ends (a retelling of
// the reply by the model for long ones, the uncommitted changes, the last steps of a failed
// turn, the files and links it produced). Turns that end in quiet hours become one line each
// of the morning summary instead. Transcripts and git are read off the main thread; agent
// text is redacted and made inert before it is put into a message.
//
// Main thread only, but for the blocking reads, which run on the report services' executor.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/ReportServices.h"
#include "VevivaCore/Remote/Reports/ReportsMemo.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veviva {

class RemoteReports {
public:
    static constexpr double noteEvery = 300;      // seconds between progress notes of a session
    static constexpr double settleSeconds = 3.0;  // a turn's last writes land before it is read
    static constexpr std::size_t stepBytes = 96'000;
    static constexpr std::size_t stepChars = 1200;
    static constexpr std::size_t stepLines = 5;
    static constexpr std::size_t digestInput = 8000;  // characters of the reply the model reads
    static constexpr int digestTokens = 400;
    static constexpr double digestTemperature = 0.3;
    static constexpr std::size_t filesListed = 9;
    static constexpr std::size_t quotedReply = 1200;
    static constexpr std::size_t quotedSteps = 600;
    // The model's instructions for retelling a reply.
    static const std::string& systemText();

    using Code = std::function<std::string(const CodingSession&)>;

    RemoteReports(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue, ReportServices services,
                  Code code);
    ~RemoteReports();
    RemoteReports(const RemoteReports&) = delete;
    RemoteReports& operator=(const RemoteReports&) = delete;

    // Keeps the running-since times (also in quiet hours) and notes the followed sessions.
    void progress(RemoteMonitor& monitor, Date now);
    // Reports the ended turn 3 s from now: a message, or a quiet-hours line.
    void finished(const CodingSession& session);
    // The model's retelling of `reply`, cached per session; nothing when the AI chat is off,
    // the reply is short and plain, no model is set up or the call fails.
    void digest(const std::string& reply, const CodingSession& session,
                std::function<void(std::optional<std::string>)> done);
    // "**files**" and up to 9 numbered lines; empty when the session produced nothing.
    Mate::Markdown fileList(const CodingSession& session, const std::string& code, RemoteMonitor* monitor) const;

    // Blocking: the last lines of the role-labelled tail of the transcript; empty without one.
    static std::string lastSteps(const CodingSession& session);
    // The title as the quiet-hours line shows it: 19 characters or more become 17 and "…".
    static std::string quietTitle(const std::string& title);
    // The whole morning summary of the stored quiet-hours lines. A line keeps a tap only for
    // a link to a letter code's own session; everything else in it is shown as text.
    static Mate::Markdown morning(const std::vector<std::string>& lines);
    // The model's user text: the reply's first 8000 characters fenced as data.
    static std::string fenced(std::string_view reply);

    // Session identity → when first seen running, and when last noted.
    std::map<std::string, Date> runningSince;
    std::map<std::string, Date> lastProgress;
    // Session identity → the reply a digest was made of, and the digest.
    std::map<std::string, std::pair<std::string, std::string>> digests;

private:
    struct Turn {
        CodingSession session;
        std::string code;
        std::string status;  // "done" or "failed"
        bool failed = false;
        std::string reply;
        std::optional<std::string> changes;
        std::string steps;
    };
    void report(Turn turn);
    void compose(const Turn& turn, bool room, const std::optional<std::string>& digest);
    std::optional<CodingSession> entered(RemoteMonitor& monitor) const;
    void background(std::function<void()> work);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    std::shared_ptr<MainQueue> queue_;
    ReportServices services_;
    Code code_;
    // The last pass's sessions: their identities, the running ones in order, and how many
    // running times and digests it left.
    SessionIDs ids_;
    std::vector<const std::string*> runningNow_;
    std::vector<std::string> running_;
    std::size_t runningKept_ = 0;
    std::size_t digestsKept_ = 0;
    Lifetime alive_;
};

}  // namespace veviva
