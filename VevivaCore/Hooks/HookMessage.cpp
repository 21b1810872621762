#include "VevivaCore/Hooks/HookMessage.h"

#include "Platform/JsonText.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Support/Text.h"

namespace veviva {

Json HookMessage::object() const {
    auto value = json::parseObject(payload);
    return value ? std::move(*value) : Json::object();
}

namespace {

// One member of a payload's top level, read without building the document: the event and the
// session are asked of every message on the main thread, and a payload may hold megabytes of
// nesting. Reads as json::parseObject followed by a look-up does: nothing for text that is no
// object (or that jsontext refuses), and of repeated keys the last counts.
struct TopLevelMember final : nlohmann::json_sax<Json> {
    explicit TopLevelMember(std::string_view name) : wanted(name) {}

    std::string_view wanted;
    std::size_t depth = 0;
    bool isObject = false;
    bool atWanted = false;  // the value next read is the wanted member's
    bool present = false;
    std::optional<std::string> text;  // when the member is a string

    bool member(std::optional<std::string> value) {
        if (depth == 1 && atWanted) {
            present = true;
            text = std::move(value);
        }
        if (depth == 1) atWanted = false;
        return true;
    }
    bool open(bool object) {
        if (depth == 0) isObject = object;
        member(std::nullopt);
        ++depth;
        return true;
    }
    bool null() override { return member(std::nullopt); }
    bool boolean(bool) override { return member(std::nullopt); }
    bool number_integer(number_integer_t) override { return member(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return member(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return member(std::nullopt); }
    bool string(string_t& value) override { return member(value); }
    bool binary(binary_t&) override { return member(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        if (depth == 1) atWanted = name == wanted;
        return true;
    }
    bool end_object() override {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        --depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

TopLevelMember topLevel(std::string_view payload, std::string_view name) {
    TopLevelMember reader(name);
    if (payload.find('\0') != std::string_view::npos || jsontext::nestsDeeperThan(payload)) return TopLevelMember(name);
    if (!Json::sax_parse(payload.begin(), payload.end(), &reader) || !reader.isObject) return TopLevelMember(name);
    return reader;
}

}  // namespace

std::string HookMessage::event() const {
    return AgentHookAdapter::normalizedEvent(provider, topLevel(payload, "hook_event_name").text.value_or(""));
}

std::string HookMessage::sessionID() const {
    TopLevelMember id(std::string_view{});
    if (provider == CodingProvider::cursor) id = topLevel(payload, "conversation_id");
    if (!id.present) id = topLevel(payload, "session_id");
    if (!id.text) return {};
    return text::lowercased(*id.text);
}

std::string HookMessage::rowID() const { return CodingSession::identity(provider, sessionID()); }

std::optional<std::string> HookMessage::stringMember(std::string_view name) const { return topLevel(payload, name).text; }

}  // namespace veviva
