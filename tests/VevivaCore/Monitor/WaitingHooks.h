#pragma once
// Hook messages for the monitor's intake, and waiting hooks whose agent end the test
// holds: it reads the monitor's reply there, or closes it as an agent that gives up.
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <poll.h>

#include <thread>

namespace monitortest {

class WaitingHook {
public:
    // With a watch, the agent's going away is seen as the bridge sees it (and calls onClose).
    explicit WaitingHook(bool watched = false) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
        responder = std::make_shared<HookResponder>(pair[0]);
        agent_ = pair[1];
        if (watched) watcher_ = std::thread([r = responder] { r->watch(); });
    }
    ~WaitingHook() {
        if (agent_ >= 0) ::close(agent_);
        if (watcher_.joinable()) watcher_.join();
    }
    WaitingHook(const WaitingHook&) = delete;
    WaitingHook& operator=(const WaitingHook&) = delete;

    bool waiting() const { return responder->isOpen(); }
    // What the monitor wrote before it ended the connection ("" for no reply); nothing
    // while the connection is still open.
    std::optional<std::string> reply() {
        if (waiting()) return std::nullopt;
        if (!reply_) {
            std::string data;
            char chunk[4096];
            for (ssize_t n; (n = ::read(agent_, chunk, sizeof chunk)) > 0;) data.append(chunk, static_cast<std::size_t>(n));
            reply_ = data;
        }
        return reply_;
    }
    // The agent stops waiting; a watch sees it and calls onClose before this returns.
    void goAway() {
        ::close(agent_);
        agent_ = -1;
        if (watcher_.joinable()) watcher_.join();
    }
    // The agent reads the whole reply and then closes its end, as the relay does once it printed
    // it; the watch, or without one a look as the bridge's makes, sees that before this returns.
    std::optional<std::string> take() {
        auto taken = reply();
        ::close(agent_);
        agent_ = -1;
        if (watcher_.joinable()) watcher_.join();
        else responder->watchStep();
        return taken;
    }

    std::shared_ptr<HookResponder> responder;

private:
    int agent_ = -1;
    std::thread watcher_;
    std::optional<std::string> reply_;
};

inline HookMessage message(CodingProvider provider, const Json& payload) {
    return HookMessage{.provider = provider, .payload = json::compact(payload)};
}

// The real monitor, its hooks held waiting. A fixture sets its fakes and `customize` (with the
// application's tool previews: tests/VevivaCore/Cards/ApplicationPreviews.h), then `start`.
struct HookedMonitor : Harness {
    std::vector<std::unique_ptr<WaitingHook>> hooks;

    void start() {
        make();
        model->start();
        finishReads();
    }
    void hook(CodingProvider provider, const Json& payload) {
        hooks.push_back(std::make_unique<WaitingHook>());
        model->receive(message(provider, payload), hooks.back()->responder);
        finishReads();
    }
};

inline Json event(const std::string& session, const std::string& name, Json extra = Json::object()) {
    Json payload = std::move(extra);
    payload["session_id"] = session;
    payload["hook_event_name"] = name;
    return payload;
}

// A Claude Code permission request for a Bash command.
inline Json bash(const std::string& session, const std::string& command) {
    return event(session, "PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}});
}
inline Json bashRan(const std::string& session, const std::string& command) {
    return event(session, "PostToolUse", {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}});
}

inline Json questions(const std::string& session, Json list) {
    return event(session, "PreToolUse",
                 {{"tool_name", "AskUserQuestion"}, {"tool_input", {{"questions", std::move(list)}}}});
}
inline Json oneQuestion(const std::string& text, std::vector<std::string> labels, bool multi = false) {
    Json options = Json::array();
    for (const auto& label : labels) options.push_back({{"label", label}, {"description", ""}});
    return {{"question", text}, {"header", "H"}, {"options", options}, {"multiSelect", multi}};
}

inline Json plan(const std::string& session, const std::string& text) {
    return event(session, "PermissionRequest", {{"tool_name", "ExitPlanMode"}, {"tool_input", {{"plan", text}}}});
}

inline std::string fixture(const std::string& name) {
    return testsupport::readText(fs::path(ZADADIZU_FIXTURES) / "hooks" / name);
}

// The row id of a Claude Code session.
inline std::string claudeRow(const std::string& session) { return "claude:" + session; }

}  // namespace monitortest
