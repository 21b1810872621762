#pragma once
// The one record of an agent session and its vocabularies, shared by every reader,
// rule and view. Plain values, copied freely between threads; never written to disk.
#include "Platform/Date.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

enum class CodingProvider { codex, claude, gemini, cursor };

namespace CodingProviders {
inline constexpr std::array<CodingProvider, 4> allCases{CodingProvider::codex, CodingProvider::claude,
                                                        CodingProvider::gemini, CodingProvider::cursor};
// Exact, case-sensitive match of the raw word.
std::optional<CodingProvider> fromRawValue(std::string_view raw);
}  // namespace CodingProviders

std::string_view rawValue(CodingProvider provider);
std::string_view label(CodingProvider provider);       // "Claude Code"
std::string_view shortLabel(CodingProvider provider);  // "Claude"
// Agents whose sessions exist only through their hook events.
bool isHookOnly(CodingProvider provider);

enum class CodingSessionStatus { running, waiting, completed, failed, interrupted, idle, unknown };

namespace CodingSessionStatuses {
inline constexpr std::array<CodingSessionStatus, 7> allCases{CodingSessionStatus::running,     CodingSessionStatus::waiting,
                                                             CodingSessionStatus::completed,   CodingSessionStatus::failed,
                                                             CodingSessionStatus::interrupted, CodingSessionStatus::idle,
                                                             CodingSessionStatus::unknown};
std::optional<CodingSessionStatus> fromRawValue(std::string_view raw);
}  // namespace CodingSessionStatuses

std::string_view rawValue(CodingSessionStatus status);

// A question an agent asks. The id and the option labels are always derived by the constructor.
struct CodexQuestion {
    struct Option {
        std::string label;
        std::string description;
        bool operator==(const Option&) const = default;
    };

    CodexQuestion(std::string title, std::string header, std::vector<Option> choices, bool allowsOther,
                  std::optional<std::string> sourceItemID, std::optional<std::string> questionID, int ordinal);
    // A title with plain option labels: empty descriptions and header, no source, ordinal 0, free text allowed.
    CodexQuestion(std::string title, std::vector<std::string> options);

    std::string id;
    std::optional<std::string> sourceItemID;
    std::optional<std::string> questionID;
    int ordinal = 0;
    std::string title;
    std::string header;
    std::vector<std::string> options;
    std::vector<Option> choices;
    bool allowsOther = true;

    bool operator==(const CodexQuestion&) const = default;

    // "none/<ordinal>" or "<UTF-8 length>:<sourceItemID>/<ordinal>".
    static std::string makeID(const std::optional<std::string>& sourceItemID, int ordinal);

    // How an asynchronous reply names this question: ["request_user_input_async",<source>,<ordinal>]
    // as compact JSON; nothing without a source item or with a negative ordinal.
    std::optional<std::string> asyncReplyID() const;
};

// A plan that waits for the user's confirmation.
struct CodexPlan {
    std::string turnID;
    std::string text;
    bool operator==(const CodexPlan&) const = default;
};

// One agent session as every part of the program shows it.
// Build it with designated initializers; every reader gives the sixteen core fields.
struct CodingSession {
    std::string sessionID;
    CodingProvider provider = CodingProvider::codex;
    std::optional<std::string> claudeJobID;
    std::optional<int> terminalProcessID;
    std::optional<Date> terminalProcessStartedAt;
    std::optional<int> hostProcessID;
    std::optional<long long> contextTokens;
    std::string title;
    std::string preview;
    std::string lastPrompt;
    std::string cwd;
    bool isProjectless = false;
    std::string source;
    Date updatedAt{};
    Date lastActivityAt{};
    CodingSessionStatus status = CodingSessionStatus::unknown;
    std::string statusDetail;
    std::vector<CodexQuestion> codexQuestions;
    std::optional<CodexPlan> codexPlan;
    std::optional<std::string> rolloutPath;

    bool operator==(const CodingSession&) const = default;

    // The row identity everywhere: the session id for Codex, "<provider>:<session id>" otherwise.
    std::string id() const;
    // Tells one pending question or plan of a waiting session from the next; nothing otherwise.
    std::optional<std::string> codexPromptID() const;

    static std::string identity(CodingProvider provider, std::string_view sessionID);
};

// What one session reader hands back.
struct CodexSessionSnapshot {
    std::vector<CodingSession> sessions;
    std::vector<std::string> diagnostics;
    bool operator==(const CodexSessionSnapshot&) const = default;
};

}  // namespace veviva
