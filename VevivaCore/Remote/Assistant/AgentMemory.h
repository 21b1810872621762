#pragma once
// The phone assistant's long-term memory: short notes per scope (the machine, the owner,
// one session) and the owner's latest exchanges, one small JSON file per scope under the
// memory folder. Every call reads its file afresh; every change writes the whole file back
// through the configuration store's writer. No cache, no lock: one thread at a time.
//
// A missing file is an empty scope. A file that exists but cannot be read, does not decode
// or is larger than 1 MiB also reads as empty, but is never rewritten: an edit of it is
// refused and says so. Failed writes are reported, never taken for success.
#include "Platform/Date.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

class AgentMemory {
public:
    static constexpr std::size_t noteLimit = 40;
    static constexpr std::size_t historyLimit = 20;
    static constexpr std::size_t fileLimit = 1'048'576;
    // A forget by part of a note's text needs at least this many characters and may take at
    // most `broadestForget` notes; anything wider removes only notes equal to the text.
    static constexpr std::size_t shortestForget = 4;
    static constexpr std::size_t broadestForget = 3;

    struct Scope {
        enum class Kind { person, task, global };
        Kind kind = Kind::global;
        std::string id;  // the person's or session's identifier

        static Scope person(std::string id) { return {Kind::person, std::move(id)}; }
        static Scope task(std::string id) { return {Kind::task, std::move(id)}; }
        static Scope global() { return {Kind::global, {}}; }
        bool operator==(const Scope&) const = default;
    };

    struct Note {
        std::string text;
        Date at{};
        bool operator==(const Note&) const = default;
    };

    struct Turn {
        std::string role;  // "user" or "assistant" as the assistant writes them
        std::string text;
        Date at{};
        bool operator==(const Turn&) const = default;
    };

    enum class Failure {
        unreadable,  // the scope's file exists but was not read; it is left as it is
        notWritten,  // the writer failed; the change is lost
    };

    struct Edit {
        int removed = 0;        // forget: the notes taken out
        bool tooBroad = false;  // forget: notes holding the text were kept, the text being too short or too common
        std::optional<Failure> failure;
        bool operator==(const Edit&) const = default;
        // Our sentence for the owner when the edit did not (wholly) happen; empty otherwise.
        std::string message() const;
    };

    explicit AgentMemory(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }

    // Oldest first; empty when the file is missing or unreadable.
    std::vector<Note> notes(const Scope& scope) const;
    // Trimmed; blank text does nothing; a note equal to one kept already changes nothing.
    // The oldest notes go beyond noteLimit.
    Edit remember(std::string_view text, const Scope& scope, Date at) const;
    // Removes the notes equal to the trimmed text, and those that hold it when it is long
    // and rare enough (see shortestForget).
    Edit forget(std::string_view text, const Scope& scope) const;
    std::vector<Turn> history(std::string_view person) const;
    // The turns after the stored ones, the oldest going beyond historyLimit. Writes the
    // file even when no turn is given.
    Edit append(const std::vector<Turn>& turns, std::string_view person) const;

    // global.json, people/<name>.json, tasks/<name>.json.
    std::filesystem::path fileURL(const Scope& scope) const;
    // The identifier made safe for a file name: Unicode letters, marks and numbers, "-" and
    // "_" stay, every other scalar becomes "_".
    static std::string fileName(std::string_view id);

private:
    std::filesystem::path root_;
};

}  // namespace veviva
