/*
 * Collects, turn by turn, the files and links that a transcript's records point to. `turns` does
 * the work in two passes: it parses the lines in order, opening a turn at each user prompt and
 * gathering raw candidates from reply text and tool records, then hands the candidates to
 * `resolve`, newest first, until a turn's list is full. The scanners may therefore return text
 * that is no real result, because `resolve` makes the decision by extension, host and a look at
 * the disk. Both `find` overloads rest on `turns` and keep its last list.
 */
#include "VevivaCore/AI/SessionArtifacts.h"

#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Regex.h"
#include "VevivaCore/Support/Text.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

namespace veviva {

std::string ArtifactURL::absoluteString() const {
    return kind == Kind::file ? "file://" + net::percentEncodedPath(value) : value;
}

// The stored text carries no kind, so it is recovered from the prefix. This holds because
// `resolve` builds web results only from text with one of these two prefixes, while a file's value
// is an absolute path.
ArtifactURL ArtifactURL::fromStoredPath(const std::filesystem::path& stored) {
    const std::string& text = stored.native();
    if (text.starts_with("http://") || text.starts_with("https://")) return web(text);
    return file(text);
}

namespace SessionArtifacts {
namespace {

// Compared exactly, case included. A call to a tool not listed here adds no path, even when its
// input has a `file_path`.
const char* const fileWritingTools[] = {"Write", "Edit", "MultiEdit", "NotebookEdit"};

// Characters a path or a link cannot run through: white space, quotes, brackets and the
// full-width punctuation that ends a sentence around them. Paths also stop at parentheses.
constexpr std::string_view stopCharacters = R"(\s`'"<>\[\]，。；：、！？（）「」)";

// ICU's \s and \w, the classes the link expression and the path rule are written with.
bool isSpace(UChar32 c) {
    // The other spaces come in by category: U+00A0 and the ideographic space U+3000 are both space
    // separators. The vertical tab is in neither group and does not count.
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r') return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isWordCharacter(UChar32 c) {
    // The zero-width non-joiner and joiner, which ICU's \w includes although they are not
    // alphabetic.
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION: return true;
    default: return false;
    }
}

// Where a path cannot run through: the stop characters and parentheses.
bool stopsPath(UChar32 c) {
    if (isSpace(c)) return true;
    switch (c) {
    case '`':
    case '\'':
    case '"':
    case '<':
    case '>':
    case '[':
    case ']':
    case '(':
    case ')':
    case U'，':
    case U'。':
    case U'；':
    case U'：':
    case U'、':
    case U'！':
    case U'？':
    case U'（':
    case U'）':
    case U'「':
    case U'」': return true;
    default: return false;
    }
}

// The extension (ASCII letters and digits, any case) that starts at `at`, when it is one of
// ours and no word character follows it: its length, else 0.
std::size_t extensionAt(std::string_view text, std::size_t at) {
    // Reads at most nine characters, one more than the longest extension, "markdown". An entry of
    // ten or more characters in `extensions` would never match here.
    std::size_t end = at;
    auto asciiAlphanumeric = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    while (end < text.size() && end - at <= 8 && asciiAlphanumeric(text[end])) ++end;
    // Every extension is a prefix of the letters here or none is; the longest one followed by a
    // character that is no word character is the one the rule takes.
    for (std::size_t length = end - at; length > 0; --length) {
        // Longest first, so "docx" is tried before "doc". The first hit settles the answer: for
        // "htmlx", "html" is known but followed by x, which gives 0, and the shorter "htm" would
        // fail on its l anyway. For "md," the result is 2.
        std::string candidate = text::lowercasedASCII(text.substr(at, length));
        if (!extensions().contains(candidate)) continue;
        std::size_t next = at + length;
        if (next == text.size()) return length;
        UChar32 c;
        U8_NEXT(text.data(), next, text.size(), c);
        // `U8_NEXT` yields a negative value for malformed bytes; those end the extension just as
        // punctuation does.
        return c >= 0 && isWordCharacter(c) ? 0 : length;
    }
    return 0;
}

const Regex& linkPattern() {
    // The constant lands inside a negated character class, so its `\s` and escaped brackets are
    // expression syntax. The object is built at the first call and then shared; C++ makes that
    // initialization thread-safe.
    static const Regex regex(std::string("https?://[^") + std::string(stopCharacters) + "]+");
    return regex;
}

constexpr std::string_view linkTrim = ".,;:!?)*_'\"";

std::string trimmedLink(std::string_view link) {
    auto start = link.find_first_not_of(linkTrim);
    if (start == std::string_view::npos) return "";
    auto end = link.find_last_not_of(linkTrim);
    return std::string(link.substr(start, end - start + 1));
}

// Accepts null, so a missing member can be passed straight in. One element that is no object
// rejects the whole array, which lets callers read every block as an object.
const Json* objectArray(const Json* value) {
    if (!value || !json::isArrayOfObjects(*value)) return nullptr;
    return value;
}

// Looks at the very first character, untrimmed. Text that opens with a tag is not taken as a
// prompt, so the turn before it goes on.
bool startsAPrompt(const std::optional<std::string>& text) { return text && !text->empty() && text->front() != '<'; }

// Trailing slashes go first, so "/a/b/" gives "b" and not an empty name. A lone "/" gives an empty
// string.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Raw candidates in transcript order, not yet resolved and possibly repeated. The two lists stay
// apart because `turns` ranks mentions ahead of writes.
struct Turn {
    std::vector<std::string> mentioned;
    std::vector<std::string> written;
};

}  // namespace

