#pragma once
// Claude Code sessions from the JSONL transcripts under its home's projects/ folder.
// Reads only, in bounded windows, and keeps each parse in a process-wide cache that
// is valid while the file's size, modification time and inode stay the same. The folders'
// listing is kept too, while change notification says nothing in them changed.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Sessions/ReadFailure.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veviva {

struct ClaudeSessionReader {
    std::filesystem::path home;
    // When set and raised, a read stops with ReadCancelled.
    const std::atomic<bool>* cancellation = nullptr;

    explicit ClaudeSessionReader(std::filesystem::path home) : home(std::move(home)) {}

    // The title of a session that has none of its own.
    static constexpr const char* untitled = "未命名 Claude Code 任务";

    // RFC 3339 internet date-time, "Z" or a numeric offset; `fractional` requires a
    // fraction of a second, the standard form refuses one.
    struct TimestampParser {
        bool fractional = false;
        std::optional<Date> parse(std::string_view text) const;
    };

    // What one transcript tells about its session.
    struct ParsedTranscript {
        std::string customTitle;
        std::string aiTitle;
        std::string summary;
        std::string initialPrompt;
        std::string lastPrompt;
        std::string cwd;
        std::string source = "unknown";
        std::string preview;
        std::optional<Date> lastActivity;
        CodingSessionStatus status = CodingSessionStatus::unknown;
        std::string detail = "没有足够的本地记录确认状态";
        std::set<std::string> pendingQuestions;
        bool hasMainMessage = false;
        bool headless = false;
        bool hadMalformedLine = false;
        std::optional<long long> contextTokens;

        bool operator==(const ParsedTranscript&) const = default;

        // Takes in complete lines of one slice of the file, in file order. With `state`
        // false the lines may set titles, prompts and the folder but never the status.
        void consume(const std::vector<std::string>& lines, std::string_view id, bool state,
                     const TimestampParser& fractional, const TimestampParser& standard);
        void consumeLine(const std::string& raw, std::string_view id, bool state, const TimestampParser& fractional,
                         const TimestampParser& standard);
        // The status to show at `now`: running or waiting turn unknown after 5 minutes.
        std::pair<CodingSessionStatus, std::string> resolved(Date now) const;

        static std::string clean(std::string_view text, std::size_t limit);
        static std::string prompt(std::string_view text);
        static bool isInterruption(std::string_view text);
        static std::string realUserText(std::string_view text);
    };

    // The file state a cached parse belongs to.
    struct Signature {
        std::int64_t size = 0;
        Date modifiedAt{};
        std::uint64_t inode = 0;
        bool operator==(const Signature&) const = default;
    };

    // The least recently used of 161 entries is evicted on store. Thread-safe; the lock
    // is never held while a file is read.
    class TranscriptCache {
    public:
        static constexpr std::size_t capacity = 160;

        std::optional<ParsedTranscript> value(const std::string& path, const Signature& signature);
        void store(const ParsedTranscript& parsed, const std::string& path, const Signature& signature);
        std::size_t count() const;
        bool contains(const std::string& path) const;

    private:
        struct Entry {
            Signature signature;
            ParsedTranscript parsed;
            std::uint64_t accessed = 0;
        };
        mutable std::mutex lock_;
        std::map<std::string, Entry> entries_;
        std::uint64_t counter_ = 0;
    };

    // The caches of the process, shared by every reader whatever its home: one for the
    // live list, one for the history, so reading the history keeps the live list's entries.
    static TranscriptCache& cache();
    static TranscriptCache& historyCache();

    // The live list: at most 100 sessions, newest transcript file first.
    CodexSessionSnapshot readSnapshot(int limit, Date now) const;
    // The history: transcripts active since `since`, at most 2000.
    CodexSessionSnapshot readHistorySnapshot(Date since, int limit, Date now) const;
    std::vector<CodingSession> readSessions(int limit, Date now) const;

    // How many folders and transcripts the readers of this process have listed and opened: an
    // unchanged projects folder is neither listed nor read again.
    static std::uint64_t foldersListed();
    static std::uint64_t transcriptsOpened();

    // The complete lines of a buffer (a last line without its line feed is still being
    // written); with `trimLeading` everything up to the first line feed is dropped too.
    static std::vector<std::string> completeLines(std::string_view buffer, bool trimLeading);

private:
    CodexSessionSnapshot readSnapshot(int limit, Date now, std::optional<Date> since) const;
};

}  // namespace veviva
