// Reading a whole hook message: the latest tool use of a row, and whether an agent has
// gone past a waiting request.
#include "VevivaCore/Hooks/AgentHookAdapter.h"

#include "VevivaCore/Support/Text.h"

namespace veviva::AgentHookAdapter {

namespace {

// Besides the ASCII breaks this takes the Unicode next-line, line-separator and
// paragraph-separator characters, which is why the text is walked by code points and not by bytes.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The first non-empty line.
std::string firstLine(std::string_view value) {
    // Leading breaks are skipped, so "\n\nls -la\npwd" gives "ls -la". A line of spaces counts as
    // non-empty.
    std::u32string line;
    for (char32_t c : text::codePoints(value)) {
        if (isLineBreak(c)) {
            if (!line.empty()) break;
            continue;
        }
        line.push_back(c);
    }
    return text::fromCodePoints(line);
}

// Trailing slashes go first, so "/src/app/" gives "app" and not an empty string; the root stays
// "/".
std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Matches on tool name and input alone; session and turn take no part.
bool settles(const HookMessage& message, const AgentHookPermissionRequest& request) {
    std::string event = message.event();
    if (event != Events::postToolUse && event != Events::postToolUseFailure) return false;
    Json payload = message.object();
    if (payload.empty()) return false;
    auto tool = json::string(payload, "tool_name");
    if (!tool || *tool != request.tool) return false;
    const Json* toolInput = json::object(payload, "tool_input");
    if (!toolInput) return false;
    const Json asked = request.inputObject();
    // Only the keys that were asked about must agree, so extra keys in the finished call do no
    // harm. An empty asked input matches any call of the same tool that carries an input object.
    for (const auto& [key, value] : asked.items()) {
        const Json* other = json::member(*toolInput, key);
        if (!other || *other != value) return false;
    }
    return true;
}

std::optional<ToolActivity> toolActivity(const HookMessage& message) {
    if (message.event() != Events::postToolUse) return std::nullopt;
    Json payload = message.object();
    const Json* inputPointer = json::object(payload, "tool_input");
    const Json input = inputPointer ? *inputPointer : Json::object();

    std::string tool;
    // Payloads without "tool_name" are named by their top-level fields. A name that is present but
    // empty does not fall back; it ends in no activity.
    if (auto name = json::string(payload, "tool_name")) tool = *name;
    else if (payload.contains("command")) tool = "Shell";
    else if (payload.contains("file_path")) tool = "Edit";
    else return std::nullopt;
    if (tool.empty()) return std::nullopt;

    std::string raw;
    // The order is the priority: a command wins over a path, a path over a description. For each
    // key the tool input hides the payload's field of that name, even when its value is unusable;
    // the search then goes on to the next key.
    for (const char* key :
         {"command", "file_path", "notebook_path", "url", "query", "pattern", "path", "description", "prompt"}) {
        const Json* value = input.contains(key) ? json::member(input, key) : json::member(payload, key);
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
            raw = value->get<std::string>();
            break;
        }
    }
    std::string line = firstLine(raw);
    // "/src/app/main.cpp" shrinks to "main.cpp", while "/bin/ls -la" has a space, is taken for a
    // command and is only cut to length.
    if (!line.empty() && line.front() == '/' && line.find(' ') == std::string::npos) line = lastPathComponent(line);
    else line = text::prefix(line, 120);
    return ToolActivity{tool, line};
}

}  // namespace veviva::AgentHookAdapter