const std::set<std::string>& extensions() {
    // Used by both `extensionAt` and `resolve`, which lower-case their text before the lookup. A
    // new entry must be in lower case and made of ASCII letters and digits, or the path scan
    // cannot find it.
    static const std::set<std::string> all = {"html", "htm",  "md",  "markdown", "pdf", "png",   "jpg",    "jpeg", "gif",
                                              "webp", "svg",  "mp4", "mov",      "mp3", "wav",   "m4a",    "csv",  "xlsx",
                                              "xls",  "docx", "doc", "pptx",     "key", "pages", "numbers"};
    return all;
}

// Decides where one turn ends and the next begins, for two record shapes: "user" with a `message`,
// and "response_item" with a `payload`. Anything unexpected gives false, which leaves the record
// in the current turn.
bool isUserTurn(const Json& record) {
    auto type = json::string(record, "type");
    if (type == "user") {
        if (json::boolean(record, "isMeta") == true) return false;
        const Json* message = json::object(record, "message");
        if (!message) return false;
        if (auto content = json::string(*message, "content")) return startsAPrompt(content);
        const Json* blocks = objectArray(json::member(*message, "content"));
        if (!blocks) return false;
        for (const Json& block : *blocks) {
            // The first text block alone decides; later ones are not consulted.
            if (json::string(block, "type") == "text") return startsAPrompt(json::string(block, "text"));
        }
        // A user record without a text block, such as one that only carries tool results, does not
        // split the turn.
        return false;
    }
    if (type == "response_item") {
        const Json* payload = json::object(record, "payload");
        if (!payload || json::string(*payload, "type") != "message" || json::string(*payload, "role") != "user")
            return false;
        const Json* blocks = objectArray(json::member(*payload, "content"));
        if (!blocks || blocks->empty()) return false;
        // In this shape the first block is taken whatever its type; without a `text` string it is
        // no prompt.
        return startsAPrompt(json::string(blocks->front(), "text"));
    }
    return false;
}

// Returns one string per block instead of a joined text, so that a path or link cannot run from
// the end of one block into the next.
std::vector<std::string> replyText(const Json& record) {
    std::vector<std::string> texts;
    auto type = json::string(record, "type");
    const Json* message = json::object(record, "message");
    if (type == "assistant" && message) {
        if (const Json* blocks = objectArray(json::member(*message, "content"))) {
            for (const Json& block : *blocks) {
                if (json::string(block, "type") != "text") continue;
                if (auto text = json::string(block, "text")) texts.push_back(*text);
            }
        }
        return texts;
    }
    const Json* payload = json::object(record, "payload");
    if (type == "response_item" && payload && json::string(*payload, "type") == "message" &&
        json::string(*payload, "role") == "assistant") {
        if (const Json* blocks = objectArray(json::member(*payload, "content"))) {
            // Unlike the branch above, this one does not check the block's type; a `text` string
            // is enough.
            for (const Json& block : *blocks)
                if (auto text = json::string(block, "text")) texts.push_back(*text);
        }
    }
    return texts;
}

