#pragma once
// The phone bot with the reports' services, over the operations a test names: a manual executor
// for the blocking reads, a fake chat for digests, ai.json in a private folder, git with a private
// home, and the stop and terminal probes as flags.
#include "Platform/BackgroundExecutor.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "tests/VevivaCore/AI/FakeChat.h"
#include "tests/VevivaCore/Remote/Model/ScriptedBot.h"

#include <memory>
#include <string>
#include <vector>

namespace reportstest {

using namespace veviva;

struct ReportsOptions {
    bool groups = false;
    std::string mention;
    // Writes the user defaults before the model reads them (a restart).
    std::function<void(UserDefaults&)> stored;
    double gitTimeout = 10;
};

template <class Operations>
struct ReportsBotOn {
    explicit ReportsBotOn(ReportsOptions options = {})
        : bot(options.groups, options.mention, [this, options](RazuvuVuzi::Services& s) {
              if (options.stored) options.stored(*s.defaults);
              s.reports.executor = executor;
              s.reports.chat = chat;
              s.reports.store = ConfigStore(config.path());
              s.reports.canStop = [this](const CodingSession&) { return stoppable; };
              s.reports.inTerminal = [this](const CodingSession&) { return terminal; };
              s.reports.git = RemoteReplies::GitRun{
                  {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home.path().string()}}, options.gitTimeout};
          }) {}

    // Runs background work and the main queue until neither has anything left.
    void settle() {
        for (;;) {
            int ran = executor->runAll();
            ran += bot.queue->drain();
            if (ran == 0) return;
        }
    }
    void pass() {
        bot.model->scan();
        settle();
    }
    // The session's turn ended: its report, 3 s later, as sent under `title` (none: every send).
    std::vector<std::string> report(const CodingSession& session, const std::string& title) {
        ops().finished(session);
        bot.later(3);
        settle();
        return sent(title);
    }
    void withModel() {
        AISummaryConfig{
            .enabled = false, .endpoint = "https://llm.example.com/v1/chat/completions", .apiKey = "k1", .model = "m1"}
            .save(ConfigStore(config.path()));
    }
    Operations& ops() { return bot.ops(); }
    remotetest::ScriptedChannel& channel() { return bot.channel(); }
    remotetest::FakeMonitor& monitor() { return *bot.monitor; }
    // The texts of the sends since the last call whose title holds `title`.
    std::vector<std::string> sent(const std::string& title) {
        std::vector<std::string> out;
        for (const auto& event : bot.events())
            if (event.starts_with("send ") && event.find(" " + title + " ") != std::string::npos) out.push_back(event);
        return out;
    }

    testsupport::TempDir config;
    testsupport::TempDir home;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<testsupport::FakeChat> chat = std::make_shared<testsupport::FakeChat>();
    bool stoppable = false;
    bool terminal = false;
    remotetest::BotOn<Operations> bot;
};

inline CodingSession running(const std::string& id, const std::string& title) {
    CodingSession s = remotetest::task(id, title);
    s.status = CodingSessionStatus::running;
    return s;
}

}  // namespace reportstest
