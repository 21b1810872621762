// Raising windows under sway through its IPC socket: the request as sway reads it, its answers,
// the focused window's process, and a socket that does not answer.
#include "Platform/Wayland/SwayDesktopApplications.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace veviva;

namespace {

// A sway of the test's: answers each connection's one request with the next reply given
// (nothing at all for an empty one), and keeps what it was asked.
class FakeSway {
public:
    FakeSway(const std::filesystem::path& path, std::vector<std::string> replies) : replies_(std::move(replies)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSway() { finish(); }
    // Once every reply was given: what it was asked (type, payload), in order.
    const std::vector<std::pair<std::uint32_t, std::string>>& finish() {
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return asked_;
    }

private:
    void serve() {
        for (const auto& reply : replies_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            char head[14];
            if (::recv(fd, head, sizeof head, MSG_WAITALL) == sizeof head) {
                std::uint32_t fields[2];
                std::memcpy(fields, head + 6, sizeof fields);
                std::string payload(fields[0], '\0');
                if (fields[0]) ::recv(fd, payload.data(), payload.size(), MSG_WAITALL);
                asked_.emplace_back(fields[1], payload);
                if (!reply.empty()) {
                    std::string message = "i3-ipc";
                    const std::uint32_t out[2] = {static_cast<std::uint32_t>(reply.size()), fields[1]};
                    message.append(reinterpret_cast<const char*>(out), sizeof out);
                    message += reply;
                    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
                } else {
                    char rest;
                    ::recv(fd, &rest, 1, 0);  // silent until the client gives up
                }
            }
            ::close(fd);
        }
    }
    int listener_ = -1;
    std::vector<std::string> replies_;
    std::vector<std::pair<std::uint32_t, std::string>> asked_;
    std::thread thread_;
};

const std::string tree = R"({"id":1,"focused":false,"nodes":[{"id":3,"focused":false,"nodes":[
    {"id":4,"focused":false,"pid":111,"nodes":[]},
    {"id":5,"focused":false,"nodes":[],"floating_nodes":[{"id":6,"focused":true,"pid":222,"nodes":[]}]}]}]})";

}  // namespace

TEST(SwayDesktopApplications, RaisesThroughSwayAndFallsBackWhenItRefuses) {
    testsupport::TempDir dir;
    const auto socket = dir / "sway-ipc.sock";
    auto inner = std::make_shared<SimulatedDesktopApplications>();
    inner->setActivates(false);
    inner->setFrontmost(7);
    FakeSway sway(socket, {R"([{"success":true}])", R"([{"success":false,"error":"No matching node."}])", tree,
                           R"({"id":1,"focused":true,"nodes":[]})"});
    auto applications = SwayDesktopApplications::open(inner, socket);
    ASSERT_TRUE(applications);
    EXPECT_TRUE(applications->activate(4242));
    EXPECT_FALSE(applications->activate(4243));  // sway has no such window, nor has the X server
    EXPECT_EQ(applications->frontmostPID(), 222);
    EXPECT_EQ(applications->frontmostPID(), 7);  // no process for the focused node: the inner answer
    EXPECT_EQ(inner->activations(), std::vector<int>{4243});
    const auto asked = sway.finish();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], std::make_pair(swayipc::runCommand, std::string("[pid=4242] focus")));
    EXPECT_EQ(asked[2], std::make_pair(swayipc::getTree, std::string()));
}

TEST(SwayDesktopApplications, RepliesAreReadStrictlyAndWithinATimeLimit) {
    testsupport::TempDir dir;
    const auto socket = dir / "sway-ipc.sock";
    FakeSway sway(socket, {R"([{"success":true}])", ""});
    EXPECT_EQ(swayipc::request(socket, swayipc::runCommand, "[pid=9] focus"), R"([{"success":true}])");
    // A sway that never answers: the call gives up at its limit instead of hanging the jump.
    EXPECT_EQ(swayipc::request(socket, swayipc::getTree, "", 0.2), std::nullopt);
    sway.finish();
    EXPECT_FALSE(SwayDesktopApplications::open(std::make_shared<SimulatedDesktopApplications>(), dir / "missing.sock"));
    EXPECT_FALSE(swayipc::succeeded("[]"));
    EXPECT_FALSE(swayipc::succeeded("not json"));
    EXPECT_TRUE(swayipc::succeeded(R"([{"success":true},{"success":true}])"));
    EXPECT_FALSE(swayipc::succeeded(R"([{"success":true},{"success":false}])"));
    EXPECT_TRUE(swayipc::succeeded(R"({"success":true})"));
    EXPECT_FALSE(swayipc::succeeded(R"({"success":false})"));
    EXPECT_EQ(swayipc::focusedPid(tree), 222);
    EXPECT_EQ(swayipc::focusedPid("{"), std::nullopt);
}

// The room sway's title bar and borders take around one of our X windows, read from its tree
// (nodes as sway 1.7 lists a floating X window with a title bar, and a tiled one without).
TEST(SwayDesktopApplications, ReadsTheDecorationAroundAnXWindow) {
    const std::string floating = R"({"id":1,"nodes":[{"id":3,"nodes":[{"id":4,"window":4194300,"nodes":[],
        "rect":{"x":0,"y":0,"width":640,"height":800},"deco_rect":{"x":0,"y":0,"width":0,"height":0},
        "window_rect":{"x":0,"y":0,"width":640,"height":800}}],
      "floating_nodes":[{"id":5,"type":"floating_con","window":4194316,"nodes":[],
        "rect":{"x":396,"y":73,"width":488,"height":656},"deco_rect":{"x":396,"y":48,"width":488,"height":25},
        "window_rect":{"x":2,"y":0,"width":484,"height":654},"border":"normal","current_border_width":2}]}]})";
    struct Case {
        const char* what;
        std::string tree;
        std::uint32_t window;
        std::optional<swayipc::Decoration> expected;
    };
    const std::vector<Case> cases{
        {"a floating window with a title bar", floating, 4194316, swayipc::Decoration{25, 2, 2, 2}},
        {"a tiled window without a border", floating, 4194300, swayipc::Decoration{0, 0, 0, 0}},
        {"a window not in the tree", floating, 4194999, std::nullopt},
        {"no window asked for", floating, 0, std::nullopt},
        {"a node without its boxes", R"({"nodes":[{"window":7}]})", 7, std::nullopt},
        {"boxes of another shape", R"({"nodes":[{"window":7,"rect":{"x":0,"y":0,"width":"wide","height":10},
            "deco_rect":{"height":0},"window_rect":{"x":0,"y":0,"width":10,"height":10}}]})",
         7, std::nullopt},
        {"content outside its container", R"({"nodes":[{"window":7,"rect":{"x":0,"y":0,"width":10,"height":10},
            "deco_rect":{"height":0},"window_rect":{"x":4,"y":0,"width":10,"height":10}}]})",
         7, std::nullopt},
        {"not JSON", "{", 7, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(swayipc::decorationOf(c.tree, c.window), c.expected) << c.what;
}