// Tries three sources in order: file-writing tool calls, a `changes` object, and patch text. An
// assistant record with a message, or a `changes` object, ends the search even if it gave no path.
std::vector<std::string> writtenPaths(const Json& record) {
    std::vector<std::string> found;
    const Json* message = json::object(record, "message");
    if (json::string(record, "type") == "assistant" && message) {
        const Json* blocks = objectArray(json::member(*message, "content"));
        if (!blocks) return found;
        for (const Json& block : *blocks) {
            if (json::string(block, "type") != "tool_use") continue;
            auto name = json::string(block, "name");
            if (!name ||
                std::find(std::begin(fileWritingTools), std::end(fileWritingTools), *name) == std::end(fileWritingTools))
                continue;
            const Json* input = json::object(block, "input");
            if (!input) continue;
            const Json* path = json::member(*input, "file_path");
            // The second key is read only when the first is absent; a `file_path` that is not a
            // string gives nothing.
            if (!path) path = json::member(*input, "notebook_path");
            if (path && path->is_string()) found.push_back(path->get<std::string>());
        }
        return found;
    }

    const Json* payload = json::object(record, "payload");
    if (!payload) return found;
    const Json* item = json::object(*payload, "item");
    // The nested item's `changes` win over the payload's own. Either way the object's keys are the
    // paths.
    const Json* changes =
        item && json::member(*item, "changes") ? json::member(*item, "changes") : json::member(*payload, "changes");
    if (changes && changes->is_object()) {
        for (const auto& [path, change] : changes->items()) {
            // A deleted file cannot be a result, so its key is passed over.
            if (change.is_object() && json::string(change, "type") == "delete") continue;
            found.push_back(path);
        }
        return found;
    }

    const Json* patchValue = json::member(*payload, "input");
    if (!patchValue) patchValue = json::member(*payload, "arguments");
    if (!patchValue || !patchValue->is_string()) return found;
    const std::string& patch = patchValue->get_ref<const std::string&>();
    if (patch.find("*** ") == std::string::npos) return found;
    // Cuts the text at each "*** " marker, so a file header stands at the very start of its piece.
    // For "*** Add File: a.md" the second piece is "Add File: a.md" and yields "a.md".
    std::size_t start = 0;
    while (start <= patch.size()) {
        std::size_t next = patch.find("*** ", start);
        std::string_view piece =
            std::string_view(patch).substr(start, next == std::string::npos ? std::string::npos : next - start);
        for (std::string_view head : {std::string_view("Add File: "), std::string_view("Update File: ")}) {
            if (!piece.starts_with(head)) continue;
            std::string_view rest = piece.substr(head.size());
            // The patch may sit inside JSON text, where a line ends with a backslash and an n
            // instead of a real line feed. Stopping at the backslash or the quote covers that form
            // too; with none of the three, the rest of the piece is the path.
            rest = rest.substr(0, rest.find_first_of("\n\\\""));
            found.emplace_back(rest);
        }
        if (next == std::string::npos) break;
        // Steps over the four characters of the marker, which also guarantees progress.
        start = next + 4;
    }
    return found;
}

// Runs of characters that do not stop a path, each giving at most one path: from the run's
// start to the last dot (not its first character) followed by one of the extensions and no
// word character. One pass, whatever the text (an expression that backtracked over every
// start of a long run took a second for a 512 kB transcript).
std::vector<std::string> paths(std::string_view text) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at, end = at;
        // Each later hit overwrites the earlier one, so "a.md.pdf" is taken whole, while
        // "notes.md:12" ends after "md" because no extension follows.
        std::optional<std::size_t> matchEnd;
        while (end < text.size()) {
            std::size_t next = end;
            UChar32 c;
            U8_NEXT(text.data(), next, text.size(), c);
            // Malformed bytes have a negative value and do not stop a run; they stay part of it.
            if (c >= 0 && stopsPath(c)) break;
            // The dot must not open the run, so a bare ".md" in a sentence is no path.
            if (c == '.' && end > start)
                if (const std::size_t length = extensionAt(text, next)) matchEnd = next + length;
            end = next;
        }
        if (matchEnd) found.emplace_back(text.substr(start, *matchEnd - start));
        at = end;
        // Past the stop character.
        if (at < text.size()) {
            UChar32 c;
            // Advances by a whole character: a full-width comma takes three bytes, and stepping
            // one byte would start the next run inside it.
            U8_NEXT(text.data(), at, text.size(), c);
        }
    }
    return found;
}

std::vector<std::string> links(std::string_view text) {
    std::vector<std::string> found;
    for (const auto& match : linkPattern().matches(text)) found.push_back(trimmedLink(match));
    return found;
}

