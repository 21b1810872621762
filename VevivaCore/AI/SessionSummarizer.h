#pragma once
// One Chinese status line per session, written by the model from the end of the session's
// transcript and led by a tag that picks its symbol. The session monitor calls update() on
// every pass; requests are rationed per session: one at a time, only after a change, and at
// most one every 15 s while the status stays the same. Main thread only.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class SessionSummarizer final : public SummaryService {
public:
    // Receives the whole maps: session id → line, session id → symbol name.
    using Publish = std::function<void(const std::map<std::string, std::string>& summaries,
                                       const std::map<std::string, std::string>& icons)>;

    struct Dependencies {
        ConfigStore store;  // ai.json is read from it on every pass
        std::shared_ptr<ChatService> chat;
        std::shared_ptr<BackgroundExecutor> executor;  // transcript reads
        std::shared_ptr<MainQueue> mainQueue;
    };

    SessionSummarizer(Dependencies dependencies, Publish publish);
    SessionSummarizer(const SessionSummarizer&) = delete;
    SessionSummarizer& operator=(const SessionSummarizer&) = delete;

    // Starts the requests this pass allows and returns at once; results arrive through publish.
    void update(const std::vector<CodingSession>& sessions, Date now) override;

    // The status request (120 tokens, temperature 0.3), also the settings pane's test.
    static ChatRequest request(const std::string& transcript, std::string_view statusLabel);
    static std::string systemPrompt();
    static std::string_view statusLabel(CodingSessionStatus status);

    static constexpr double spacingSeconds = 15;
    static constexpr std::size_t digestBytes = 96000;
    static constexpr std::size_t digestChars = 4000;

    // What it holds, for tests.
    const std::map<std::string, std::string>& summaries() const { return summaries_; }
    const std::map<std::string, std::string>& icons() const { return icons_; }
    const std::set<std::string>& inFlight() const { return inFlight_; }

private:
    struct Summarized {
        Date activity;
        CodingSessionStatus status;
    };
    struct Job {
        std::string id;
        std::string path;
        AISummaryConfig config;
        CodingSessionStatus status;
        Date activity;
    };

    void start(Job job);
    void digestRead(Job job, std::string digest);
    void answered(const Job& job, ChatOutcome outcome);
    void prune(const std::vector<CodingSession>& sessions);

    Dependencies dependencies_;
    Publish publish_;
    std::map<std::string, std::string> summaries_;
    std::map<std::string, std::string> icons_;
    std::map<std::string, Summarized> summarized_;
    std::map<std::string, Date> requestedAt_;
    std::set<std::string> inFlight_;
    Lifetime alive_;
};

}  // namespace veviva
