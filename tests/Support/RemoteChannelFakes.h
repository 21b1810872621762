#pragma once
// What the chat channels' tests share: a manual main queue that other threads post into, a
// host that records what its channel reports, the outcome of one channel operation, and the
// fakes a long-connection channel runs against.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs posted work on the test's thread until what the test waits for has happened.
class PumpedQueue final : public veviva::MainQueue {
public:
    void post(std::function<void()> work) override {
        queue.post(std::move(work));
        std::lock_guard lock(mutex_);
        ++posts_;
        posted_.notify_all();
    }
    void postAfter(double seconds, std::function<void()> work) override { queue.postAfter(seconds, std::move(work)); }

    // Runs posted work until `done` holds (60 s at most).
    bool until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            int seen = 0;
            {
                std::lock_guard lock(mutex_);
                seen = posts_;
            }
            queue.drain();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, limit, [&] { return posts_ != seen; })) return done();
        }
    }
    veviva::ManualMainQueue queue;

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    int posts_ = 0;
};

struct RecordingHost final : veviva::RemoteChannelHost {
    std::vector<veviva::RemoteStatus> statuses;
    std::vector<veviva::Mate::Incoming> messages;
    std::vector<veviva::Mate::Tap> taps;
    std::vector<std::string> gone;
    int syncs = 0;
    int counts = 0;
    void channelStatus(const veviva::RemoteStatus& status) override { statuses.push_back(status); }
    void handle(const veviva::Mate::Incoming& message) override { messages.push_back(message); }
    void tapped(const veviva::Mate::Tap& tap) override { taps.push_back(tap); }
    void syncEntries() override { ++syncs; }
    void groupGone(const std::string& chatID) override { gone.push_back(chatID); }
    void counted() override { ++counts; }
    bool isOwner(const std::string& userID) const override { return userID == owner; }
    std::string owner = "owner";
    int connectedCount() const {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), veviva::RemoteStatus::connected()));
    }
};

template <class T>
struct Outcome {
    std::optional<veviva::RemoteResult<T>> result;
    veviva::RemoteCompletion<T> completion() {
        return [this](veviva::RemoteResult<T> value) { result = std::move(value); };
    }
    bool done() const { return result.has_value(); }
    std::string failure() const {
        const auto* failed = result ? std::get_if<veviva::Mate::Failure>(&*result) : nullptr;
        return failed ? failed->message : "";
    }
};

// A platform's open API as an HTTPS server under the platform's own names (a test-only CA,
// the names sent here by resolve entries), the Python gateway for its long connection, and
// what a channel pointed at both gets: the main queue, a thread pool, defaults and a host.
class ChannelPeers {
public:
    using Reply = HttpsTestServer::Reply;
    using Answer = std::function<Reply(const HttpsTestServer::Request&)>;

    // `names`: the names the server's certificate holds; `notFound`: the body of the answer to
    // a path without a route.
    ChannelPeers(const std::string& platform, const std::vector<std::string>& names,
                 const std::vector<std::string>& gatewayArguments, veviva::Json notFound)
        : executor(std::make_shared<veviva::ThreadPoolExecutor>(2, platform + " test")),
          authority_(folder_.path()),
          identity_(authority_.issue(names, platform)),
          notFound_(std::move(notFound)),
          server_(identity_, [this](const HttpsTestServer::Request& request) { return answer(request); }),
          gateway_("/usr/bin/python3", gatewayCommand(gatewayArguments)) {
        auto line = gateway_.readLine(60);
        if (line && line->starts_with("listening ")) gatewayPort_ = std::stoi(line->substr(10));
    }

    bool ok() const { return server_.ok() && gatewayPort_ > 0; }
    int gatewayPort() const { return gatewayPort_; }

    static Reply json(const veviva::Json& body, int status = 200) {
        return Reply{.status = status, .body = body.dump(), .headers = {{"Content-Type", "application/json"}}};
    }
    // Replies for a method and path (the query left out); "*" for any method.
    void route(const std::string& path, Answer reply, const std::string& method = "*") {
        std::lock_guard lock(mutex_);
        routes_[method + " " + path] = std::move(reply);
    }

    // The services a channel gets, with the API's names and the gateway's resolved here.
    void fill(veviva::RemoteChannelServices& made, const std::vector<std::string>& apiNames,
              const std::string& gatewayName) {
        made.queue = queue;
        made.executor = executor;
        made.clock = queue->queue.clock();
        made.defaults = defaults;
        made.http.certificateAuthorities = authority_.bundle();
        for (const std::string& name : apiNames)
            made.http.resolve.push_back({.host = name, .port = server_.port(), .address = "127.0.0.1"});
        made.socket.certificateAuthorities = authority_.bundle();
        made.socket.resolve = {{.host = gatewayName, .port = gatewayPort_, .address = "127.0.0.1"}};
        made.port = server_.port();
    }

    // Requests to a path (with a method, or any), in order.
    std::vector<HttpsTestServer::Request> requests(const std::string& path, const std::string& method = "") const {
        std::vector<HttpsTestServer::Request> found;
        for (auto& request : server_.requests())
            if (request.target.substr(0, request.target.find('?')) == path && (method.empty() || method == request.method))
                found.push_back(request);
        return found;
    }
    std::vector<HttpsTestServer::Request> requests() const { return server_.requests(); }
    std::size_t requestCount() const { return server_.requests().size(); }
    // The paths asked from the `from`th request on, the query left out.
    std::vector<std::string> pathsFrom(std::size_t from) const {
        std::vector<std::string> paths;
        const auto all = server_.requests();
        for (std::size_t i = from; i < all.size(); ++i) paths.push_back(all[i].target.substr(0, all[i].target.find('?')));
        return paths;
    }
    std::string url(const std::string& name, const std::string& path) const { return server_.url(name, path); }

    // The gateway's next line that starts with `prefix` (others skipped), within 30 s, while
    // the main queue runs (so the channel can get there).
    std::optional<std::string> gatewaySaid(const std::string& prefix) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            queue->queue.drain();
            auto line = gateway_.readLine(0.05);
            if (line && line->starts_with(prefix)) return line->substr(prefix.size());
        }
        return std::nullopt;
    }
    void tellGateway(const std::string& line) { gateway_.writeLine(line); }

    std::shared_ptr<PumpedQueue> queue = std::make_shared<PumpedQueue>();
    std::shared_ptr<veviva::ThreadPoolExecutor> executor;
    std::shared_ptr<veviva::MemoryUserDefaults> defaults = std::make_shared<veviva::MemoryUserDefaults>();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();

private:
    std::vector<std::string> gatewayCommand(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Phone/push_gateway.py",
                                         identity_.certificate.string(), identity_.key.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    Reply answer(const HttpsTestServer::Request& request) {
        Answer reply;
        {
            std::lock_guard lock(mutex_);
            const std::string path = request.target.substr(0, request.target.find('?'));
            auto found = routes_.find(request.method + " " + path);
            if (found == routes_.end()) found = routes_.find("* " + path);
            if (found != routes_.end()) reply = found->second;
        }
        return reply ? reply(request) : json(notFound_, 404);
    }

    TempDir folder_;
    TestAuthority authority_;
    TestAuthority::Issued identity_;
    veviva::Json notFound_;
    std::mutex mutex_;
    std::map<std::string, Answer> routes_;
    HttpsTestServer server_;
    PeerProcess gateway_;
    int gatewayPort_ = 0;
};

}  // namespace testsupport
