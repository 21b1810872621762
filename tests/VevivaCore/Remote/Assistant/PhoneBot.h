#pragma once
// A bound, connected assistant on a scripted channel, a fake monitor, a manual clock and queue,
// for the tests of what it posts, keeps and checks.
#include "Platform/Log.h"
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/AssistantFakes.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace phonebot {

using namespace veviva;
using remotetest::FakeMonitor;
using remotetest::ScriptedChannel;

struct CapturedLog {
    CapturedLog() {
        Log::setSink([this](Log::Level, std::string_view, std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLog() { Log::setSink(nullptr); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

// The owner is away from the desktop unless the test says otherwise.
struct Bot {
    // `adjust` (reports) changes the services before the model is made.
    explicit Bot(bool groups = false, std::string mention = "",
                 const std::function<void(RazuvuVuzi::Services&)>& adjust = nullptr)
        : groups(groups), mention(std::move(mention)), adjust_(adjust) {
        remotetest::boundOwner(*defaults, *clock, folder.path(), groups);
        make();
    }
    // The program quits and starts again: a new model over the same defaults, folder and monitor.
    void restart() {
        model.reset();
        make();
    }
    void make() {
        RazuvuVuzi::Services s = remotetest::assistantServices(defaults, clock, queue, folder.path());
        s.isAway = [this] { return away; };
        s.makeChannel = [this](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
            auto channel = std::make_unique<ScriptedChannel>(settings.kind, log);
            channel->groups = this->groups;
            channel->mention = this->mention;
            return channel;
        };
        if (adjust_) adjust_(s);
        model = std::make_unique<RazuvuVuzi>(std::move(s));
        model->attach(monitor);
        model->channelStatus(RemoteStatus::connected());
        queue->drain();
        events();
    }
    ScriptedChannel& channel() { return static_cast<ScriptedChannel&>(model->channel()); }
    AssistantOperations& ops() { return static_cast<AssistantOperations&>(model->operations()); }
    void pass() {
        model->scan();
        queue->drain();
    }
    void later(double seconds) { queue->advance(seconds); }
    // Everything the channel was asked since the last call, without the channel's number.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& event : log->events)
            if (!event.ends_with(" entries")) out.push_back(event.substr(event.find(' ') + 1));
        log->events.clear();
        return out;
    }

    bool groups;
    std::string mention;
    bool away = true;
    testsupport::TempDir folder;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    std::shared_ptr<ScriptedChannel::Log> log = std::make_shared<ScriptedChannel::Log>();
    std::unique_ptr<RazuvuVuzi> model;

private:
    std::function<void(RazuvuVuzi::Services&)> adjust_;
};

inline CodingSession task(const std::string& id, const std::string& title) {
    CodingSession s;
    s.provider = CodingProvider::claude;
    s.sessionID = id;
    s.title = title;
    s.cwd = "/work/shop";
    s.status = CodingSessionStatus::waiting;
    return s;
}

}  // namespace phonebot
