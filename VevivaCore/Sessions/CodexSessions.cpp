/*
 * Turns the JSON of an agent's questions into CodexQuestion values and gives providers, statuses,
 * questions and sessions their stable text forms. parseQuestions cleans the visible fields and
 * hands them to the long CodexQuestion constructor, which derives the id and the option labels.
 * Those ids are what codexPromptID later joins into the key of a waiting session. Raw words go
 * both ways, through rawValue and fromRawValue, so a new enumerator needs an entry in allCases as
 * well as a case in each switch.
 */
#include "VevivaCore/Sessions/CodexSessions.h"

#include "VevivaCore/Support/RawValues.h"
#include "VevivaCore/Support/Text.h"

namespace veviva {

std::optional<CodingProvider> CodingProviders::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

std::string_view rawValue(CodingProvider provider) {
    switch (provider) {
        case CodingProvider::codex: return "codex";
        case CodingProvider::claude: return "claude";
        case CodingProvider::gemini: return "gemini";
        case CodingProvider::cursor: return "cursor";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer;
    // without it the function would end with no return value.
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

bool isHookOnly(CodingProvider provider) {
    return provider == CodingProvider::gemini || provider == CodingProvider::cursor;
}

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
    return "unknown";
}

// The length in front keeps ids distinct whatever the source contains: source "ab" with ordinal 1
// gives "2:ab/1", and a source that is literally "none" gives "4:none/0", not the "none/0" of a
// missing source.
std::string CodexQuestion::makeID(const std::optional<std::string>& sourceItemID, int ordinal) {
    std::string first = sourceItemID ? std::to_string(sourceItemID->size()) + ":" + *sourceItemID : "none";
    return first + "/" + std::to_string(ordinal);
}

CodexQuestion::CodexQuestion(std::string title_, std::string header_, std::vector<Option> choices_, bool allowsOther_,
                             std::optional<std::string> sourceItemID_, std::optional<std::string> questionID_,
                             int ordinal_)
    : id(makeID(sourceItemID_, ordinal_)),
      sourceItemID(std::move(sourceItemID_)),
      questionID(std::move(questionID_)),
      ordinal(ordinal_),
      title(std::move(title_)),
      header(std::move(header_)),
      choices(std::move(choices_)),
      allowsOther(allowsOther_) {
    // Reads the member, because the parameter choices_ has already been moved from. Both lists
    // keep the same order and length.
    for (const auto& choice : choices) options.push_back(choice.label);
}

CodexQuestion::CodexQuestion(std::string title_, std::vector<std::string> options_)
    : id(makeID(std::nullopt, 0)), title(std::move(title_)), options(std::move(options_)), allowsOther(true) {
    for (const auto& option : options) choices.push_back(Option{option, ""});
}

std::optional<std::string> CodexQuestion::asyncReplyID() const {
    // An empty source id counts as no source here, although makeID would still build "0:/0" from
    // it.
    if (!sourceItemID || sourceItemID->empty() || ordinal < 0) return std::nullopt;
    try {
        return Json::array({"request_user_input_async", *sourceItemID, ordinal}).dump();
    } catch (const Json::exception&) {
        return std::nullopt;  // not valid UTF-8
    }
}

std::string CodingSession::identity(CodingProvider provider, std::string_view sessionID) {
    // Other providers get their raw word in front, so equal session ids from two agents stay
    // apart: "abc" becomes "claude:abc". Changing a raw word therefore changes the identity of its
    // sessions.
    if (provider == CodingProvider::codex) return std::string(sessionID);
    return std::string(rawValue(provider)) + ":" + std::string(sessionID);
}

std::string CodingSession::id() const { return identity(provider, sessionID); }

std::optional<std::string> CodingSession::codexPromptID() const {
    if (status != CodingSessionStatus::waiting) return std::nullopt;
    // Questions win over a plan when both are present. Two questions from source "ab" give
    // "question:2:ab/0|2:ab/1"; a reworded title leaves the key as it was, since ids hold only
    // source and ordinal.
    if (!codexQuestions.empty()) {
        std::string key = "question:";
        for (std::size_t i = 0; i < codexQuestions.size(); ++i) {
            if (i > 0) key += "|";
            key += codexQuestions[i].id;
        }
        return key;
    }
    if (codexPlan) return "plan:" + codexPlan->turnID;
    return std::nullopt;
}

std::string CodexSessionReader::clean(std::string_view value, std::size_t limit) { return text::clean(value, limit); }

std::vector<CodexQuestion> CodexSessionReader::parseQuestions(const Json& value,
                                                              const std::optional<std::string>& sourceItemID) {
    std::vector<CodexQuestion> out;
    if (!json::isArrayOfObjects(value)) return out;

    int ordinal = 0;
    for (const auto& object : value) {
        if (ordinal >= 3) break;
        // The number is taken before the title check, so a skipped entry still uses one: titles
        // "A", "" and "C" give ordinals 0 and 2, and a fourth entry is never examined.
        int i = ordinal++;

        std::string title;
        // A "title" that is present decides alone: if it is not a string, the entry is dropped
        // without trying "question".
        if (const Json* raw = json::member(object, "title")) {
            title = json::asString(*raw).value_or("");
        } else {
            title = json::string(object, "question").value_or("");
        }
        title = clean(title, 2000);
        if (title.empty()) continue;

        std::vector<CodexQuestion::Option> choices;
        if (const Json* options = json::array(object, "options")) {
            std::size_t taken = 0;
            for (const auto& entry : *options) {
                // Counts entries looked at, not choices kept, so blank options use up the ten as
                // well.
                if (taken++ >= 10) break;
                std::string label, description;
                if (entry.is_string()) {
                    label = entry.get<std::string>();
                } else if (entry.is_object()) {
                    label = json::string(entry, "label").value_or("");
                    description = json::string(entry, "description").value_or("");
                }
                label = clean(label, 500);
                if (label.empty()) continue;
                choices.push_back({label, clean(description, 2000)});
            }
        }

        bool allowsOther = true;
        // The first key that holds a boolean wins, so isOther false beats is_other true. With none
        // of them, free text stays allowed.
        for (const char* key : {"isOther", "is_other", "allowsOther"}) {
            if (auto flag = json::boolean(object, key)) {
                allowsOther = *flag;
                break;
            }
        }

        std::string header = clean(json::string(object, "header").value_or(""), 200);
        std::optional<std::string> questionID = json::string(object, "id");

        // Questions of one call share the source id; the ordinal is what tells their ids apart.
        out.emplace_back(title, header, std::move(choices), allowsOther, sourceItemID, questionID, i);
    }
    return out;
}

}  // namespace veviva