// Turns a candidate into a result or rejects it. Links are judged by their form alone, with no
// request sent; files must exist at the time of the call, so the same transcript can give
// different results later.
std::optional<ArtifactURL> resolve(const std::string& candidate, const std::string& cwd) {
    if (candidate.starts_with("http://") || candidate.starts_with("https://")) {
        auto url = net::Url::parse(candidate);
        if (!url || url->host.empty()) return std::nullopt;
        return ArtifactURL::web(candidate);
    }
    std::string path = candidate;
    if (path.starts_with("file://")) path.erase(0, 7);
    if (auto decoded = net::percentDecoded(path)) path = *decoded;
    // Only the user's own home is expanded; "~name/a.md" goes on as a relative path.
    if (path == "~" || path.starts_with("~/")) path = paths::userHome().string() + path.substr(1);

    std::string extension = text::lowercasedASCII(std::filesystem::path(path).extension().string());
    // The size test has to come first: `substr(1)` on an empty extension would throw.
    if (extension.size() < 2 || !extensions().contains(extension.substr(1))) return std::nullopt;

    std::filesystem::path full;
    if (path.starts_with('/')) {
        full = path;
    } else {
        // A relative path means something only under the session's own folder.
        if (!cwd.starts_with('/')) return std::nullopt;
        full = std::filesystem::path(cwd) / path;
    }
    struct stat info {};
    // `stat` follows symbolic links, so a dangling one is rejected. A folder with a document's
    // name, such as "Slides.key", is rejected as well.
    if (::stat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    return ArtifactURL::file(paths::standardized(full).string());
}

std::vector<std::vector<ArtifactURL>> turns(const std::vector<std::string>& lines, const std::string& cwd,
                                            std::size_t limit) {
    // Starts with one turn, so `back()` is valid for records that precede the first prompt.
    std::vector<Turn> collected(1);
    for (const auto& line : lines) {
        auto record = json::parseObject(line);
        if (!record) continue;
        if (isUserTurn(*record)) {
            // The prompt's own text is not scanned: a file the user merely names is no result of
            // the turn.
            collected.emplace_back();
            continue;
        }
        for (const auto& text : replyText(*record)) {
            for (auto& link : links(text)) collected.back().mentioned.push_back(std::move(link));
            for (auto& path : paths(text)) collected.back().mentioned.push_back(std::move(path));
        }
        for (auto& path : writtenPaths(*record)) collected.back().written.push_back(std::move(path));
    }

    std::vector<std::vector<ArtifactURL>> result;
    result.reserve(collected.size());
    for (const auto& turn : collected) {
        std::vector<ArtifactURL> chosen;
        std::set<std::string> taken;
        // Borrowed pointers into `turn`, whose lists do not change meanwhile. Mentions come first,
        // then writes, each newest first: with a limit of 2, mentions a.md and b.md and a written
        // c.md, the result is b.md, a.md if both exist.
        std::vector<const std::string*> order;
        for (auto it = turn.mentioned.rbegin(); it != turn.mentioned.rend(); ++it) order.push_back(&*it);
        for (auto it = turn.written.rbegin(); it != turn.written.rend(); ++it) order.push_back(&*it);
        for (const std::string* candidate : order) {
            // Tested before `resolve`, so a full list costs no further disk access. A limit of 0
            // gives empty lists.
            if (chosen.size() >= limit) break;
            auto url = resolve(*candidate, cwd);
            // Rejected and repeated candidates do not use up the limit. A file both written and
            // mentioned keeps the place of its newest mention.
            if (!url || !taken.insert(url->absoluteString()).second) continue;
            chosen.push_back(std::move(*url));
        }
        result.push_back(std::move(chosen));
    }
    return result;
}

std::vector<std::vector<ArtifactURL>> turns(const std::string& transcriptPath, const std::string& cwd, std::size_t limit) {
    return turns(SessionDigest::tailLines(transcriptPath, transcriptBytes), cwd, limit);
}

std::vector<ArtifactURL> find(const std::vector<std::string>& lines, const std::string& cwd, std::size_t limit) {
    auto all = turns(lines, cwd, limit);
    // A latest turn without results gives an empty list; earlier turns are no fallback.
    return all.empty() ? std::vector<ArtifactURL>{} : all.back();
}

std::vector<ArtifactURL> find(const std::string& transcriptPath, const std::string& cwd, std::size_t limit) {
    return find(SessionDigest::tailLines(transcriptPath, transcriptBytes), cwd, limit);
}

std::string name(const ArtifactURL& url) {
    if (url.isFile()) return lastComponent(url.value);
    auto parsed = net::Url::parse(url.value);
    // A link that does not parse, or has no host, is shown unchanged.
    if (!parsed || parsed->host.empty()) return url.value;
    std::string head = parsed->host;
    if (parsed->port) head += ":" + std::to_string(*parsed->port);
    std::string tail = net::percentDecoded(parsed->path).value_or(parsed->path);
    if (tail == "/") tail.clear();
    // From 25 characters on, only the last component remains:
    // "/docs/guide/getting-started/index.html" has 38 and becomes "/…/index.html". The length is
    // measured after decoding, in characters and not bytes.
    if (text::characterCount(tail) >= 25) tail = "/…/" + lastComponent(tail);
    return head + tail;
}

}  // namespace SessionArtifacts
}  // namespace veviva
