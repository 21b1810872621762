/*
 * Defines the fixed words for providers and statuses, and the text keys by which questions,
 * sessions and pending prompts are told apart. The keys build on one another: a provider's raw
 * word goes into a session's identity, and makeID's result goes into each question and from there
 * into codexPromptID. A change to one of these formats therefore reaches every key built from it.
 */
#include "VevivaCore/Sessions/CodingSession.h"

#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/RawValues.h"

namespace veviva {

std::optional<CodingProvider> CodingProviders::fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }

std::string_view rawValue(CodingProvider provider) {
    switch (provider) {
    case CodingProvider::codex: return "codex";
    case CodingProvider::claude: return "claude";
    case CodingProvider::gemini: return "gemini";
    case CodingProvider::cursor: return "cursor";
    }
    // Only a value outside the enumeration gets here; it is treated as Codex, so identity would
    // leave its session id without a prefix.
    return "codex";
}

std::string_view label(CodingProvider provider) {
    switch (provider) {
    case CodingProvider::codex: return "Codex";
    case CodingProvider::claude: return "Claude Code";
    case CodingProvider::gemini: return "Gemini CLI";
    case CodingProvider::cursor: return "Cursor";
    }
    return "";
}

std::string_view shortLabel(CodingProvider provider) {
    switch (provider) {
    case CodingProvider::codex: return "Codex";
    case CodingProvider::claude: return "Claude";
    case CodingProvider::gemini: return "Gemini";
    case CodingProvider::cursor: return "Cursor";
    }
    return "";
}

bool isHookOnly(CodingProvider provider) { return provider == CodingProvider::gemini || provider == CodingProvider::cursor; }

std::optional<CodingSessionStatus> CodingSessionStatuses::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

std::string_view rawValue(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::running: return "running";
    case CodingSessionStatus::waiting: return "waiting";
    case CodingSessionStatus::completed: return "completed";
    case CodingSessionStatus::failed: return "failed";
    case CodingSessionStatus::interrupted: return "interrupted";
    case CodingSessionStatus::idle: return "idle";
    case CodingSessionStatus::unknown: return "unknown";
    }
    // A value outside the enumeration reads as the ordinary "unknown" status.
    return "unknown";
}

// Writing the source's length first means a "/" or ":" inside it cannot blur the parts: source
// "a/1" with ordinal 0 gives "3:a/1/0".
std::string CodexQuestion::makeID(const std::optional<std::string>& sourceItemID, int ordinal) {
    std::string first = sourceItemID ? std::to_string(sourceItemID->size()) + ":" + *sourceItemID : "none";
    return first + "/" + std::to_string(ordinal);
}

CodexQuestion::CodexQuestion(std::string title_, std::string header_, std::vector<Option> choices_, bool allowsOther_,
                             std::optional<std::string> sourceItemID_, std::optional<std::string> questionID_, int ordinal_)
    : id(makeID(sourceItemID_, ordinal_)),
      sourceItemID(std::move(sourceItemID_)),
      questionID(std::move(questionID_)),
      ordinal(ordinal_),
      title(std::move(title_)),
      header(std::move(header_)),
      choices(std::move(choices_)),
      allowsOther(allowsOther_) {
    for (const auto& choice : choices) options.push_back(choice.label);
}

CodexQuestion::CodexQuestion(std::string title_, std::vector<std::string> options_)
    : id(makeID(std::nullopt, 0)), title(std::move(title_)), options(std::move(options_)), allowsOther(true) {
    // Fills the structured list from the plain labels, the reverse of the other constructor, so
    // both lists match by index whichever one was used.
    for (const auto& option : options) choices.push_back(Option{option, ""});
}

std::optional<std::string> CodexQuestion::asyncReplyID() const {
    // A question built from a title and plain labels has no source, so it never gets a reply name.
    if (!sourceItemID || sourceItemID->empty() || ordinal < 0) return std::nullopt;
    try {
        return Json::array({"request_user_input_async", *sourceItemID, ordinal}).dump();
    } catch (const Json::exception&) {
        return std::nullopt;  // not valid UTF-8
    }
}

std::string CodingSession::identity(CodingProvider provider, std::string_view sessionID) {
    if (provider == CodingProvider::codex) return std::string(sessionID);
    return std::string(rawValue(provider)) + ":" + std::string(sessionID);
}

std::string CodingSession::id() const { return identity(provider, sessionID); }

std::optional<std::string> CodingSession::codexPromptID() const {
    // A session that is not waiting has no key, even if it still carries questions or a plan.
    if (status != CodingSessionStatus::waiting) return std::nullopt;
    if (!codexQuestions.empty()) {
        std::string key = "question:";
        for (std::size_t i = 0; i < codexQuestions.size(); ++i) {
            if (i > 0) key += "|";
            // Joins the ids in list order, so adding, removing or reordering questions changes the
            // key.
            key += codexQuestions[i].id;
        }
        return key;
    }
    if (codexPlan) return "plan:" + codexPlan->turnID;
    return std::nullopt;
}

}  // namespace veviva
