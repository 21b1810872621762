/*
 * Asks sway for one thing at a time and reads its JSON replies, to focus a process's window or
 * tell which process has the focus. request() carries a framed message out and one reply back;
 * focusedNode(), decorationOf() and succeeded() work on the reply text alone, so they need no
 * connection. SwayDesktopApplications joins the two halves and turns to `inner_` when sway gives
 * no usable answer. Parsing is told not to throw, so malformed JSON comes out as nothing or as a
 * failure, not as an exception.
 */
#include "Platform/Wayland/SwayDesktopApplications.h"

#include "Platform/Log.h"
#include "Platform/Wayland/SwayBindings.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace veviva {

namespace swayipc {

namespace {

// 16u << 20 is 16,777,216 bytes, four times FrameReader's default limit; a longer message breaks
// the reader and the request then yields nothing.
constexpr std::uint32_t replyLimit = 16u << 20;  // a tree of many windows, never more

// Owns one descriptor and closes it at the end of the scope, so every early return in request()
// releases the socket.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Waits for `events` until the deadline; whether they came.
bool ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is worked out anew on each pass, so a poll cut short by a signal (EINTR)
        // does not start the full wait again. Less than one millisecond rounds down to 0 and
        // counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // poll also wakes for an error or a hang-up that was not asked for; without the wanted
        // event that is a failure.
        if (n > 0) return (p.revents & events) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool writeAll(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (!ready(fd, POLLOUT, deadline)) return false;
        // MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline: EAGAIN leads
        // back to ready(). MSG_NOSIGNAL turns a closed peer into an error here instead of a
        // SIGPIPE that could end the program. A partial send just moves `sent` on.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until one whole message came; nothing on a broken stream, an early end or the deadline.
std::optional<FrameReader::Message> readMessage(int fd, std::chrono::steady_clock::time_point deadline) {
    FrameReader reader(replyLimit);
    char chunk[4096];
    for (;;) {
        // The buffer is asked before the socket: the last chunk may already have completed the
        // message, and waiting for more bytes would then run into the deadline.
        if (auto message = reader.next()) return message;
        if (reader.broken() || !ready(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        // 0 bytes means sway closed the connection before the message was whole.
        if (n == 0) return std::nullopt;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
        if (n > 0) reader.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> request(const std::filesystem::path& socket, std::uint32_t type, const std::string& payload,
                                   double timeoutSeconds) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path must fit with its terminating zero: where sun_path has 108 bytes, 107 characters
    // pass and 108 are refused. The copy below relies on this check.
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::nullopt;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    // Writing and reading share this one deadline: with 2.0 seconds, a write that takes 0.5 leaves
    // 1.5 for the reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(timeoutSeconds));
    if (!writeAll(fd.get(), frame(type, payload), deadline)) return std::nullopt;
    auto reply = readMessage(fd.get(), deadline);
    // sway answers with the type it was asked with, so a message of another type is not taken for
    // the reply.
    if (!reply || reply->type != type) return std::nullopt;
    return std::move(reply->payload);
}

std::optional<FocusedNode> focusedNode(const std::string& tree) {
    const auto root = nlohmann::json::parse(tree, nullptr, false);
    if (root.is_discarded()) return std::nullopt;
    std::optional<FocusedNode> found;
    // Depth first, tiled children before floating ones; once `found` is set, the remaining calls
    // return at once. A focused node without a positive id is not accepted, and its children are
    // still searched.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (!node.is_object() || found) return;
        const auto focused = node.find("focused");
        const auto id = node.find("id");
        if (focused != node.end() && focused->is_boolean() && focused->get<bool>() && id != node.end() &&
            id->is_number_integer() && id->get<long long>() > 0) {
            // The focused node may have no usable pid, as an empty workspace has none; its id is
            // still returned, with `pid` left empty.
            found = FocusedNode{id->get<long long>(), std::nullopt};
            const auto pid = node.find("pid");
            if (pid != node.end() && pid->is_number_integer() && pid->get<long long>() > 0 &&
                pid->get<long long>() <= INT32_MAX)
                found->pid = static_cast<int>(pid->get<long long>());
            return;
        }
        for (const char* key : {"nodes", "floating_nodes"})
            if (const auto children = node.find(key); children != node.end() && children->is_array())
                for (const auto& child : *children) walk(child);
    };
    walk(root);
    return found;
}

std::optional<Decoration> decorationOf(const std::string& tree, std::uint32_t window) {
    const auto root = nlohmann::json::parse(tree, nullptr, false);
    // 0 is no X window, so it is refused before the search.
    if (root.is_discarded() || window == 0) return std::nullopt;
    // A box's field, or nothing when it is missing or of another shape.
    const auto field = [](const nlohmann::json& node, const char* box, const char* name) -> std::optional<int> {
        const auto rect = node.find(box);
        if (rect == node.end() || !rect->is_object()) return std::nullopt;
        const auto value = rect->find(name);
        if (value == rect->end() || !value->is_number_integer()) return std::nullopt;
        const auto number = value->get<long long>();
        // The bound keeps the sums below far inside int: three fields of at most 100000 each
        // cannot overflow.
        if (number < -100000 || number > 100000) return std::nullopt;
        return static_cast<int>(number);
    };
    std::optional<Decoration> found;
    bool seen = false;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (!node.is_object() || seen) return;
        const auto id = node.find("window");
        // Only a non-negative JSON number parses as unsigned, so a node whose "window" is null is
        // passed over and the search goes on into its children.
        if (id != node.end() && id->is_number_unsigned() && id->get<unsigned long long>() == window) {
            // Set before the fields are read: the search ends at this window even when its boxes
            // are incomplete and the result stays empty.
            seen = true;
            // The content sits at window_rect inside rect, and the title bar (deco_rect) above rect.
            const auto x = field(node, "window_rect", "x"), y = field(node, "window_rect", "y");
            const auto width = field(node, "window_rect", "width"), height = field(node, "window_rect", "height");
            const auto outerWidth = field(node, "rect", "width"), outerHeight = field(node, "rect", "height");
            const auto title = field(node, "deco_rect", "height");
            if (!x || !y || !width || !height || !outerWidth || !outerHeight || !title) return;
            // With rect 800x600, window_rect x 2, y 0, 796x598 and a title bar of 24: top is 24 +
            // 0 = 24, bottom 600 - 0 - 598 = 2, left 2, right 800 - 2 - 796 = 2. A negative side
            // means the boxes do not fit together, and nothing is returned.
            Decoration decoration{
                .top = *title + *y, .bottom = *outerHeight - *y - *height, .left = *x, .right = *outerWidth - *x - *width};
            if (decoration.top < 0 || decoration.bottom < 0 || decoration.left < 0 || decoration.right < 0) return;
            found = decoration;
            return;
        }
        for (const char* key : {"nodes", "floating_nodes"})
            if (const auto children = node.find(key); children != node.end() && children->is_array())
                for (const auto& child : *children) walk(child);
    };
    walk(root);
    return found;
}

std::optional<int> focusedPid(const std::string& tree) {
    const auto node = focusedNode(tree);
    return node ? node->pid : std::nullopt;
}

bool succeeded(const std::string& reply) {
    auto results = nlohmann::json::parse(reply, nullptr, false);
    // A subscribe reply is a single object; wrapped in an array, it goes through the same loop as
    // a run_command reply.
    if (results.is_object()) results = nlohmann::json::array({results});
    // An empty list would pass the loop without one success, so it counts as failure, as does text
    // that did not parse.
    if (!results.is_array() || results.empty()) return false;
    for (const auto& result : results)
        if (!result.is_object() || !result.contains("success") || !result["success"].is_boolean() ||
            !result["success"].get<bool>())
            return false;
    return true;
}

}  // namespace swayipc

std::shared_ptr<SwayDesktopApplications> SwayDesktopApplications::open(std::shared_ptr<DesktopApplications> inner,
                                                                       const std::filesystem::path& socket) {
    struct stat info {};
    // stat follows links, so a link to a socket is accepted. A null `inner` is refused because the
    // methods below call it without a check.
    if (!inner || socket.empty() || ::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return nullptr;
    return std::shared_ptr<SwayDesktopApplications>(new SwayDesktopApplications(std::move(inner), socket));
}

bool SwayDesktopApplications::activate(int pid) {
    if (pid <= 0) return false;
    // The criteria are our own number: nothing from outside reaches the command.
    const auto reply = swayipc::request(socket_, swayipc::runCommand, "[pid=" + std::to_string(pid) + "] focus");
    // A reply that reports failure, for instance because no window matched the pid, goes on to
    // `inner_` without a log line; only silence is logged.
    if (reply && swayipc::succeeded(*reply)) return true;
    if (!reply) Log::notice("jump", "sway did not answer the focus request");
    return inner_->activate(pid);
}

std::optional<int> SwayDesktopApplications::frontmostPID() const {
    // An empty pid falls through as well: the focused node may be known while its process is not.
    if (const auto tree = swayipc::request(socket_, swayipc::getTree, ""))
        if (auto pid = swayipc::focusedPid(*tree)) return pid;
    return inner_->frontmostPID();
}

}  // namespace veviva
