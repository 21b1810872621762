/*
 * Reads a bounded window of a transcript and reduces its records to short labelled entries or to
 * one reply. All file access goes through `windowLines`; the lines it returns are parsed one by
 * one, and those that are no JSON object are skipped. `claudeEntries` and `codexEntries` accept
 * different record types, so callers run both on a record and at most one answers. Both pass their
 * text through `entry`, which cleans and shortens it, and `digest` then keeps the newest entries
 * that fit. `lastAssistantMessage` bypasses the entries and returns its text at full length.
 */
#include "VevivaCore/AI/SessionDigest.h"

#include "Platform/Files/FileIO.h"
#include "VevivaCore/Support/Regex.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva::SessionDigest {
namespace {

// `opening` recognises a user entry by this prefix, so no other label may begin with it.
constexpr std::string_view userLabel = "用户";
constexpr std::string_view assistantLabel = "助手";
constexpr std::string_view toolLabel = "工具";

const Regex& markdownLink() {
    static const Regex regex(R"(\[([^\]]*)\]\([^)]*\))");
    return regex;
}

const Regex& webAddress() {
    static const Regex regex(R"(https?://\S+)");
    return regex;
}

// Keeps an entry on one line, since `digest` separates entries by line feeds.
std::string replaceLineFeeds(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Blocks of a message's content: an array whose elements are all objects, else none.
const Json* objectBlocks(const Json* content) {
    if (!content || !json::isArrayOfObjects(*content)) return nullptr;
    return content;
}

std::string textOrEmpty(const Json& object, std::string_view key) { return json::string(object, key).value_or(""); }

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    for (auto& item : more) to.push_back(std::move(item));
}

// Closes the descriptor on each way out of `windowLines`. It must not be copied, or the same
// descriptor would be closed twice.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

namespace {

// The non-empty lines of a window of at most `maxBytes` bytes at the file's start or end; a
// line the window cuts through is left out. Nothing for a file that cannot be read.
std::optional<std::vector<std::string>> windowLines(const std::string& path, std::size_t maxBytes, bool atEnd) {
    // Non-blocking open: a FIFO put where a transcript should be must not hang a reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    FileCloser closer{fd};
    struct stat info {};
    // Checks the descriptor already open, not the path, so the file tested is the file read.
    // Folders, FIFOs and devices are refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size > 0 ? info.st_size : 0);
    const std::uint64_t length = std::min<std::uint64_t>(size, maxBytes);
    // With 1000 bytes and a window of 300, the tail starts at 700 and the head at 0. A file
    // smaller than the window is read whole.
    const std::uint64_t start = atEnd ? size - length : 0;
    auto bytes = fileio::readAt(fd, start, static_cast<std::size_t>(length));
    if (!bytes) return std::nullopt;
    // The window can cut through a multi-byte character, so the bytes are made valid UTF-8 before
    // they are split.
    auto lines = text::nonEmptyLines(text::validUTF8(*bytes), true);
    if (atEnd && start > 0 && !lines.empty()) lines.erase(lines.begin());
    // Tests the window against the file size: a 300-byte file read with a 300-byte window keeps
    // its last line.
    if (!atEnd && length < size && !lines.empty()) lines.pop_back();
    return lines;
}

}  // namespace

std::vector<std::string> tailLines(const std::string& path, std::size_t maxBytes) {
    // An unreadable file and an empty one look the same to the caller.
    return windowLines(path, maxBytes, true).value_or(std::vector<std::string>{});
}

std::optional<std::string> opening(const std::string& path, std::size_t maxBytes) {
    for (const auto& line : windowLines(path, maxBytes, false).value_or(std::vector<std::string>{})) {
        auto record = json::parseObject(line);
        if (!record) continue;
        // Stops at the first match in file order. User records that `entry` turns down, such as
        // text opening with a tag, are passed over and the search goes on.
        for (const auto& entries : {claudeEntries(*record), codexEntries(*record)})
            for (const auto& e : entries)
                if (e.starts_with(userLabel)) return e;
    }
    return std::nullopt;
}

// Returns one entry or none, as a list so that callers can append it without a test.
std::vector<std::string> entry(std::string_view label, std::string_view rawText) {
    std::string text = text::trim(rawText);
    if (text.empty() || text.front() == '<') return {};
    text = markdownLink().replaceAll(text, "$1");
    text = webAddress().replaceAll(text, "");
    text = replaceLineFeeds(std::move(text));
    // Up to 300 characters stay whole. A text of 1000 keeps its first 120 and last 180 around a
    // three-character mark, 303 in all.
    if (text::characterCount(text) >= 301) text = text::prefix(text, 120) + " … " + text::suffix(text, 180);
    return {std::string(label) + "：" + text};
}

std::string compact(const Json* value) {
    if (!value || !(value->is_array() || value->is_object())) return "";
    try {
        // An indent of -1 puts everything on one line. The strict handler throws on invalid UTF-8,
        // and the catch turns that into an empty string, so a tool entry still shows its name.
        return value->dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        return "";
    }
}

std::vector<std::string> claudeEntries(const Json& record) {
    auto type = json::string(record, "type");
    if (!type || (*type != "user" && *type != "assistant")) return {};
    std::string_view label = *type == "user" ? userLabel : assistantLabel;
    if (json::boolean(record, "isMeta") == true) return {};
    const Json* message = json::object(record, "message");
    if (!message) return {};
    // Content that is a plain string gives its entry here; only an array goes on to the block
    // loop.
    if (auto content = json::string(*message, "content")) return entry(label, *content);
    std::vector<std::string> entries;
    const Json* blocks = objectBlocks(json::member(*message, "content"));
    if (!blocks) return entries;
    for (const Json& block : *blocks) {
        auto blockType = json::string(block, "type");
        if (!blockType) continue;
        if (*blockType == "text") {
            append(entries, entry(label, textOrEmpty(block, "text")));
        } else if (*blockType == "tool_use") {
            // Yields for example `工具：Read {"file_path":"a.md"}`. Without a name and an input the
            // text is a lone space, which `entry` trims away and drops.
            append(entries, entry(toolLabel, textOrEmpty(block, "name") + " " + compact(json::member(block, "input"))));
        }
    }
    return entries;
}

std::vector<std::string> codexEntries(const Json& record) {
    if (json::string(record, "type") != "response_item") return {};
    const Json* payload = json::object(record, "payload");
    if (!payload) return {};
    auto type = json::string(*payload, "type");
    if (!type) return {};
    // The arguments are read as a string here, so they need no `compact`.
    if (*type == "function_call")
        return entry(toolLabel, textOrEmpty(*payload, "name") + " " + textOrEmpty(*payload, "arguments"));
    if (*type != "message") return {};
    auto role = json::string(*payload, "role");
    if (!role || (*role != "user" && *role != "assistant")) return {};
    std::string_view label = *role == "user" ? userLabel : assistantLabel;
    std::vector<std::string> entries;
    const Json* blocks = objectBlocks(json::member(*payload, "content"));
    if (!blocks) return entries;
    // Block types are not checked; a block without a `text` string passes an empty text and adds
    // nothing.
    for (const Json& block : *blocks) append(entries, entry(label, textOrEmpty(block, "text")));
    return entries;
}

std::string digest(const std::vector<std::string>& lines, std::size_t maxChars) {
    std::vector<std::string> entries;
    for (const auto& line : lines) {
        auto record = json::parseObject(line);
        if (!record) continue;
        append(entries, claudeEntries(*record));
        append(entries, codexEntries(*record));
    }
    // Newest first, as many whole entries as fit; the walk stops at the first that does not.
    std::vector<const std::string*> kept;
    std::size_t collected = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::size_t count = text::characterCount(*it);
        // The comparison leaves room for the line feed. With `maxChars` 10, a newest entry of 4
        // brings `collected` to 5; another of 4 still fits and fills all 10, while one of 5 ends
        // the walk.
        if (collected + count >= maxChars) break;
        kept.push_back(&*it);
        collected += count + 1;
    }
    std::string result;
    // `kept` runs from newest to oldest, so walking it backwards restores the transcript's order.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        result += **it;
        result += '\n';
    }
    return result;
}

