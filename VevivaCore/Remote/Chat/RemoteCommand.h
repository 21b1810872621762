#pragma once
// What the owner can ask of this computer from the phone, and the grammar that reads one
// line of chat (or one command line the assistant's model wrote) as one such command.
// English and Chinese keywords, any case, full-width forms as half-width ones, zero-width
// characters ignored; a session is named by a code of one or two ASCII letters, or of
// three while such a code is live. Pure functions, safe on any thread; nothing throws.
#include "VevivaCore/Sessions/CodingSession.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

struct RemoteCommand {
    // Codes are in lower case everywhere.
    struct Enter {
        std::string code;
        bool operator==(const Enter&) const = default;
    };
    struct Allow {
        std::optional<std::string> code;
        bool operator==(const Allow&) const = default;
    };
    struct Deny {
        std::optional<std::string> code;
        std::string reason;  // may be empty
        bool operator==(const Deny&) const = default;
    };
    struct Answer {
        std::optional<std::string> code;
        std::string text;  // never empty; read with choices()
        bool operator==(const Answer&) const = default;
    };
    struct Send {
        std::string code;
        std::string message;  // never empty
        bool operator==(const Send&) const = default;
    };
    struct Ask {
        std::string text;  // never empty
        bool operator==(const Ask&) const = default;
    };
    struct Show {
        std::optional<std::string> code;
        bool operator==(const Show&) const = default;
    };
    struct Stop {
        std::optional<std::string> code;
        bool operator==(const Stop&) const = default;
    };
    struct Fetch {
        std::optional<std::string> code;
        std::optional<std::int64_t> index;  // 1-based, in the latest turn's list
        std::optional<std::string> name;    // a word of the path, any turn
        bool operator==(const Fetch&) const = default;
    };
    struct NewTask {
        std::string project;
        std::string prompt;
        std::optional<CodingProvider> agent;  // codex or claude
        std::optional<bool> fullAccess;
        bool operator==(const NewTask&) const = default;
    };
    struct NewDraft {
        std::string words;  // the project, possibly empty
        std::optional<CodingProvider> agent;
        std::optional<bool> fullAccess;
        bool operator==(const NewDraft&) const = default;
    };
    struct Close {
        std::optional<std::string> code;
        bool operator==(const Close&) const = default;
    };
    struct CloseIdle {
        double seconds = 0;
        bool operator==(const CloseIdle&) const = default;
    };
    struct Notify {
        bool on = false;
        bool operator==(const Notify&) const = default;
    };
    struct Bind {
        std::string code;  // as typed
        bool operator==(const Bind&) const = default;
    };
    struct Exit {
        bool operator==(const Exit&) const = default;
    };
    struct More {
        bool operator==(const More&) const = default;
    };
    struct NewUsage {
        bool operator==(const NewUsage&) const = default;
    };
    struct List {
        bool operator==(const List&) const = default;
    };
    struct Help {
        bool operator==(const Help&) const = default;
    };

    using Value = std::variant<Enter, Allow, Deny, Answer, Send, Ask, Show, Stop, Fetch, NewTask, NewDraft, Close, CloseIdle,
                               Notify, Bind, Exit, More, NewUsage, List, Help>;
    Value value;

    bool operator==(const RemoteCommand&) const = default;
    // Allow, deny and answer: the commands that decide a waiting request.
    bool answersRequest() const;

    struct QuestionShape {
        int options = 0;
        bool multiSelect = false;
        bool allowsOther = false;
        bool operator==(const QuestionShape&) const = default;
    };
    struct Options {
        std::vector<std::int64_t> numbers;  // 1-based, in the order typed, repeats kept
        bool operator==(const Options&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    using Choice = std::variant<Options, Text>;

    // Words no code may be: the keywords of one to three ASCII letters.
    static const std::set<std::string>& reserved();

    // The command `text` states, or nothing. `slashed`: a chat message, where only text that
    // begins with "/" (after @-mentions) is a command; otherwise a line the assistant wrote,
    // where the "/" may be left out and "@" and a code address a session. A word of three
    // letters is a code only while it is in `liveCodes` (lower case).
    static std::optional<RemoteCommand> parse(std::string_view text, bool slashed, const std::set<std::string>& liveCodes);
    // Full-width forms made half-width, the five zero-width scalars removed, trimmed.
    static std::string normalized(std::string_view text);
    // One or two ASCII letters, not reserved.
    static bool isCode(std::string_view text);
    // That, or three ASCII letters that are live.
    static bool isCode(std::string_view text, const std::set<std::string>& liveCodes);
    // The agent's own slash command the text carries ("//help" for "/help"), or nothing.
    static std::optional<std::string> passThrough(std::string_view text);
    // "3h", "30m", "1.5小时", "2d": seconds, finite and above zero; nothing otherwise.
    static std::optional<double> duration(std::string_view text);
    // The answer read against the waiting questions: one choice per question, or nothing.
    static std::optional<std::vector<Choice>> choices(std::string_view text, const std::vector<QuestionShape>& shapes);
};

}  // namespace veviva
