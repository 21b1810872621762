/*
 * Turns inline Markdown into a flat list of styled runs. Parser reads the code points once from
 * left to right, building a list of nodes and noting the emphasis delimiters and open brackets it
 * passes; a closing bracket or the end of the text then pairs the delimiters and nests nodes under
 * their styles. flatten() walks that tree and merges neighbouring runs of equal style. Lookups for
 * backticks and link ends are indexed on first need, so failed attempts do not rescan the text.
 * parse() returns nothing for invalid UTF-8 or for nesting that is too deep.
 */
#include "VevivaCore/Cards/InlineMarkdown.h"

#include "VevivaCore/Support/Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <list>
#include <map>
#include <tuple>
#include <unordered_map>

namespace veviva::InlineMarkdown {

namespace {

// The tree the delimiter algorithm builds before it is flattened into runs.
struct Node {
    enum class Kind { text, code, html, emphasis, strong, strikethrough, link, image };
    Kind kind = Kind::text;
    std::u32string text;  // text, code and html: the characters; link and image: the destination
    // A std::list, because splicing nodes into a parent leaves iterators to them valid; the
    // delimiter and bracket records hold such iterators.
    std::list<Node> children;
    std::size_t height = 1;  // levels of nodes from this one down
};
using NodeList = std::list<Node>;
using NodeIt = NodeList::iterator;

struct Delimiter {
    // Points at the text node that shows the delimiter characters. That node may be erased only
    // together with the record's last use.
    NodeIt node;
    char32_t ch = U'*';
    int count = 0;
    // The run's length as written. count shrinks as pairs are made, while the rule on multiples of
    // three in processEmphasis() needs the first length.
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
};

// Text nested past maximumNesting: the whole text is shown plain.
struct TooDeep {};

struct Bracket {
    NodeIt node;
    bool image = false;
    // Turned false once a link has formed after this opener, because the link would then sit
    // inside another one.
    bool active = true;
    // The number of delimiters recorded when the bracket opened; those from this index on lie
    // inside the label.
    std::size_t delimiterBottom = 0;
};

bool isASCIIPunctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
// ICU answers for characters above ASCII by their punctuation category, so ASCII symbols such as
// "$" or "+" count here while a non-ASCII currency sign does not.
bool isPunctuation(char32_t c) { return isASCIIPunctuation(c) || (c > 0x7F && u_ispunct(static_cast<UChar32>(c))); }
bool isWhitespace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' ||
           (c > 0x7F && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR);
}
bool isASCIIAlpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool isASCIIDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isASCIIAlnum(char32_t c) { return isASCIIAlpha(c) || isASCIIDigit(c); }
// Must agree with the cases of step(). A character with a case there but missing here would be
// swallowed by the plain text loop; one listed here without a case would leave step() without
// progress, and run() would never end.
bool isSpecial(char32_t c) {
    switch (c) {
    case U'\\':
    case U'`':
    case U'*':
    case U'_':
    case U'~':
    case U'[':
    case U']':
    case U'!':
    case U'<':
    case U'&': return true;
    default: return false;
    }
}

// Names match by exact letter case, and a name that is not in the table stays in the text as
// written.
const std::map<std::u32string, std::u32string>& namedReferences() {
    static const std::map<std::u32string, std::u32string> table{
        {U"amp", U"&"},        {U"lt", U"<"},         {U"gt", U">"},          {U"quot", U"\""},      {U"apos", U"'"},
        {U"nbsp", U"\u00A0"},  {U"copy", U"\u00A9"},  {U"reg", U"\u00AE"},    {U"trade", U"\u2122"}, {U"hellip", U"\u2026"},
        {U"mdash", U"\u2014"}, {U"ndash", U"\u2013"}, {U"middot", U"\u00B7"}, {U"laquo", U"\u00AB"}, {U"raquo", U"\u00BB"},
        {U"times", U"\u00D7"}, {U"rarr", U"\u2192"},  {U"larr", U"\u2190"}};
    return table;
}

// A character reference at `at`: appends what it stands for and moves past it.
bool reference(std::u32string_view s_, std::u32string& out, std::size_t& at) {
    // Works on a copy of the position: on failure both out and at are unchanged, so the caller can
    // emit the "&" as plain text.
    std::size_t i = at + 1;
    if (i < s_.size() && s_[i] == U'#') {
        ++i;
        const bool hex = i < s_.size() && (s_[i] == U'x' || s_[i] == U'X');
        if (hex) ++i;
        const std::size_t start = i;
        unsigned long value = 0;
        // At most 6 hex or 7 decimal digits are taken, so value cannot overflow. A longer number
        // stops at a digit instead of ";" and is refused below.
        while (i < s_.size() && i - start < (hex ? 6u : 7u) &&
               (isASCIIDigit(s_[i]) || (hex && ((s_[i] >= U'a' && s_[i] <= U'f') || (s_[i] >= U'A' && s_[i] <= U'F'))))) {
            const char32_t d = s_[i];
            // Setting bit 0x20 folds upper case to lower case: "F" becomes "f", which gives 5 + 10
            // = 15.
            const unsigned digit = isASCIIDigit(d) ? d - U'0' : (d | 0x20) - U'a' + 10;
            value = value * (hex ? 16 : 10) + digit;
            ++i;
        }
        if (i == start || i >= s_.size() || s_[i] != U';') return false;
        // Zero, surrogates and values past the last code point become the replacement character,
        // so only encodable code points reach the output.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        out += static_cast<char32_t>(value);
        at = i + 1;
        return true;
    }
    const std::size_t start = i;
    while (i < s_.size() && isASCIIAlnum(s_[i]) && i - start < 32) ++i;
    if (i == start || i >= s_.size() || s_[i] != U';') return false;
    const auto found = namedReferences().find(std::u32string(s_.substr(start, i - start)));
    if (found == namedReferences().end()) return false;
    out += found->second;
    at = i + 1;
    return true;
}

// Backslash escapes of the whole text read in one pass from its start, and what a link
// destination or title looks for: every construct that tries these starts on a character the
// pass also reads unescaped, so the answers hold for each of them.
class LinkIndex {
public:
    // Both tables have one entry more than the text, so the position just past its end can be
    // asked for too; its next space is the end itself.
    explicit LinkIndex(std::u32string_view s) : balance_(s.size() + 1, 0), nextSpace_(s.size() + 1, s.size()) {
        long balance = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            balance_[i] = balance;
            // An escaped character is stepped over together with its backslash, so it never enters
            // the lists. Its own position still gets a balance, which keeps the table complete.
            if (s[i] == U'\\' && i + 1 < s.size() && isASCIIPunctuation(s[i + 1])) {
                balance_[++i] = balance;
                continue;
            }
            switch (s[i]) {
            case U'(':
                ++balance;
                opening_.push_back(i);
                break;
            case U')':
                // The key is the balance before this ")". In "a(b)c)" the ")" at 3 is filed under
                // 1 and the one at 5 under 0, so a destination starting at 0, with balance 0,
                // finds the one at 5.
                closers_[balance].push_back(i);
                --balance;
                closing_.push_back(i);
                break;
            case U'"': doubleQuotes_.push_back(i); break;
            case U'\'': singleQuotes_.push_back(i); break;
            default: break;
            }
        }
        balance_[s.size()] = balance;
        // Filled from the back, so each position either is a space or control character itself or
        // takes the answer of its right neighbour.
        for (std::size_t i = s.size(); i-- > 0;) nextSpace_[i] = s[i] <= 0x20 || s[i] == 0x7F ? i : nextSpace_[i + 1];
    }

