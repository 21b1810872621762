#pragma once
// The proxy probe: does the configured proxy accept a connection and complete an
// HTTP CONNECT or SOCKS5 tunnel handshake within the time limit? Nothing is sent
// through the tunnel, so a success says nothing about any app's own traffic.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Config/LauncherModels.h"

#include <functional>
#include <memory>
#include <string>

namespace veviva {

struct ProxyChecker {
    static constexpr const char* defaultProbeHost = "example.com";

    double timeout = 4.0;  // seconds
    // The tunnel's far end. Tests point it at a loopback listener.
    std::string probeHost = defaultProbeHost;
    int probePort = 443;
    std::shared_ptr<Clock> clock = Clock::system();

    // Blocks the calling thread for at most the time limit (name resolution aside). Never throws.
    ProxyCheckResult checkSynchronously(const ProxyConfiguration& configuration) const;
    // Probes on `executor` and hands the result to `completion` on the main queue.
    void check(const ProxyConfiguration& configuration, BackgroundExecutor& executor, std::shared_ptr<MainQueue> queue,
               std::function<void(ProxyCheckResult)> completion) const;
};

}  // namespace veviva
