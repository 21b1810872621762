#pragma once
// Shared pieces of the app-server tests: the scripted stand-in for the Codex tool
// (tests/fixtures/codex-app-server/codex), a reply channel that records what the
// registry writes, and counts of this process's descriptors and threads.
#include "VevivaCore/Codex/CodexQueueSender.h"
#include "VevivaCore/CodexAppServer/CodexAppServerConnection.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"
#include "VevivaCore/Support/Json.h"

#include "tests/Support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace veviva {
// Failures show their text.
inline void PrintTo(const CodexAppThreadStarterError& error, std::ostream* out) { *out << error.what(); }
inline void PrintTo(const CodexAppServerRPCError& error, std::ostream* out) { *out << error.what(); }
inline void PrintTo(const CodexQueueSenderError& error, std::ostream* out) { *out << error.what(); }
}  // namespace veviva

namespace appservertest {

using veviva::Json;

inline std::filesystem::path fakeCodex() {
    return std::filesystem::path(ZADADIZU_SOURCE_DIR) / "tests" / "fixtures" / "codex-app-server" / "codex";
}

inline void writePlan(const std::filesystem::path& home, const Json& plan) {
    testsupport::writeText(home / "fake-plan.json", plan.dump());
}

// What the fake read so far (and its arguments and environment), asked over the connection:
// everything written before this request is in it.
inline Json received(veviva::CodexAppServerConnection& connection) {
    auto line = connection.request("fake/received", Json::object(), 30);
    return Json::parse(line).at("result");
}

// The lines the fake logged in its home, for connections that are gone.
inline std::vector<Json> loggedLines(const std::filesystem::path& home) {
    std::vector<Json> lines;
    std::ifstream in(home / "received.jsonl");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
}

// The messages of one method among lines (a JSON array or a list).
template <class Lines>
std::vector<Json> withMethod(const Lines& lines, const std::string& method) {
    std::vector<Json> found;
    for (const Json& line : lines)
        if (line.is_object() && line.value("method", "") == method) found.push_back(line);
    return found;
}

inline std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}
inline std::size_t openDescriptorCount() { return entriesIn("/proc/self/fd"); }
inline std::size_t threadCount() { return entriesIn("/proc/self/task"); }

// A thread id and turn ids in the form Codex gives them.
// A JSON-RPC error reply the fake app-server gives.
inline Json errorAnswer(const std::string& message) { return {{"error", {{"code", -32600}, {"message", message}}}}; }

inline const std::string threadA = "01a26f2d-95ff-77c0-8048-5d105d980a24";
inline const std::string turnA = "01a26f2d-9766-7bf3-9136-baf921042b32";
inline const std::string turnB = "01a26f2e-0270-70b2-a8b2-b89bb02bd46c";

inline Json turnNotification(const std::string& method, const std::string& thread, const std::string& turn) {
    return Json{{"method", method}, {"params", {{"threadId", thread}, {"turn", {{"id", turn}, {"items", Json::array()}}}}}};
}

// Records the registry's replies; can be told to fail its writes.
class RecordingChannel final : public veviva::CodexAppServerReplyChannel {
public:
    struct Reply {
        Json id;
        std::optional<Json> result;
        std::optional<long long> code;
        std::string message;
    };

    void sendServerResult(const veviva::CodexAppServerWireID& id, const Json& result) override {
        std::lock_guard lock(mutex_);
        if (failing) throw std::runtime_error("broken pipe");
        replies_.push_back({id.json(), result, std::nullopt, {}});
    }
    void sendServerError(const veviva::CodexAppServerWireID& id, long long code, const std::string& message) override {
        std::lock_guard lock(mutex_);
        if (failing) throw std::runtime_error("broken pipe");
        replies_.push_back({id.json(), std::nullopt, code, message});
    }
    bool isClosed() const override { return closed; }

    std::vector<Reply> replies() const {
        std::lock_guard lock(mutex_);
        return replies_;
    }

    bool failing = false;
    bool closed = false;

private:
    mutable std::mutex mutex_;
    std::vector<Reply> replies_;
};

}  // namespace appservertest
