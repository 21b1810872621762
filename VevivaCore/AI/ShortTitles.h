#pragma once
// Titles of at most a given number of characters for narrow rows and chat messages. A title
// that fits comes back at once; a longer one is cut ("…") while the model shortens it in the
// background, one request at a time for the whole application, and the answer is kept in a
// cache that survives restarts. `revision` changes when an answer is stored, so views that
// show titles draw again. Main thread only.
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/Published.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/AI/ChatClient.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace veviva {

class ShortTitles {
public:
    struct Dependencies {
        ConfigStore store;  // ai.json is read for each long title not yet cached
        std::shared_ptr<ChatService> chat;
        std::shared_ptr<UserDefaults> defaults;  // the persisted cache
        std::shared_ptr<Clock> clock;
    };

    explicit ShortTitles(Dependencies dependencies);
    ShortTitles(const ShortTitles&) = delete;
    ShortTitles& operator=(const ShortTitles&) = delete;

    // The title to show now; queues a request when the model may shorten it. Never waits.
    std::string title(std::string_view text, int limit);

    // Raised by one after every stored short title.
    Published<long long> revision{0};

    static constexpr const char* defaultsKey = "remote.shortTitles.v3";
    static constexpr double retrySeconds = 300;
    static constexpr std::size_t cacheLimit = 300;

    // Lines joined by single spaces, white space trimmed from both ends.
    static std::string normalized(std::string_view text);
    // The first max(limit − 1, 1) characters and "…".
    static std::string fallback(std::string_view normalized, int limit);
    static ChatRequest request(const std::string& userText, int limit);
    // The second request's user text, after a first answer that was too long.
    static std::string retryText(const std::string& normalized, const std::string& firstAnswer, int limit);

    // For tests.
    std::size_t cacheCount() const { return cache_.size(); }
    bool isAsking(const std::string& key) const { return asking_.contains(key); }

private:
    struct Job {
        std::string key;
        std::string normalized;
        std::string fallback;
        int limit = 0;
        AISummaryConfig config;
    };

    void startNext();
    void firstAnswer(const Job& job, ChatOutcome outcome);
    void store(const Job& job, const std::string& answer);
    void failed(const Job& job, const ChatError& error);
    void writeCache();

    Dependencies dependencies_;
    std::map<std::string, std::string> cache_;
    std::set<std::string> asking_;
    std::map<std::string, Date> retry_;
    std::deque<Job> queue_;
    bool running_ = false;
    Lifetime alive_;
};

}  // namespace veviva
