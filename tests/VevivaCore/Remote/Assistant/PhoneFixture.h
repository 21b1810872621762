#pragma once
// The phone assistant as the running program has it, on a scripted channel with a manual clock
// and queue: the model, its channel and monitor, and what went out.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneBot.h"
#include "tests/VevivaCore/Remote/Assistant/AssistantFakes.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace phonetest {

using namespace veviva;
using remotetest::FakeMonitor;
using remotetest::ScriptedChannel;
using testsupport::TempDir;

// The captured log lines of one test.
struct LogLines {
    LogLines() {
        Log::setSink([this](Log::Level, std::string_view, std::string_view line) { lines.emplace_back(line); });
    }
    ~LogLines() { Log::setSink(nullptr); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

struct Phone {
    Phone() {
        clock->set(Date{} + std::chrono::hours(24 * 365 * 56));
        defaults->set("remote.enabled", true);
        defaults->set("remote.clientID", "ding1");
        std::filesystem::create_directories(folder / "config");
        testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"s3"})");
    }

    RazuvuVuzi& make() {
        RazuvuVuzi::Services s = remotetest::assistantServices(defaults, clock, queue, folder.path());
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
    AssistantOperations& ops() { return static_cast<AssistantOperations&>(model->operations()); }
    void later(double seconds) { queue->advance(seconds); }
    void from(const std::string& sender, const std::string& text, bool direct = true, const std::string& conversation = "c1") {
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

    TempDir folder;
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

}  // namespace phonetest
