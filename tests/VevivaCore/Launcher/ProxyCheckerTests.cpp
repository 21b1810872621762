// The proxy probe against scripted fake proxies on loopback (every outcome) and
// against real proxies (tinyproxy for CONNECT, microsocks for SOCKS5) when installed.
#include "VevivaCore/Launcher/LauncherModel.h"
#include "VevivaCore/Launcher/ProxyChecker.h"

#include "Platform/Process/ChildProcess.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::closedLoopbackPort;
using testsupport::listenOnLoopback;
namespace fs = std::filesystem;

namespace {

std::string readExactly(int fd, std::size_t count) {
    std::string out;
    while (out.size() < count) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 60000) < 1) break;
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string readHeader(int fd) {
    std::string out;
    while (out.size() < 65536 && (out.size() < 4 || out.compare(out.size() - 4, 4, "\r\n\r\n") != 0)) {
        std::string byte = readExactly(fd, 1);
        if (byte.empty()) break;
        out += byte;
    }
    return out;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Waits until the client goes away (or a minute).
void holdUntilClosed(int fd) {
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 60000) < 1) return;
        char buffer[256];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

// The most a client's TCP socket on this machine ever holds unsent: its send buffer grows by
// itself up to the last figure of tcp_wmem and no further (the probe never sets SO_SNDBUF).
std::size_t largestSendBuffer() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, largest = 0;
    if (limits >> least >> initial >> largest) return std::max({least, initial, largest});
    return std::size_t{64} << 20;
}

// Accepts one connection on loopback and plays a script on it. With `receiveBuffer`, the
// accepted connection's receive buffer is fixed at that size instead of growing by itself.
class FakeProxy {
public:
    using Script = std::function<void(int fd, std::string& received)>;
    explicit FakeProxy(Script script, int receiveBuffer = 0) {
        listener_ = listenOnLoopback(port_);
        // Set before any client connects, so the accepted socket inherits it.
        if (receiveBuffer > 0) ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        thread_ = std::thread([this, script] {
            pollfd entry{listener_, POLLIN, 0};
            if (::poll(&entry, 1, 60000) < 1) return;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string received;
            script(fd, received);
            {
                std::lock_guard lock(mutex_);
                received_ = received;
            }
            ::close(fd);
        });
    }
    ~FakeProxy() {
        join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
};

ProxyConfiguration configuration(ProxyProtocol protocol, int port, std::string host = "127.0.0.1") {
    return ProxyConfiguration{.enabled = true, .protocol = protocol, .host = host, .port = port, .bypass = {"x"}};
}

// A limit a loaded machine never reaches, for every outcome that must not be a time-out; a
// time-out is only ever expected from a peer that will certainly never answer.
constexpr double patient = 60.0;
constexpr double brief = 0.6;

ProxyChecker checker(double timeout = patient) {
    ProxyChecker c;
    c.timeout = timeout;
    c.clock = std::make_shared<ManualClock>(Date{} + std::chrono::seconds(1767225600));
    return c;
}

const std::string httpRequest =
    "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Connection: close\r\n\r\n";
const std::string socksConnect = std::string("\x05\x01\x00\x03\x0b", 5) + "example.com" + std::string("\x01\xbb", 2);

FakeProxy::Script httpAnswer(std::string answer) {
    return [answer](int fd, std::string& received) {
        received = readHeader(fd);
        writeAll(fd, answer);
        holdUntilClosed(fd);
    };
}

FakeProxy::Script socksAnswer(std::string methodReply, std::string connectReply) {
    return [=](int fd, std::string& received) {
        received = readExactly(fd, 3);
        writeAll(fd, methodReply);
        if (methodReply.size() == 2 && methodReply == std::string("\x05\x00", 2)) {
            received += readExactly(fd, socksConnect.size());
            writeAll(fd, connectReply);
        }
        holdUntilClosed(fd);
    };
}

}  // namespace

