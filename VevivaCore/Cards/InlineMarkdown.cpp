#include "VevivaCore/Cards/InlineMarkdown.h"

#include "VevivaCore/Support/Text.h"

#include <unicode/uchar.h>

#include <list>
#include <map>
#include <tuple>

namespace veviva::InlineMarkdown {

namespace {

// The tree the delimiter algorithm builds before it is flattened into runs.
struct Node {
    enum class Kind { text, code, html, emphasis, strong, strikethrough, link, image };
    Kind kind = Kind::text;
    std::u32string text;  // text, code and html: the characters; link and image: the destination
    std::list<Node> children;
};
using NodeList = std::list<Node>;
using NodeIt = NodeList::iterator;

struct Delimiter {
    NodeIt node;
    char32_t ch = U'*';
    int count = 0;
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
    bool removed = false;
};

struct Bracket {
    NodeIt node;
    bool image = false;
    bool active = true;
    std::size_t delimiterBottom = 0;
};

bool isASCIIPunctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
bool isPunctuation(char32_t c) { return isASCIIPunctuation(c) || (c > 0x7F && u_ispunct(static_cast<UChar32>(c))); }
bool isWhitespace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' ||
           (c > 0x7F && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR);
}
bool isASCIIAlpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool isASCIIDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isASCIIAlnum(char32_t c) { return isASCIIAlpha(c) || isASCIIDigit(c); }
bool isSpecial(char32_t c) {
    switch (c) {
    case U'\\': case U'`': case U'*': case U'_': case U'~': case U'[': case U']': case U'!': case U'<': case U'&':
        return true;
    default:
        return false;
    }
}

const std::map<std::u32string, std::u32string>& namedReferences() {
    static const std::map<std::u32string, std::u32string> table{
        {U"amp", U"&"},   {U"lt", U"<"},    {U"gt", U">"},    {U"quot", U"\""},   {U"apos", U"'"},
        {U"nbsp", U"\u00A0"}, {U"copy", U"\u00A9"}, {U"reg", U"\u00AE"}, {U"trade", U"\u2122"},
        {U"hellip", U"\u2026"}, {U"mdash", U"\u2014"}, {U"ndash", U"\u2013"}, {U"middot", U"\u00B7"},
        {U"laquo", U"\u00AB"}, {U"raquo", U"\u00BB"}, {U"times", U"\u00D7"}, {U"rarr", U"\u2192"},
        {U"larr", U"\u2190"}};
    return table;
}

class Parser {
public:
    explicit Parser(std::u32string text) : s_(std::move(text)) {}

    NodeList run() {
        while (pos_ < s_.size()) step();
        flushText();
        processEmphasis(0);
        return std::move(nodes_);
    }

private:
    void step() {
        const char32_t c = s_[pos_];
        switch (c) {
        case U'\\':
            if (pos_ + 1 < s_.size() && isASCIIPunctuation(s_[pos_ + 1])) {
                pending_ += s_[pos_ + 1];
                pos_ += 2;
            } else if (pos_ + 1 < s_.size() && s_[pos_ + 1] == U'\n') {
                pending_ += U'\n';  // a hard line break: the break is what shows
                pos_ += 2;
            } else {
                pending_ += c;
                ++pos_;
            }
            return;
        case U'`': codeSpan(); return;
        case U'*': case U'_': case U'~': delimiterRun(c); return;
        case U'[': openBracket(false, 1); return;
        case U'!':
            if (pos_ + 1 < s_.size() && s_[pos_ + 1] == U'[') {
                openBracket(true, 2);
            } else {
                pending_ += c;
                ++pos_;
            }
            return;
        case U']': closeBracket(); return;
        case U'<':
            if (!autolink() && !rawHTML()) {
                pending_ += c;
                ++pos_;
            }
            return;
        case U'&':
            if (!reference(pending_, pos_)) {
                pending_ += c;
                ++pos_;
            }
            return;
        default:
            while (pos_ < s_.size() && !isSpecial(s_[pos_])) pending_ += s_[pos_++];
            return;
        }
    }

    void flushText() {
        if (pending_.empty()) return;
        nodes_.push_back(Node{Node::Kind::text, std::move(pending_), {}});
        pending_.clear();
    }
    NodeIt push(Node node) {
        flushText();
        nodes_.push_back(std::move(node));
        return std::prev(nodes_.end());
    }

