/*
 * Every value written here is worked out from a running index, a fixed random seed and the
 * caller's `now`, so the same arguments and fixtures give the same data on each run. One builder
 * writes a folder of JSON lines files. The other fills two SQLite databases through a thin
 * connection wrapper and writes matching rollout files. Both take ids from one formatter and set
 * file times after writing, so that age on disk agrees with the recorded times. SQL failures that
 * are checked surface as exceptions, which leave the builder before its commits.
 */
#pragma once
// Agent homes for the benchmarks: a Claude Code home of transcripts and a Codex home of
// threads (the real agents' database schemas, from the test fixtures), some with rollout
// files. The newest sessions end within the last hour of `now`, the rest are spread over days.
#include "VevivaCore/Support/Iso8601.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace benchhomes {

namespace fs = std::filesystem;
using veviva::Date;
namespace iso8601 = veviva::iso8601;
using namespace std::chrono_literals;

// `spreadSeconds` is used as a divisor, so it must not be zero; the same holds for the Codex shape
// below.
struct ClaudeHomeShape {
    int transcripts = 2000;
    int transcriptKB = 64;          // about this size each
    int spreadSeconds = 7 * 86400;  // how far back past the first hour the older ones reach
};

// A `rollouts` value at or above `threads` gives every thread a file; the defaults leave 8000 of
// the 10000 without one.
struct CodexHomeShape {
    int threads = 10000;
    int rollouts = 2000;  // the newest threads with a rollout file; the rest point at gone files
    int spreadSeconds = 30 * 86400;
};

class Sql {
public:
    explicit Sql(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open " + path.string());
    }
    // sqlite3_close refuses while a prepared statement is still open, so statements must be
    // finalized before this object goes out of scope.
    ~Sql() { sqlite3_close(db_); }
    // Runs all the statements in the text in order, stopping at the first that fails, which lets a
    // whole schema file go through one call.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message belongs to SQLite and has to be copied before it is freed, as the
            // exception needs the text afterwards.
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }
    // The caller owns the result and must finalize it. Only the first statement in the text is
    // compiled.
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return statement;
    }

private:
    sqlite3* db_ = nullptr;
};

// A file that cannot be opened gives an empty string, not an error.
inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so a `touch` that follows is
    // not undone by a late flush.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline void touch(const fs::path& file, Date at) { fs::last_write_time(file, std::chrono::file_clock::from_sys(at)); }

// The kind changes the first group and `n` fills the last, so ids of different kinds never
// collide: kind 0xcc with n 5 gives 01a26ecc-1475-79c0-860a-000000000005.
inline std::string uuidFor(int kind, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-1475-79c0-860a-%012d", 0x01a26e00 + kind, n);
    return text;
}

// Cuts the last character off the formatted time and puts the fraction and a new Z there, so it
// relies on the format ending in a single zone letter. 7 ms becomes .007Z.
inline std::string isoMillis(Date date) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count() % 1000;
    std::string whole = iso8601::format(date);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms));
    return whole.substr(0, whole.size() - 1) + fraction + "Z";
}

