/*
 * Reads the text of a chat message as a command of the phone assistant, or as nothing when no rule
 * fits. `parse` first normalizes the text, then tries binding, the prefix (slash or mention), a
 * leading session code, an answer made of bare numbers, and last the keyword table. That order
 * decides what ambiguous words mean, and `reserved` keeps short keywords from being taken for
 * codes. `passThrough`, `duration` and `choices` read other shapes of text: slash commands to hand
 * on, idle times and picks among numbered options. Nothing is remembered between calls except
 * fixed tables and a transliterator for each thread.
 */
#include "VevivaCore/Remote/Chat/RemoteCommand.h"

#include "VevivaCore/Support/Text.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>

namespace veviva {
namespace {

using View = std::u32string_view;

bool isSpace(char32_t c) { return text::isWhitespace(c); }
bool isASCIILetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// The result is a view into the caller's text, as with the helpers below, so that text has to
// outlive it.
View trimmed(View s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The first word of a trimmed text, and what follows it, trimmed.
std::pair<View, View> firstWord(View s) {
    // An empty text gives two empty views; "new  api fix" gives "new" and "api fix".
    std::size_t end = 0;
    while (end < s.size() && !isSpace(s[end])) ++end;
    return {s.substr(0, end), trimmed(s.substr(end))};
}

std::string utf8(View s) { return text::fromCodePoints(s); }
std::string lowered(View s) { return text::lowercased(utf8(s)); }

// What follows the first white space, trimmed; nothing when there is none.
std::optional<View> afterMention(View s) {
    std::size_t at = 0;
    while (at < s.size() && !isSpace(s[at])) ++at;
    // A mention with nothing after it is told apart from one with text: "@bot /ls" gives "/ls",
    // "@bot" gives nothing.
    if (at == s.size()) return std::nullopt;
    return trimmed(s.substr(at));
}

// An optional sign and ASCII digits, within 64 bits.
std::optional<std::int64_t> integer(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // `from_chars` takes a minus but no plus, so a plus is dropped first: "+7" gives 7 and "-7"
    // gives -7. "+-7" has already failed the digit check.
    std::string plain(s.starts_with('+') ? s.substr(1) : s);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Digits beyond 64 bits end here as nothing rather than as a clipped number.
    if (error != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
    return value;
}

icu::Transliterator* halfWidth() {
    // One per thread: a transliterator is not to be shared while it works.
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Fullwidth-Halfwidth", UTRANS_FORWARD, status));
        // On an ICU error the pointer stays null for this thread, and `normalized` then skips the
        // width conversion.
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return transliterator.get();
}

// Left inside a word, such a character would keep "ls" from matching its keyword.
bool isZeroWidth(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

enum class Row { allow, deny, answer, resume, fetch, create, list, exit, ask, show, stop, more, close, help, bind, off, on };

// Looked up with a lowercased first word, so keys must be lowercase. `parse` tests for codes
// before it looks here; a new keyword of one or two ASCII letters must therefore also go into
// `reserved`, or it is read as a code. One of three letters needs the same, since a live code
// could match it.
const std::map<std::string, Row, std::less<>>& keywords() {
    static const std::map<std::string, Row, std::less<>> rows{
        {"y", Row::allow},     {"ok", Row::allow},    {"approve", Row::allow}, {"允许", Row::allow},    {"同意", Row::allow},
        {"批准", Row::allow},  {"n", Row::deny},      {"deny", Row::deny},     {"拒绝", Row::deny},     {"ans", Row::answer},
        {"答", Row::answer},   {"回答", Row::answer}, {"续", Row::resume},     {"继续", Row::resume},   {"get", Row::fetch},
        {"取", Row::fetch},    {"new", Row::create},  {"新", Row::create},     {"新任务", Row::create}, {"list", Row::list},
        {"ls", Row::list},     {"列表", Row::list},   {"任务", Row::list},     {"q", Row::exit},        {"exit", Row::exit},
        {"quit", Row::exit},   {"..", Row::exit},     {"退出", Row::exit},     {"ai", Row::ask},        {"show", Row::show},
        {"看", Row::show},     {"现状", Row::show},   {"stop", Row::stop},     {"esc", Row::stop},      {"停止", Row::stop},
        {"中断", Row::stop},   {"more", Row::more},   {"更多", Row::more},     {"close", Row::close},   {"关闭", Row::close},
        {"done", Row::close},  {"help", Row::help},   {"?", Row::help},        {"？", Row::help},       {"帮助", Row::help},
        {"bind", Row::bind},   {"绑定", Row::bind},   {"off", Row::off},       {"静音", Row::off},      {"on", Row::on},
        {"开启通知", Row::on},
    };
    return rows;
}

std::optional<CodingProvider> agentNamed(const std::string& word) {
    if (word == "cc" || word == "claude") return CodingProvider::claude;
    if (word == "codex" || word == "cx") return CodingProvider::codex;
    return std::nullopt;
}

std::optional<bool> accessNamed(const std::string& word) {
    if (word == "完全访问" || word == "完全" || word == "full") return true;
    if (word == "正常访问" || word == "正常" || word == "默认权限" || word == "默认" || word == "default") return false;
    return std::nullopt;
}

RemoteCommand command(RemoteCommand::Value value) { return RemoteCommand{std::move(value)}; }

// A new task once project and prompt are both there, else a draft that asks for the rest.
RemoteCommand newTask(View rest) {
    // The optional words are taken in a fixed order, agent before access. "codex full api fix
    // login" gives agent codex, full access, project "api" and prompt "fix login"; in "full codex
    // api fix" the access comes first, so "codex" becomes the project.
    View r = rest;
    auto [agentWord, afterAgent] = firstWord(r);
    const std::optional<CodingProvider> agent = agentNamed(lowered(agentWord));
    if (agent) r = afterAgent;
    auto [accessWord, afterAccess] = firstWord(r);
    const std::optional<bool> fullAccess = accessNamed(lowered(accessWord));
    if (fullAccess) r = afterAccess;
    auto [project, prompt] = firstWord(r);
    if (!project.empty() && !prompt.empty())
        return command(RemoteCommand::NewTask{
            .project = utf8(project), .prompt = utf8(prompt), .agent = agent, .fullAccess = fullAccess});
    // Here the prompt is empty, and perhaps the project too: "codex" alone gives a draft with an
    // agent and empty words.
    return command(RemoteCommand::NewDraft{.words = utf8(project), .agent = agent, .fullAccess = fullAccess});
}

}  // namespace

bool RemoteCommand::answersRequest() const {
    return std::holds_alternative<Allow>(value) || std::holds_alternative<Deny>(value) ||
           std::holds_alternative<Answer>(value);
}

// Holds the keywords of up to three ASCII letters, which both forms of `isCode` refuse.
const std::set<std::string>& RemoteCommand::reserved() {
    static const std::set<std::string> words{"y", "n", "q", "ok", "ls", "ai", "on", "ans", "get", "new", "off", "esc"};
    return words;
}

std::string RemoteCommand::normalized(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // Brings full-width input to the forms the grammar compares with, so "／ｌｓ" reads as "/ls".
    if (icu::Transliterator* transliterator = halfWidth()) transliterator->transliterate(unicode);
    std::string converted;
    unicode.toUTF8String(converted);
    std::u32string points = text::codePoints(converted);
    // Removed before trimming, because a zero-width character at the edge would shield the blanks
    // behind it.
    std::erase_if(points, isZeroWidth);
    return utf8(trimmed(points));
}

// Checks the shape alone, in either case of letters; whether a session has this code is not asked.
// The size is in bytes, and the bytes of non-ASCII characters fail the letter test.
bool RemoteCommand::isCode(std::string_view text) {
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
        if (!isASCIILetter(static_cast<unsigned char>(c))) return false;
    return !reserved().contains(text::lowercasedASCII(text));
}

// Three letters are a code just while one such is live, so "fix" stays an ordinary word otherwise.
// `liveCodes` has to hold lowercase codes, since the text is lowercased before the lookup.
bool RemoteCommand::isCode(std::string_view text, const std::set<std::string>& liveCodes) {
    if (isCode(text)) return true;
    if (text.size() != 3) return false;
    for (char c : text)
        if (!isASCIILetter(static_cast<unsigned char>(c))) return false;
    const std::string code = text::lowercasedASCII(text);
    return liveCodes.contains(code) && !reserved().contains(code);
}

std::optional<RemoteCommand> RemoteCommand::parse(std::string_view text, bool slashed,
                                                  const std::set<std::string>& liveCodes) {
    // `t` and the views cut from it point into `normal`, which therefore has to live to the end of
    // the function.
    const std::u32string normal = text::codePoints(normalized(text));
    View t = normal;

    // Binding, in both modes: "绑定 1234", "绑定：1234", "绑定1234".
    if (t.starts_with(U"绑定")) {
        // Two code points, not bytes. Stripping blanks and colons here is what lets the number
        // follow directly, which the word-based table below could not offer.
        View rest = t.substr(2);
        auto strip = [](char32_t c) { return c == U' ' || c == U'\t' || c == U':' || c == U'：'; };
        while (!rest.empty() && strip(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && strip(rest.back())) rest.remove_suffix(1);
        if (rest.empty()) return std::nullopt;
        return command(Bind{.code = utf8(rest)});
    }

    View s;
    if (slashed) {
        // "@bot /ls": mentions in front are skipped; a mention alone is no command.
        while (t.starts_with(U'@')) {
            auto after = afterMention(t);
            if (!after) return std::nullopt;
            t = *after;
        }
        // In slashed mode, text without a slash after its mentions is no command, even if it
        // starts with a keyword.
        if (!t.starts_with(U'/')) return std::nullopt;
        s = trimmed(t.substr(1));
    } else if (t.starts_with(U'/')) {
        s = trimmed(t.substr(1));
    } else if (t.starts_with(U'@')) {
        // The code ends at the first character that is not an ASCII letter, so no blank is needed:
        // "@ab修一下" sends "修一下" to ab. "@ab" without a message and "@abcd hi" give nothing.
        std::size_t end = 1;
        while (end < t.size() && isASCIILetter(t[end])) ++end;
        const std::string code = text::lowercasedASCII(utf8(t.substr(1, end - 1)));
        const View message = trimmed(t.substr(end));
        if (isCode(code, liveCodes) && !message.empty()) return command(Send{.code = code, .message = utf8(message)});
        return std::nullopt;
    } else {
        s = t;
    }

    auto [headWord, rest] = firstWord(s);
    // A lone slash ends here.
    if (headWord.empty()) return std::nullopt;
    const std::string head = lowered(headWord);

    // Codes win over keywords. "ab" enters the session and "ab run tests" sends it "run tests".
    // One or two letters count even without a live session, so "hi there" becomes a message for
    // hi.
    if (isCode(head, liveCodes)) {
        if (rest.empty()) return command(Enter{.code = head});
        return command(Send{.code = head, .message = utf8(rest)});
    }

    // The whole text is checked, not just its first word: "1 3,4" is an answer kept as typed,
    // while "1 fix" goes on to the keywords and matches none. Digits of other scripts count too.
    bool bareNumbers = true;
    for (char32_t c : s) {
        if (!(u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER || c == U' ' || c == U',' || c == U'，' ||
              c == U'、')) {
            bareNumbers = false;
            break;
        }
    }
    if (bareNumbers) return command(Answer{.code = std::nullopt, .text = utf8(s)});

    const bool alone = rest.empty();
    auto [secondWord, afterSecond] = firstWord(rest);
    // Exactly one word follows the keyword, as in "close 30m".
    const bool twoWords = !alone && afterSecond.empty();
    std::optional<std::string> code;
    View arg = rest;
    if (!alone) {
        // A second word of one or two letters is always a code.
        std::string second = lowered(secondWord);
        // "deny ab too risky" gives code ab and the reason "too risky". In "deny too risky" the
        // word "too" is a code just while such a session is live; otherwise both words are the
        // reason. `rest` keeps the full text for the rows that take no code.
        if (isCode(second, liveCodes)) {
            code = std::move(second);
            arg = afterSecond;
        }
    }

    auto row = keywords().find(head);
    if (row == keywords().end()) return std::nullopt;
    switch (row->second) {
    case Row::allow:
        // Leftover words cancel the approval, so "ok great" approves nothing unless "great" were a
        // code, which its length rules out.
        if (!arg.empty()) return std::nullopt;
        return command(Allow{.code = code});
    case Row::deny: return command(Deny{.code = code, .reason = utf8(arg)});
    case Row::answer:
        if (arg.empty()) return std::nullopt;
        return command(Answer{.code = code, .text = utf8(arg)});
    case Row::resume:
        // Both parts are required: without a code there is no session to send to.
        if (!code || arg.empty()) return std::nullopt;
        return command(Send{.code = *code, .message = utf8(arg)});
    case Row::fetch: {
        if (alone) return command(Fetch{});
        // "get ab" names a session, "get 2" an index, "get ab 2" both, and "get report.pdf" a file
        // name.
        if (arg.empty()) return command(Fetch{.code = code});
        const std::string word = utf8(arg);
        // The index is not checked for range, so "get -1" passes on -1. Digits too long for 64
        // bits become a name instead.
        if (auto index = integer(word)) return command(Fetch{.code = code, .index = index});
        return command(Fetch{.code = code, .name = word});
    }
    case Row::create:
        if (alone) return command(NewUsage{});
        // Takes `rest` rather than `arg`, so that a short project name such as "ab" is not lost as
        // a code.
        return newTask(rest);
    case Row::list:
        if (!alone) return std::nullopt;
        return command(List{});
    case Row::exit:
        if (!alone) return std::nullopt;
        return command(Exit{});
    case Row::ask:
        // The question also uses `rest`: in "ai is it done" the word "is" has the shape of a code
        // but must stay in the text.
        if (rest.empty()) return std::nullopt;
        return command(Ask{.text = utf8(rest)});
    case Row::show:
        if (alone) return command(Show{});
        // A second word has to be a code and stand alone; "show me now" gives nothing.
        if (code && arg.empty()) return command(Show{.code = code});
        return std::nullopt;
    case Row::stop:
        if (alone) return command(Stop{});
        if (code && arg.empty()) return command(Stop{.code = code});
        return std::nullopt;
    case Row::more:
        if (!alone) return std::nullopt;
        return command(More{});
    case Row::close:
        if (alone) return command(Close{});
        // The time is tried before the code. "close 30m" closes what has been idle for 1800
        // seconds; "close m" has no number before its unit, so it falls through and closes session
        // m.
        if (twoWords) {
            if (auto seconds = duration(utf8(secondWord))) return command(CloseIdle{.seconds = *seconds});
        }
        if (code && arg.empty()) return command(Close{.code = code});
        return std::nullopt;
    case Row::help:
        if (!alone) return std::nullopt;
        return command(Help{});
    // Serves "bind 1234" and "/绑定 1234"; a text starting with 绑定 itself has returned above. The
    // code keeps its letter case.
    case Row::bind:
        if (!twoWords) return std::nullopt;
        return command(Bind{.code = utf8(secondWord)});
    case Row::off:
        if (!alone) return std::nullopt;
        return command(Notify{.on = false});
    case Row::on:
        if (!alone) return std::nullopt;
        return command(Notify{.on = true});
    }
    return std::nullopt;
}

// Finds slash commands to hand on, in normalized form but with their letter case kept: "@bot
// /compact" gives "/compact".
std::optional<std::string> RemoteCommand::passThrough(std::string_view text) {
    const std::u32string normal = text::codePoints(normalized(text));
    View t = normal;
    while (t.starts_with(U'@')) {
        auto after = afterMention(t);
        // The text still starts with the mention, so the slash test below turns it away.
        if (!after) break;
        t = *after;
    }
    // A slash with no name after it is not a command.
    if (!t.starts_with(U'/') || text::characterCount(utf8(t)) < 2) return std::nullopt;
    // "//help" carries "/help": the doubled slash sends a command whose name the grammar uses.
    if (t.starts_with(U"//")) return utf8(t.substr(1));
    return utf8(t);
}

std::optional<double> RemoteCommand::duration(std::string_view text) {
    static const std::vector<std::pair<std::string_view, double>> units{
        {"分钟", 60}, {"min", 60}, {"m", 60}, {"小时", 3600}, {"h", 3600}, {"天", 86400}, {"d", 86400},
    };
    const std::string lower = text::lowercased(text);
    // No unit here is the ending of another, so at most one fits and a bad number before it can
    // end the search at once.
    for (const auto& [suffix, seconds] : units) {
        if (!lower.ends_with(suffix)) continue;
        std::string_view number(lower.data(), lower.size() - suffix.size());
        // One plus is allowed, though `from_chars` would not take it. A sign after that, or a
        // minus, is refused: "+5m" gives 300, "+-5m" nothing.
        if (number.starts_with('+')) number.remove_prefix(1);
        if (number.empty() || number.front() == '+' || number.front() == '-') return std::nullopt;
        double value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The number must fill everything before the unit. "1.5h" gives 5400, while "30 min" fails
        // on the blank.
        if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
        // "inf" and "nan" read as numbers; neither is a time.
        if (!std::isfinite(value) || !(value > 0) || !std::isfinite(value * seconds)) return std::nullopt;
        return value * seconds;
    }
    return std::nullopt;
}

std::optional<std::vector<RemoteCommand::Choice>> RemoteCommand::choices(std::string_view text,
                                                                         const std::vector<QuestionShape>& shapes) {
    const std::vector<std::string> words = text::splitWhitespace(text);
    // One word answers one question, in order. For two questions, the second with several choices,
    // "1 2,3" gives 1 for the first and 2 and 3 for the second.
    bool holds = words.size() == shapes.size();
    std::vector<Choice> picked;
    for (std::size_t i = 0; holds && i < words.size(); ++i) {
        std::vector<std::int64_t> numbers;
        std::u32string piece;
        auto take = [&] {
            // Empty pieces are skipped, so "1,,2" and "1,2," both read as 1 and 2.
            if (piece.empty()) return;
            auto number = integer(utf8(piece));
            if (!number) holds = false;
            if (number) numbers.push_back(*number);
            piece.clear();
        };
        for (char32_t c : text::codePoints(words[i])) {
            if (c == U',' || c == U'，' || c == U'、' || c == U'､') {  // 、 arrives half-width (U+FF64)
                take();
            } else {
                piece.push_back(c);
            }
        }
        take();
        const QuestionShape& shape = shapes[i];
        // A question with single choice refuses "2,2" as well, since repeats are counted. With
        // several choices allowed, repeats stay in the list.
        if (!holds || numbers.empty() || shape.options < 1 || (!shape.multiSelect && numbers.size() != 1)) {
            holds = false;
            break;
        }
        for (std::int64_t number : numbers)
            if (number < 1 || number > shape.options) holds = false;
        picked.push_back(Options{.numbers = std::move(numbers)});
    }
    if (holds) return picked;
    // Free text is accepted for a single question alone, as several would leave unclear which one
    // it answers. If that question allows other answers and has three options, "7" fails as a pick
    // and comes back as the text "7".
    if (shapes.size() == 1 && (shapes.front().allowsOther || shapes.front().options == 0))
        return std::vector<Choice>{Text{.text = std::string(text)}};
    return std::nullopt;
}

}  // namespace veviva