TEST(ProxyChecker, HttpOutcomes) {
    const std::string header8192 = [] {
        std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
        return start + std::string(8192 - start.size() - 4, 'a') + "\r\n\r\n";
    }();
    struct Case {
        std::string answer;
        bool available;
        std::string message;
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true,
         "HTTP 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {"HTTP/1.0 200\r\nProxy-Agent: x\r\n\r\nbody that is never read", true,
         "HTTP 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {header8192, true, "HTTP 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", false, "HTTP CONNECT 失败（403）；端口可达，但代理隧道不可用。"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false, "HTTP 代理要求身份验证，第一版暂不支持。"},
        {"HTTP/2 200\r\n\r\n", false, "端口已连接，但未返回 HTTP 代理响应；请检查协议。"},
        {"HTTP/1.1\r\n\r\n", false, "端口已连接，但未返回 HTTP 代理响应；请检查协议。"},
        {"HTTP/1.1 OK 200\r\n\r\n", false, "端口已连接，但未返回 HTTP 代理响应；请检查协议。"},
        {"HTTP/1.1 0000000000200 OK\r\n\r\n", true, "HTTP 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {"HTTP/1.1 +407\r\n\r\n", false, "HTTP 代理要求身份验证，第一版暂不支持。"},
        {"HTTP/1.1 99999999999 X\r\n\r\n", false, "HTTP CONNECT 失败（99999999999）；端口可达，但代理隧道不可用。"},
        {"HTTP/1.1 99999999999999999999\r\n\r\n", false, "端口已连接，但未返回 HTTP 代理响应；请检查协议。"},
        {"HTTP/1.1 2OO\r\n\r\n", false, "端口已连接，但未返回 HTTP 代理响应；请检查协议。"},
        {"HTTP/1.1 +-200\r\n\r\n", false, "端口已连接，但未返回 HTTP 代理响应；请检查协议。"},
        {"SSH-2.0-OpenSSH\r\n\r\n", false, "端口已连接，但未返回 HTTP 代理响应；请检查协议。"},
        {"HTTP/1.1 200 \xff\xfe\r\n\r\n", false, "HTTP 代理响应无法解析。"},
        {header8192.substr(0, 8190) + "aa\r\n\r\n", false, "HTTP 代理响应头过长或格式无效。"},
        {std::string(9000, 'x'), false, "HTTP 代理响应头过长或格式无效。"},
        {"HTTP/1.1 200 OK\n\n", false, "代理协议握手超时；请检查所选协议与端口。"},  // LF alone never ends it
        {"HTTP/1.1 200 OK\r\n", false, "代理返回了不完整的协议响应；请检查协议。"},  // then closed
    };
    for (const auto& c : cases) {
        bool closeEarly = c.message == "代理返回了不完整的协议响应；请检查协议。";
        FakeProxy proxy([&](int fd, std::string& received) {
            received = readHeader(fd);
            writeAll(fd, c.answer);
            if (!closeEarly) holdUntilClosed(fd);
        });
        bool timesOut = c.message == "代理协议握手超时；请检查所选协议与端口。";
        auto result =
            checker(timesOut ? brief : patient).checkSynchronously(configuration(ProxyProtocol::http, proxy.port()));
        proxy.join();
        EXPECT_EQ(result.available, c.available) << c.answer.substr(0, 40);
        EXPECT_EQ(result.message, c.message) << c.answer.substr(0, 40);
        EXPECT_EQ(proxy.received(), httpRequest);
        EXPECT_EQ(result.protocol, ProxyProtocol::http);
        EXPECT_EQ(result.host, "127.0.0.1");
        EXPECT_EQ(result.port, proxy.port());
        EXPECT_EQ(result.checkedAt, Date{} + std::chrono::seconds(1767225600));
    }
}

TEST(ProxyChecker, SocksOutcomes) {
    const std::string ok("\x05\x00", 2);
    struct Case {
        std::string methodReply, connectReply;
        bool available;
        std::string message;
    } cases[] = {
        {ok, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x01\xbb", 10), true,
         "SOCKS5 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {ok, std::string("\x05\x00\x00\x03\x00\x01\xbb", 7), true,
         "SOCKS5 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {ok,
         std::string("\x05\x00\x00\x03\x03"
                     "abc\x01\xbb",
                     10),
         true, "SOCKS5 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {ok, std::string("\x05\x00\x00\x04", 4) + std::string(18, '\0'), true,
         "SOCKS5 代理隧道握手成功（example.com:443）；目标 App 流量仍未验证。"},
        {std::string("\x05\x02", 2), "", false, "SOCKS5 代理不接受无认证连接，第一版暂不支持认证。"},
        {std::string("\x05\xff", 2), "", false, "SOCKS5 代理不接受无认证连接，第一版暂不支持认证。"},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", "", false, "端口已连接，但不是 SOCKS5 协议响应。"},
        {ok, std::string("\x05\x05\x00\x01", 4), false, "SOCKS5 隧道建立失败（错误 5）；端口可达但代理不可用。"},
        {ok, std::string("\x04\x00\x00\x01", 4), false, "SOCKS5 隧道响应无效。"},
        {ok, std::string("\x05\x00\x01\x01", 4), false, "SOCKS5 隧道响应无效。"},
        {ok, std::string("\x05\x00\x00\x02", 4), false, "SOCKS5 返回未知地址类型。"},
        {ok, std::string("\x05\x00\x00\x01\x7f\x00", 6), false, "代理协议握手超时；请检查所选协议与端口。"},
        {std::string("\x05", 1), "", false, "代理协议握手超时；请检查所选协议与端口。"},
    };
    for (const auto& c : cases) {
        FakeProxy proxy(socksAnswer(c.methodReply, c.connectReply));
        bool timesOut = c.message == "代理协议握手超时；请检查所选协议与端口。";
        auto result =
            checker(timesOut ? brief : patient).checkSynchronously(configuration(ProxyProtocol::socks5, proxy.port()));
        proxy.join();
        EXPECT_EQ(result.available, c.available) << result.message;
        EXPECT_EQ(result.message, c.message);
        if (c.methodReply == ok) EXPECT_EQ(proxy.received(), std::string("\x05\x01\x00", 3) + socksConnect);
        else EXPECT_EQ(proxy.received(), std::string("\x05\x01\x00", 3));
        EXPECT_EQ(result.protocol, ProxyProtocol::socks5);
    }
}

TEST(ProxyChecker, ConnectionFailures) {
    // Each peer fails for certain; the probe's time limit is far off, so no outcome depends
    // on how soon a loaded machine schedules the peer.
    // The proxy closes at once: nothing to read.
    {
        FakeProxy proxy([](int, std::string&) {});
        auto result = checker(patient).checkSynchronously(configuration(ProxyProtocol::socks5, proxy.port()));
        EXPECT_EQ(result.message, "代理返回了不完整的协议响应；请检查协议。");
    }
    // The proxy resets the connection while the request is still being sent. It waits for the
    // first byte (a reset before that could meet the probe still connecting) and reads no more.
    // Its receive buffer is fixed and small, and the request is larger than the probe's send
    // buffer can ever grow on this machine, so the probe is certain to have bytes left to send
    // when the reset comes, however large the system lets TCP buffers grow.
    {
        FakeProxy proxy(
            [](int fd, std::string& received) {
                received = readExactly(fd, 1);
                linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            },
            64 << 10);
        ProxyChecker big = checker(patient);
        big.probeHost = std::string(largestSendBuffer() + (8 << 20), 'a');
        auto result = big.checkSynchronously(configuration(ProxyProtocol::http, proxy.port()));
        EXPECT_EQ(result.message, "无法向代理发送协议握手。");
    }
    // Nothing listens: every address refused.
    int port = closedLoopbackPort();
    auto refused = checker().checkSynchronously(configuration(ProxyProtocol::http, port));
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(refused.message, "无法连接代理 127.0.0.1:" + std::to_string(port) + "，或连接超时。请先启动代理软件。");
    EXPECT_EQ(refused.port, port);

    // A name the resolver refuses without asking anyone (a label over 63 bytes).
    std::string host = std::string(64, 'a') + ".example";
    auto unresolved = checker().checkSynchronously(configuration(ProxyProtocol::http, 80, host));
    EXPECT_EQ(unresolved.message, "无法解析代理主机：" + host + "。");
    EXPECT_EQ(unresolved.host, host);

    // An invalid configuration is not probed.
    auto invalid = checker().checkSynchronously(configuration(ProxyProtocol::socks5, 0, "h"));
    EXPECT_FALSE(invalid.available);
    EXPECT_EQ(invalid.message, "代理主机只能填写主机名或 IP，端口范围为 1–65535。");
    EXPECT_EQ(invalid.protocol, ProxyProtocol::socks5);
    EXPECT_EQ(invalid.port, 0);
}

TEST(ProxyChecker, TimeLimit) {
    // A silent proxy: a limit below 0.1 s still gives 0.1 s, and the probe ends near it.
    for (double limit : {0.0, -5.0, std::nan("")}) {
        FakeProxy proxy([](int fd, std::string& received) {
            received = readHeader(fd);
            holdUntilClosed(fd);
        });
        auto start = std::chrono::steady_clock::now();
        auto result = checker(limit).checkSynchronously(configuration(ProxyProtocol::http, proxy.port()));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Timed out at all (without a limit the silent peer would give up first, with another
        // message), and not before 0.1 s.
        EXPECT_EQ(result.message, "代理协议握手超时；请检查所选协议与端口。");
        EXPECT_GE(elapsed, 0.08);
    }
    // A limit too large for the clock (or infinite) is simply long: the handshake still completes.
    for (double limit : {std::numeric_limits<double>::infinity(), 1e300}) {
        FakeProxy proxy(httpAnswer("HTTP/1.1 200 Connection established\r\n\r\n"));
        auto result = checker(limit).checkSynchronously(configuration(ProxyProtocol::http, proxy.port()));
        EXPECT_TRUE(result.available) << limit << ": " << result.message;
    }
}

TEST(ProxyChecker, AsynchronousFormProbesInTheBackgroundAndAnswersOnTheMainQueue) {
    FakeProxy proxy(httpAnswer("HTTP/1.1 200 OK\r\n\r\n"));
    auto queue = std::make_shared<ManualMainQueue>();
    ManualExecutor executor;
    std::optional<ProxyCheckResult> result;
    checker().check(configuration(ProxyProtocol::http, proxy.port()), executor, queue,
                    [&](ProxyCheckResult r) { result = r; });
    EXPECT_EQ(queue->drain(), 0);  // nothing before the probe ran
    ASSERT_EQ(executor.pendingCount(), 1u);
    executor.runAll();
    EXPECT_FALSE(result);  // the answer waits for the main queue
    EXPECT_EQ(queue->drain(), 1);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->available);
}

namespace {

// A real proxy program on a free loopback port, stopped with the test.
class RealProxy {
public:
    RealProxy(const std::string& binary, std::function<std::vector<std::string>(int port)> arguments) {
        if (!Workspace::isExecutableFile(binary)) return;
        port_ = closedLoopbackPort();
        pid_ = ChildProcess::spawn({.executable = binary, .arguments = arguments(port_), .nullInput = true});
        // Ready when it accepts a connection.
        for (int i = 0; i < 300 && !ready_; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port_));
            ready_ = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RealProxy() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ChildProcess::wait(pid_);
        }
    }
    bool available() const { return pid_ > 0; }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

// The tunnel's far end: a loopback listener that accepts and holds connections.
class Origin {
public:
    Origin() { listener_ = listenOnLoopback(port_); }
    ~Origin() { ::close(listener_); }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
};

ProxyChecker towards(int port) {
    ProxyChecker c = checker(patient);
    c.probeHost = "127.0.0.1";
    c.probePort = port;
    return c;
}

}  // namespace

