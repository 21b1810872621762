#pragma once
// What the history pane makes of the loaded sessions: the search (trimmed, case-folded,
// the title first and then the working folder), the provider filter, the empty message,
// and each row's texts and its one action. Text from the agents shows its invisible
// characters as visible escapes. Pure.
#include "VevivaCore/Sessions/CodingSession.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::HistoryPaneRules {

// The query without white space or line breaks at either end.
std::string trimmed(std::string_view query);
// Unicode full case folding (ICU), so that a search ignores letter case in every script.
std::string folded(std::string_view text);
// The title holds the (trimmed) query, or else the working folder does; an empty query
// matches everything.
bool matches(const CodingSession& session, std::string_view trimmedQuery);
// The provider filter first, then the search.
std::vector<CodingSession> filter(const std::vector<CodingSession>& sessions, std::optional<CodingProvider> provider,
                                  std::string_view rawQuery);
// The empty state's second line: it looks at the query as typed, spaces and all.
std::string emptyMessage(std::string_view rawQuery);

std::string title(const CodingSession& session);     // "未命名任务" for an empty title
std::string subtitle(const CodingSession& session);  // agent · project · where it runs
std::string dayHeading(const std::string& dayTitle, std::size_t count);

// Day titles and row times in one zone (IANA name) and locale (ICU name); the formatters are
// made once, since the pane writes every row again on each keystroke.
class Dates {
public:
    Dates(std::string_view zoneID, std::string_view locale);
    ~Dates();
    Dates(const Dates&) = delete;
    Dates& operator=(const Dates&) = delete;
    const std::string& zoneID() const { return zoneID_; }
    // The heading word of the local day that starts at `day`: "今天", "昨天", else the
    // abbreviated month, the day and the full weekday in the locale's order.
    std::string dayTitle(Date day, Date now) const;
    // The hour and minute, as the locale writes them (a day-period marker where it uses one).
    std::string clockTime(Date date) const;
    // The abbreviated month, the day and the full weekday, in the locale's order.
    std::string date(Date date) const;

private:
    struct Formatters;
    std::string zoneID_;
    std::unique_ptr<Formatters> formatters_;
};

enum class RowAction { open, copyResumeCommand, copyID };
RowAction action(const CodingSession& session);
std::string actionTitle(RowAction action);

}  // namespace veviva::HistoryPaneRules
