#pragma once
// The phone assistant's model on a scripted channel with a fake monitor, a manual clock and
// queue, over the operations a test names (`Operations::forModel` makes them): the bound bot
// whose channel log the test reads (BotOn), and the phone a test binds itself (PhoneOn).
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/System/KeepAwake.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Chat/ScriptedChannel.h"
#include "tests/VevivaCore/Remote/Model/ModelFakes.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace remotetest {

using namespace veviva;

// The captured log lines of one test.
struct CapturedLog {
    CapturedLog() {
        Log::setSink([this](Log::Level, std::string_view, std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLog() { Log::setSink(nullptr); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

// A bound, connected bot for the tests of what it posts, keeps and checks. The owner is away
// from the desktop unless the test says otherwise.
template <class Operations>
struct BotOn {
    // `adjust` (reports) changes the services before the model is made.
    explicit BotOn(bool groups = false, std::string mention = "",
                   const std::function<void(RazuvuVuzi::Services&)>& adjust = nullptr)
        : groups(groups), mention(std::move(mention)), adjust_(adjust) {
        boundOwner(*defaults, *clock, folder.path(), groups);
        make();
    }
    // The program quits and starts again: a new model over the same defaults, folder and monitor.
    void restart() {
        model.reset();
        make();
    }
    void make() {
        RazuvuVuzi::Services s = modelServices(defaults, clock, queue, folder.path());
        s.makeOperations = Operations::forModel;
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
    Operations& ops() { return static_cast<Operations&>(model->operations()); }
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

// A waiting Claude Code task of the shop project.
inline CodingSession task(const std::string& id, const std::string& title) {
    CodingSession s;
    s.provider = CodingProvider::claude;
    s.sessionID = id;
    s.title = title;
    s.cwd = "/work/shop";
    s.status = CodingSessionStatus::waiting;
    return s;
}

// The assistant as the running program has it, bound by the test or not: the model, its
// channel and monitor, and what went out.
template <class Operations>
struct PhoneOn {
    PhoneOn() {
        clock->set(Date{} + std::chrono::hours(24 * 365 * 56));
        defaults->set("remote.enabled", true);
        defaults->set("remote.clientID", "ding1");
        std::filesystem::create_directories(folder / "config");
        testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"s3"})");
    }

    RazuvuVuzi& make() {
        RazuvuVuzi::Services s = modelServices(defaults, clock, queue, folder.path());
        s.makeOperations = Operations::forModel;
        s.keepAwake = awake;
        s.notice = [this](const std::string& text) { notices.push_back(text); };
        s.makeChannel = [this](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
            auto channel = std::make_unique<ScriptedChannel>(settings.kind, log);
            channel->groups = groups;
            channel->mention = mention;
            return channel;
        };
        model.reset();
        model = std::make_unique<RazuvuVuzi>(std::move(s));
        model->attach(monitor);
        return *model;
    }
    RazuvuVuzi& bound() {
        defaults->set("remote.ownerID", "owner");
        defaults->set("remote.ownerName", "小明");
        return make();
    }
    ScriptedChannel& channel() { return static_cast<ScriptedChannel&>(model->channel()); }
    Operations& ops() { return static_cast<Operations&>(model->operations()); }
    void later(double seconds) { queue->advance(seconds); }
    void from(const std::string& sender, const std::string& text, bool direct = true,
              const std::string& conversation = "c1") {
        Mate::Incoming in;
        in.senderID = sender;
        in.senderName = sender == "owner" ? "小明" : "路人" + sender;
        in.text = text;
        in.isDirect = direct;
        in.conversationID = conversation;
        in.conversationType = direct ? "1" : "2";
        model->handle(in);
        queue->drain();
    }
    // What went out, "to title text" each, and forgets it.
    std::vector<std::string> sent() {
        std::vector<std::string> found;
        for (const auto& event : log->events) {
            const auto space = event.find(' ');
            if (event.compare(space + 1, 5, "send ") == 0) found.push_back(event.substr(space + 6));
        }
        log->events.clear();
        return found;
    }
    std::vector<std::string> events() {
        auto all = log->events;
        log->events.clear();
        return all;
    }

    testsupport::TempDir folder;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    std::shared_ptr<ScriptedChannel::Log> log = std::make_shared<ScriptedChannel::Log>();
    std::shared_ptr<SimulatedKeepAwake> awake = std::make_shared<SimulatedKeepAwake>();
    std::vector<std::string> notices;
    bool groups = false;
    std::string mention;
    std::unique_ptr<RazuvuVuzi> model;
};

inline std::string fullWidth(const std::string& digits) {
    std::string out;
    for (char digit : digits) out += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (digit - '0')));
    return out;
}

// A running Codex task, of the shop project unless `cwd` says otherwise.
inline CodingSession session(const std::string& id, const std::string& title, const std::string& cwd = "/work/shop") {
    CodingSession s;
    s.provider = CodingProvider::codex;
    s.sessionID = id;
    s.title = title;
    s.cwd = cwd;
    s.status = CodingSessionStatus::running;
    return s;
}

inline const std::string lobbyWelcome =
    "✓ 已绑定\n\n- `/list` 看全部任务，点「进入」后直接发消息就是发给它\n- `/q` 退出；大厅里直接说话交给助理\n- `/help` "
    "看命令\n\n[/list](zv:%2Flist)\u3000[/help](zv:%2Fhelp)";
inline const std::string hint = "bind not bound · send `/bind <code>`, the code is in Zadadizu 设置 › 手机";
inline const std::string wrong = "bind ✗ wrong bind code — see Zadadizu 设置 › 手机";

}  // namespace remotetest