inline long long seconds(Date date) {
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

inline void makeClaudeHome(const fs::path& home, const ClaudeHomeShape& shape, Date now) {
    std::mt19937 random(7);
    const std::string filler(200, 'x');
    for (int i = 0; i < shape.transcripts; ++i) {
        const std::string id = uuidFor(0xcc, i);
        const std::string project = "/work/project-" + std::to_string(i % 40);
        std::string folder = project;
        std::replace(folder.begin(), folder.end(), '/', '-');
        // The newest few within the last hour, the rest spread over a week.
        const Date last = now - std::chrono::seconds(i < 30 ? i * 97 : 3600 + (i * 7919) % shape.spreadSeconds);
        // The first user line is dated ten minutes before the end and each pass adds a second. A
        // pass adds over 200 bytes, so 64 KB takes at most 328 passes and the times stay before
        // `last`; a size needing more than 600 would run past it.
        std::string text;
        const std::size_t target = static_cast<std::size_t>(shape.transcriptKB) * 1024;
        Date at = last - 10min;
        text += R"({"type":"user","message":{"role":"user","content":"Please work on task )" + std::to_string(i) +
                R"("},"timestamp":")" + isoMillis(at) + R"(","cwd":")" + project + R"(","sessionId":")" + id +
                R"(","entrypoint":"cli"})" + "\n";
        while (text.size() < target) {
            at += 1s;
            text += R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + filler +
                    R"("}],"stop_reason":"tool_use"},"timestamp":")" + isoMillis(at) + R"(","cwd":")" + project +
                    R"(","sessionId":")" + id + R"(","entrypoint":"cli"})" + "\n";
            // About one pass in four also gets a progress line, which carries no message role or
            // cwd.
            if (random() % 4 == 0)
                text += R"({"type":"progress","data":{"message":")" + filler + R"("},"timestamp":")" + isoMillis(at) +
                        R"(","sessionId":")" + id + R"("})" + "\n";
        }
        // Added after the target is reached, so files end slightly above it. This closing line has
        // end_turn where the earlier replies have tool_use.
        text +=
            R"({"type":"assistant","message":{"role":"assistant","content":"Done.","stop_reason":"end_turn"},"timestamp":")" +
            isoMillis(last) + R"(","cwd":")" + project + R"(","sessionId":")" + id + R"(","entrypoint":"cli"})" + "\n";
        const fs::path file = home / "projects" / folder / (id + ".jsonl");
        writeText(file, text);
        touch(file, last);
    }
    fs::create_directories(home / "sessions");
}

