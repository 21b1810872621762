/*
 * Builds the Markdown and the names sent to the chat, and finds the command links in such text
 * again. Outside text passes through defused, which swaps characters that form links, tags and
 * addresses for full-width ones; the other builders reach it by way of untrusted or neutralised. A
 * command is written percent-encoded after the link scheme, and links looks for that form and
 * decodes it. File texts and quotes are cut to length before they are neutralised. Web links take
 * their own path: the address is parsed, rebuilt, redacted and encoded. The functions share no
 * mutable state.
 */
#include "VevivaCore/Remote/Chat/Mate.h"

#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/VisibleText.h"

#include <algorithm>

#include <cctype>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace veviva::Mate {
namespace {

// Must stay equal to "](" followed by linkScheme, the form that link writes; otherwise links would
// no longer find the program's own commands.
constexpr std::string_view zvMarker = "](zv:";
constexpr std::string_view ellipsis = "…";

bool isLetterMarkOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

// The lines joined by one blank, empty ones dropped, blanks and tabs trimmed at both ends;
// always valid UTF-8.
std::string oneLine(std::string_view text) {
    std::string joined;
    for (const auto& line : text::splitLines(text)) {
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return text::validUTF8(text::trimBlanksAndTabs(joined));
}

// At most `limit` characters, the last of them "…" when the text was longer.
std::string shortened(const std::string& text, std::size_t limit) {
    // The ellipsis takes one of the allowed characters: "abcdef" with a limit of 4 becomes "abc…".
    if (text::characterCount(text) <= limit) return text;
    return text::prefix(text, limit > 0 ? limit - 1 : 0) + std::string(ellipsis);
}

// Text that is empty once put on one line counts as absent, so prefix can leave the piece out
// together with its separator.
std::optional<std::string> cleaned(const std::optional<std::string>& text, std::size_t limit) {
    if (!text) return std::nullopt;
    std::string line = oneLine(*text);
    if (line.empty()) return std::nullopt;
    return shortened(line, limit);
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isSchemeCharacter(char c) { return isASCIILetter(c) || isASCIIDigit(c) || c == '+' || c == '.' || c == '-'; }

// Schemes that open something without "//" after their colon; "zv" also at the end of a word.
bool opensWithoutSlashes(std::string_view run) {
    auto same = [](std::string_view text, std::string_view lower) {
        if (text.size() != lower.size()) return false;
        // Setting bit 0x20 turns an ASCII capital into its small letter. The table holds small
        // letters only, so no other character can match by accident.
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((text[i] | 0x20) != lower[i]) return false;
        return true;
    };
    // "zv" is compared with the last two characters, so "abczv:" is caught too. The schemes below
    // must equal the whole run: "tel:" is caught, "hotel:" is not.
    if (run.size() >= 2 && same(run.substr(run.size() - 2), "zv")) return true;
    static constexpr std::string_view schemes[] = {"mailto", "tel", "sms", "javascript", "vbscript", "callto"};
    return std::any_of(std::begin(schemes), std::end(schemes), [&](std::string_view scheme) { return same(run, scheme); });
}

// "&#…" or "&" and a letter: a character reference that a renderer could turn into markup
// (HTML reads "&lt" and the like even without their ";").
bool startsReference(std::string_view text, std::size_t at) {
    // "&#" and "&lt" count, while the "&" in "a & b" or at the very end does not. The "&" of
    // "AT&T" counts as well, since a letter follows it.
    return at + 1 < text.size() && (text[at + 1] == '#' || isASCIILetter(text[at + 1]));
}

// Hidden characters as visible escapes, a line break of "\r\n" as one, always valid UTF-8.
std::string visible(std::string_view text, visibletext::LineBreaks lineBreaks) {
    // Validation comes first, so the byte loop works on well-formed text. It drops a "\r" only
    // directly before "\n"; a lone "\r" stays for the escaping step. Both are ASCII and cannot
    // occur inside a longer UTF-8 character.
    std::string valid = text::validUTF8(text);
    std::string lines;
    lines.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i)
        if (!(valid[i] == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n')) lines += valid[i];
    return visibletext::escaped(lines, lineBreaks);
}

// Every way outside text could become something to tap, made inert in one pass: the colon of
// any address ("https://", "dtmd://", "lark://", "mailto:", "zv:", any case) and the dot of
// "www." full-width; with `markup`, also "[" and "]", a "<" that could open a tag or an
// autolink and a "&" that could open a character reference. Hidden characters become escapes.
std::string defused(std::string_view text, bool markup) {
    // Plain-text fields are one line: a line break there shows as an escape too.
    const std::string shown = visible(text, markup ? visibletext::LineBreaks::keep : visibletext::LineBreaks::escape);
    std::string out;
    out.reserve(shown.size() + shown.size() / 8);
    std::size_t run = 0;  // where the current run of scheme characters starts
    // Copies byte by byte while run marks the first byte of the possible scheme. A byte that
    // cannot be part of a scheme moves run past itself, and so does a colon, so in "a:zv:x" the
    // second colon is judged by "zv" alone. Bytes of non-ASCII characters also end a run, so an
    // address right after a Chinese character is still recognised.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        const char next = i + 1 < shown.size() ? shown[i + 1] : '\0';
        if (!isSchemeCharacter(c) && c != ':') run = i + 1;
        if (c == ':') {
            const std::string_view scheme = std::string_view(shown).substr(run, i - run);
            run = i + 1;
            const bool named = std::any_of(scheme.begin(), scheme.end(), isASCIILetter);
            const bool slashes = next == '/' && i + 2 < shown.size() && shown[i + 2] == '/';
            if (named && (slashes || opensWithoutSlashes(scheme))) {
                out += "：";
                continue;
            }
        } else if ((c == 'w' || c == 'W') && i + 3 < shown.size() && (shown[i + 1] | 0x20) == 'w' &&
                   (shown[i + 2] | 0x20) == 'w' && shown[i + 3] == '.' &&
                   (i == 0 || !(isSchemeCharacter(shown[i - 1]) || shown[i - 1] == '_'))) {
            // The three letters keep their case and only the dot changes. The index then stands on
            // the dot, and the loop's own step moves past it, so run has to start one further on.
            // "awww." is left alone because a letter precedes the match.
            out.append(shown, i, 3);
            out += "．";
            i += 3;
            run = i + 1;
            continue;
        } else if (markup) {
            if (c == '[') {
                out += "［";
                continue;
            }
            if (c == ']') {
                out += "］";
                continue;
            }
            // "a < b" keeps its sign, since a blank follows it; "<b" and "</b" do not.
            if (c == '<' && (isASCIILetter(next) || next == '/' || next == '!' || next == '?')) {
                out += "＜";
                continue;
            }
            if (c == '&' && startsReference(shown, i)) {
                out += "＆";
                continue;
            }
        }
        // The replaced characters are all ASCII, so copying the other bytes one at a time leaves
        // longer UTF-8 characters whole.
        out += c;
    }
    return out;
}

std::string neutralised(std::string_view text) { return defused(text, true); }

}  // namespace

Markdown Markdown::joined(const std::vector<Markdown>& pieces, const Markdown& separator) {
    Markdown out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

Markdown untrusted(std::string_view text) { return Markdown(Markdown::Verbatim{}, neutralised(text)); }

std::string plain(std::string_view text) { return defused(text, false); }

std::string percentEncoded(std::string_view text, bool keepUnreserved) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // U8_NEXT moves i past one character, so start to i covers its bytes and they are kept or
    // escaped together. For malformed input c is negative, which must be tested before the
    // category lookup. "a b" gives "a%20b", and "%" itself becomes "%25", so decoding restores the
    // command.
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const bool keep =
            c >= 0 && (isLetterMarkOrNumber(c) || (keepUnreserved && (c == '-' || c == '.' || c == '_' || c == '~')));
        for (std::int32_t k = start; k < i; ++k) {
            if (keep) {
                out += static_cast<char>(bytes[k]);
            } else {
                // A byte that is not UTF-8 is escaped alone, like any other.
                out += '%';
                out += digits[bytes[k] >> 4];
                out += digits[bytes[k] & 0x0F];
            }
        }
    }
    return out;
}

// The command "ok 1" gives "zv:ok%201". A ")" in a command becomes "%29", which lets links take
// the first ")" as the end of the target.
std::string url(std::string_view command) { return std::string(linkScheme) + percentEncoded(command, true); }

Markdown link(std::string_view label, std::string_view command) {
    return Markdown(Markdown::Verbatim{}, "[" + neutralised(label) + "](" + url(command) + ")");
}

Rewritten links(std::string_view text,
                const std::function<std::string(const std::string& label, const std::string& command)>& replace) {
    return links(text, zvMarker, replace);
}

Rewritten links(std::string_view text, std::string_view marker,
                const std::function<std::string(const std::string& label, const std::string& command)>& replace) {
    Rewritten result;
    // Each round consumes the text up to and including one link, so the loop ends. In "a
    // [Yes](zv:ok%201) b" the callback gets "Yes" and "ok 1", and its result stands between "a "
    // and " b". That result goes straight to the output and is not scanned again.
    std::string_view rest = text;
    for (;;) {
        const std::size_t at = rest.find(marker);
        if (at == std::string_view::npos) break;
        // The nearest "[" before the marker opens the link. This relies on labels holding no "["
        // of their own, which neutralised ensures by making it full-width.
        const std::size_t open = rest.rfind('[', at);
        if (open == std::string_view::npos) break;
        const std::size_t targetStart = at + marker.size();
        const std::size_t close = rest.find(')', targetStart);
        if (close == std::string_view::npos) break;
        std::string label(rest.substr(open + 1, at - open - 1));
        std::string command = net::percentDecoded(rest.substr(targetStart, close - targetStart)).value_or("");
        result.text += rest.substr(0, open);
        // The callback has to run before the next line moves label and command into the list.
        result.text += replace(label, command);
        result.links.push_back(Link{.label = std::move(label), .command = std::move(command)});
        rest = rest.substr(close + 1);
    }
    // When the scan stops at an incomplete link, nothing of rest has been written yet, so the tail
    // is kept unchanged.
    result.text += rest;
    return result;
}

Markdown prefix(const std::optional<std::string>& project, const std::optional<std::string>& code,
                const std::optional<std::string>& title, const std::optional<std::string>& agent) {
    auto join = [](std::initializer_list<std::optional<std::string>> pieces, std::string_view separator) {
        std::string out;
        for (const auto& piece : pieces) {
            if (!piece) continue;
            if (!out.empty()) out += separator;
            out += *piece;
        }
        return out;
    };
    // The two halves fall back separately: a project "shop" with no code, agent or title gives
    // "[shop] no session". Pieces are shortened before untrusted runs, so a visible escape is not
    // cut in half. The outer brackets come from literals, as untrusted would make them full-width.
    const std::string head = join({cleaned(project, 20), cleaned(code, 4)}, "/");
    const std::string tail = join({cleaned(agent, 16), cleaned(title, 16)}, " · ");
    return Markdown("[") + untrusted(head.empty() ? "Zadadizu" : head) + Markdown("] ") +
           untrusted(tail.empty() ? "no session" : tail);
}

std::string groupPrefix(std::string_view project) {
    if (project.empty()) return "[C] ";
    std::string name = neutralised(project);
    // A name of 9 characters stays whole and one of 10 becomes 8 plus the ellipsis, so the name
    // takes at most 9 either way: "warehouses" becomes "warehous…". Neutralising comes first so
    // that the escapes count towards the length.
    if (text::characterCount(name) >= 10) name = text::prefix(name, 8) + std::string(ellipsis);
    return "[C•" + name + "] ";
}

std::string groupName(std::string_view project, std::string_view title) {
    const std::string head = groupPrefix(project);
    const std::size_t used = text::characterCount(head);
    // The test keeps the unsigned subtraction from wrapping. With the project "warehouses" the
    // prefix takes 14 characters and leaves 6, so the title "Fix the login page" is cut to "Fix
    // t…".
    const std::size_t room = used < 20 ? 20 - used : 0;
    std::string line = neutralised(oneLine(title));
    if (text::characterCount(line) > room) line = text::prefix(line, room > 0 ? room - 1 : 0) + std::string(ellipsis);
    return head + line;
}

std::optional<std::vector<Markdown>> textMessages(std::string_view text, std::string_view name, bool markdown,
                                                  std::size_t limit, std::size_t maxParts) {
    if (maxParts == 0) return std::nullopt;
    const std::string body = text::trim(text);
    std::vector<std::string> parts;
    std::string current;
    std::size_t currentCharacters = 0;
    // This view and the pieces cut from it point into body, which must stay alive and unchanged
    // until the loop ends.
    std::string_view rest = body;
    for (bool more = true; more;) {
        const std::size_t newline = rest.find('\n');
        more = newline != std::string_view::npos;
        std::string_view piece = rest.substr(0, newline);
        rest = more ? rest.substr(newline + 1) : std::string_view();
        // A line break of "\r\n" counts as one.
        if (piece.ends_with('\r')) piece.remove_suffix(1);

        std::size_t characters = text::characterCount(piece);
        std::string line;
        // A line is not spread over two messages: beyond limit characters its remainder is
        // dropped.
        if (characters > limit) {
            line = text::prefix(piece, limit);
            characters = limit;
        } else {
            line = std::string(piece);
        }
        // The extra 1 is the newline that would join the line on. With a limit of 10, "hello" and
        // "world" need 11 and are parted, while "hello" and "abcd" need 10 and stay together.
        // Reaching maxParts here means too many, because the line in hand still needs a part of
        // its own.
        if (!current.empty() && currentCharacters + characters + 1 > limit) {
            parts.push_back(std::move(current));
            // A moved-from string has no defined content, so it is cleared before reuse.
            current.clear();
            currentCharacters = 0;
            // Counted as we go: a text that needs too many parts is not split any further.
            if (parts.size() >= maxParts) return std::nullopt;
        }
        // An empty current also means that the part has had only blank lines so far, so those at
        // the start of a part vanish.
        if (!current.empty()) {
            current += '\n';
            ++currentCharacters;
        }
        current += line;
        currentCharacters += characters;
    }
    // The last part is added even when it is empty, so an empty text gives one message with its
    // header.
    parts.push_back(std::move(current));

    std::vector<Markdown> messages;
    const std::size_t count = parts.size();
    for (std::size_t i = 0; i < count; ++i) {
        Markdown header = Markdown("📄 **") + untrusted(name) + Markdown("**");
        // The number appears from two parts on, as in "（2/3）". It goes through untrusted because a
        // computed string does not convert to Markdown; only literals do.
        if (count >= 2)
            header += Markdown("（") + untrusted(std::to_string(i + 1) + "/" + std::to_string(count)) + Markdown("）");
        messages.push_back(header + Markdown("\n\n") + (markdown ? untrusted(parts[i]) : quote(parts[i])));
    }
    return messages;
}

Markdown quote(std::string_view text, std::optional<std::size_t> limit) {
    std::string body = text::trim(text);
    // The cut comes before the quote marks are added, so "> " does not count towards the limit.
    if (limit) body = shortened(body, *limit);
    std::vector<Markdown> lines;
    std::string_view rest = body;
    for (bool more = true; more;) {
        const std::size_t newline = rest.find('\n');
        more = newline != std::string_view::npos;
        std::string line(rest.substr(0, newline));
        rest = more ? rest.substr(newline + 1) : std::string_view();
        std::string guarded;
        guarded.reserve(line.size());
        for (char c : line) {
            // Each "#" is replaced, not just one at the start of a line: "# a" becomes "> ＃ a".
            // The quote mark is added per line, so a line break cannot end the quote.
            if (c == '#') {
                guarded += "＃";
            } else {
                guarded += c;
            }
        }
        lines.push_back(Markdown("> ") + untrusted(guarded));
    }
    return Markdown::joined(lines, Markdown("\n"));
}

// MARK: - Outside web pages

namespace {

std::optional<net::Url> webURL(std::string_view text) {
    auto parsed = net::Url::parse(text);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    const std::string scheme = text::lowercasedASCII(parsed->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    parsed->scheme = scheme;
    parsed->host = text::lowercasedASCII(parsed->host);
    parsed->userInfo.reset();
    return parsed;
}

// Printable ASCII that can neither end a Markdown link target nor start markup inside it.
bool plainInTarget(unsigned char c) {
    // "%" is let through, so an address that already holds "%20" is not encoded twice.
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("()[]<>\"'`\\{}|^").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> webHost(std::string_view url) {
    auto parsed = webURL(url);
    if (!parsed) return std::nullopt;
    return parsed->host;
}

std::optional<Markdown> webLink(std::string_view label, std::string_view url) {
    auto parsed = webURL(url);
    if (!parsed) return std::nullopt;
    // The address is put together again from its parsed parts, so the user name and password that
    // webURL removed cannot return with it.
    std::string whole = parsed->scheme + "://" + parsed->host;
    if (parsed->port) whole += ":" + std::to_string(*parsed->port);
    whole += parsed->path;
    if (parsed->query) whole += "?" + *parsed->query;
    if (parsed->fragment) whole += "#" + *parsed->fragment;
    // Redaction comes before encoding, so whatever it writes into the address is encoded as well.
    whole = redaction::redact(whole);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string target;
    // The byte must be unsigned: with a signed one, the shift below could give a negative index
    // into digits. "/x(1)" comes out as "/x%281%29".
    for (const unsigned char c : whole) {
        if (plainInTarget(c)) {
            target += static_cast<char>(c);
        } else {
            target += '%';
            target += digits[c >> 4];
            target += digits[c & 0x0F];
        }
    }
    return Markdown(Markdown::Verbatim{}, "[" + neutralised(label) + "](" + target + ")");
}

std::optional<Markdown> webLink(std::string_view address) {
    auto host = webHost(address);
    if (!host) return std::nullopt;
    return webLink(*host, address);
}

}  // namespace veviva::Mate
