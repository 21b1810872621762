#pragma once
// The rules of one session row of the expanded island: which headline it shows, what it
// asks, which tool activity it names, how high it is, the context warning, and the chips,
// menu and plates around it. Plain values in, plain values out; the row widget only draws.
#include "Platform/Date.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Kit/Rgb.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct IslandRowInputs {
    CodingSession session;
    // The app-server request waiting on the session: its kind and first question's text.
    struct Request {
        CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval;
        std::optional<std::string> firstQuestion;
        std::string detail;
        Date receivedAt{};
        bool operator==(const Request&) const = default;
    };
    std::optional<Request> appServerRequest;
    std::optional<Request> desktopApproval;        // firstQuestion unused
    std::optional<std::string> hookFirstQuestion;  // the hook request's first question
    std::optional<ToolActivity> toolActivity;
    std::optional<std::string> summary;
    std::optional<std::string> summaryIcon;
    std::optional<double> contextRemaining;  // percent
    bool showPreviews = true;
    bool hasResult = false;
    bool headlineIsTitle = false;  // the monitor's rowHeadlineIsTitle
    bool showsPrompt = false;      // the monitor's rowShowsPrompt
    std::optional<std::string> secondaryStatusDetail;
    int fontDelta = 0;
    bool operator==(const IslandRowInputs&) const = default;
};

// A run of text in one colour; the headline and the place line are made of these.
struct TextRun {
    std::string text;
    Rgb colour;
    bool operator==(const TextRun&) const = default;
};

struct RowHeadline {
    std::string symbol;
    std::vector<TextRun> runs;
    bool operator==(const RowHeadline&) const = default;
    std::string plainText() const;
};

struct ContextWarning {
    std::string text;  // "ctx 15%"
    Rgb colour;
    std::string help;
    bool operator==(const ContextWarning&) const = default;
};

namespace IslandRowRules {

inline constexpr Rgb red{1.0, 0.23, 0.19, 1};
inline constexpr Rgb white(double opacity) { return {1, 1, 1, opacity}; }

// The system's secondary foreground on the island's black surface.
inline constexpr Rgb secondary{1, 1, 1, 0.55};

bool hasPendingRequest(const IslandRowInputs& in);
std::optional<std::string> asking(const IslandRowInputs& in);
std::optional<ToolActivity> activity(const IslandRowInputs& in);
Date ageSince(const IslandRowInputs& in);
std::string ageHelp(const IslandRowInputs& in, Date now);
RowHeadline headline(const IslandRowInputs& in, const std::string& shortTitle);
Rgb iconColour(const IslandRowInputs& in);
CodingSessionStatus chipStatus(const IslandRowInputs& in);
std::string headlineHelp(const IslandRowInputs& in);
double rowHeight(const IslandRowInputs& in);
std::optional<ContextWarning> contextWarning(const IslandRowInputs& in);
// The title or "未命名任务".
std::string titleOrUntitled(const CodingSession& session);
// The place line's text: the place, and the short title unless the headline shows it.
struct PlaceLine {
    std::string place;
    std::string suffix;
    bool operator==(const PlaceLine&) const = default;
};
PlaceLine placeLine(const std::string& projectName, const std::optional<std::string>& locationNote, bool headlineIsTitle,
                    const std::string& shortTitle);

// The row's context menu, top to bottom.
struct MenuItem {
    enum class Action { open, converse, markRead, archive, archiveFinished, copyID, copyCommand, remove };
    Action action;
    std::string title;
    bool dividerBefore = false;
    bool destructive = false;
    bool operator==(const MenuItem&) const = default;
};
std::vector<MenuItem> contextMenu(const CodingSession& session, const std::string& openLabel, int finishedSessions,
                                  bool canRemove);
bool isFinished(CodingSessionStatus status);

// The plate behind a row: hovering wins over the keyboard selection.
double highlightOpacity(bool selected, bool hovering);
// The island's button style.
struct HoverStyle {
    double rest = 0;
    double hover = 0;
    double radius = 0;  // infinity draws a capsule
    double bleed = 0;
    bool dims = false;
};
double plateOpacity(const HoverStyle& style, bool hovering, bool pressed);
double labelOpacity(const HoverStyle& style, bool hovering);
// Seconds of the plate's fade: quick in, slower out.
double hoverFade(bool arriving);

}  // namespace IslandRowRules
}  // namespace veviva
