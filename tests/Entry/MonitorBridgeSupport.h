#pragma once
// The monitor behind the real hook bridge, as the application wires them: the bridge's
// workers hand each message to the main thread, which the test runs, and the relays are
// the real `Zadadizu --hook` executable.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "tests/Support/RelayProcess.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>

namespace monitortest {

class BridgedMonitor {
public:
    explicit BridgedMonitor(fs::path root) : root_(std::move(root)) {
        model = &h.make();
        server_ = std::make_unique<HookBridgeServer>(
            ConfigStore(root_).hookSocketURL().string(),
            [queue = h.queue, this](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
                queue->post([this, message, responder] { model->receive(message, responder); });
                std::lock_guard guard(mutex_);
                ++delivered_;
                changed_.notify_all();
            });
        server_->start();
    }
    ~BridgedMonitor() {
        server_->stop();
        // Hooks still waiting are handed back to their agents, so no relay outlives the test.
        for (int i = 0; i < 2000; ++i) {
            h.queue->drain();
            std::set<std::string> rows;
            for (const auto& [row, request] : model->pendingApprovals()) rows.insert(row);
            for (const auto& [row, queue] : model->queuedApprovals()) rows.insert(row);
            for (const auto& row : rows) model->dropApproval(row);
            if (server_->activeConnections() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Runs the main thread's work until `done` holds or `seconds` passed.
    bool runUntil(const std::function<bool()>& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            h.queue->drain();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::unique_lock lock(mutex_);
            const int seen = delivered_;
            // Woken by a delivery; the short limit also catches what no delivery announces.
            changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return delivered_ != seen; });
        }
    }
    const fs::path& root() const { return root_; }

    Harness h;
    CodexMonitorModel* model = nullptr;

private:
    fs::path root_;
    std::unique_ptr<HookBridgeServer> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int delivered_ = 0;
};

// One `Zadadizu --hook <provider>` run for the configuration folder `root`, fed with a payload.
class Relay : public testsupport::RelayProcess {
public:
    Relay(const fs::path& root, const std::string& provider, const std::string& input,
          std::map<std::string, std::string> extraEnvironment = {})
        : RelayProcess({ZADADIZU_EXECUTABLE, "--hook", provider}, input, environment(root, std::move(extraEnvironment))) {}

private:
    static std::map<std::string, std::string> environment(const fs::path& root, std::map<std::string, std::string> extra) {
        auto environment = ChildProcess::currentEnvironment();
        std::erase_if(environment, [](const auto& entry) { return entry.first.starts_with("VEVIVA_"); });
        environment["VEVIVA_HOME"] = root.string();
        for (auto& [name, value] : extra) environment[name] = value;
        return environment;
    }
};

}  // namespace monitortest