std::string recent(const std::string& path, std::size_t maxBytes, std::size_t maxChars) {
    // The first limit counts bytes read from the file, the second characters of the result.
    return digest(tailLines(path, maxBytes), maxChars);
}

std::optional<std::string> lastAssistantMessage(const std::string& path, std::size_t maxBytes) {
    auto lines = tailLines(path, maxBytes);
    // Walks from the newest line back and returns at the first record with text, so a last record
    // that holds only tool calls does not hide the reply before it.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        auto record = json::parseObject(*line);
        if (!record) continue;
        std::vector<std::string> texts;
        const Json* message = json::object(*record, "message");
        const Json* payload = json::object(*record, "payload");
        if (json::string(*record, "type") == "assistant" && message) {
            if (auto content = json::string(*message, "content")) {
                texts.push_back(*content);
            } else if (const Json* blocks = objectBlocks(json::member(*message, "content"))) {
                for (const Json& block : *blocks)
                    if (auto text = json::string(block, "text")) texts.push_back(*text);
            }
        } else if (json::string(*record, "type") == "response_item" && payload &&
                   json::string(*payload, "type") == "message" && json::string(*payload, "role") == "assistant") {
            if (const Json* blocks = objectBlocks(json::member(*payload, "content"))) {
                for (const Json& block : *blocks)
                    if (auto text = json::string(block, "text")) texts.push_back(*text);
            }
        }
        std::string joined;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // A blank line keeps the record's text blocks apart as paragraphs.
            if (i > 0) joined += "\n\n";
            joined += texts[i];
        }
        std::string trimmed = text::trim(joined);
        // A record with nothing but white space counts as having no text, and the walk moves on to
        // an older one.
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

}  // namespace veviva::SessionDigest