TEST(ProxyChecker, RealTinyproxy) {
    testsupport::TempDir dir;
    testsupport::writeText(dir / "tinyproxy.conf",
                           "Listen 127.0.0.1\nTimeout 5\nAllow 127.0.0.1\nLogLevel Critical\nMaxClients 4\n");
    RealProxy proxy("/usr/bin/tinyproxy", [&](int port) {
        testsupport::writeText(dir / "port.conf",
                               "Port " + std::to_string(port) + "\n" + testsupport::readText(dir / "tinyproxy.conf"));
        return std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "port.conf").string()};
    });
    if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(proxy.ready());
    Origin origin;
    auto ok = towards(origin.port()).checkSynchronously(configuration(ProxyProtocol::http, proxy.port()));
    EXPECT_TRUE(ok.available) << ok.message;
    EXPECT_EQ(ok.message,
              "HTTP 代理隧道握手成功（127.0.0.1:" + std::to_string(origin.port()) + "）；目标 App 流量仍未验证。");

    auto refused = towards(closedLoopbackPort()).checkSynchronously(configuration(ProxyProtocol::http, proxy.port()));
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(refused.message, "HTTP CONNECT 失败（500）；端口可达，但代理隧道不可用。");

    // Spoken to in SOCKS5, it waits for the end of a request line that never comes.
    auto socks = towards(origin.port());
    socks.timeout = 0.5;
    auto wrongProtocol = socks.checkSynchronously(configuration(ProxyProtocol::socks5, proxy.port()));
    EXPECT_EQ(wrongProtocol.message, "代理协议握手超时；请检查所选协议与端口。");
}

