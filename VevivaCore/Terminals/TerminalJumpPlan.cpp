/*
 * Works out where an agent's terminal is from environment variables and tmux listings. target
 * tests the variables in a fixed order and returns the first case that fits, ending in App when
 * none does; description prints any case. The tmux functions are used in steps: tmuxPanes and
 * tmuxClients parse listings in the header's two formats through the shared rows, and tmuxJump
 * then joins the results by session. Input that doesn't fit is dropped or gives an empty optional.
 */
#include "VevivaCore/Terminals/TerminalJumpPlan.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/TerminalTTYMatch.h"
#include "VevivaCore/Terminals/TerminalText.h"

#include <charconv>
#include <limits>

namespace veviva {

namespace {

// An absent value prints as nil without quotes, so a log line tells it from a text.
std::string quoted(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "nil"; }
std::string quoted(const std::string& value) { return "\"" + value + "\""; }

// One overload for each case of the variant: std::visit does not compile if a new case has none.
struct Describe {
    std::string operator()(const TerminalJumpTargets::ITerm& t) const {
        return "iTerm(sessionID: " + quoted(t.sessionID) + ", tty: " + quoted(t.tty) + ")";
    }
    std::string operator()(const TerminalJumpTargets::TerminalApp& t) const {
        return "terminalApp(tty: " + quoted(t.tty) + ")";
    }
    std::string operator()(const TerminalJumpTargets::Tmux& t) const {
        return "tmux(socket: " + quoted(t.socket) + ", tty: " + quoted(t.tty) + ")";
    }
    std::string operator()(const TerminalJumpTargets::Kitty& t) const {
        return "kitty(windowID: " + quoted(t.windowID) + ", listenOn: " + quoted(t.listenOn) + ")";
    }
    std::string operator()(const TerminalJumpTargets::WezTerm& t) const {
        return "wezterm(paneID: " + quoted(t.paneID) + ", socket: " + quoted(t.socket) + ")";
    }
    std::string operator()(const TerminalJumpTargets::Ghostty& t) const { return "ghostty(tty: " + quoted(t.tty) + ")"; }
    std::string operator()(const TerminalJumpTargets::Editor& t) const {
        return "editor(bundleID: " + quoted(t.bundleID) + ")";
    }
    std::string operator()(const TerminalJumpTargets::App& t) const { return "app(bundleID: " + quoted(t.bundleID) + ")"; }
};

// A variable counts only with a non-empty value.
std::optional<std::string> variable(const std::map<std::string, std::string>& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// Empty pieces are dropped, so separators at the ends or in a row leave no field: ",a,,b" gives a
// and b.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// "%3" and "4242" pass, "%" and "%3x" do not.
bool digitsAfterFirst(const std::string& field) {
    if (field.size() < 2) return false;
    // The first character may be any one scalar; what follows must be ASCII digits.
    std::u32string points;
    for (char32_t c : text::codePoints(field)) points.push_back(c);
    // The size test above counted bytes. A lone "é" has two bytes but is one character, and is
    // stopped here.
    if (points.size() < 2) return false;
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i] < U'0' || points[i] > U'9') return false;
    return true;
}

// Checks only the shape that both listings share: a device path and two fields with digits after
// their first character. The callers test the "%", "$" and number themselves.
std::vector<std::vector<std::string>> rows(std::string_view output) {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : terminaltext::splitLines(output, false)) {
        auto fields = split(line, ' ');
        // A client without a tty leaves its first field empty; split drops it, so " 4242 $1" has
        // two fields and is skipped.
        if (fields.size() != 3) continue;
        if (!TerminalTTYMatch::isTTYPath(fields[0])) continue;
        if (!digitsAfterFirst(fields[1]) || !digitsAfterFirst(fields[2])) continue;
        out.push_back(std::move(fields));
    }
    return out;
}

// std::from_chars takes a minus but no plus, so one plus is removed first.
std::optional<std::int32_t> parseInt32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this, "+-5" would be read as -5.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses "12a", where parsing stops early; a number too large for 32 bits sets
    // error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string description(const TerminalJumpTarget& target) { return std::visit(Describe{}, target); }

