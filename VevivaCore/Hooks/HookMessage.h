#pragma once
// One hook event as the application receives it from the relay, through the bridge.
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

// One hook event as the application receives it. `object` parses the payload on every
// access: read it once when several values are needed. The event and the session are read
// from the payload's top level without building it.
struct HookMessage {
    // Forwarded with every hook event, in this order; also what ties a Codex
    // terminal process to its terminal.
    static constexpr std::array<std::string_view, 19> terminalEnvironmentKeys{"TERM_PROGRAM",
                                                                              "TERM_PROGRAM_VERSION",
                                                                              "TERM_SESSION_ID",
                                                                              "ITERM_SESSION_ID",
                                                                              "__CFBundleIdentifier",
                                                                              "TMUX",
                                                                              "TMUX_PANE",
                                                                              "KITTY_WINDOW_ID",
                                                                              "KITTY_LISTEN_ON",
                                                                              "KITTY_PID",
                                                                              "WEZTERM_PANE",
                                                                              "WEZTERM_UNIX_SOCKET",
                                                                              "GHOSTTY_RESOURCES_DIR",
                                                                              "GHOSTTY_BIN_DIR",
                                                                              "WARP_SESSION_ID",
                                                                              "ALACRITTY_WINDOW_ID",
                                                                              "ZELLIJ",
                                                                              "ZELLIJ_SESSION_NAME",
                                                                              "VSCODE_PID"};

    CodingProvider provider = CodingProvider::codex;
    std::string payload;                    // one JSON document, as the server wrote it out again
    std::optional<std::int32_t> parentPID;  // as the relay reported it in the payload
    std::map<std::string, std::string> terminalEnvironment;
    // The relay's own process, from the socket's peer credentials, and its parent as read
    // from the process table when the connection was accepted: what the payload claims is
    // checked against these.
    std::optional<std::int32_t> peerPID;
    std::optional<std::int32_t> peerParentPID;

    bool operator==(const HookMessage&) const = default;

    // The payload as an object; empty when it is not one.
    Json object() const;
    // "hook_event_name" in the common vocabulary; empty when missing.
    std::string event() const;
    // Lower-cased; Cursor prefers "conversation_id".
    std::string sessionID() const;
    // Equal to CodingSession::id() of the session the event belongs to.
    std::string rowID() const;
    // A string member of the payload's top level, read without building the document; nothing
    // when it is missing or not a string.
    std::optional<std::string> stringMember(std::string_view name) const;
};

}  // namespace veviva