    // Where a destination without angle brackets that starts at `at` ends: at the first
    // unescaped ")" that closes no "(" of its own, else at the first space or control
    // character. Nothing when its parentheses are unbalanced there.
    std::optional<std::size_t> destinationEnd(std::size_t at) const {
        const std::size_t space = nextSpace_[at];
        if (auto found = closers_.find(balance_[at]); found != closers_.end()) {
            // Positions were filed in rising order, which the binary search relies on. The first
            // ")" at the starting balance is the first one that closes a parenthesis opened before
            // the destination.
            const auto close = std::lower_bound(found->second.begin(), found->second.end(), at);
            if (close != found->second.end() && *close < space) return *close;
        }
        // A higher balance at the space means that a "(" inside the destination is still open.
        if (balance_[space] != balance_[at]) return std::nullopt;
        return space;
    }

    // The first unescaped `close` at or after `at`; for ")" nothing when an unescaped "("
    // comes first.
    std::optional<std::size_t> titleEnd(std::size_t at, char32_t close) const {
        const std::vector<std::size_t>& list = close == U'"' ? doubleQuotes_ : close == U'\'' ? singleQuotes_ : closing_;
        const auto found = std::lower_bound(list.begin(), list.end(), at);
        if (found == list.end()) return std::nullopt;
        if (close == U')') {
            const auto open = std::lower_bound(opening_.begin(), opening_.end(), at);
            if (open != opening_.end() && *open < *found) return std::nullopt;
        }
        return *found;
    }

private:
    std::vector<long> balance_;  // unescaped "(" less ")" before each position
    std::vector<std::size_t> nextSpace_;
    std::unordered_map<long, std::vector<std::size_t>> closers_;  // ")" by the balance before it
    std::vector<std::size_t> opening_, closing_, doubleQuotes_, singleQuotes_;
};

