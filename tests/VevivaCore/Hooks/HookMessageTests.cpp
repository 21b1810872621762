// A hook event's fields, read from its payload.
#include "VevivaCore/Hooks/HookMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veviva;

// Reading never fails outright: a payload that is broken, not an object, or followed by trailing
// text gives an empty event and session id. Nothing found before the break is kept.
TEST(HookMessage, DerivedFields) {
    struct Case {
        CodingProvider provider;
        std::string payload;
        // The session id is lowercased, and the row id is built from it as provider, colon, id.
        // Codex rows are the bare id, so "AbC-1" gives "abc-1" there and "gemini:abc-1" for
        // Gemini.
        std::string event, sessionID, rowID;
    };
    // The bracket rows fix the nesting limit: 998 arrays inside the object still read, 1000 do
    // not. The explicit length 8 keeps the raw NUL in its row, where a plain literal would end
    // early.
    std::vector<Case> cases = {
        {CodingProvider::gemini, R"({"hook_event_name":"AfterAgent","session_id":"AbC-1"})", "Stop", "abc-1",
         "gemini:abc-1"},
        {CodingProvider::codex, R"({"hook_event_name":"Stop","session_id":"AbC-1"})", "Stop", "abc-1", "abc-1"},
        {CodingProvider::claude, R"({"hook_event_name":"BeforeAgent","session_id":"X"})", "BeforeAgent", "x", "claude:x"},
        {CodingProvider::cursor, R"({"hook_event_name":"stop","conversation_id":"C1","session_id":"S1"})", "Stop", "c1",
         "cursor:c1"},
        {CodingProvider::cursor, R"({"session_id":"S1"})", "", "s1", "cursor:s1"},
        {CodingProvider::cursor, R"({"conversation_id":7,"session_id":"S1"})", "", "", "cursor:"},
        {CodingProvider::claude, R"({"session_id":12})", "", "", "claude:"},
        {CodingProvider::gemini, R"([1,2])", "", "", "gemini:"},
        {CodingProvider::codex, "not json", "", "", ""},
        // Read from the top level alone, as the whole document would read.
        {CodingProvider::claude, R"({"session_id":"A","session_id":"B","hook_event_name":"Stop"})", "Stop", "b", "claude:b"},
        {CodingProvider::claude, R"({"session_id":"A","session_id":null})", "", "", "claude:"},
        {CodingProvider::claude, R"({"x":{"session_id":"in","hook_event_name":"Stop"},"session_id":["A"]})", "", "",
         "claude:"},
        {CodingProvider::claude, R"({"hook_event_name":"Stop","session_id":"A"} trailing)", "", "", "claude:"},
        {CodingProvider::claude, std::string(R"({"session_id":"A",)") + std::string("\"n\":\"\0\"}", 8), "", "", "claude:"},
        {CodingProvider::claude, R"({"session_id":"A","n":)" + std::string(1000, '[') + std::string(1000, ']') + "}", "", "",
         "claude:"},
        {CodingProvider::claude, R"({"session_id":"A","n":)" + std::string(998, '[') + std::string(998, ']') + "}", "", "a",
         "claude:a"},
        {CodingProvider::claude, "\"Stop\"", "", "", "claude:"},
    };
    for (const auto& c : cases) {
        // The payload goes in as text, so each accessor has to do the parsing itself.
        HookMessage message{.provider = c.provider, .payload = c.payload};
        EXPECT_EQ(message.event(), c.event) << c.payload;
        EXPECT_EQ(message.sessionID(), c.sessionID) << c.payload;
        EXPECT_EQ(message.rowID(), c.rowID) << c.payload;
    }
    // An array payload turns into an empty object, so callers can look up keys without checking
    // the type first.
    EXPECT_EQ(HookMessage{.payload = "[]"}.object(), Json::object());
}
