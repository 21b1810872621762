/*
 * Turns loosely shaped question JSON into bounded, cleaned CodexQuestion values. Unusable entries
 * are skipped rather than failing the whole request, and a value that is not an array of objects
 * gives an empty list.
 */
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "VevivaCore/Support/Text.h"

namespace veviva {

std::string CodexSessionReader::clean(std::string_view value, std::size_t limit) { return text::clean(value, limit); }

std::vector<CodexQuestion> CodexSessionReader::parseQuestions(const Json& value,
                                                              const std::optional<std::string>& sourceItemID) {
    std::vector<CodexQuestion> out;
    if (!json::isArrayOfObjects(value)) return out;

    int ordinal = 0;
    for (const auto& object : value) {
        if (ordinal >= 3) break;
        // Counted before the title check, so a skipped entry still uses its number: if the first
        // of three has no title, the others keep ordinals 1 and 2. Question ids and reply ids are
        // built from this position.
        int i = ordinal++;

        std::string title;
        // A title that is present but unusable does not fall back to "question"; the entry is
        // dropped below.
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
                // Blank options count too: twelve options with two blanks among the first ten give
                // eight choices.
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
        // The first key holding a boolean decides, so isOther false beats allowsOther true; with
        // none, free text stays allowed.
        for (const char* key : {"isOther", "is_other", "allowsOther"}) {
            if (auto flag = json::boolean(object, key)) {
                allowsOther = *flag;
                break;
            }
        }

        std::string header = clean(json::string(object, "header").value_or(""), 200);
        std::optional<std::string> questionID = json::string(object, "id");

        out.emplace_back(title, header, std::move(choices), allowsOther, sourceItemID, questionID, i);
    }
    return out;
}

}  // namespace veviva
