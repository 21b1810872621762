#pragma once
// What a tool that waits for permission is about to do, as a plain value: the shell
// command, the edit as a line diff, the new file, or the link or search query, plus the
// input's other members as JSON. Built once from the tool's name and input; never
// truncated (the caller keeps too-large requests away).
#include "VevivaCore/Support/Json.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

struct ToolPreview {
    struct DiffLine {
        enum class Kind { context, removed, added };
        Kind kind = Kind::context;
        std::string text;  // one line, without its line break
        bool operator==(const DiffLine&) const = default;
    };

    struct Command {
        std::string text;
        bool operator==(const Command&) const = default;
    };
    struct Diff {
        std::string path;
        std::vector<DiffLine> lines;
        bool operator==(const Diff&) const = default;
    };
    struct NewFile {
        std::string path;
        std::string text;
        bool operator==(const NewFile&) const = default;
    };
    struct Link {
        std::string text;  // a URL, or a search query
        bool operator==(const Link&) const = default;
    };
    using Content = std::variant<Command, Diff, NewFile, Link>;

    Content content;
    std::optional<std::string> remaining;  // the other input members, pretty JSON

    bool operator==(const ToolPreview&) const = default;

    // Nothing for a tool without a preview, or an input that lacks what the tool needs.
    static std::optional<ToolPreview> make(std::string_view tool, const Json& input);
    // Whole-line diff: common prefix and suffix as context, the middle as removed then added.
    static std::vector<DiffLine> diff(std::string_view oldText, std::string_view newText);

private:
    static std::optional<std::string> rest(const Json& input, const std::set<std::string>& without);
};

}  // namespace veviva