namespace TerminalJumpPlan {

using namespace TerminalJumpTargets;

// The order decides. A multiplexer or terminal started inside another can inherit the outer one's
// variables, so TMUX is tested first: with TMUX and TERM_PROGRAM=iTerm.app both set, the answer is
// Tmux.
TerminalJumpTarget target(const std::string& tty, const std::map<std::string, std::string>& environment) {
    if (environment.empty()) return App{};
    auto bundle = variable(environment, "__CFBundleIdentifier");

    if (auto tmux = variable(environment, "TMUX")) {
        // tmux writes TMUX as socket, server pid and session, so "/tmp/s,12,0" gives /tmp/s. A
        // value that doesn't start with a slash is passed over and the later tests go on.
        auto parts = split(*tmux, ',');
        if (!parts.empty() && parts.front().starts_with('/')) return Tmux{.socket = parts.front(), .tty = tty};
    }
    if (auto window = variable(environment, "KITTY_WINDOW_ID"); window && terminaltext::isAllDigits(*window))
        return Kitty{.windowID = *window, .listenOn = variable(environment, "KITTY_LISTEN_ON")};
    if (auto pane = variable(environment, "WEZTERM_PANE"); pane && terminaltext::isAllDigits(*pane))
        return WezTerm{.paneID = *pane, .socket = variable(environment, "WEZTERM_UNIX_SOCKET")};
    if (variable(environment, "ALACRITTY_WINDOW_ID")) return App{.bundleID = bundle ? *bundle : "org.alacritty"};

    // Inside zellij the inherited iTerm session may be the one zellij was started from, not the
    // one showing it now. The ID is then left out and only the tty remains.
    bool inZellij = variable(environment, "ZELLIJ").has_value();
    if (auto program = variable(environment, "TERM_PROGRAM")) {
        if (*program == "iTerm.app") {
            std::optional<std::string> session;
            if (!inZellij) session = iTermSessionID(variable(environment, "ITERM_SESSION_ID"));
            return ITerm{.sessionID = session, .tty = tty};
        }
        if (*program == "Apple_Terminal") return TerminalApp{.tty = tty};
        if (*program == "ghostty") return Ghostty{.tty = tty};
        if (*program == "WarpTerminal") return App{.bundleID = bundle ? *bundle : "dev.warp.Warp-Stable"};
        if (*program == "vscode") return Editor{.bundleID = bundle};
    }
    // From here on TERM_PROGRAM was missing or had an unknown value, so weaker signs are tried.
    if (variable(environment, "GHOSTTY_RESOURCES_DIR")) return Ghostty{.tty = tty};
    if (variable(environment, "WARP_SESSION_ID")) return App{.bundleID = bundle ? *bundle : "dev.warp.Warp-Stable"};
    if (variable(environment, "VSCODE_PID")) return Editor{.bundleID = bundle};

    // An absent bundle equals neither ID and ends in App without one.
    if (bundle == iTermBundleID) return ITerm{.sessionID = std::nullopt, .tty = tty};
    if (bundle == terminalBundleID) return TerminalApp{.tty = tty};
    return App{.bundleID = bundle};
}

// Takes the last part after a colon, so "w0t1p0:" followed by a UUID gives the UUID; a UUID
// without a prefix is accepted too.
std::optional<std::string> iTermSessionID(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    auto parts = split(*value, ':');
    // A value of colons only has no parts, and back() on an empty vector would be undefined.
    if (parts.empty()) return std::nullopt;
    if (!uuid::isCanonical(parts.back())) return std::nullopt;
    return parts.back();
}

// "/dev/pts/3 %3 $1" becomes a pane; a row without the two signs is skipped.
std::vector<TmuxPane> tmuxPanes(std::string_view output) {
    std::vector<TmuxPane> panes;
    for (auto& row : rows(output)) {
        if (!row[1].starts_with('%') || !row[2].starts_with('$')) continue;
        panes.push_back(TmuxPane{.tty = row[0], .id = row[1], .sessionID = row[2]});
    }
    return panes;
}

std::vector<TmuxClient> tmuxClients(std::string_view output) {
    std::vector<TmuxClient> clients;
    for (auto& row : rows(output)) {
        auto pid = parseInt32(row[1]);
        // Pids 0 and 1 are refused, as no client can be process 0 or init.
        if (!pid || *pid < 2 || !row[2].starts_with('$')) continue;
        clients.push_back(TmuxClient{.tty = row[0], .pid = *pid, .sessionID = row[2]});
    }
    return clients;
}

// Without a pane on this tty there is no jump. A pane without a client is still returned, as the
// session may be detached.
std::optional<TmuxJump> tmuxJump(const std::string& tty, const std::vector<TmuxPane>& panes,
                                 const std::vector<TmuxClient>& clients) {
    const TmuxPane* pane = nullptr;
    for (const auto& candidate : panes) {
        if (candidate.tty == tty) {
            pane = &candidate;
            break;
        }
    }
    if (!pane) return std::nullopt;
    std::optional<TmuxClient> client;
    for (const auto& candidate : clients) {
        if (candidate.sessionID == pane->sessionID) {
            client = candidate;
            break;
        }
    }
    // No client shows the pane's session, so the first one listed stands in. With the pane in $1
    // and clients on $2 and $3, the client on $2 is returned; its sessionID then differs from the
    // pane's.
    if (!client && !clients.empty()) client = clients.front();
    return TmuxJump{.pane = *pane, .client = client};
}

}  // namespace TerminalJumpPlan

}  // namespace veviva
