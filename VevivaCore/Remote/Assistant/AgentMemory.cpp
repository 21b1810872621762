/*
 * Keeps an assistant's notes and conversation turns in one JSON file per scope. Every call loads
 * that file afresh, and an edit changes the contents in memory and writes the whole file back, so
 * notes and history have to pass through Contents together or one would erase the other. Editing
 * methods stop before saving when load reports the file unreadable, while the reading methods then
 * return an empty list. Failures come back in an Edit, whose message gives the text for the user.
 */
#include "VevivaCore/Remote/Assistant/AgentMemory.h"

#include "Platform/Files/RegularFiles.h"
#include "Platform/JsonText.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Support/Iso8601.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <unicode/uchar.h>

#include <cerrno>

namespace veviva {
namespace {

namespace fs = std::filesystem;

struct Contents {
    std::vector<AgentMemory::Note> notes;
    // Unset means the file has no history, which differs from an empty one: save writes the key
    // only when this is set.
    std::optional<std::vector<AgentMemory::Turn>> history;
};

struct Loaded {
    bool readable = true;  // false: the file exists but is not ours to rewrite
    Contents contents;
};

std::optional<Date> dateOf(const Json& object) {
    auto text = json::string(object, "at");
    if (!text) return std::nullopt;
    return iso8601::parseDroppingFraction(*text);
}

// All or nothing: a single entry without its text or a valid date fails the whole file. Skipping
// it instead would lose it for good at the next save. A null history counts as absent.
std::optional<Contents> decode(const Json& value) {
    const Json* notes = json::array(value, "notes");
    if (!notes) return std::nullopt;
    Contents contents;
    for (const Json& entry : *notes) {
        auto text = json::string(entry, "text");
        auto at = dateOf(entry);
        if (!text || !at) return std::nullopt;
        contents.notes.push_back({.text = *text, .at = *at});
    }
    const Json* history = json::member(value, "history");
    if (history && !history->is_null()) {
        if (!history->is_array()) return std::nullopt;
        contents.history.emplace();
        for (const Json& entry : *history) {
            auto role = json::string(entry, "role");
            auto text = json::string(entry, "text");
            auto at = dateOf(entry);
            if (!role || !text || !at) return std::nullopt;
            contents.history->push_back({.role = *role, .text = *text, .at = *at});
        }
    }
    return contents;
}

Loaded load(const fs::path& file) {
    // Cleared so that an ENOENT left by an earlier call cannot make a failed read look like a
    // missing file, which an edit would then replace.
    errno = 0;
    // The extra byte lets the size check below tell a file of exactly fileLimit bytes from a
    // larger one.
    auto bytes = regularfile::read(file, AgentMemory::fileLimit + 1);
    if (!bytes) {
        // Only a file that is not there is an empty scope; anything else is left alone.
        if (errno == ENOENT) return {};
        return {.readable = false};
    }
    if (bytes->size() > AgentMemory::fileLimit) return {.readable = false};
    auto value = jsontext::parse(*bytes);
    if (!value || !value->is_object()) return {.readable = false};
    auto contents = decode(*value);
    if (!contents) return {.readable = false};
    return {.readable = true, .contents = std::move(*contents)};
}

// Turns any exception into false, so callers can report notWritten instead of throwing.
bool save(const fs::path& root, const fs::path& file, const Contents& contents) {
    Json notes = Json::array();
    for (const auto& note : contents.notes) notes.push_back({{"text", note.text}, {"at", iso8601::format(note.at)}});
    Json value{{"notes", std::move(notes)}};
    if (contents.history) {
        Json turns = Json::array();
        for (const auto& turn : *contents.history)
            turns.push_back({{"role", turn.role}, {"text", turn.text}, {"at", iso8601::format(turn.at)}});
        value["history"] = std::move(turns);
    }
    try {
        ConfigStore(root).writeJSON(value, file);
        return true;
    } catch (...) {
        return false;
    }
}

template <class T>
void keepLast(std::vector<T>& items, std::size_t limit) {
    // New entries are added at the end, so the oldest go first: 5 items with a limit of 3 lose the
    // first 2.
    if (items.size() > limit) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(limit));
}

}  // namespace

// A failure outranks tooBroad, which is a remark on an edit that otherwise went through. An empty
// string means there is nothing to tell.
std::string AgentMemory::Edit::message() const {
    if (failure == Failure::unreadable) return "记忆文件读不出来，为免丢失内容没有改动它。";
    if (failure == Failure::notWritten) return "记忆没能写入文件。";
    if (tooBroad) return "要忘掉的内容太宽泛，只删除了完全相同的记忆。";
    return "";
}