    void codeSpan() {
        std::size_t n = 0;
        while (pos_ + n < s_.size() && s_[pos_ + n] == U'`') ++n;
        std::size_t search = pos_ + n;
        while (search < s_.size()) {
            const std::size_t open = s_.find(U'`', search);
            if (open == std::u32string::npos) break;
            std::size_t run = 0;
            while (open + run < s_.size() && s_[open + run] == U'`') ++run;
            if (run == n) {
                std::u32string content = s_.substr(pos_ + n, open - pos_ - n);
                for (char32_t& ch : content)
                    if (ch == U'\n' || ch == U'\r') ch = U' ';
                const bool allSpaces = content.find_first_not_of(U' ') == std::u32string::npos;
                if (content.size() >= 2 && content.front() == U' ' && content.back() == U' ' && !allSpaces)
                    content = content.substr(1, content.size() - 2);
                push(Node{Node::Kind::code, std::move(content), {}});
                pos_ = open + n;
                return;
            }
            search = open + run;
        }
        pending_.append(n, U'`');
        pos_ += n;
    }

    void delimiterRun(char32_t c) {
        std::size_t n = 0;
        while (pos_ + n < s_.size() && s_[pos_ + n] == c) ++n;
        if (c == U'~' && n > 2) {  // longer tilde runs are plain text
            pending_.append(n, c);
            pos_ += n;
            return;
        }
        const char32_t before = pos_ > 0 ? s_[pos_ - 1] : U'\n';
        const char32_t after = pos_ + n < s_.size() ? s_[pos_ + n] : U'\n';
        const bool leftFlanking =
            !isWhitespace(after) && (!isPunctuation(after) || isWhitespace(before) || isPunctuation(before));
        const bool rightFlanking =
            !isWhitespace(before) && (!isPunctuation(before) || isWhitespace(after) || isPunctuation(after));
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        if (c == U'_') {
            canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        const NodeIt node = push(Node{Node::Kind::text, std::u32string(n, c), {}});
        pos_ += n;
        delimiters_.push_back(Delimiter{node, c, static_cast<int>(n), static_cast<int>(n), canOpen, canClose});
    }

    void openBracket(bool image, std::size_t length) {
        const NodeIt node = push(Node{Node::Kind::text, s_.substr(pos_, length), {}});
        pos_ += length;
        brackets_.push_back(Bracket{node, image, true, delimiters_.size()});
    }

    void closeBracket() {
        if (brackets_.empty() || !brackets_.back().active) {
            if (!brackets_.empty()) brackets_.pop_back();
            pending_ += U']';
            ++pos_;
            return;
        }
        const Bracket bracket = brackets_.back();
        std::u32string destination;
        std::size_t end = 0;
        if (!inlineLink(pos_ + 1, destination, end)) {
            brackets_.pop_back();
            pending_ += U']';
            ++pos_;
            return;
        }
        flushText();
        processEmphasis(bracket.delimiterBottom);
        Node link{bracket.image ? Node::Kind::image : Node::Kind::link, std::move(destination), {}};
        link.children.splice(link.children.begin(), nodes_, std::next(bracket.node), nodes_.end());
        nodes_.erase(bracket.node);
        nodes_.push_back(std::move(link));
        brackets_.pop_back();
        if (!bracket.image)
            for (Bracket& earlier : brackets_)
                if (!earlier.image) earlier.active = false;  // no link inside a link
        pos_ = end;
    }

    // Spaces and tabs, with at most one line break among them.
    std::size_t skipSpaces(std::size_t at) const {
        bool newline = false;
        while (at < s_.size()) {
            if (s_[at] == U' ' || s_[at] == U'\t') {
                ++at;
            } else if (s_[at] == U'\n' && !newline) {
                newline = true;
                ++at;
            } else {
                break;
            }
        }
        return at;
    }

    // "(destination "title")" right after the closing bracket.
    bool inlineLink(std::size_t at, std::u32string& destination, std::size_t& end) {
        if (at >= s_.size() || s_[at] != U'(') return false;
        at = skipSpaces(at + 1);
        std::size_t afterDestination = at;
        if (at < s_.size() && s_[at] == U'<') {
            std::size_t i = at + 1;
            while (i < s_.size() && s_[i] != U'>') {
                if (s_[i] == U'\n' || s_[i] == U'<') return false;
                if (s_[i] == U'\\' && i + 1 < s_.size() && isASCIIPunctuation(s_[i + 1])) ++i;
                ++i;
            }
            if (i >= s_.size()) return false;
            destination = unescape(s_.substr(at + 1, i - at - 1));
            afterDestination = i + 1;
        } else {
            std::size_t i = at;
            int depth = 0;
            while (i < s_.size()) {
                const char32_t ch = s_[i];
                if (ch == U'\\' && i + 1 < s_.size() && isASCIIPunctuation(s_[i + 1])) {
                    i += 2;
                    continue;
                }
                if (ch <= 0x20 || ch == 0x7F) break;
                if (ch == U'(') ++depth;
                if (ch == U')') {
                    if (depth == 0) break;
                    --depth;
                }
                ++i;
            }
            if (depth != 0) return false;
            destination = unescape(s_.substr(at, i - at));
            afterDestination = i;
        }
        std::size_t i = skipSpaces(afterDestination);
        if (i > afterDestination && i < s_.size() && (s_[i] == U'"' || s_[i] == U'\'' || s_[i] == U'(')) {
            const char32_t close = s_[i] == U'(' ? U')' : s_[i];
            std::size_t j = i + 1;
            while (j < s_.size() && s_[j] != close) {
                if (s_[j] == U'\\' && j + 1 < s_.size() && isASCIIPunctuation(s_[j + 1])) ++j;
                else if (close == U')' && s_[j] == U'(') return false;
                ++j;
            }
            if (j >= s_.size()) return false;
            i = skipSpaces(j + 1);
        }
        if (i >= s_.size() || s_[i] != U')') return false;
        end = i + 1;
        return true;
    }

    std::u32string unescape(const std::u32string& raw) const {
        std::u32string out;
        for (std::size_t i = 0; i < raw.size();) {
            if (raw[i] == U'\\' && i + 1 < raw.size() && isASCIIPunctuation(raw[i + 1])) {
                out += raw[i + 1];
                i += 2;
            } else if (raw[i] == U'&') {
                Parser inner(raw);
                std::size_t at = i;
                if (inner.reference(out, at)) {
                    i = at;
                } else {
                    out += raw[i++];
                }
            } else {
                out += raw[i++];
            }
        }
        return out;
    }

    // A character reference at `at`: appends what it stands for and moves past it.
    bool reference(std::u32string& out, std::size_t& at) const {
        std::size_t i = at + 1;
        if (i < s_.size() && s_[i] == U'#') {
            ++i;
            const bool hex = i < s_.size() && (s_[i] == U'x' || s_[i] == U'X');
            if (hex) ++i;
            const std::size_t start = i;
            unsigned long value = 0;
            while (i < s_.size() && i - start < (hex ? 6u : 7u) &&
                   (isASCIIDigit(s_[i]) || (hex && ((s_[i] >= U'a' && s_[i] <= U'f') || (s_[i] >= U'A' && s_[i] <= U'F'))))) {
                const char32_t d = s_[i];
                const unsigned digit = isASCIIDigit(d) ? d - U'0' : (d | 0x20) - U'a' + 10;
                value = value * (hex ? 16 : 10) + digit;
                ++i;
            }
            if (i == start || i >= s_.size() || s_[i] != U';') return false;
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
            out += static_cast<char32_t>(value);
            at = i + 1;
            return true;
        }
        const std::size_t start = i;
        while (i < s_.size() && isASCIIAlnum(s_[i]) && i - start < 32) ++i;
        if (i == start || i >= s_.size() || s_[i] != U';') return false;
        const auto found = namedReferences().find(s_.substr(start, i - start));
        if (found == namedReferences().end()) return false;
        out += found->second;
        at = i + 1;
        return true;
    }

    bool autolink() {
        std::size_t i = pos_ + 1;
        // <scheme:…>
        if (i < s_.size() && isASCIIAlpha(s_[i])) {
            std::size_t j = i + 1;
            while (j < s_.size() && (isASCIIAlnum(s_[j]) || s_[j] == U'+' || s_[j] == U'.' || s_[j] == U'-')) ++j;
            const std::size_t schemeLength = j - i;
            if (schemeLength >= 2 && schemeLength <= 32 && j < s_.size() && s_[j] == U':') {
                std::size_t k = j + 1;
                while (k < s_.size() && s_[k] != U'>' && s_[k] != U'<' && s_[k] > 0x20 && s_[k] != 0x7F) ++k;
                if (k < s_.size() && s_[k] == U'>') {
                    const std::u32string uri = s_.substr(i, k - i);
                    Node link{Node::Kind::link, uri, {}};
                    link.children.push_back(Node{Node::Kind::text, uri, {}});
                    push(std::move(link));
                    pos_ = k + 1;
                    return true;
                }
            }
        }
        // <user@host>
        auto localChar = [](char32_t c) {
            return isASCIIAlnum(c) || std::u32string_view(U".!#$%&'*+/=?^_`{|}~-").find(c) != std::u32string_view::npos;
        };
        std::size_t j = i;
        while (j < s_.size() && localChar(s_[j])) ++j;
        if (j == i || j >= s_.size() || s_[j] != U'@') return false;
        std::size_t k = j + 1;
        while (true) {
            const std::size_t labelStart = k;
            while (k < s_.size() && (isASCIIAlnum(s_[k]) || s_[k] == U'-') && k - labelStart < 63) ++k;
            if (k == labelStart || s_[labelStart] == U'-' || s_[k - 1] == U'-') return false;
            if (k < s_.size() && s_[k] == U'.') {
                ++k;
                continue;
            }
            break;
        }
        if (k >= s_.size() || s_[k] != U'>') return false;
        const std::u32string address = s_.substr(i, k - i);
        Node link{Node::Kind::link, U"mailto:" + address, {}};
        link.children.push_back(Node{Node::Kind::text, address, {}});
        push(std::move(link));
        pos_ = k + 1;
        return true;
    }

    // An HTML tag or comment: shown as the text it is, but nothing inside it is markup.
    bool rawHTML() {
        std::size_t i = pos_ + 1;
        auto finish = [&](std::size_t end) {
            push(Node{Node::Kind::html, s_.substr(pos_, end - pos_), {}});
            pos_ = end;
            return true;
        };
        if (s_.compare(i, 3, U"!--") == 0) {
            const std::size_t close = s_.find(U"-->", i + 3);
            if (close == std::u32string::npos) return false;
            return finish(close + 3);
        }
        const bool closing = i < s_.size() && s_[i] == U'/';
        if (closing) ++i;
        if (i >= s_.size() || !isASCIIAlpha(s_[i])) return false;
        while (i < s_.size() && (isASCIIAlnum(s_[i]) || s_[i] == U'-')) ++i;
        auto skipWhite = [&](std::size_t at) {
            while (at < s_.size() && (s_[at] == U' ' || s_[at] == U'\t' || s_[at] == U'\n')) ++at;
            return at;
        };
        if (closing) {
            i = skipWhite(i);
            if (i < s_.size() && s_[i] == U'>') return finish(i + 1);
            return false;
        }
        while (true) {
            const std::size_t spaced = skipWhite(i);
            if (spaced < s_.size() && s_[spaced] == U'>') return finish(spaced + 1);
            if (spaced + 1 < s_.size() && s_[spaced] == U'/' && s_[spaced + 1] == U'>') return finish(spaced + 2);
            if (spaced == i) return false;  // an attribute needs white space before it
            i = spaced;
            if (i >= s_.size() || !(isASCIIAlpha(s_[i]) || s_[i] == U'_' || s_[i] == U':')) return false;
            while (i < s_.size() && (isASCIIAlnum(s_[i]) || s_[i] == U'_' || s_[i] == U'.' || s_[i] == U':' || s_[i] == U'-')) ++i;
            const std::size_t beforeValue = skipWhite(i);
            if (beforeValue < s_.size() && s_[beforeValue] == U'=') {
                std::size_t v = skipWhite(beforeValue + 1);
                if (v >= s_.size()) return false;
                if (s_[v] == U'"' || s_[v] == U'\'') {
                    const std::size_t close = s_.find(s_[v], v + 1);
                    if (close == std::u32string::npos) return false;
                    i = close + 1;
                } else {
                    const std::size_t start = v;
                    while (v < s_.size() && std::u32string_view(U"\"'=<>` \t\n").find(s_[v]) == std::u32string_view::npos) ++v;
                    if (v == start) return false;
                    i = v;
                }
            }
        }
    }

    void processEmphasis(std::size_t bottom) {
        std::map<std::tuple<char32_t, bool, int>, long> openersBottom;
        std::size_t closer = bottom;
        while (closer < delimiters_.size()) {
            Delimiter& c = delimiters_[closer];
            if (c.removed || !c.canClose) {
                ++closer;
                continue;
            }
            const auto key = std::make_tuple(c.ch, c.canOpen, c.original % 3);
            const auto limitFound = openersBottom.find(key);
            const long limit = limitFound == openersBottom.end() ? static_cast<long>(bottom) - 1 : limitFound->second;
            long opener = static_cast<long>(closer) - 1;
            bool found = false;
            for (; opener > limit && opener >= static_cast<long>(bottom); --opener) {
                const Delimiter& o = delimiters_[static_cast<std::size_t>(opener)];
                if (o.removed || o.ch != c.ch || !o.canOpen) continue;
                if (c.ch == U'~') {
                    found = o.count == c.count;
                } else {
                    const bool oddMatch = (o.canClose || c.canOpen) && (o.original + c.original) % 3 == 0 &&
                                          !(o.original % 3 == 0 && c.original % 3 == 0);
                    found = !oddMatch;
                }
                if (found) break;
            }
            if (!found) {
                openersBottom[key] = static_cast<long>(closer) - 1;
                if (!c.canOpen) c.removed = true;
                ++closer;
                continue;
            }
            Delimiter& o = delimiters_[static_cast<std::size_t>(opener)];
            const int use = c.ch == U'~' ? c.count : (c.count >= 2 && o.count >= 2 ? 2 : 1);
            const Node::Kind kind = c.ch == U'~' ? Node::Kind::strikethrough
                                    : use == 2   ? Node::Kind::strong
                                                 : Node::Kind::emphasis;
            o.count -= use;
            c.count -= use;
            o.node->text.resize(static_cast<std::size_t>(o.count));
            c.node->text.resize(static_cast<std::size_t>(c.count));
            Node wrap{kind, {}, {}};
            wrap.children.splice(wrap.children.begin(), nodes_, std::next(o.node), c.node);
            nodes_.insert(c.node, std::move(wrap));
            for (std::size_t i = static_cast<std::size_t>(opener) + 1; i < closer; ++i) delimiters_[i].removed = true;
            if (o.count == 0) {
                nodes_.erase(o.node);
                o.removed = true;
            }
            if (c.count == 0) {
                nodes_.erase(c.node);
                c.removed = true;
                ++closer;
            }
        }
        delimiters_.resize(std::min(bottom, delimiters_.size()));
    }

    std::u32string s_;
    std::size_t pos_ = 0;
    std::u32string pending_;
    NodeList nodes_;
    std::vector<Delimiter> delimiters_;
    std::vector<Bracket> brackets_;
};

void flatten(const NodeList& nodes, Run style, std::vector<Run>& runs) {
    for (const Node& node : nodes) {
        Run run = style;
        switch (node.kind) {
        case Node::Kind::text:
        case Node::Kind::html:
            run.text = text::fromCodePoints(node.text);
            break;
        case Node::Kind::code:
            run.code = true;
            run.text = text::fromCodePoints(node.text);
            break;
        case Node::Kind::emphasis: run.emphasis = true; flatten(node.children, run, runs); continue;
        case Node::Kind::strong: run.strong = true; flatten(node.children, run, runs); continue;
        case Node::Kind::strikethrough: run.strikethrough = true; flatten(node.children, run, runs); continue;
        case Node::Kind::link: run.link = text::fromCodePoints(node.text); flatten(node.children, run, runs); continue;
        case Node::Kind::image: flatten(node.children, run, runs); continue;  // its description, unstyled
        }
        if (run.text.empty()) continue;
        if (!runs.empty()) {
            Run& last = runs.back();
            Run probe = last;
            probe.text = run.text;
            if (probe == run) {
                last.text += run.text;
                continue;
            }
        }
        runs.push_back(std::move(run));
    }
}

}  // namespace

std::optional<std::vector<Run>> parse(std::string_view text) {
    if (!text::isValidUTF8(text)) return std::nullopt;
    NodeList nodes = Parser(text::codePoints(text)).run();
    std::vector<Run> runs;
    flatten(nodes, Run{}, runs);
    return runs;
}

std::string describe(const std::vector<Run>& runs) {
    std::string out;
    for (const Run& run : runs) {
        std::string flags;
        if (run.strong) flags += 'S';
        if (run.emphasis) flags += 'E';
        if (run.code) flags += 'C';
        if (run.strikethrough) flags += 'X';
        if (run.link) flags += "<" + *run.link + ">";
        out += flags.empty() ? run.text : "{" + flags + ":" + run.text + "}";
    }
    return out;
}

}  // namespace veviva::InlineMarkdown
