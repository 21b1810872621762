#pragma once
// The desktop's applications under sway (a Wayland compositor whose windows the X server does
// not list): bringing an application forward is sway's "[pid=N] focus" over its IPC socket
// ($SWAYSOCK), the application in front is the focused window's process. Everything else, and
// whatever sway cannot answer (an X window without its process id), comes from `inner`.
// Thread-safe: each call opens its own connection, with a time limit.
#include "Platform/Desktop/DesktopApplications.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

// One request to sway's IPC socket and its reply (the i3 framing: "i3-ipc", length, type).
namespace swayipc {
inline constexpr std::uint32_t runCommand = 0;
inline constexpr std::uint32_t getTree = 4;
// The reply's payload; nothing when the socket cannot be reached or answers too late or wrongly.
std::optional<std::string> request(const std::filesystem::path& socket, std::uint32_t type, const std::string& payload,
                                   double timeoutSeconds = 2.0);
// The focused node of a get_tree reply: its id (for "[con_id=N]") and its window's process.
struct FocusedNode {
    long long id = 0;
    std::optional<int> pid;
};
std::optional<FocusedNode> focusedNode(const std::string& tree);
// The process of the focused window in a get_tree reply.
std::optional<int> focusedPid(const std::string& tree);
// The room sway's decoration (title bar and borders) takes around the content of X window
// `window`, from a get_tree reply; nothing when the tree holds no such window.
struct Decoration {
    int top = 0, bottom = 0, left = 0, right = 0;
    bool operator==(const Decoration&) const = default;
};
std::optional<Decoration> decorationOf(const std::string& tree, std::uint32_t window);
// Whether every command of a run_command reply succeeded, or a subscribe reply's one answer.
bool succeeded(const std::string& reply);
}  // namespace swayipc

class SwayDesktopApplications final : public LayeredDesktopApplications {
public:
    // Nothing when `socket` (normally $SWAYSOCK) is not a socket.
    static std::shared_ptr<SwayDesktopApplications> open(std::shared_ptr<DesktopApplications> inner,
                                                         const std::filesystem::path& socket);

    bool activate(int pid) override;
    std::optional<int> frontmostPID() const override;

private:
    SwayDesktopApplications(std::shared_ptr<DesktopApplications> inner, std::filesystem::path socket)
        : LayeredDesktopApplications(std::move(inner)), socket_(std::move(socket)) {}
    std::filesystem::path socket_;
};

}  // namespace veviva
