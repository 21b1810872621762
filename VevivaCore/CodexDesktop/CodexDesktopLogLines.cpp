// The two log lines of the desktop app that tell of approvals, and the approval value.
#include "VevivaCore/CodexDesktop/CodexDesktopApprovals.h"

#include "VevivaCore/Support/Uuid.h"

#include <chrono>

namespace veviva {

// The presentation identity is picked in order: the one passed in, then the native request's own
// identity, then the id. The fallbacks read the members, because the parameters id_ and
// nativeRequest_ have already been moved from by the time the body runs.
CodexDesktopApproval::CodexDesktopApproval(std::string id_, std::string threadID_, CodexAppServerPendingRequest::Kind kind_,
                                           Date receivedAt_, std::optional<std::string> detail_,
                                           std::optional<CodexDesktopIPCApproval> nativeRequest_,
                                           std::optional<std::string> presentationIdentity_)
    : id(std::move(id_)),
      threadID(std::move(threadID_)),
      kind(kind_),
      receivedAt(receivedAt_),
      detail(std::move(detail_)),
      nativeRequest(std::move(nativeRequest_)) {
    if (presentationIdentity_) presentationIdentity = std::move(*presentationIdentity_);
    else if (nativeRequest) presentationIdentity = nativeRequest->identity();
    else presentationIdentity = id;
}

namespace {

constexpr std::string_view receivedPrefix = "info [electron-message-handler] [desktop-notifications] received approval ";
constexpr std::string_view responsePrefix = "info [electron-message-handler] Sending server response ";
// The sizes include the trailing space of each prefix, so cutting a message at that length leaves
// a body that starts at its first name=value piece.
static_assert(receivedPrefix.size() == 74 && responsePrefix.size() == 56);

// Reads exactly count decimal digits, with no sign or blanks allowed. On failure value may be
// untouched or hold a partial number, so callers must test the result first.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
long long daysFromCivil(int year, int month, int day) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // Day of the year counted from March 1, which is day 0. For 1970-01-01 the year has become
    // 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The month must already be within 1 to 12, since it indexes the table without a check.
int daysInMonth(int year, int month) {
    static const int table[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return table[month - 1];
}

}  // namespace

// Accepts YYYY-MM-DDTHH:MM:SS, an optional fraction, and a required zone written as Z, +HH:MM or
// +HHMM (or with a minus sign). Anything left over after the zone makes the whole text fail.
std::optional<Date> CodexDesktopApprovalReader::parseTimestamp(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The length test has to come before text[4] and the later fixed positions are read.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    // The month range is tested before daysInMonth is called, which relies on it. A leap second
    // written as 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::size_t at = 19;
    long long nanoseconds = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t start = at;
        // The first fraction digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and
        // 50,000,000. After nine digits the scale is 0, and further digits are consumed without
        // changing the value.
        long long scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanoseconds += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    long long offsetSeconds = 0;
    std::string_view zone = text.substr(at);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        int sign = zone[0] == '+' ? 1 : zone[0] == '-' ? -1 : 0;
        int hours, minutes;
        if (sign == 0 || !digits(zone, 1, 2, hours)) return std::nullopt;
        // The minutes start after the colon in "+02:00" (index 4) and directly after the hours in
        // "+0200" (index 3).
        std::size_t minuteAt = zone.size() == 6 ? 4 : 3;
        if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
        if (!digits(zone, minuteAt, 2, minutes) || hours > 23 || minutes > 59) return std::nullopt;
        offsetSeconds = sign * (hours * 3600LL + minutes * 60LL);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 10:00:00+02:00 gives 36000 - 7200 = 28800 seconds
    // into the day, which is 08:00.
    long long seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second - offsetSeconds;
    // Years before 1678 or after 2261 lie beyond what a Date holds: absent, not overflowed.
    return checkedDate(seconds, nanoseconds);
}

// Returns the value of the first space-separated name=value piece. The name must fill the piece up
// to the equals sign, so asking for "id" does not match "requestId=7". A value ends at the next
// space and may be empty.
std::optional<std::string> CodexDesktopApprovalReader::field(std::string_view name, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(at, end - at);
        if (!piece.empty() && piece.size() > name.size() && piece.compare(0, name.size(), name) == 0 &&
            piece[name.size()] == '=')
            return std::string(piece.substr(name.size() + 1));
        at = end;
    }
    return std::nullopt;
}

// An id of 1 to 128 ASCII letters, digits or "-_.:" passes; this also turns away the empty value
// that field can return.
bool CodexDesktopApprovalReader::validWireID(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.' || c == ':';
        if (!ok) return false;
    }
    return true;
}

std::optional<CodexAppServerPendingRequest::Kind> CodexDesktopApprovalReader::kind(const std::optional<std::string>& value) {
    using Kind = CodexAppServerPendingRequest::Kind;
    if (!value) return std::nullopt;
    if (*value == "commandExecution") return Kind::commandApproval;
    if (*value == "fileChange") return Kind::fileChangeApproval;
    if (*value == "permissions" || *value == "permissionsApproval") return Kind::permissionsApproval;
    return std::nullopt;
}

// Turns one log line into an event, or nothing if any needed part is absent or malformed. A
// received approval carries a request and a response carries none; both build their id as
// processSession:wire id, so a response has the same id as the approval it answers within one
// session.
std::optional<CodexDesktopApprovalReader::Event> CodexDesktopApprovalReader::event(std::string_view line,
                                                                                   const LineSource& file,
                                                                                   std::uint64_t ordinal) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view message = line.substr(space + 1);
    bool received = message.substr(0, receivedPrefix.size()) == receivedPrefix;
    bool response = !received && message.substr(0, responsePrefix.size()) == responsePrefix;
    // The prefix test is cheap and drops unrelated lines early.
    if (!received && !response) return std::nullopt;  // before any date parsing

    auto date = parseTimestamp(line.substr(0, space));
    if (!date) return std::nullopt;

    if (received) {
        std::string_view body = message.substr(receivedPrefix.size());
        auto conversation = field("conversationId", body);
        if (!conversation || !uuid::isCanonical(*conversation)) return std::nullopt;
        auto requestID = field("requestId", body);
        if (!requestID || !validWireID(*requestID)) return std::nullopt;
        auto requestKind = kind(field("kind", body));
        if (!requestKind) return std::nullopt;
        // The session is part of the key so that equal request ids from two sessions stay apart.
        std::string key = file.processSession + ":" + *requestID;
        CodexDesktopApproval approval(key, *conversation, *requestKind, *date, std::nullopt, std::nullopt, key);
        return Event{.id = key,
                     .processID = file.processID,
                     .date = *date,
                     .request = std::move(approval),
                     .fileName = file.fileName,
                     .ordinal = ordinal};
    }

    std::string_view body = message.substr(responsePrefix.size());
    auto id = field("id", body);
    if (!id || !validWireID(*id)) return std::nullopt;
    auto method = field("method", body);
    // Server responses to other methods are not about approvals and yield no event.
    if (!method || (*method != "item/commandExecution/requestApproval" && *method != "item/fileChange/requestApproval" &&
                    *method != "item/permissions/requestApproval"))
        return std::nullopt;
    return Event{.id = file.processSession + ":" + *id,
                 .processID = file.processID,
                 .date = *date,
                 .request = std::nullopt,
                 .fileName = file.fileName,
                 .ordinal = ordinal};
}

}  // namespace veviva
