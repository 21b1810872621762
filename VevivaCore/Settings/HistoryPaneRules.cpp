#include "VevivaCore/Settings/HistoryPaneRules.h"

#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/VisibleText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace veviva::HistoryPaneRules {

std::string trimmed(std::string_view query) {
    std::u32string points = text::codePoints(query);
    std::size_t begin = 0, end = points.size();
    while (begin < end && text::isWhitespace(points[begin])) ++begin;
    while (end > begin && text::isWhitespace(points[end - 1])) --end;
    return text::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

std::string folded(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool matches(const CodingSession& session, std::string_view trimmedQuery) {
    if (trimmedQuery.empty()) return true;
    const std::string needle = folded(trimmedQuery);
    if (folded(session.title).find(needle) != std::string::npos) return true;
    return folded(session.cwd).find(needle) != std::string::npos;
}

std::vector<CodingSession> filter(const std::vector<CodingSession>& sessions, std::optional<CodingProvider> provider,
                                  std::string_view rawQuery) {
    const std::string query = trimmed(rawQuery);
    std::vector<CodingSession> kept;
    for (const auto& session : sessions) {
        if (provider && session.provider != *provider) continue;
        if (matches(session, query)) kept.push_back(session);
    }
    return kept;
}

std::string emptyMessage(std::string_view rawQuery) {
    return rawQuery.empty() ? "近 7 天没有可读取的本机会话。" : "试试其他关键词或来源。";
}

std::string title(const CodingSession& session) {
    if (session.title.empty()) return "未命名任务";
    return visibletext::escaped(session.title, visibletext::LineBreaks::escape);
}

std::string subtitle(const CodingSession& session) {
    return std::string(label(session.provider)) + " · " +
           visibletext::escaped(SessionLabels::projectName(session), visibletext::LineBreaks::escape) + " · " +
           SessionLabels::sourceLabel(session);
}

std::string dayHeading(const std::string& dayTitle, std::size_t count) {
    return dayTitle + " · " + std::to_string(count);
}

RowAction action(const CodingSession& session) {
    if (SessionLabels::isDesktopSession(session) || SessionLabels::isEditorSession(session)) return RowAction::open;
    return session.provider == CodingProvider::claude ? RowAction::copyResumeCommand : RowAction::copyID;
}

std::string actionTitle(RowAction action) {
    switch (action) {
    case RowAction::open: return "打开";
    case RowAction::copyResumeCommand: return "复制恢复命令";
    case RowAction::copyID: return "复制 ID";
    }
    return "";
}

}  // namespace veviva::HistoryPaneRules
