// Interpreting the lines of one Claude Code transcript.
#include "VevivaCore/Claude/ClaudeSessionReader.h"

#include "Platform/JsonText.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <array>
#include <cmath>
#include <limits>
#include <unicode/uchar.h>

namespace veviva {

namespace {

using ParsedTranscript = ClaudeSessionReader::ParsedTranscript;

// Compared with the whole trimmed text, so a request that merely quotes a marker is still a
// request.
constexpr std::array<std::string_view, 2> interruptionMarkers{"[Request interrupted by user]",
                                                              "[Request interrupted by user for tool use]"};
// Beginnings of user messages that hold inserted context instead of something typed. Just the
// start is tested; the same tag later in the text does no harm.
constexpr std::array<std::string_view, 10> wrapperPrefixes{
    "<local-command-",   "<command-name>", "<command-message>",     "<system-reminder>",          "<task-notification>",
    "<teammate-message", "<ide_",          "<environment_context>", "<available-deferred-tools>", "<user_instructions>"};
// These counts are added up to give the context size of one reply.
constexpr std::array<std::string_view, 3> usageKeys{"input_tokens", "cache_creation_input_tokens",
                                                    "cache_read_input_tokens"};

// A flag that is missing counts as false.
bool isTrue(const Json& object, std::string_view key) { return json::boolean(object, key).value_or(false); }

// A usage value as an integer: numbers lose their fraction, Booleans count 0 or 1.
std::optional<long long> usageValue(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            // An unsigned value above the signed maximum is clamped, since converting it would
            // give a wrong, negative count.
            auto u = value.get<unsigned long long>();
            return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                       ? std::numeric_limits<long long>::max()
                       : static_cast<long long>(u);
        }
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        // 1523.7 becomes 1523. The bounds below lie just inside the range of long long (about
        // 9.223e18), because casting a double outside that range is undefined.
        double d = std::trunc(value.get<double>());
        if (!std::isfinite(d)) return std::nullopt;
        if (d >= 9.2e18) return std::numeric_limits<long long>::max();
        if (d <= -9.2e18) return std::numeric_limits<long long>::min();
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

long long saturatingAdd(long long a, long long b) {
    long long sum;
    // A sum can overflow only when both numbers have the same sign, so the sign of b alone tells
    // which end to stop at.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    return sum;
}

// The lines a transcript is read for; every other type is dropped unread.
bool isReadType(std::string_view type) {
    // consumeLine has a branch for each of these six. A type added there must be added here too,
    // or classify drops its lines before they get that far.
    return type == "user" || type == "assistant" || type == "custom-title" || type == "ai-title" || type == "summary" ||
           type == "last-prompt";
}

// Checks one line without building its value, and finds its top-level "type". Stops as
// soon as that names a line that is read (the full parse then checks the rest).
struct LineSniffer {
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // How many objects and arrays are open: 0 outside the document, 1 among the top-level keys.
    std::size_t depth = 0;
    bool started = false;
    bool typeKey = false;  // the next value is the top-level "type"
    std::string type;
    bool read = false;  // stopped early: a read type
    // Set when nesting passes the maximum, which makes the line malformed.
    bool tooDeep = false;