// For one use only: run() moves the node list out. pending_ gathers plain characters, and anything
// that adds a node goes through flushText() first, so text and nodes keep their order.
class Parser {
public:
    explicit Parser(std::u32string text) : s_(std::move(text)) {}

    // Brackets still open at the end need no cleanup, since their nodes already hold the literal
    // characters. The last pass pairs all delimiters that no link label has claimed.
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
        case U'*':
        case U'_':
        case U'~': delimiterRun(c); return;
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
            // Both attempts leave pos_ where it is when they fail, so the "<" can still be taken
            // as plain text.
            if (!autolink() && !rawHTML()) {
                pending_ += c;
                ++pos_;
            }
            return;
        case U'&':
            if (!reference(s_, pending_, pos_)) {
                pending_ += c;
                ++pos_;
            }
            return;
        // Entered with a character that is not special, so the loop takes at least that one and
        // the parser moves on.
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
    // The returned iterator stays valid until that very node is erased, even after the node is
    // spliced into a parent.
    NodeIt push(Node node) {
        flushText();
        nodes_.push_back(std::move(node));
        return std::prev(nodes_.end());
    }

    // Sets the height of a node just given its children; too deep a tree is given up (a
    // text's own node is the one level that is no nesting).
    static void measure(Node& node) {
        // Children already carry their own heights, so looking one level down is enough: strong
        // around plain text is 1 + 1 = 2. The exception leaves run() and is turned into an empty
        // result by parse().
        std::size_t tallest = 0;
        for (const Node& child : node.children) tallest = std::max(tallest, child.height);
        node.height = tallest + 1;
        if (node.height > maximumNesting + 1) throw TooDeep{};
    }

    void codeSpan() {
        std::size_t n = 0;
        while (pos_ + n < s_.size() && s_[pos_ + n] == U'`') ++n;
        // The closing run: the first run of exactly as many backticks after this one.
        const auto& starts = backtickRuns()[n];
        // The search starts behind the opening run, so that run cannot close itself. Without a
        // match the whole run becomes text, not just its first backtick.
        const auto open = std::lower_bound(starts.begin(), starts.end(), pos_ + n);
        if (open == starts.end()) {
            pending_.append(n, U'`');
            pos_ += n;
            return;
        }
        std::u32string content = s_.substr(pos_ + n, *open - pos_ - n);
        for (char32_t& ch : content)
            if (ch == U'\n' || ch == U'\r') ch = U' ';
        const bool allSpaces = content.find_first_not_of(U' ') == std::u32string::npos;
        // One space is taken off each end, and only if both ends have one. This lets a span begin
        // or end with a backtick; content made of spaces alone is kept whole.
        if (content.size() >= 2 && content.front() == U' ' && content.back() == U' ' && !allSpaces)
            content = content.substr(1, content.size() - 2);
        push(Node{Node::Kind::code, std::move(content), {}});
        pos_ = *open + n;
    }

    // Where every run of backticks starts, by its length; read once.
    std::unordered_map<std::size_t, std::vector<std::size_t>>& backtickRuns() {
        if (!backticks_) {
            backticks_.emplace();
            for (std::size_t i = 0; i < s_.size();) {
                if (s_[i] != U'`') {
                    ++i;
                    continue;
                }
                std::size_t run = 0;
                while (i + run < s_.size() && s_[i + run] == U'`') ++run;
                (*backticks_)[run].push_back(i);
                // Jumping over the whole run files it once under its full length; its inner
                // backticks are never taken for shorter runs.
                i += run;
            }
        }
        return *backticks_;
    }

