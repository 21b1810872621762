#pragma once
// Small servers on 127.0.0.1 for tests that need a peer; nothing leaves the machine.
#include <atomic>
#include <thread>

namespace testsupport {

// A listening socket on 127.0.0.1 at a free port (stored in `port`); -1 when that fails.
int listenOnLoopback(int& port);

// A loopback port with nothing listening on it (just released).
int closedLoopbackPort();

// Waits until something accepts connections on a loopback port: a peer just started (python,
// say) on a loaded machine may take many seconds. False once `seconds` passed.
bool waitForLoopbackPort(int port, double seconds = 120);

// An HTTP proxy that answers every CONNECT with 200 while it lives, and never connects anywhere.
class AgreeableHttpProxy {
public:
    AgreeableHttpProxy();
    ~AgreeableHttpProxy();
    AgreeableHttpProxy(const AgreeableHttpProxy&) = delete;
    AgreeableHttpProxy& operator=(const AgreeableHttpProxy&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testsupport
