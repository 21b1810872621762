#pragma once
// What the phone assistant's chat model is told (one fixed system prompt) and how its
// answer is read: the one JSON object found in it, as a reply for the owner, command lines,
// sessions to read first, memory edits and whether to pass the owner's words on as they
// are. Everything it holds comes from the model and is outside text to its caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

struct AssistantTurn {
    struct MemoryEdit {
        std::string scope;                // "global", "person" or "task"
        std::optional<std::string> task;  // the session's letter, lower case
        std::string text;                 // the note, or the piece of notes to drop
        bool operator==(const MemoryEdit&) const = default;
    };

    std::string reply;
    std::vector<std::string> commands;
    std::vector<std::string> read;  // session letters, lower case
    std::vector<MemoryEdit> remember;
    std::vector<MemoryEdit> forget;
    bool relay = false;

    bool operator==(const AssistantTurn&) const = default;

    // The object from the first "{" to the last "}" of the answer, read leniently: a key of
    // the wrong type takes its default. Nothing when that span is no JSON object.
    static std::optional<AssistantTurn> parse(std::string_view answer);

    static const std::string& systemPrompt();

    // How the assistant asks its model: at most this many tokens, at this temperature.
    static constexpr int maxTokens = 800;
    static constexpr double temperature = 0.3;
    // Added to the owner's words when the replies the model asked to read are attached.
    static constexpr std::string_view repliesAttached = "（你要的最新回复已附上，read 留空，直接回答。）";
    // The error when parse() gives nothing, and what follows it in the owner's private chat.
    static constexpr std::string_view notAgreedJSON = "the model's answer was not the agreed JSON";
    static constexpr std::string_view commandsStillWork = " · commands still work, `/help`";
};

}  // namespace veviva