TEST(ProxyChecker, RealMicrosocks) {
    RealProxy proxy("/usr/bin/microsocks", [](int port) {
        return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    });
    if (!proxy.available()) GTEST_SKIP() << "microsocks is not installed";
    ASSERT_TRUE(proxy.ready());
    Origin origin;
    auto ok = towards(origin.port()).checkSynchronously(configuration(ProxyProtocol::socks5, proxy.port()));
    EXPECT_TRUE(ok.available) << ok.message;
    EXPECT_EQ(ok.message,
              "SOCKS5 代理隧道握手成功（127.0.0.1:" + std::to_string(origin.port()) + "）；目标 App 流量仍未验证。");

    auto refused = towards(closedLoopbackPort()).checkSynchronously(configuration(ProxyProtocol::socks5, proxy.port()));
    EXPECT_EQ(refused.message, "SOCKS5 隧道建立失败（错误 5）；端口可达但代理不可用。");

    auto wrongProtocol = towards(origin.port()).checkSynchronously(configuration(ProxyProtocol::http, proxy.port()));
    EXPECT_FALSE(wrongProtocol.available);
    EXPECT_EQ(wrongProtocol.message, "代理返回了不完整的协议响应；请检查协议。");
}

// The launcher model's own probe cycle against both real proxies: the answer is kept and shown.
TEST(ProxyChecker, TheLauncherModelKeepsARealProxysAnswer) {
    struct Case {
        const char* binary;
        ProxyProtocol protocol;
    };
    for (const Case& c :
         {Case{"/usr/bin/tinyproxy", ProxyProtocol::http}, Case{"/usr/bin/microsocks", ProxyProtocol::socks5}}) {
        testsupport::TempDir dir;
        testsupport::writeText(dir / "tinyproxy.conf",
                               "Listen 127.0.0.1\nTimeout 5\nAllow 127.0.0.1\nLogLevel Critical\nMaxClients 4\n");
        RealProxy proxy(c.binary, [&](int port) {
            if (c.protocol == ProxyProtocol::socks5)
                return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
            testsupport::writeText(dir / "port.conf",
                                   "Port " + std::to_string(port) + "\n" + testsupport::readText(dir / "tinyproxy.conf"));
            return std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "port.conf").string()};
        });
        if (!proxy.available()) GTEST_SKIP() << c.binary << " is not installed";
        ASSERT_TRUE(proxy.ready()) << c.binary;
        Origin origin;
        auto queue = std::make_shared<ManualMainQueue>();
        auto executor = std::make_shared<ManualExecutor>();
        ConfigStore store(dir / "root");
        LauncherConfiguration stored;
        stored.proxy = configuration(c.protocol, proxy.port());
        stored.proxy.enabled = true;
        store.save(stored);
        LauncherModel::Services s;
        s.queue = queue;
        s.executor = executor;
        s.clock = queue->clock();
        s.workspace = std::make_shared<SimulatedWorkspace>();
        s.checker = towards(origin.port());
        s.checker.clock = queue->clock();
        auto model = LauncherModel::make(store, dir / "Zadadizu", s);
        model->start();
        queue->drain();
        EXPECT_EQ(model->proxySummary(), "检查中…") << c.binary;
        executor->runAll();
        queue->drain();
        ASSERT_TRUE(model->current().status.proxy) << c.binary;
        EXPECT_TRUE(model->current().status.proxy->available) << model->current().status.proxy->message;
        EXPECT_EQ(model->proxySummary(), "代理可用") << c.binary;
        EXPECT_EQ(store.loadStatus()->proxy, model->current().status.proxy) << c.binary;
        model->shutdown();
    }
}
