#pragma once
// What the chat connectors and the phone assistant share: incoming messages, taps, cards,
// buttons and groups, and the text rules every bot message goes through (command links,
// headers, group names, files split into messages, quotes).
//
// Outgoing Markdown is a type of its own, built only from the program's literals, command
// links made by `link` and outside text passed through `untrusted`, which leaves nothing in
// it to tap and no hidden character: a title, reply or file name can then never open a link
// or an address, so a tap on the phone only ever runs a command we wrote.
// Lengths count user-perceived characters. Pure functions, safe on any thread; nothing throws.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veviva::Mate {

inline constexpr std::string_view linkScheme = "zv:";

class Markdown {
public:
    Markdown() = default;
    // The program's own text: only a string literal converts.
    template <std::size_t N>
    Markdown(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT(google-explicit-constructor)

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

    Markdown& operator+=(const Markdown& other) {
        text_ += other.text_;
        return *this;
    }
    friend Markdown operator+(Markdown left, const Markdown& right) { return left += right; }
    bool operator==(const Markdown&) const = default;

    // The pieces with `separator` between them.
    static Markdown joined(const std::vector<Markdown>& pieces, const Markdown& separator);

private:
    friend Markdown untrusted(std::string_view text);
    friend Markdown link(std::string_view label, std::string_view command);
    friend std::optional<Markdown> webLink(std::string_view label, std::string_view url);
    friend std::optional<Markdown> webLink(std::string_view address);
    struct Verbatim {};
    Markdown(Verbatim, std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Text the program did not write (titles, replies, paths, file names and contents, model
// replies), the same on every platform's Markdown: made valid UTF-8, hidden characters
// (controls, ANSI escapes, bidirectional and zero-width ones) shown as escapes ("\u{202E}"),
// "[" and "]" full-width (no link, image or reference), a "<" that could open a tag or an
// autolink full-width, so is a "&" that could open a character reference, and the colon of
// every address ("https://", "dtmd://", "lark://", "feishu://", "mailto:", "zv:", any case)
// and the dot of "www." full-width, so no app finds an address to open in it.
Markdown untrusted(std::string_view text);
// The same for a platform's plain-text field (a card's title, a button's label, a group's or
// a file's name), which is one line: hidden characters and line breaks as escapes, addresses
// inert; brackets stay, as no markup is read there.
std::string plain(std::string_view text);

struct Incoming {
    struct File {
        std::string downloadCode;         // the platform's handle for downloading it
        std::optional<std::string> name;  // as the platform gives it
        std::string kind;                 // the platform's own word for its type
        bool operator==(const File&) const = default;
    };

    std::string senderID;
    std::string senderName;
    std::string text;  // rich text flattened, a voice message's recognised text
    std::vector<File> files;
    std::string robotCode;  // empty where the platform has none
    std::string messageID;
    std::string conversationID;
    std::string conversationType;  // the platform's own word
    std::string corpID;
    // A one-to-one chat between the sender and the bot, as the connector tells it.
    bool isDirect = false;

    bool operator==(const Incoming&) const = default;
};

struct Tap {
    std::string trackID;   // what the bot gave the card when it posted it
    std::string userID;    // who pressed
    std::string buttonID;  // the pressed button's id
    bool operator==(const Tap&) const = default;
};

struct Divider {
    bool operator==(const Divider&) const = default;
};
using CardPart = std::variant<Markdown, Divider>;

struct Card {
    std::string title;
    std::vector<CardPart> parts;
    bool operator==(const Card&) const = default;
};

struct Button {
    std::string label;
    std::string id;     // comes back as Tap::buttonID
    std::string color;  // "blue" or "red"; each connector maps it to its platform's style
    // The message that does what a press does, for a platform that shows the card as a
    // message with command links; empty: the button is left out there.
    std::string typed;
    bool operator==(const Button&) const = default;
};

struct Group {
    std::string conversationID;  // for sending into the group
    std::string chatID;          // for managing and linking it
    std::string name;
    bool operator==(const Group&) const = default;
};

// A platform call that failed, with the connector's Chinese sentence for the user.
struct Failure {
    std::string message;
    const std::string& description() const { return message; }
    bool operator==(const Failure&) const = default;
};

struct Link {
    std::string label;
    std::string command;
    bool operator==(const Link&) const = default;
};

struct Rewritten {
    std::string text;
    std::vector<Link> links;
    bool operator==(const Rewritten&) const = default;
};

// Unicode letters, marks and numbers stay, so do "-", ".", "_" and "~" when `keepUnreserved`;
// every other byte becomes %XX (upper case). The result never holds ")" or "]".
std::string percentEncoded(std::string_view text, bool keepUnreserved);
// "zv:" and the command percent-encoded, the four unreserved characters kept.
std::string url(std::string_view command);
// "[label](zv:…)"; the label is neutralised like untrusted text.
Markdown link(std::string_view label, std::string_view command);
// Every command link of `text` replaced by what `replace` gives for (label, command), and
// the links in order. The scan stops for good at a marker "](zv:" with no "[" before it or
// no ")" after it; a target that does not decode gives the empty command (still replaced).
Rewritten links(std::string_view text,
                const std::function<std::string(const std::string& label, const std::string& command)>& replace);
// The same scan for links whose target starts with `marker` ("](" and a platform's own
// link prefix) once a connector has rewritten them.
Rewritten links(std::string_view text, std::string_view marker,
                const std::function<std::string(const std::string& label, const std::string& command)>& replace);

// "[project/code] agent · title", each piece on one line and shortened; "[Zadadizu] no
// session" when all are absent.
Markdown prefix(const std::optional<std::string>& project, const std::optional<std::string>& code,
                const std::optional<std::string>& title, const std::optional<std::string>& agent);
// "[C•project] ", the project shortened to 8 characters and "…" from 10 on; "[C] " without one.
std::string groupPrefix(std::string_view project);
// The prefix and the title on one line, at most 20 characters.
std::string groupName(std::string_view project, std::string_view title);
// A text file as chat messages of at most `limit` characters each (before their header),
// or nothing when it needs more than `maxParts` of them.
std::optional<std::vector<Markdown>> textMessages(std::string_view text, std::string_view name, bool markdown,
                                                  std::size_t limit, std::size_t maxParts);
// A Markdown block quote that can open neither a link nor a heading; cut to `limit`
// characters ("…" included) when one is given.
Markdown quote(std::string_view text, std::optional<std::size_t> limit = std::nullopt);

// ---- Reports: outside web pages ----
// The host of an http or https URL in lower case, without user name, password or port;
// nothing for any other URL.
std::optional<std::string> webHost(std::string_view url);
// "[label](url)" for an http or https URL only: its user name and password dropped, secrets
// in it redacted, every byte that could end the link or hide in it percent-encoded; the label
// is neutralised like untrusted text. Nothing for any other URL (zv:, file:, javascript:, …).
std::optional<Markdown> webLink(std::string_view label, std::string_view url);
// A web page a session produced, as "[host](address)": only for an http or https address
// with a host; the label keeps only the host's letters, digits, ".", "-" and ":", and the
// address percent-encodes every byte that could end the link or hide in it. Nothing otherwise.
std::optional<Markdown> webLink(std::string_view address);

}  // namespace veviva::Mate
