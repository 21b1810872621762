/*
 * Decides, name by name, whether a terminal variable's value has the one form expected of it, and
 * filters a whole environment by that test. accepted() runs accepts() on each pair, and accepts()
 * picks the check for the name: a word, a number, an absolute path or a form of its own. The
 * checks look at the text alone and keep no state, so a path or process id that passes need not
 * exist.
 */
#include "VevivaCore/Monitor/HookTerminalEnvironment.h"

#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <set>

namespace veviva::HookTerminalEnvironment {

namespace {

// Far more than any real value; a limit so nothing odd rides along.
constexpr std::size_t maximumPathBytes = 1024;
// Twenty digits hold the largest unsigned 64-bit number. Only the length is limited: the text is
// never converted, so a number beyond 64 bits can still pass.
constexpr std::size_t maximumDigits = 20;
constexpr std::size_t maximumWordLength = 128;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool digits(std::string_view text) {
    return !text.empty() && text.size() <= maximumDigits && std::all_of(text.begin(), text.end(), isDigit);
}

// 1 to 128 characters, each a letter, a digit or one of `extra`.
bool word(std::string_view text, std::string_view extra) {
    if (text.empty() || text.size() > maximumWordLength) return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return isLetterOrDigit(c) || extra.find(c) != std::string_view::npos; });
}

bool absolutePath(std::string_view text) {
    return !text.empty() && text.front() == '/' && text.size() <= maximumPathBytes && !shell::hasControlCharacters(text);
}

// tmux's own form: the server's socket path, its pid and the session index.
bool tmuxVariable(std::string_view text) {
    // "/tmp/tmux-501/default,1234,0" splits into the path, "1234" and "0". A further comma ends up
    // in the last part, where digits() refuses it.
    auto first = text.find(',');
    if (first == std::string_view::npos) return false;
    std::string_view rest = text.substr(first + 1);
    auto second = rest.find(',');
    if (second == std::string_view::npos) return false;
    return absolutePath(text.substr(0, first)) && digits(rest.substr(0, second)) && digits(rest.substr(second + 1));
}

// iTerm's session id ends in the session's UUID ("w0t0p0:<UUID>").
bool iTermSession(std::string_view text) {
    if (!word(text, ":.-")) return false;
    // The last colon counts, since the part before it may vary; without a colon the whole text
    // must be the UUID.
    auto colon = text.rfind(':');
    return uuid::isCanonical(colon == std::string_view::npos ? text : text.substr(colon + 1));
}

}  // namespace

// Names match exactly, case included, and a name in none of the lists falls through to the final
// false. A new variable therefore needs an entry here before it is kept.
bool accepts(std::string_view name, std::string_view value) {
    static const std::set<std::string_view> programWords{"TERM_PROGRAM", "TERM_PROGRAM_VERSION", "__CFBundleIdentifier",
                                                         "ZELLIJ_SESSION_NAME"};
    static const std::set<std::string_view> numbers{"KITTY_WINDOW_ID",     "KITTY_PID",  "WEZTERM_PANE",
                                                    "ALACRITTY_WINDOW_ID", "VSCODE_PID", "ZELLIJ"};
    static const std::set<std::string_view> paths{"WEZTERM_UNIX_SOCKET", "GHOSTTY_RESOURCES_DIR", "GHOSTTY_BIN_DIR"};
    if (programWords.contains(name)) return word(value, "._+-");
    if (numbers.contains(name)) return digits(value);
    if (paths.contains(name)) return absolutePath(value);
    if (name == "TMUX") return tmuxVariable(value);
    if (name == "TMUX_PANE") return value.size() > 1 && value.front() == '%' && digits(value.substr(1));
    // The five characters of "unix:" are cut off, so "unix:/tmp/kitty" is checked as "/tmp/kitty";
    // a socket name that doesn't start with a slash is refused.
    if (name == "KITTY_LISTEN_ON") return value.starts_with("unix:") && absolutePath(value.substr(5));
    if (name == "ITERM_SESSION_ID") return iTermSession(value);
    if (name == "TERM_SESSION_ID" || name == "WARP_SESSION_ID") return word(value, ":.-");
    return false;
}

std::map<std::string, std::string> accepted(const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> kept;
    for (const auto& [name, value] : environment)
        if (accepts(name, value)) kept.emplace(name, value);
    return kept;
}

}  // namespace veviva::HookTerminalEnvironment