// Keeps letters, combining marks and numbers of any script, plus "-" and "_". Everything else
// becomes "_", so "a/b.c" gives "a_b_c" and an id cannot add path separators or dots. Works by
// code point, so a multi-byte character is kept or replaced whole.
std::string AgentMemory::fileName(std::string_view id) {
    std::string name;
    for (char32_t c : text::codePoints(id)) {
        const bool keep = (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 ||
                          c == U'-' || c == U'_';
        name += keep ? text::fromCodePoints(std::u32string(1, c)) : std::string("_");
    }
    return name;
}

fs::path AgentMemory::fileURL(const Scope& scope) const {
    switch (scope.kind) {
    case Scope::Kind::person: return root_ / "people" / (fileName(scope.id) + ".json");
    case Scope::Kind::task: return root_ / "tasks" / (fileName(scope.id) + ".json");
    // Leaves the switch for the shared return, which also covers any value outside the enum.
    case Scope::Kind::global: break;
    }
    return root_ / "global.json";
}

// An unreadable file looks the same as an empty one here; only the editing methods tell them
// apart.
std::vector<AgentMemory::Note> AgentMemory::notes(const Scope& scope) const { return load(fileURL(scope)).contents.notes; }

// Blank text changes nothing and is not a failure. Neither is a note already kept with equal text:
// it stays as it is, with its old date and place in the list.
AgentMemory::Edit AgentMemory::remember(std::string_view text, const Scope& scope, Date at) const {
    const std::string note = text::trim(text);
    if (note.empty()) return {};
    const fs::path file = fileURL(scope);
    Loaded loaded = load(file);
    if (!loaded.readable) return {.failure = Failure::unreadable};
    for (const auto& kept : loaded.contents.notes)
        if (kept.text == note) return {};
    loaded.contents.notes.push_back({.text = note, .at = at});
    // Runs after the new note is added, so a full list gives up its oldest note to make room.
    keepLast(loaded.contents.notes, noteLimit);
    if (!save(root_, file, loaded.contents)) return {.failure = Failure::notWritten};
    return {};
}

// Removes notes equal to the trimmed text, and also those merely containing it when the text is
// long enough and few enough notes hold it. The search is exact, so case matters.
AgentMemory::Edit AgentMemory::forget(std::string_view text, const Scope& scope) const {
    const std::string piece = text::trim(text);
    if (piece.empty()) return {};
    const fs::path file = fileURL(scope);
    Loaded loaded = load(file);
    if (!loaded.readable) return {.failure = Failure::unreadable};

    // Counted over all notes before any is removed, because the total decides whether matching by
    // part is allowed at all.
    std::size_t holding = 0;
    for (const auto& note : loaded.contents.notes)
        if (note.text.find(piece) != std::string::npos) ++holding;
    // A short or common piece ("的") would sweep away notes nobody meant: only equal ones go.
    const bool byPart = text::characterCount(piece) >= shortestForget && holding <= broadestForget;
    Edit edit;
    std::vector<Note> kept;
    for (auto& note : loaded.contents.notes) {
        const bool equal = note.text == piece;
        const bool holds = note.text.find(piece) != std::string::npos;
        if (equal || (byPart && holds)) {
            ++edit.removed;
        } else {
            // Reached only when matching by part was refused, so a note that holds the piece stays
            // and the user is told. An equal note can still be removed in the same call.
            if (holds) edit.tooBroad = true;
            kept.push_back(std::move(note));
        }
    }
    // No write when nothing matched, but the Edit still carries tooBroad. The notes moved into
    // kept do not matter here, as loaded is dropped unsaved.
    if (edit.removed == 0) return edit;
    loaded.contents.notes = std::move(kept);
    // A fresh Edit, so no removed count is reported for a removal that was not written.
    if (!save(root_, file, loaded.contents)) return {.failure = Failure::notWritten};
    return edit;
}

// A person without a file, without a history or with an unreadable file all give an empty list.
std::vector<AgentMemory::Turn> AgentMemory::history(std::string_view person) const {
    return load(fileURL(Scope::person(std::string(person)))).contents.history.value_or(std::vector<Turn>{});
}

// The person's notes stay in loaded.contents and are written back unchanged beside the new
// history. Turns are added in the order given, without a check for duplicates.
AgentMemory::Edit AgentMemory::append(const std::vector<Turn>& turns, std::string_view person) const {
    const fs::path file = fileURL(Scope::person(std::string(person)));
    Loaded loaded = load(file);
    if (!loaded.readable) return {.failure = Failure::unreadable};
    std::vector<Turn> history = loaded.contents.history.value_or(std::vector<Turn>{});
    history.insert(history.end(), turns.begin(), turns.end());
    // Limits old and new turns together, so a batch longer than historyLimit keeps only its own
    // last turns.
    keepLast(history, historyLimit);
    // Sets the history even when the file held only notes before, so save writes the key from now
    // on.
    loaded.contents.history = std::move(history);
    if (!save(root_, file, loaded.contents)) return {.failure = Failure::notWritten};
    return {};
}

}  // namespace veviva