inline void makeCodexHome(const fs::path& home, const fs::path& fixtures, const CodexHomeShape& shape, Date now) {
    fs::create_directories(home);
    const std::string rolloutTemplate =
        readText(fixtures / "rollout-2026-12-13T08-10-10-01a26e73-c687-77c3-bf9b-1d6c99d1bd95.jsonl");
    const std::string recordedThread = "01a26e73-c687-77c3-bf9b-1d6c99d1bd95";
    // Databases Codex made itself (with its migration records) are filled, not made again.
    const bool stateMade = fs::exists(home / "state_5.sqlite");
    // Both checks must come before the databases are opened, since opening creates a missing file
    // and the schema would then be skipped.
    const bool historyMade = fs::exists(home / "thread_history_1.sqlite");
    Sql state(home / "state_5.sqlite");
    if (!stateMade) state.exec(readText(fixtures / "state_5.sql"));
    // Ids repeat from run to run, so rows left by an earlier fill are cleared first.
    state.exec("DELETE FROM threads; CREATE INDEX IF NOT EXISTS threads_updated_at ON threads(updated_at DESC);");
    Sql history(home / "thread_history_1.sqlite");
    if (!historyMade) history.exec(readText(fixtures / "thread_history_1.sql"));
    history.exec("DELETE FROM thread_turns; DELETE FROM thread_items;");
    // One transaction per database spares a separate commit for each insert, 40000 of them at the
    // default shape.
    state.exec("BEGIN");
    history.exec("BEGIN");
    // The literals take no parameter number: cwd is parameter 6, straight after source, and
    // archived is 10.
    auto* thread = state.prepare(
        "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, sandbox_policy,"
        " approval_mode, first_user_message, preview, archived) VALUES (?,?,?,?,?,'mock',?,?,'{}','on-request',?,?,?)");
    auto* turn = history.prepare(
        "INSERT INTO thread_turns (thread_id, turn_id, rollout_ordinal, status, started_at, completed_at) VALUES (?,?,1,'completed',?,?)");
    auto* item = history.prepare(
        "INSERT INTO thread_items (thread_id, turn_id, item_id, rollout_ordinal, created_at_ms, item_json, item_type) VALUES (?,?,?,?,?,?,?)");
    auto text = [](sqlite3_stmt* s, int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once; many callers pass temporaries that
        // are gone before the step.
        sqlite3_bind_text(s, index, value.c_str(), -1, SQLITE_TRANSIENT);
    };
    for (int i = 0; i < shape.threads; ++i) {
        const std::string id = uuidFor(0xcd, i);
        // Thread 29 ended 1769 s ago. Thread 30 gives 3600 + 3141870 % 2592000 = 553470 s, about
        // 6.4 days. The product is an int and fits up to i = 20505.
        const Date last = now - std::chrono::seconds(i < 30 ? i * 61 : 3600 + (i * 104729) % shape.spreadSeconds);
        const Date created = last - 5min;
        std::string rollout;
        if (i < shape.rollouts) {
            // The folder follows the UTC day the thread was created, not the day it ended: one
            // ending at 00:02 is filed under the day before.
            auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(created));
            char folder[32];
            std::snprintf(folder, sizeof folder, "%04d/%02u/%02u", static_cast<int>(day.year()),
                          static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
            fs::path file = home / "sessions" / folder / ("rollout-" + std::to_string(i) + "-" + id + ".jsonl");
            std::string body = rolloutTemplate;
            // The search resumes where the new id was just put. It still ends, because the new id
            // starts with 01a26ecd and cannot match the recorded one.
            for (auto at = body.find(recordedThread); at != std::string::npos; at = body.find(recordedThread, at))
                body.replace(at, recordedThread.size(), id);
            writeText(file, body);
            touch(file, last - 1s);
            rollout = file.string();
        } else {
            rollout = (home / "sessions/2020/01/01" / ("rollout-gone-" + id + ".jsonl")).string();
        }
        // A stepped statement must be reset before it can be bound again. Old bindings survive a
        // reset, so every parameter is set anew on each pass.
        sqlite3_reset(thread);
        text(thread, 1, id);
        text(thread, 2, rollout);
        sqlite3_bind_int64(thread, 3, seconds(created));
        sqlite3_bind_int64(thread, 4, seconds(last));
        text(thread, 5, i % 5 == 0 ? "vscode" : "cli");
        text(thread, 6, "/work/project-" + std::to_string(i % 40));
        text(thread, 7, "Task " + std::to_string(i));
        text(thread, 8, "Task " + std::to_string(i));
        text(thread, 9, "Done.");
        // Threads 7, 57, 107 and so on are archived, so one of the thirty newest is too.
        sqlite3_bind_int(thread, 10, i % 50 == 7 ? 1 : 0);
        if (sqlite3_step(thread) != SQLITE_DONE) throw std::runtime_error("insert thread");

        const std::string turnID = uuidFor(0xce, i);
        sqlite3_reset(turn);
        text(turn, 1, id);
        text(turn, 2, turnID);
        sqlite3_bind_int64(turn, 3, seconds(created));
        sqlite3_bind_int64(turn, 4, seconds(last));
        if (sqlite3_step(turn) != SQLITE_DONE) throw std::runtime_error("insert turn");
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(last.time_since_epoch()).count();
        const std::pair<const char*, std::string> items[] = {
            {"userMessage",
             R"({"type":"userMessage","id":"u","content":[{"type":"text","text":"Task )" + std::to_string(i) + R"("}]})"},
            {"agentMessage",
             R"({"type":"agentMessage","id":"a","text":"Done.","phase":null,"delivery":null,"questions":null})"}};
        // Both items carry the same millisecond time, so only the ordinals, 8 then 9, put the
        // user's message before the reply.
        int ordinal = 8;
        for (const auto& [type, json] : items) {
            sqlite3_reset(item);
            text(item, 1, id);
            text(item, 2, turnID);
            // The ids inside the JSON, u and a, repeat in every thread; the type and thread id
            // together make this column distinct.
            text(item, 3, std::string(type) + "-" + id);
            sqlite3_bind_int(item, 4, ordinal++);
            sqlite3_bind_int64(item, 5, ms);
            text(item, 6, json);
            text(item, 7, type);
            if (sqlite3_step(item) != SQLITE_DONE) throw std::runtime_error("insert item");
        }
    }
    // Finalized here so that both connections can close when the function returns.
    sqlite3_finalize(thread);
    sqlite3_finalize(turn);
    sqlite3_finalize(item);
    state.exec("COMMIT");
    history.exec("COMMIT");
}

}  // namespace benchhomes
