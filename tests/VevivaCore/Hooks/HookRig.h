#pragma once
// What the hook bridge's and the relay's tests share: a started bridge that queues what it
// receives, request lines, and a wait that lets a stuck call go.
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Hooks/HookSocket.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hookrig {

using namespace veviva;
using testsupport::TempDir;

inline std::string readAll(int fd) {
    std::string out;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

inline std::string requestLine(std::string_view provider, const Json& payload, Json env = Json::object(), Json ppid = 4242) {
    Json request = {{"provider", provider}, {"payload", payload}, {"ppid", ppid}, {"env", env}};
    return json::compact(request) + "\n";
}

inline Json claudePermission(const std::string& session = "S-1") {
    return {{"hook_event_name", "PermissionRequest"},
            {"session_id", session},
            {"tool_name", "Bash"},
            {"tool_input", {{"command", "ls"}}}};
}

struct Delivery {
    HookMessage message;
    std::shared_ptr<HookResponder> responder;
};

// A steady clock that moves only when the test moves it, for the server's line deadlines.
class HandClock {
public:
    using Time = std::chrono::steady_clock::time_point;
    Time now() const { return Time(Time::duration(elapsed_.load())); }
    void advance(std::chrono::milliseconds by) { elapsed_ += Time::duration(by).count(); }

private:
    std::atomic<Time::duration::rep> elapsed_{0};
};

// A started server whose handler queues what it receives.
class Bridge {
public:
    // The line time-out is far off unless a test needs it to pass: every line a test sends
    // must be read whatever a loaded machine does to the sender's timing. With a hand clock,
    // the deadlines move only with it.
    explicit Bridge(std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(60),
                    std::function<void(Delivery&)> onDelivery = nullptr, std::shared_ptr<HandClock> clock = nullptr)
        : path(ConfigStore(dir / "config").hookSocketURL().string()),
          server(path, [this, onDelivery](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
              Delivery delivery{message, std::move(responder)};
              if (onDelivery) onDelivery(delivery);
              std::lock_guard guard(mutex);
              deliveries.push_back(std::move(delivery));
              changed.notify_all();
          }) {
        if (timeout) server.setLineTimeout(*timeout);
        if (clock) server.setLineClock([clock] { return clock->now(); });
        server.start();
    }
    ~Bridge() {
        server.stop();
        waitIdle();
    }

    std::optional<Delivery> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, wait, [&] { return !deliveries.empty(); })) return std::nullopt;
        Delivery d = std::move(deliveries.front());
        deliveries.pop_front();
        return d;
    }
    std::size_t count() {
        std::lock_guard guard(mutex);
        return deliveries.size();
    }
    bool waitIdle(std::chrono::seconds wait = std::chrono::seconds(15)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (server.activeConnections() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    int connect() {
        auto fd = HookSocket::connected(path);
        EXPECT_TRUE(fd.has_value());
        return fd.value_or(-1);
    }
    // Sends one line and gives the connection back.
    int send(const std::string& bytes) {
        int fd = connect();
        EXPECT_TRUE(HookSocket::writeAll(fd, bytes));
        return fd;
    }

    TempDir dir;
    std::string path;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Delivery> deliveries;
    HookBridgeServer server;
};

// Runs `work` on a thread of its own and waits for it; when it has not ended after a minute
// (the fault it checks for), `release` lets it go so the test can end and report.
template <class Work>
bool endsBy(Work work, const std::function<void()>& release) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        done.get();
        return true;
    }
    release();
    done.wait();
    return false;
}

}  // namespace hookrig