    void delimiterRun(char32_t c) {
        std::size_t n = 0;
        while (pos_ + n < s_.size() && s_[pos_ + n] == c) ++n;
        if (c == U'~' && n > 2) {  // longer tilde runs are plain text
            pending_.append(n, c);
            pos_ += n;
            return;
        }
        // The edges of the text count as line breaks, that is as white space: a run at the start
        // cannot close and one at the end cannot open.
        const char32_t before = pos_ > 0 ? s_[pos_ - 1] : U'\n';
        const char32_t after = pos_ + n < s_.size() ? s_[pos_ + n] : U'\n';
        const bool leftFlanking =
            !isWhitespace(after) && (!isPunctuation(after) || isWhitespace(before) || isPunctuation(before));
        const bool rightFlanking =
            !isWhitespace(before) && (!isPunctuation(before) || isWhitespace(after) || isPunctuation(after));
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        // An underscore between letters is flanked on both sides and gets neither right, so
        // "snake_case" stays as it is, while an asterisk in the same place could both open and
        // close.
        if (c == U'_') {
            canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        // The node holds the literal characters. Pairing shortens it, so whatever finds no partner
        // simply remains as text.
        const NodeIt node = push(Node{Node::Kind::text, std::u32string(n, c), {}});
        pos_ += n;
        delimiters_.push_back(Delimiter{node, c, static_cast<int>(n), static_cast<int>(n), canOpen, canClose});
    }

    void openBracket(bool image, std::size_t length) {
        const NodeIt node = push(Node{Node::Kind::text, s_.substr(pos_, length), {}});
        pos_ += length;
        // The delimiter count taken here marks where the label's own delimiters begin.
        brackets_.push_back(Bracket{node, image, true, delimiters_.size()});
    }

    void closeBracket() {
        // An opener made inactive is still removed by its "]", so that the next "]" meets the
        // opener outside it.
        if (brackets_.empty() || !brackets_.back().active) {
            if (!brackets_.empty()) brackets_.pop_back();
            pending_ += U']';
            ++pos_;
            return;
        }
        const Bracket bracket = brackets_.back();
        std::u32string destination;
        std::size_t end = 0;
        // No valid destination follows, so the opener is given up. Its node stays as literal text,
        // and the delimiters after it remain open for pairing with those outside.
        if (!inlineLink(pos_ + 1, destination, end)) {
            brackets_.pop_back();
            pending_ += U']';
            ++pos_;
            return;
        }
        // The label's last text has to be a node before the splice below, and the label's emphasis
        // has to be paired while its nodes are still in nodes_. Pairing only from the bracket's
        // bottom keeps emphasis from crossing the edge of the link.
        flushText();
        processEmphasis(bracket.delimiterBottom);
        Node link{bracket.image ? Node::Kind::image : Node::Kind::link, std::move(destination), {}};
        // Takes everything after the opening marker as the label; the marker's own node is then
        // erased, so the bracket does not show.
        link.children.splice(link.children.begin(), nodes_, std::next(bracket.node), nodes_.end());
        measure(link);
        nodes_.erase(bracket.node);
        nodes_.push_back(std::move(link));
        brackets_.pop_back();
        // No link inside a link. Openers before an inactive one were made inactive with it.
        if (!bracket.image)
            for (auto earlier = brackets_.rbegin(); earlier != brackets_.rend(); ++earlier) {
                if (earlier->image) continue;
                if (!earlier->active) break;
                // In "[a [b](c) d](e)" the inner link forms first and turns off the outer opener,
                // so the outer "[" and "](e)" stay text. Image openers are passed over, as a
                // description may contain a link.
                earlier->active = false;
            }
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
        std::size_t destinationStart = at;
        std::size_t destinationEnd = at;
        // The form in angle brackets may contain spaces and unbalanced parentheses. A line break
        // or another "<" inside it makes the whole link fail.
        if (at < s_.size() && s_[at] == U'<') {
            std::size_t i = at + 1;
            while (i < s_.size() && s_[i] != U'>') {
                if (s_[i] == U'\n' || s_[i] == U'<') return false;
                // Skips the escaped character, so an escaped ">" does not end the destination.
                if (s_[i] == U'\\' && i + 1 < s_.size() && isASCIIPunctuation(s_[i + 1])) ++i;
                ++i;
            }
            if (i >= s_.size()) return false;
            destinationStart = at + 1;
            destinationEnd = i;
            afterDestination = i + 1;
        } else {
            // An empty destination is accepted: in "[a]()" the search starts on the ")" and
            // returns that same position.
            const auto stop = links().destinationEnd(at);
            if (!stop) return false;
            destinationEnd = *stop;
            afterDestination = *stop;
        }
        std::size_t i = skipSpaces(afterDestination);
        // A title counts only after white space. It is checked and stepped over, but its text is
        // not kept.
        if (i > afterDestination && i < s_.size() && (s_[i] == U'"' || s_[i] == U'\'' || s_[i] == U'(')) {
            const auto close = links().titleEnd(i + 1, s_[i] == U'(' ? U')' : s_[i]);
            if (!close) return false;
            i = skipSpaces(*close + 1);
        }
        if (i >= s_.size() || s_[i] != U')') return false;
        // Escapes are resolved only now, because all positions found above refer to the raw text.
        destination = unescape(std::u32string_view(s_).substr(destinationStart, destinationEnd - destinationStart));
        end = i + 1;
        return true;
    }

    const LinkIndex& links() {
        if (!links_) links_.emplace(s_);
        return *links_;
    }

    static std::u32string unescape(std::u32string_view raw) {
        std::u32string out;
        for (std::size_t i = 0; i < raw.size();) {
            if (raw[i] == U'\\' && i + 1 < raw.size() && isASCIIPunctuation(raw[i + 1])) {
                out += raw[i + 1];
                i += 2;
            } else if (raw[i] == U'&') {
                std::size_t at = i;
                // Reads from the cut-out destination, not the whole text, so a reference cannot
                // borrow a ";" from beyond its end.
                if (reference(raw, out, at)) {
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

    bool autolink() {
        std::size_t i = pos_ + 1;
        // <scheme:…>
        if (i < s_.size() && isASCIIAlpha(s_[i])) {
            std::size_t j = i + 1;
            while (j < s_.size() && (isASCIIAlnum(s_[j]) || s_[j] == U'+' || s_[j] == U'.' || s_[j] == U'-')) ++j;
            // The scheme needs 2 to 32 characters: "<ab:c>" becomes a link and "<a:b>" does not.
            const std::size_t schemeLength = j - i;
            if (schemeLength >= 2 && schemeLength <= 32 && j < s_.size() && s_[j] == U':') {
                std::size_t k = j + 1;
                while (k < s_.size() && s_[k] != U'>' && s_[k] != U'<' && s_[k] > 0x20 && s_[k] != 0x7F) ++k;
                if (k < s_.size() && s_[k] == U'>') {
                    // Taken as written, without resolving escapes or references; the same
                    // characters serve as destination and as visible text.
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
                // Another label must follow the dot, so "<a@b.>" fails on an empty label in the
                // next round.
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
        // i is at most the text's length here, which compare() accepts; near the end it compares a
        // shorter piece and finds no match.
        if (s_.compare(i, 3, U"!--") == 0) {
            // Once no end follows some point, none follows any later one.
            if (i + 3 >= commentsEndBefore_) return false;
            // The search starts after the opening marker, so the dashes in "<!-->" cannot serve as
            // the comment's end as well.
            const std::size_t close = s_.find(U"-->", i + 3);
            if (close == std::u32string::npos) {
                commentsEndBefore_ = i + 3;
                return false;
            }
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
        // A closing tag may hold white space after its name but no attributes.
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
            while (i < s_.size() &&
                   (isASCIIAlnum(s_[i]) || s_[i] == U'_' || s_[i] == U'.' || s_[i] == U':' || s_[i] == U'-'))
                ++i;
            // White space is only looked past here. If no "=" follows, i stays put, so in "<a b
            // c>" the space after b still separates it from c in the next round.
            const std::size_t beforeValue = skipWhite(i);
            if (beforeValue < s_.size() && s_[beforeValue] == U'=') {
                std::size_t v = skipWhite(beforeValue + 1);
                if (v >= s_.size()) return false;
                if (s_[v] == U'"' || s_[v] == U'\'') {
                    // Inside quotes everything up to the same quote belongs to the value, a ">"
                    // included.
                    const std::size_t close = s_.find(s_[v], v + 1);
                    if (close == std::u32string::npos) return false;
                    i = close + 1;
                } else {
                    const std::size_t start = v;
                    while (v < s_.size() && std::u32string_view(U"\"'=<>` \t\n").find(s_[v]) == std::u32string_view::npos)
                        ++v;
                    if (v == start) return false;
                    i = v;
                }
            }
        }
    }

    // The delimiter algorithm over the delimiters from `bottom` on, kept in a linked list so
    // that those already used or given up are never walked again.
    void processEmphasis(std::size_t bottom) {
        const std::size_t count = delimiters_.size();
        if (bottom >= count) return;
        // -1 is below each index, so as a search limit it also means that there is no limit.
        constexpr long none = -1;
        std::vector<long> previous(count), next(count);
        for (std::size_t i = bottom; i < count; ++i) {
            previous[i] = i == bottom ? none : static_cast<long>(i) - 1;
            next[i] = i + 1 < count ? static_cast<long>(i) + 1 : none;
        }
        auto unlink = [&](long i) {
            if (previous[i] != none) next[previous[i]] = next[i];
            if (next[i] != none) previous[next[i]] = previous[i];
        };
        // Remembers how far back a failed search went for each kind of closer, so that later
        // closers of the same kind stop there and long runs of unmatched delimiters do not cost
        // quadratic time.
        std::map<std::tuple<char32_t, bool, int>, long> openersBottom;
        long closer = static_cast<long>(bottom);
        while (closer != none) {
            Delimiter& c = delimiters_[static_cast<std::size_t>(closer)];
            if (!c.canClose) {
                closer = next[closer];
                continue;
            }
            // The key holds what a failed search depended on. Tilde runs of length 1 and 2 get
            // different keys through the remainder, so a failure of one does not block the other.
            const auto key = std::make_tuple(c.ch, c.canOpen, c.original % 3);
            const auto limitFound = openersBottom.find(key);
            const long limit = limitFound == openersBottom.end() ? none : limitFound->second;
            long opener = previous[closer];
            bool found = false;
            for (; opener != none && opener > limit; opener = previous[opener]) {
                const Delimiter& o = delimiters_[static_cast<std::size_t>(opener)];
                if (o.ch != c.ch || !o.canOpen) continue;
                if (c.ch == U'~') {
                    // Tildes pair only at equal length: in "~~a~" both runs stay text.
                    found = o.count == c.count;
                } else {
                    // In "*a**b*" the middle run can both open and close, and 1 + 2 is a multiple
                    // of 3, so it pairs with neither end. The outer asterisks then pair around it,
                    // and "**" stays as text.
                    const bool oddMatch = (o.canClose || c.canOpen) && (o.original + c.original) % 3 == 0 &&
                                          !(o.original % 3 == 0 && c.original % 3 == 0);
                    found = !oddMatch;
                }
                if (found) break;
            }
            if (!found) {
                openersBottom[key] = closer - 1;
                const long following = next[closer];
                // A run that cannot open is of no use to later closers and leaves the chain; one
                // that can open stays as a possible opener.
                if (!c.canOpen) unlink(closer);
                closer = following;
                continue;
            }
            Delimiter& o = delimiters_[static_cast<std::size_t>(opener)];
            // Two characters are used whenever both sides have them. "***a***" first gives strong
            // with 2, then emphasis around it with the remaining 1.
            const int use = c.ch == U'~' ? c.count : (c.count >= 2 && o.count >= 2 ? 2 : 1);
            const Node::Kind kind = c.ch == U'~' ? Node::Kind::strikethrough
                                    : use == 2   ? Node::Kind::strong
                                                 : Node::Kind::emphasis;
            o.count -= use;
            c.count -= use;
            o.node->text.resize(static_cast<std::size_t>(o.count));
            c.node->text.resize(static_cast<std::size_t>(c.count));
            Node wrap{kind, {}, {}};
            // Moves the nodes strictly between the two delimiters, so leftover delimiter
            // characters stay outside the new style and can wrap it again.
            wrap.children.splice(wrap.children.begin(), nodes_, std::next(o.node), c.node);
            measure(wrap);
            nodes_.insert(c.node, std::move(wrap));
            // The delimiters between the two are used up.
            next[opener] = closer;
            previous[closer] = opener;
            // An opener with characters left stays in the chain and may pair once more, with this
            // closer or a later one.
            if (o.count == 0) {
                nodes_.erase(o.node);
                unlink(opener);
            }
            // The walk moves on only when the closer is used up; otherwise the same closer
            // searches again with what it has left.
            if (c.count == 0) {
                nodes_.erase(c.node);
                const long following = next[closer];
                unlink(closer);
                closer = following;
            }
        }
        // Drops the handled records, some of which point at erased nodes, so that a later pass for
        // an outer label or the end of the text cannot touch them.
        delimiters_.resize(bottom);
    }

    std::u32string s_;
    std::size_t pos_ = 0;
    std::u32string pending_;
    NodeList nodes_;
    std::vector<Delimiter> delimiters_;
    std::vector<Bracket> brackets_;
    std::optional<std::unordered_map<std::size_t, std::vector<std::size_t>>> backticks_;
    std::optional<LinkIndex> links_;
    std::size_t commentsEndBefore_ = std::u32string::npos;  // no comment opened from here on ends
};

// The runs of the tree, walked with a stack of its own; a link's destination is made once
// and shared by every run of its text.
std::vector<Run> flatten(const NodeList& nodes) {
    struct Level {
        NodeList::const_iterator at, end;
        Run style;
    };
    std::vector<Run> runs;
    std::vector<Level> stack{Level{nodes.begin(), nodes.end(), Run{}}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.at == level.end) {
            stack.pop_back();
            continue;
        }
        // Advanced before any push: growing the stack may move its levels and leave the level
        // reference dangling, and the walk must resume at the next sibling. The node itself lives
        // in the tree and does not move.
        const Node& node = *level.at++;
        Run run = level.style;
        switch (node.kind) {
        case Node::Kind::text:
        case Node::Kind::html: run.text = text::fromCodePoints(node.text); break;
        case Node::Kind::code:
            run.code = true;
            run.text = text::fromCodePoints(node.text);
            break;
        case Node::Kind::emphasis:
        case Node::Kind::strong:
        case Node::Kind::strikethrough:
        case Node::Kind::link:
        case Node::Kind::image:  // its description, unstyled
            if (node.kind == Node::Kind::emphasis) run.emphasis = true;
            if (node.kind == Node::Kind::strong) run.strong = true;
            if (node.kind == Node::Kind::strikethrough) run.strikethrough = true;
            if (node.kind == Node::Kind::link)
                run.link = std::make_shared<const std::string>(text::fromCodePoints(node.text));
            // The children inherit the style gathered so far, so nested styles add up on the way
            // down.
            stack.push_back(Level{node.children.begin(), node.children.end(), std::move(run)});
            continue;
        }
        if (run.text.empty()) continue;
        // Escapes, unmatched delimiters and brackets split text into several nodes; joining equal
        // neighbours hides that from the caller.
        if (!runs.empty() && runs.back().hasStyleOf(run)) {
            runs.back().text += run.text;
            continue;
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace

bool Run::hasStyleOf(const Run& other) const {
    if (strong != other.strong || emphasis != other.emphasis || code != other.code || strikethrough != other.strikethrough)
        return false;
    // Equal pointers settle the common cases, no link on either side or one shared link. Otherwise
    // the destinations are compared as text, so neighbouring links to the same place join into one
    // run.
    if (link == other.link) return true;
    return link && other.link && *link == *other.link;
}

bool Run::operator==(const Run& other) const { return text == other.text && hasStyleOf(other); }

std::optional<std::vector<Run>> parse(std::string_view text) {
    // Checked before decoding, so the parser sees only valid code points. The parameter has the
    // same name as the namespace, but lookup before "::" ignores variables.
    if (!text::isValidUTF8(text)) return std::nullopt;
    try {
        return flatten(Parser(text::codePoints(text)).run());
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

// Writes a compact form of the runs: strong and emphasised a gives "{SE:a}", a link to x gives
// "{<x>:a}", and a run without style appears as bare text. The flag order is fixed, so equal
// styles give equal output.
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
