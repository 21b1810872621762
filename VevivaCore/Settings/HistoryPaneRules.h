#pragma once
// What the history pane makes of the loaded sessions: the search (trimmed, case-folded,
// the title first and then the working folder), the provider filter, the empty message,
// and each row's texts and its one action. Text from the agents shows its invisible
// characters as visible escapes. Pure.
#include "VevivaCore/Sessions/CodexSessions.h"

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

enum class RowAction { open, copyResumeCommand, copyID };
RowAction action(const CodingSession& session);
std::string actionTitle(RowAction action);

}  // namespace veviva::HistoryPaneRules
