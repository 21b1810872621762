#pragma once
// A real wss server for tests of our WebSocket client: Python `websockets` on 127.0.0.1
// (tests/Peers/Phone/wss_peer.py) with a certificate a test-only authority issued for open.feishu.cn, reached
// through a resolve override so the client still checks chain and name. And a reader
// thread, as a connector runs one, that collects what the client receives.
#include "VevivaCore/Net/WebSocket.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace wsspeer {

inline constexpr const char* host = "open.feishu.cn";

class Peer {
public:
    // "echo", "withhold" or "close" (see wss_peer.py).
    explicit Peer(const std::string& mode)
        : authority_(folder_.path()),
          identity_(authority_.issue({host}, "feishu")),
          process_("/usr/bin/python3", {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Phone/wss_peer.py",
                                        identity_.certificate.string(), identity_.key.string(), mode}) {
        auto line = process_.readLine(60);
        if (line && line->starts_with("listening ")) port_ = std::stoi(line->substr(10));
    }

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    testsupport::PeerProcess& process() { return process_; }

    veviva::net::WebSocketOptions options() const {
        veviva::net::WebSocketOptions options;
        options.certificateAuthorities = authority_.bundle();
        options.resolve = {{.host = host, .port = port_, .address = "127.0.0.1"}};
        return options;
    }
    std::string url(const std::string& target) const {
        return "wss://" + std::string(host) + ":" + std::to_string(port_) + target;
    }
    std::unique_ptr<veviva::net::WebSocket> connect(const std::string& target = "/") const {
        auto opened = veviva::net::WebSocket::connect(url(target), 30, options());
        if (auto* failed = std::get_if<veviva::net::WebSocketError>(&opened)) {
            ADD_FAILURE() << "connect: " << failed->description();
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<veviva::net::WebSocket>>(opened));
    }
    // What the server saw, once the client has gone.
    veviva::Json seen() {
        const std::string output = process_.finish(60);
        auto start = output.rfind('{');
        auto value = start == std::string::npos ? std::nullopt : veviva::json::parseObject(output.substr(start));
        return value.value_or(veviva::Json::object());
    }

private:
    testsupport::TempDir folder_;
    testsupport::TestAuthority authority_;
    testsupport::TestAuthority::Issued identity_;
    testsupport::PeerProcess process_;
    int port_ = 0;
};

// Receives on its own thread until the connection ends (closed, at the latest, when it goes).
class Reader {
public:
    explicit Reader(veviva::net::WebSocket& socket)
        : socket_(socket), thread_([this, &socket] {
              for (;;) {
                  auto received = socket.receive();
                  std::lock_guard lock(mutex_);
                  if (auto* failed = std::get_if<veviva::net::WebSocketError>(&received)) {
                      ended_ = *failed;
                      changed_.notify_all();
                      return;
                  }
                  messages_.push_back(std::get<veviva::net::WebSocketMessage>(received));
                  changed_.notify_all();
              }
          }) {}
    ~Reader() {
        socket_.close();
        if (thread_.joinable()) thread_.join();
    }

    // The first `count` messages, once they came (within 30 s).
    std::vector<veviva::net::WebSocketMessage> messages(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count || ended_; });
        return std::vector<veviva::net::WebSocketMessage>(messages_.begin(),
                                                          messages_.begin() + std::min(count, messages_.size()));
    }
    // How the connection ended (within 30 s).
    std::optional<veviva::net::WebSocketError> ended() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_.has_value(); });
        return ended_;
    }

private:
    veviva::net::WebSocket& socket_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<veviva::net::WebSocketMessage> messages_;
    std::optional<veviva::net::WebSocketError> ended_;
    std::thread thread_;
};

}  // namespace wsspeer
