#pragma once
// The rules of key bindings made over sway's IPC, Qt-free: the i3 framing of messages read in
// pieces, the binding text of a stored chord, the chords the user's own configuration binds (so
// that ours never replace one), and the events sway sends when a binding runs.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva::swayipc {

inline constexpr std::uint32_t subscribe = 2;
inline constexpr std::uint32_t getConfig = 9;
// Event types carry the high bit.
inline constexpr std::uint32_t workspaceEvent = 0x80000000u;
inline constexpr std::uint32_t windowEvent = 0x80000003u;
inline constexpr std::uint32_t bindingEvent = 0x80000005u;

// One message, framed as sway reads it.
std::string frame(std::uint32_t type, const std::string& payload);

// Takes bytes as they come and hands out whole messages; a broken stream (wrong magic, a
// message past `limit`) stays broken.
class FrameReader {
public:
    explicit FrameReader(std::uint32_t limit = 4u << 20) : limit_(limit) {}
    struct Message {
        std::uint32_t type = 0;
        std::string payload;
    };
    void append(const char* data, std::size_t size) { buffer_.append(data, size); }
    // The next whole message, if one has arrived.
    std::optional<Message> next();
    bool broken() const { return broken_; }

private:
    std::string buffer_;
    std::uint32_t limit_;
    bool broken_ = false;
};

// The key combination sway is asked to bind for a chord: the program's modifier bits (shift 1,
// control 2, option 4, command 8) and the key's keysym name: "Ctrl+y", "Mod4+Shift+Return".
// Nothing for a chord without a modifier other than shift, or a key name sway would misread.
std::optional<std::string> combination(const std::string& keysym, std::uint32_t modifiers);

// A combination in one spelling (modifier aliases, order and case set aside), for comparing a
// binding of ours with the user's: "Control+Y" and "ctrl+y" are the same.
std::string normalized(const std::string& combination);

// The code form of a chord, as a "bindcode" line binds it: the modifiers of combination() and
// the X key code ("Ctrl+#29"), for comparing with the user's bindings after normalized().
std::optional<std::string> codeCombination(std::uint32_t keyCode, std::uint32_t modifiers);

// Where sway read its main configuration file and the environment its include paths expand in.
struct ConfigPlace {
    std::filesystem::path mainFile;  // empty when not known: relative includes are not followed
    std::map<std::string, std::string> environment;
};

// The place of a sway started with `commandLine` in `workingDirectory` with `environment`: its
// --config (-c) file, else the first of sway's own default places that exists.
ConfigPlace configPlace(const std::vector<std::string>& commandLine, const std::filesystem::path& workingDirectory,
                        std::map<std::string, std::string> environment);
// The same for sway's running process `pid`, read from /proc.
ConfigPlace configPlaceOf(int pid);

// Every combination the configuration binds, in any mode, in any form ("bindsym" and
// "bindcode" lines and blocks, whatever their flags), with "set $name value" variables put in,
// and every file it includes read as sway reads it (~, environment variables and globs
// expanded, a relative path taken from the including file's folder, each file once; nothing
// run), normalized; a "bindcode" binding in codeCombination()'s form.
std::set<std::string> configuredCombinations(const std::string& configText, const ConfigPlace& place = {});

// A get_config reply's configuration text; nothing for any other shape.
std::optional<std::string> configText(const std::string& reply);

// The command of the binding that ran, from a binding event; nothing for any other event.
std::optional<std::string> ranCommand(const std::string& event);

// An event's "change" ("focus", "reload", …); nothing for any other shape.
std::optional<std::string> eventChange(const std::string& event);

// Whether a workspace event says the configuration was loaded again (every runtime binding is
// gone then).
bool isReload(const std::string& event);

}  // namespace veviva::swayipc
