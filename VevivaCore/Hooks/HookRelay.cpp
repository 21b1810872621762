#include "VevivaCore/Hooks/HookRelay.h"

#include "Platform/JsonText.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/HookMessage.h"
#include "VevivaCore/Hooks/HookSocket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace veviva {

namespace HookRelay {

namespace {

// Plain write(2) loop for the output handle (a pipe or a file, not always a socket).
void writeOut(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The whole input, or nothing when it is unreadable, empty or over the limit.
std::optional<std::string> readInput(int input) {
    std::string data;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(input, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        if (data.size() > maximumInputBytes) return std::nullopt;
    }
    if (data.empty()) return std::nullopt;
    return data;
}

// A waiting event's reply and its connection, still open; nothing when there is no reply.
struct Answered {
    std::string reply;
    int connection = -1;
};

std::optional<Answered> exchange(std::string_view provider, const std::string& socketPath, int input,
                                 std::chrono::milliseconds limit) {
    const char* skip = std::getenv("VEVIVA_SKIP_HOOKS");
    if (skip && std::strcmp(skip, "1") == 0) return std::nullopt;
    auto codingProvider = CodingProviders::fromRawValue(provider);
    if (!codingProvider) return std::nullopt;

    auto data = readInput(input);
    if (!data) return std::nullopt;
    auto payload = json::parseObject(*data);
    if (!payload) return std::nullopt;

    Json environment = Json::object();
    for (auto name : HookMessage::terminalEnvironmentKeys) {
        if (const char* value = std::getenv(std::string(name).c_str())) environment[std::string(name)] = value;
    }
    std::string rawEvent = json::string(*payload, "hook_event_name").value_or("");
    std::optional<std::string> tool = json::string(*payload, "tool_name");
    Json request = {{"provider", std::string(provider)},
                    {"payload", std::move(*payload)},
                    {"ppid", static_cast<long long>(::getppid())},
                    {"env", std::move(environment)}};
    std::string line = json::compact(request);
    line.push_back('\n');

    // The relay sends the agent's own name; for the agents that can wait it is the common one.
    const bool waits = AgentHookAdapter::waitsForDecision(*codingProvider, rawEvent, tool);
    // An event that does not wait never holds its agent up for long: with the application
    // frozen or its backlog full it is given up after the limit, as if no program ran.
    const auto start = std::chrono::steady_clock::now();
    auto fd = HookSocket::connected(socketPath, waits ? std::nullopt : std::optional(limit));
    if (!fd) return std::nullopt;
    auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    bool written = waits ? HookSocket::writeAll(*fd, line)
                         : HookSocket::writeAll(*fd, line, std::max(left, std::chrono::milliseconds(0)));
    if (!written || !waits) {
        ::close(*fd);
        return std::nullopt;
    }
    std::string reply;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(*fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    if (reply.empty()) {
        ::close(*fd);
        return std::nullopt;
    }
    return Answered{std::move(reply), *fd};
}

}  // namespace

std::optional<std::string> relay(std::string_view provider, const std::string& socketPath, int input,
                                 std::chrono::milliseconds limit) {
    auto answered = exchange(provider, socketPath, input, limit);
    if (!answered) return std::nullopt;
    ::close(answered->connection);
    return std::move(answered->reply);
}

std::int32_t run(std::string_view provider, const std::string& socketPath, int input, int output) {
    // The agent may stop reading before we write; that must not kill the relay.
    std::signal(SIGPIPE, SIG_IGN);
    if (auto answered = exchange(provider, socketPath, input, nonWaitingLimit)) {
        writeOut(output, answered->reply);
        // Closed only once printed: the application takes this end closing as the agent having
        // its answer, and holds its own work after an answer until then.
        ::close(answered->connection);
    } else if (auto known = CodingProviders::fromRawValue(provider)) {
        if (auto acknowledgement = AgentHookAdapter::acknowledgement(*known)) writeOut(output, *acknowledgement);
    }
    return 0;
}

}  // namespace HookRelay

}  // namespace veviva
