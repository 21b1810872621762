#pragma once
// Peers of our own for the desktop IPC client: a framed server on a Unix socket whose
// connections run scripts, and a scripted stand-in for the desktop app that registers
// clients, names thread owners, streams conversation states and answers routed requests.
#include "VevivaCore/CodexDesktop/CodexDesktopIPCClient.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace desktoppeer {

using veviva::Json;

// One accepted connection, seen from the peer's side.
class FramedConnection {
public:
    explicit FramedConnection(int fd) : fd_(fd) {}
    // The next frame's JSON (a body that is no JSON gives an empty object); nothing once
    // the client closed. Gives up after 20 s so a broken test cannot hang.
    std::optional<Json> read();
    void send(const Json& message);
    void sendRaw(const std::string& bytes);
    static std::string frame(const std::string& body);
    // A frame whose body is a JSON object of exactly `bytes` bytes.
    static std::string paddedFrame(std::size_t bytes);
    int fd() const { return fd_; }

private:
    bool readExact(char* into, std::size_t count);
    int fd_;
};

// Listens at `socketPath` (its folder made 0700 when missing, the socket 0600) and runs
// `script` for each connection on its own thread, one connection after another.
class FramedPeer {
public:
    using Script = std::function<void(FramedConnection&)>;
    FramedPeer(const std::filesystem::path& socketPath, Script script);
    ~FramedPeer();
    FramedPeer(const FramedPeer&) = delete;
    FramedPeer& operator=(const FramedPeer&) = delete;

    int connections() const { return connections_.load(); }
    // Blocks until `count` connections have ended (their scripts returned and they closed).
    void waitForEnded(int count);

private:
    void loop();
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    Script script_;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable ended_;
    int endedCount_ = 0;
    std::thread thread_;
};

// A listening socket made by hand (not served); -1 when it failed.
int listenAt(const std::filesystem::path& socketPath);

// The desktop app's side of the protocol, as far as the client uses it.
class FakeDesktopApp {
public:
    struct Thread {
        std::string owner;  // the owning client's id
        Json state;         // its conversation state
    };

    FakeDesktopApp();

    std::string assignedClientID;  // what "initialize" gives this client
    std::map<std::string, Thread> threads;
    // Routed requests (a "request" with "targetClientId"): the response to send, or nothing.
    std::function<std::optional<Json>(const Json& request)> onRoutedRequest;
    // Runs first for every frame; true means it was handled and the defaults are skipped.
    std::function<bool(FramedConnection&, const Json& message)> intercept;

    // Serves one connection until the client closes it.
    void serve(FramedConnection& connection);
    FramedPeer::Script script() {
        return [this](FramedConnection& connection) { serve(connection); };
    }

    // Everything the client sent, in order.
    std::vector<Json> received() const;
    std::vector<Json> receivedWithMethod(const std::string& method) const;

    // Messages the app sends.
    Json initializeResponse(const Json& request) const;
    Json discoveryResponse(const Json& request, const std::string& owner) const;
    Json stateBroadcast(const std::string& thread, const Thread& entry) const;
    static Json confirmed(const Json& request, Json result = Json{{"ok", true}});

private:
    mutable std::mutex mutex_;
    std::vector<Json> received_;
};

// The fake app on a socket of its own in a private folder.
struct DesktopAppHarness {
    testsupport::TempDir dir;
    std::filesystem::path socket;
    FakeDesktopApp app;
    std::unique_ptr<FramedPeer> peer;

    DesktopAppHarness();
    std::unique_ptr<veviva::CodexDesktopIPCSession> open(double timeout = 10,
                                                         veviva::CodexDesktopIPCSession::Options options = {});
    // Closes the session and waits until the app has read everything it was sent.
    void finish(std::unique_ptr<veviva::CodexDesktopIPCSession>& session);
    // Waits until every connection made so far has ended.
    void settle() { peer->waitForEnded(peer->connections()); }
};

// A client of the fake app whose operations run on the test's thread when asked.
struct DesktopClientHarness : DesktopAppHarness {
    std::shared_ptr<veviva::ManualClock> clock = std::make_shared<veviva::ManualClock>(veviva::dateFromSeconds(1'000));
    std::shared_ptr<veviva::ManualMainQueue> queue = std::make_shared<veviva::ManualMainQueue>(clock);
    std::shared_ptr<veviva::ManualExecutor> executor = std::make_shared<veviva::ManualExecutor>();
    veviva::CodexDesktopIPCClient client{
        socket, 10, {.mainQueue = queue, .executor = executor, .sessionOptions = {.clock = clock}}};

    // Starts an operation, runs it and its hand-back, and returns what it gave.
    template <class Result, class Start>
    Result call(Start start) {
        std::optional<Result> result;
        start([&](Result value) { result = std::move(value); });
        executor->runAll();
        queue->drain();
        settle();
        return std::move(*result);
    }

    veviva::CodexDesktopIPCResult<veviva::CodexDesktopIPCSnapshot> snapshot(std::vector<std::string> threads) {
        return call<veviva::CodexDesktopIPCResult<veviva::CodexDesktopIPCSnapshot>>(
            [&](auto done) { client.snapshot(std::move(threads), done); });
    }
};

// A conversation state of one thread with these requests and turns.
Json state(const std::string& thread, Json requests, Json turns = Json::array());
// A request object of the state.
Json request(const std::string& method, Json id, const std::string& thread, Json params = Json::object());

// The threads, clients and approval methods the IPC tests use.
inline const std::string t1 = "aaaaaaaa-1111-4111-8111-111111111111";
inline const std::string t2 = "bbbbbbbb-2222-4222-8222-222222222222";
inline const std::string owner1 = "0000000a-0000-4000-8000-00000000000a";
inline const std::string owner2 = "0000000b-0000-4000-8000-00000000000b";
inline constexpr const char* commandMethod = "item/commandExecution/requestApproval";
inline constexpr const char* fileMethod = "item/fileChange/requestApproval";
inline constexpr const char* permissionsMethod = "item/permissions/requestApproval";
inline constexpr const char* inputMethod = "item/tool/requestUserInput";

// The IPC error a call throws; nothing when it returns.
template <class Call>
std::optional<veviva::CodexDesktopIPCError> errorOf(Call call) {
    try {
        call();
    } catch (const veviva::CodexDesktopIPCError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace desktoppeer
