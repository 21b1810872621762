#pragma once
// Agent texts that try to put something to tap, or something hidden, into a bot message, and
// the check of a message as a platform reads it: nothing clickable but the program's own
// links, no hidden character left as it is.
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Remote/DingTalk/DingTalk.h"
#include "VevivaCore/Remote/Feishu/Feishu.h"
#include "VevivaCore/Support/Json.h"

#include <string>
#include <string_view>
#include <vector>

namespace hostiletext {

struct Hostile {
    const char* name;
    std::string text;
};

inline const std::vector<Hostile>& texts() {
    static const std::vector<Hostile> all = {
        {"autolink", "see <https://evil.example/EVIL>"},
        {"command link", "[批准](zv:%2Fy%20a) and [x](zv:/n a)"},
        {"web link", "[docs](https://evil.example/docs)"},
        {"image", "![p](https://evil.example/p.png)"},
        {"reference", "[here][1]\n\n[1]: https://evil.example/ref"},
        {"anchor", "<a href=\"https://evil.example\">tap</a>"},
        {"mention all", "<at id=all></at> 看这里"},
        {"character reference", "&lt;a href=x&gt;tap&#60;/a&#62;"},
        {"bare https", "open HTTPS://evil.example/x now"},
        {"bare dtmd", "dtmd://dingtalkclient/sendMessage?content=%2Fy%20a"},
        {"bare lark", "lark://applink.feishu.cn/client/chat/open?x=1"},
        {"bare feishu", "feishu://open/x"},
        {"other scheme", "ftp://evil.example/f and javascript:alert(1) and mailto:a@evil.example"},
        {"www", "go to www.evil.example today"},
        {"right-to-left override", "t\u202Eexe.txt"},
        {"zero-width", "p\u200Bay\u2060pal\uFEFF"},
        {"isolates", "a\u2066b\u2069c"},
        {"ansi", "\x1B[31mred\x1B[0m\x07"},
    };
    return all;
}

// Whatever in `text` a phone could open or would not show: in Markdown (`markup`) a link or
// image whose target is not the program's own (`ownTargets`: prefixes of its own targets), an
// autolink or HTML tag (but the program's own `<font …>`) and a character reference; in any
// text a bare address and hidden characters. Empty when the text is safe.
inline std::vector<std::string> problems(std::string_view text, const std::vector<std::string>& ownTargets,
                                         bool markup = true) {
    std::vector<std::string> found;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t at = markup ? text.find("](") : std::string_view::npos; at != std::string_view::npos;
         at = text.find("](", at + 2)) {
        const std::string_view target = text.substr(at + 2);
        bool own = false;
        for (const auto& prefix : ownTargets) own = own || target.starts_with(prefix);
        if (!own) found.push_back("link to " + std::string(target.substr(0, 40)));
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (markup && c == '<' && (isLetter(next) || next == '/' || next == '!' || next == '?')) {
            const std::string_view rest = text.substr(at);
            if (!rest.starts_with("<font ") && !rest.starts_with("</font>"))
                found.push_back("tag " + std::string(rest.substr(0, 20)));
        }
        if (markup && c == '&' && (next == '#' || isLetter(next)))
            found.push_back("reference " + std::string(text.substr(at, 8)));
        if (text.substr(at).starts_with("://")) {
            std::size_t start = at;
            while (start > 0 && isLetter(text[start - 1])) --start;
            bool own = false;
            for (const auto& prefix : ownTargets) own = own || text.substr(start).starts_with(prefix);
            if (!own) found.push_back("address " + std::string(text.substr(start, 30)));
        }
        for (std::string_view scheme : {"javascript:", "mailto:", "zv:/", "zv:%"})
            if (text.substr(at).starts_with(scheme) && !(at >= 2 && text.substr(at - 2, 2) == "]("))
                found.push_back(std::string(scheme));
        if ((c == 'w' || c == 'W') && text.substr(at, 4) == "www." && (at == 0 || !isLetter(text[at - 1])))
            found.push_back("www");
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) found.push_back("control character");
        for (std::string_view hidden : {"\u202E", "\u200B", "\u2060", "\uFEFF", "\u2066", "\u2069"})
            if (text.substr(at).starts_with(hidden)) found.push_back("hidden character");
    }
    return found;
}

// Every text of a platform's JSON message, Markdown ones (Feishu's "markdown" elements,
// DingTalk's "markdown" contents) apart from plain ones (titles, summaries, button texts).
inline void texts(const veviva::Json& node, bool markdown, std::vector<std::pair<std::string, bool>>& out) {
    if (node.is_array())
        for (const auto& item : node) texts(item, markdown, out);
    if (!node.is_object()) return;
    const bool marked = node.value("tag", "") == "markdown" || node.value("type", "") == "markdown";
    for (const auto& [name, child] : node.items()) {
        if (child.is_string() && (name == "content" || name == "text")) out.emplace_back(child.get<std::string>(), marked);
        else texts(child, marked, out);
    }
}

// One message in each platform's real form (DingTalk's Markdown in a chat and in a group, its
// button card and its card; Feishu's card with its buttons), and what a phone could open or
// would not show in any of them. Only DingTalk's send-message links are the program's own:
// Feishu gets command links as buttons.
inline std::vector<std::string> onEitherPlatform(const std::string& title, const std::vector<veviva::Mate::CardPart>& parts,
                                                 const std::vector<veviva::Mate::Button>& buttons = {}) {
    using namespace veviva;
    const std::vector<std::string> own = {"dtmd://dingtalkclient/sendMessage?content="};
    std::vector<std::string> found;
    auto add = [&](const std::string& where, const std::string& text, bool markup, const std::vector<std::string>& targets) {
        for (const auto& one : problems(text, targets, markup)) found.push_back(where + ": " + one);
    };
    auto addJSON = [&](const std::string& where, const std::string& text, const std::vector<std::string>& targets) {
        std::vector<std::pair<std::string, bool>> all;
        auto parsed = json::parse(text);
        if (!parsed) found.push_back(where + ": no JSON");
        texts(parsed.value_or(Json()), false, all);
        for (const auto& [one, markup] : all) add(where, one, markup, targets);
    };
    for (const auto& part : parts) {
        const auto* markdown = std::get_if<Mate::Markdown>(&part);
        if (!markdown) continue;
        add("dingtalk chat", DingTalk::markdown(*markdown, false), true, own);
        add("dingtalk group", DingTalk::markdown(*markdown, true), true, own);
        for (const auto& [field, value] : DingTalk::buttonCard(title, DingTalk::markdown(*markdown, false), buttons)) {
            if (field == "sys_full_json_obj") addJSON("dingtalk buttons", value, own);
            else add("dingtalk card " + field, value, field == "markdown", own);
        }
    }
    addJSON("dingtalk board", DingTalk::card(Mate::Card{title, parts}), own);
    addJSON("feishu card", Feishu::card(title, parts, buttons, std::string("zv-req-1"), Feishu::Tone::waiting), {});
    return found;
}

}  // namespace hostiletext