    // Shared by the scalar events. Returning false tells the parser to stop, which is how a bare
    // number or string as a whole document is refused.
    bool value() {
        if (depth == 0) return false;  // a document that is not an object
        typeKey = false;
        return true;
    }
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(number_integer_t) { return value(); }
    bool number_unsigned(number_unsigned_t) { return value(); }
    bool number_float(number_float_t, const string_t&) { return value(); }
    bool binary(binary_t&) { return value(); }
    bool string(string_t& text) {
        if (typeKey) {
            // For a type that is not read, parsing goes on to the end, so a broken line of an
            // ignored type is still reported as malformed.
            type = text;
            if (isReadType(type)) {
                read = true;
                return false;
            }
        }
        return value();
    }
    // Shared by objects and arrays. At depth 0 it accepts one object and refuses an array or a
    // second document.
    bool open() {
        if (depth == 0 && started) return false;
        if (depth == 0 && !object) return false;
        started = true;
        // With {"type": ["user"]} the string inside the array must not be taken for the line's
        // type, so the mark is dropped on entering a container.
        typeKey = false;
        if (++depth > jsontext::maximumNesting) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    // Whether the container being opened is an object; set by the two start events just before
    // open() looks at it.
    bool object = false;
    bool start_object(std::size_t) {
        object = true;
        return open();
    }
    bool start_array(std::size_t) {
        object = false;
        return open();
    }
    bool key(string_t& name) {
        // The depth test ignores a nested "type", such as the one in a message's content blocks.
        typeKey = depth == 1 && name == "type";
        return true;
    }
    bool end_object() {
        --depth;
        return true;
    }
    bool end_array() {
        --depth;
        return true;
    }
    // The parser reports bad syntax here; false ends the parse, and classify sees it as
    // incomplete.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

enum class LineKind { malformed, dropped, read };

LineKind classify(std::string_view raw) {
    // The JSON lexer takes a NUL outside a string for the end of input, so a valid object followed
    // by a NUL and other bytes would otherwise pass.
    if (raw.find('\0') != std::string_view::npos) return LineKind::malformed;
    LineSniffer sniffer;
    bool complete = Json::sax_parse(raw.begin(), raw.end(), &sniffer, Json::input_format_t::json, true);
    // Must be tested first: stopping early at a read type also makes sax_parse return false, which
    // the next test would take for a malformed line.
    if (sniffer.read) return LineKind::read;
    if (!complete || sniffer.tooDeep || !sniffer.started) return LineKind::malformed;
    return LineKind::dropped;
}

}  // namespace

std::string ParsedTranscript::clean(std::string_view text, std::size_t limit) { return text::clean(text, limit); }

std::string ParsedTranscript::prompt(std::string_view input) {
    // Every "[Image #<digits>]" becomes one space.
    std::u32string points = text::codePoints(input);
    static constexpr std::u32string_view opening = U"[Image #";
    std::u32string out;
    out.reserve(points.size());
    std::size_t i = 0;
    while (i < points.size()) {
        // substr shortens itself near the end of the text, so a cut-off "[Image" compares unequal
        // instead of reading past the end.
        if (std::u32string_view(points).substr(i, opening.size()) == opening) {
            std::size_t j = i + opening.size();
            std::size_t digits = j;
            while (j < points.size() && u_isdigit(static_cast<UChar32>(points[j]))) ++j;
            // Needs at least one digit and the closing bracket. "[Image #12]" is replaced as a
            // whole, while "[Image #]" and "[Image #3" fall through and are copied character by
            // character.
            if (j > digits && j < points.size() && points[j] == U']') {
                out.push_back(U' ');
                i = j + 1;
                continue;
            }
        }
        out.push_back(points[i]);
        ++i;
    }
    // Cleaned last, so the limit of 200 applies to the text without the image markers.
    return clean(text::fromCodePoints(out), 200);
}

bool ParsedTranscript::isInterruption(std::string_view text) {
    std::string trimmed = text::trim(text);
    for (auto marker : interruptionMarkers)
        if (trimmed == marker) return true;
    return false;
}

// Returns what the user actually typed, trimmed, or an empty string for blank text, an
// interruption or inserted context. consumeLine relies on the empty result to tell the two apart.
std::string ParsedTranscript::realUserText(std::string_view text) {
    std::string trimmed = text::trim(text);
    if (trimmed.empty() || isInterruption(trimmed)) return "";
    for (auto prefix : wrapperPrefixes)
        if (trimmed.starts_with(prefix)) return "";
    return trimmed;
}

namespace {

// A message's text (its text blocks joined) and its content blocks.
std::string transcriptMessageText(const Json& message, std::vector<const Json*>& blocks) {
    std::string text;
    const Json* content = json::member(message, "content");
    if (content && content->is_string()) {
        text = content->get<std::string>();
    } else if (content && json::isArrayOfObjects(*content)) {
        // The pointers lead into `message`, so they are valid only as long as the parsed line
        // lives.
        for (const Json& element : *content) blocks.push_back(&element);
        // A flag rather than a test for empty text, so an empty first block still counts: blocks
        // "a", a tool call and "b" give "a b".
        bool first = true;
        for (const Json* block : blocks) {
            if (json::string(*block, "type") != "text") continue;
            auto blockText = json::string(*block, "text");
            if (!blockText) continue;
            if (!first) text += ' ';
            text += *blockText;
            first = false;
        }
    }
    return text;
}

// A user's line: an interruption, a new request, or tool results (answering questions or not).
void takeUserTurn(ParsedTranscript& t, bool interruption, const std::vector<const Json*>& toolResults,
                  const std::string& realText) {
    // Checked first, so an interruption counts as one even when the same line carries tool
    // results.
    if (interruption) {
        t.pendingQuestions.clear();
        t.status = CodingSessionStatus::interrupted;
        t.detail = "日志记录了用户中断";
    } else if (toolResults.empty()) {
        // A new request ends the wait for earlier questions. With no tool results and no
        // interruption realText cannot be empty here, because consumeLine has already returned for
        // such lines.
        t.pendingQuestions.clear();
        t.status = CodingSessionStatus::running;
        t.detail = "近期收到用户请求";
        t.preview = ParsedTranscript::clean(realText, 280);
    } else {
        // Results of ordinary tools erase nothing, as their ids were not added. With q1 and q2
        // pending, a result for q1 leaves q2 and the session keeps waiting.
        for (const Json* result : toolResults)
            if (auto answered = json::string(*result, "tool_use_id")) t.pendingQuestions.erase(*answered);
        if (!t.pendingQuestions.empty()) {
            t.status = CodingSessionStatus::waiting;
            t.detail = "有尚未返回的 AskUserQuestion 请求";
        } else {
            t.status = CodingSessionStatus::running;
            t.detail = "工具已返回，等待 Claude 继续处理";
        }
    }
}

// An assistant's line: an API error, or a reply whose stop reason and questions say where the
// turn stands.
void takeAssistantTurn(ParsedTranscript& t, const Json& line, const Json& message, const std::string& text,
                       const std::vector<const Json*>& blocks) {
    // Handled before the stop reason, so an error message cannot mark the turn as completed.
    if (isTrue(line, "isApiErrorMessage")) {
        t.pendingQuestions.clear();
        t.status = CodingSessionStatus::unknown;
        t.detail = "最近记录了 API 错误，无法确认任务最终结果";
        t.preview = ParsedTranscript::clean(text, 280);
        return;
    }
    // A reply made up of tool calls alone has no text and keeps the earlier preview.
    if (!text.empty()) t.preview = ParsedTranscript::clean(text, 280);
    // Questions are collected before the stop reason is weighed, because the branches below depend
    // on whether any are pending. A question "q1" with stop reason "tool_use" gives waiting until
    // a user line returns a result for "q1".
    for (const Json* block : blocks) {
        if (json::string(*block, "type") != "tool_use" || json::string(*block, "name") != "AskUserQuestion") continue;
        if (auto callID = json::string(*block, "id")) t.pendingQuestions.insert(*callID);
    }
    // An absent stop reason becomes an empty string and reaches the last two branches: waiting if
    // a question is pending, otherwise running.
    std::string stopReason = json::string(message, "stop_reason").value_or("");
    if (stopReason == "end_turn" || stopReason == "stop_sequence") {
        // A finished turn leaves nothing to answer; an id kept here would make a later tool result
        // look like waiting.
        t.pendingQuestions.clear();
        t.status = CodingSessionStatus::completed;
        t.detail = "最近一轮回复已结束";
    } else if (stopReason == "max_tokens" || stopReason == "model_context_window_exceeded") {
        t.pendingQuestions.clear();
        t.status = CodingSessionStatus::unknown;
        t.detail = "回复达到长度限制，无法确认任务完成";
    } else if (stopReason == "refusal") {
        t.pendingQuestions.clear();
        t.status = CodingSessionStatus::failed;
        t.detail = "Claude 返回了拒绝处理状态";
    } else if (stopReason == "tool_deferred") {
        // A deferred tool keeps its pending questions, unlike the branches above that clear them.
        if (!t.pendingQuestions.empty()) {
            t.status = CodingSessionStatus::waiting;
            t.detail = "AskUserQuestion 等待用户回答";
        } else {
            t.status = CodingSessionStatus::unknown;
            t.detail = "工具已延后，无法确认是否等待用户";
        }
    } else if (!t.pendingQuestions.empty()) {
        t.status = CodingSessionStatus::waiting;
        t.detail = "AskUserQuestion 等待用户回答";
    } else {
        t.status = CodingSessionStatus::running;
        t.detail = "近期有模型或工具活动";
    }
}

}  // namespace

// Adds to what earlier calls left in the transcript. A long file calls it twice, head then tail,
// so a value from the tail replaces one from the head, except for the first prompt.
void ParsedTranscript::consume(const std::vector<std::string>& lines, std::string_view id, bool state,
                               const ClaudeSessionReader::TimestampParser& fractional,
                               const ClaudeSessionReader::TimestampParser& standard) {
    for (const std::string& raw : lines) consumeLine(raw, id, state, fractional, standard);
}

// Filters come first and fields are set afterwards, in an order that matters: titles need no
// message, the descriptive fields need a main message, and the status also needs `state` and a
// usable timestamp.
void ParsedTranscript::consumeLine(const std::string& raw, std::string_view id, bool state,
                                   const ClaudeSessionReader::TimestampParser& fractional,
                                   const ClaudeSessionReader::TimestampParser& standard) {
    // Most lines are of types dropped unread: they are only checked, never built.
    LineKind kind = classify(raw);
    if (kind == LineKind::malformed) {
        hadMalformedLine = true;
        return;
    }
    if (kind == LineKind::dropped) return;
    // classify stopped at the type without checking the rest of the line, so a failure here is
    // still possible and counts as malformed.
    auto parsed = json::parseObject(raw);
    if (!parsed) {
        hadMalformedLine = true;
        return;
    }
    const Json& line = *parsed;
    // Left out before a field is touched, so a side conversation changes neither the title nor the
    // status.
    if (isTrue(line, "isSidechain")) return;

    // Accepts either spelling. A line naming another session is skipped; one with no id, or an id
    // that is not a string, is accepted.
    const Json* sessionValue = json::member(line, "sessionId");
    if (!sessionValue) sessionValue = json::member(line, "session_id");
    if (sessionValue && sessionValue->is_string() && text::lowercased(sessionValue->get_ref<const std::string&>()) != id)
        return;

    std::string type = json::string(line, "type").value_or("");
    if (type == "custom-title" || type == "ai-title" || type == "summary") {
        const char* key = type == "custom-title" ? "customTitle" : type == "ai-title" ? "aiTitle" : "summary";
        // A reference to the matching member, so the assignment below serves all three types. A
        // later title replaces an earlier one, but an empty one does not erase it.
        std::string& field = type == "custom-title" ? customTitle : type == "ai-title" ? aiTitle : summary;
        std::string value = clean(json::string(line, key).value_or(""), 120);
        if (!value.empty()) field = value;
        return;
    }
    if (type == "last-prompt") {
        // Goes through prompt() like typed text, so image markers are removed here too.
        std::string value = prompt(json::string(line, "lastPrompt").value_or(""));
        if (!value.empty()) lastPrompt = value;
        return;
    }
    bool isUser = type == "user";
    bool isAssistant = type == "assistant";
    if (!isUser && !isAssistant) return;
    if (isTrue(line, "isMeta")) return;
    const Json* message = json::object(line, "message");
    if (!message) return;

    if (state && isAssistant) {
        if (const Json* usage = json::object(*message, "usage")) {
            // Replaces the previous count instead of adding to it, because a reply reports its
            // whole input. 12 + 300 + 45,000 gives 45,312. A sum of zero keeps the last known
            // value.
            long long sum = 0;
            for (auto key : usageKeys)
                if (const Json* value = json::member(*usage, key))
                    if (auto n = usageValue(*value)) sum = saturatingAdd(sum, *n);
            if (sum > 0) contextTokens = sum;
        }
    }

    std::vector<const Json*> blocks;
    const std::string text = transcriptMessageText(*message, blocks);
    std::vector<const Json*> toolResults;
    for (const Json* block : blocks)
        if (json::string(*block, "type") == "tool_result") toolResults.push_back(block);
    std::string realText = realUserText(text);

    bool interruption = false;
    if (isUser) {
        interruption = isInterruption(text);
        // A user line with nothing but inserted context stops here. It does not count as a main
        // message, so a transcript holding just such lines is not listed.
        if (realText.empty() && toolResults.empty() && !interruption) return;
    }

    // readSnapshot shows only transcripts that get this far; titles alone are not enough.
    hasMainMessage = true;
    if (auto value = json::string(line, "cwd"); value && !value->empty()) cwd = *value;
    if (auto entry = json::string(line, "entrypoint")) {
        // Once set it stays set: a single line from an entry point starting with "sdk" keeps the
        // session out of the list.
        if (entry->starts_with("sdk")) headless = true;
        else if (*entry == "cli") source = "cli";
        else if (*entry == "claude-vscode" || *entry == "vscode") source = "vscode";
    }
    if (isUser && !realText.empty()) {
        // The first prompt is kept and the last one overwritten. As the head of the file is
        // consumed first, initialPrompt comes from the start of a long transcript.
        if (initialPrompt.empty()) initialPrompt = clean(realText, 120);
        if (std::string value = prompt(realText); !value.empty()) lastPrompt = value;
    }
    // Head lines stop here, after titles, prompts and folder are taken but before activity time
    // and status.
    if (!state) return;

    auto stamp = json::string(line, "timestamp");
    if (!stamp) return;
    // The two parsers exclude each other: "…:05.120Z" suits the first, "…:05Z" the second. A line
    // with neither form leaves the status alone.
    auto instant = fractional.parse(*stamp);
    if (!instant) instant = standard.parse(*stamp);
    if (!instant) return;
    // A line older than the latest activity must not set the status back. An equal time passes, so
    // among lines of the same instant the later one in the file decides.
    if (lastActivity && *instant < *lastActivity) return;
    lastActivity = *instant;

    if (isUser) return takeUserTurn(*this, interruption, toolResults, realText);
    takeAssistantTurn(*this, line, *message, text, blocks);
}

// Leaves the stored status untouched, so a cached transcript can be resolved again at another
// time. Completed, failed and interrupted do not age.
std::pair<CodingSessionStatus, std::string> ParsedTranscript::resolved(Date now) const {
    if (status == CodingSessionStatus::running || status == CodingSessionStatus::waiting) {
        bool stale = true;
        if (lastActivity) {
            double age = secondsBetween(*lastActivity, now);
            // An age of exactly 300 seconds is still current and 301 is not. A timestamp up to 60
            // seconds ahead of `now` is tolerated as clock difference; beyond that the time is not
            // believed.
            stale = age > 300 || age < -60;
        }
        if (stale) return {CodingSessionStatus::unknown, "超过 5 分钟无新活动或时间异常，无法确认当前状态"};
    }
    return {status, detail};
}

// MARK: - Timestamps

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the very end.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, where plain division would give 0. An
    // era is 400 years, after which the calendar repeats.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11. The fraction 153/5 follows the 31 and 30 day
    // pattern: 1 March gives 0, 29 February gives (153 * 11 + 2) / 5 + 28 = 365.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01: era 4, year 369, day 306, so 584,388 + 135,080 - 719,468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads exactly `count` ASCII digits, with no sign or space allowed. `out` is meaningful only when
// the result is true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<Date> ClaudeSessionReader::TimestampParser::parse(std::string_view text) const {
    int year, month, day, hour, minute, second;
    // The length test stands before the first direct index, and evaluation stops at the first
    // failure, so short text is not read past its end.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table, which allows 29 days in February and
    // leaves the leap rule to the next test. A leap second, written as 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // 2000 and 2024 are leap years, 1900 and 2023 are not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;

    std::size_t at = 19;
    long long nanos = 0;
    if (at < text.size() && text[at] == '.') {
        if (!fractional) return std::nullopt;
        ++at;
        std::size_t start = at;
        // The first digit is worth 100,000,000 nanoseconds, so ".25" gives 250,000,000. After nine
        // digits the scale is 0: further digits are accepted but add nothing.
        long long scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A point with no digit after it is not a fraction.
        if (at == start) return std::nullopt;
    } else if (fractional) {
        return std::nullopt;
    }

    long long offsetSeconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int sign = text[at] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        // The third part keeps text[at + 3] within the text when it ends after the hours.
        if (!digits(text, at + 1, 2, offsetHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600LL + offsetMinutes * 60LL);
        // The sign, two digits, a colon and two digits.
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != text.size()) return std::nullopt;

    // The offset is subtracted to reach UTC: 1970-01-01T08:00:00+08:00 gives 28,800 - 28,800 = 0.
    long long seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
                        hour * 3600LL + minute * 60LL + second - offsetSeconds;
    // The nanoseconds stay between 0 and 999,999,999 and count forward from the second, also for
    // dates before 1970.
    return checkedDate(seconds, nanos);
}

}  // namespace veviva
