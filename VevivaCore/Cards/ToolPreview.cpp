/*
 * Turns a tool's name and JSON input into a preview value for the tools it knows, and into nothing
 * for others. Each branch of make reads the members it needs through stringMember and gives up
 * when one is absent or not a string. Whatever the preview does not show goes through rest, so the
 * reader still sees it as JSON. Edits pass through diff, which compares views of the two texts and
 * copies the lines into the result, so the preview does not depend on the input's lifetime.
 */
#include "VevivaCore/Cards/ToolPreview.h"

namespace veviva {

namespace {

// An empty string is returned as a value, not as nothing. Branches for which an empty text is
// useless test for it themselves; Edit and Write accept it, for example to delete text or create
// an empty file.
std::optional<std::string> stringMember(const Json& input, const char* key) {
    if (!input.is_object()) return std::nullopt;
    const auto found = input.find(key);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The views point into the given text, which must outlive them. There is one more line than there
// are line feeds: "a\n" gives "a" and "", and an empty text gives one empty line, so the result is
// never empty.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
}

}  // namespace

// For "a\nb\nc" against "a\nx\nc", prefix and suffix are both 1, and the result is a as context, b
// removed, x added and c as context.
std::vector<ToolPreview::DiffLine> ToolPreview::diff(std::string_view oldText, std::string_view newText) {
    const auto before = splitLines(oldText);
    const auto after = splitLines(newText);
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
    std::size_t suffix = 0;
    // The suffix may use only lines the prefix has not taken, or a line would count twice. For "a"
    // against "a\na" the prefix is 1 and no old line is left, so the suffix stays 0 and the second
    // a shows as added.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    std::vector<DiffLine> lines;
    // Common lines appear once in the result, so they are subtracted once: 3 + 3 - 1 - 1 = 4 in
    // the example above.
    lines.reserve(before.size() + after.size() - prefix - suffix);
    for (std::size_t i = 0; i < prefix; ++i) lines.push_back({DiffLine::Kind::context, std::string(before[i])});
    for (std::size_t i = prefix; i < before.size() - suffix; ++i)
        lines.push_back({DiffLine::Kind::removed, std::string(before[i])});
    for (std::size_t i = prefix; i < after.size() - suffix; ++i)
        lines.push_back({DiffLine::Kind::added, std::string(after[i])});
    for (std::size_t i = before.size() - suffix; i < before.size(); ++i)
        lines.push_back({DiffLine::Kind::context, std::string(before[i])});
    return lines;
}

std::optional<std::string> ToolPreview::rest(const Json& input, const std::set<std::string>& without) {
    Json reduced = Json::object();
    for (auto it = input.begin(); it != input.end(); ++it)
        if (!without.count(it.key())) reduced[it.key()] = it.value();
    if (reduced.empty()) return std::nullopt;
    // A failure to print these members costs only this text, not the whole preview.
    try {
        return json::pretty(reduced);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ToolPreview> ToolPreview::make(std::string_view tool, const Json& input) {
    if (!input.is_object() || input.empty()) return std::nullopt;

    if (tool == "Bash" || tool == "run_shell_command") {
        const auto command = stringMember(input, "command");
        if (!command || command->empty()) return std::nullopt;
        return ToolPreview{Command{*command}, rest(input, {"command"})};
    }
    if (tool == "Edit") {
        const auto path = stringMember(input, "file_path");
        const auto oldText = stringMember(input, "old_string");
        const auto newText = stringMember(input, "new_string");
        if (!path || !oldText || !newText) return std::nullopt;
        return ToolPreview{Diff{*path, diff(*oldText, *newText)}, rest(input, {"file_path", "old_string", "new_string"})};
    }
    if (tool == "MultiEdit") {
        const auto path = stringMember(input, "file_path");
        if (!path) return std::nullopt;
        const auto edits = input.find("edits");
        if (edits == input.end() || !edits->is_array() || edits->empty()) return std::nullopt;
        // One malformed edit, here or in the loop below, drops the whole preview, so it never
        // shows just some of the edits.
        for (const Json& edit : *edits)
            if (!edit.is_object()) return std::nullopt;
        std::vector<DiffLine> lines;
        bool extraMembers = false;
        Json reducedEdits = Json::array();
        for (std::size_t i = 0; i < edits->size(); ++i) {
            const Json& edit = (*edits)[i];
            const auto oldText = stringMember(edit, "old_string");
            if (!oldText) return std::nullopt;
            const auto newText = stringMember(edit, "new_string");
            if (!newText) return std::nullopt;
            // A context line with an ellipsis separates neighbouring edits; two edits get one.
            if (i > 0) lines.push_back({DiffLine::Kind::context, "\u22EF"});
            for (DiffLine& line : diff(*oldText, *newText)) lines.push_back(std::move(line));
            // Each edit keeps its place in the reduced array, even as an empty object, so extras
            // can be matched to their edit. If only the second of two has "replace_all", the array
            // is [{}, {"replace_all": true}].
            Json reduced = Json::object();
            for (auto it = edit.begin(); it != edit.end(); ++it)
                if (it.key() != "old_string" && it.key() != "new_string") reduced[it.key()] = it.value();
            extraMembers = extraMembers || !reduced.empty();
            reducedEdits.push_back(std::move(reduced));
        }
        Json top = Json::object();
        for (auto it = input.begin(); it != input.end(); ++it)
            if (it.key() != "file_path" && it.key() != "edits") top[it.key()] = it.value();
        // Without extras the array would be a row of empty objects, so it is left out.
        if (extraMembers) top["edits"] = std::move(reducedEdits);
        // The members shown are already gone from top; rest only prints it, or gives nothing when
        // it is empty.
        return ToolPreview{Diff{*path, std::move(lines)}, rest(top, {})};
    }
    if (tool == "Write" || tool == "write_file") {
        const auto path = stringMember(input, "file_path");
        const auto content = stringMember(input, "content");
        if (!path || !content) return std::nullopt;
        return ToolPreview{NewFile{*path, *content}, rest(input, {"file_path", "content"})};
    }
    if (tool == "WebFetch" || tool == "web_fetch") {
        const auto url = stringMember(input, "url");
        if (url && !url->empty()) return ToolPreview{Link{*url}, rest(input, {"url"})};
        // Gemini CLI's fetch tool takes a prompt that names the links, not a URL.
        if (tool == "web_fetch") {
            const auto prompt = stringMember(input, "prompt");
            if (prompt && !prompt->empty()) return ToolPreview{Link{*prompt}, rest(input, {"prompt"})};
        }
        return std::nullopt;
    }
    if (tool == "WebSearch" || tool == "google_web_search") {
        const auto query = stringMember(input, "query");
        if (!query || query->empty()) return std::nullopt;
        return ToolPreview{Link{*query}, rest(input, {"query"})};
    }
    return std::nullopt;
}

}  // namespace veviva
