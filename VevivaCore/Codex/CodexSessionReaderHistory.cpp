// What the thread history database says about a thread's latest turn, and the names
// Codex gives threads in its session index.
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Codex/CodexDatabase.h"
#include "VevivaCore/Codex/CodexSessionReaderDetail.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Support/FileSignatureCache.h"

#include <memory>

namespace veviva {

using codexdetail::number;
using codexdetail::valueOf;

namespace {

// Reads two things: what the history database holds about a thread's newest turn, and the thread
// names in the tail of session_index.jsonl. historyEvidence first finds the turn, then fills in
// prompt, activity, preview and plan, and finally looks for an asynchronous question and for signs
// that it was answered. Exceptions from the queries are not caught here but left to the caller.
// Names come from a process-wide cache that readSessionNames narrows to the threads asked for.
std::optional<Date> secondsText(const std::string& text) {
    auto value = number(text);
    return value ? codexdetail::dateFromSeconds(*value) : std::nullopt;
}

// The division is done in floating point, so "1500" becomes 1.5 seconds and the fraction is kept.
std::optional<Date> millisecondsText(const std::string& text) {
    auto value = number(text);
    return value ? codexdetail::dateFromSeconds(*value / 1000) : std::nullopt;
}

std::optional<Json> itemObject(const std::string& text) { return json::parseObject(text); }

// Every agent message of Codex carries "delivery" (mostly null), so the query's filter
// lets them all through. Only text that holds "async" (or an escape that could spell it)
// can be an asynchronous question: the rest is passed over unparsed.
bool mayBeAsync(const std::string& itemJSON) {
    return itemJSON.find("async") != std::string::npos || itemJSON.find("\\u") != std::string::npos;
}

}  // namespace

CodexSessionReader::SessionEvidence CodexSessionReader::historyEvidence(ReadOnlyCodexDatabase& history,
                                                                        const std::string& id, bool hasItemOrdinal) const {
    SessionEvidence evidence;
    // A column name cannot be bound as a parameter, so one of two fixed names is put into the
    // statements. Agent message, plan, question and the later items of the same turn all use it,
    // which keeps "newest" and "after" consistent among them.
    const std::string order = hasItemOrdinal ? "rollout_ordinal" : "created_at_ms";

    auto turns = history.query(
        "SELECT turn_id, status, started_at, completed_at FROM thread_turns\n"
        "WHERE thread_id = ? ORDER BY rollout_ordinal DESC LIMIT 1",
        {id});
    // Without a turn the evidence stays empty, and the missing lifecycle makes readDatabase turn
    // to the rollout file.
    if (turns.empty() || turns.front().size() < 4) return evidence;
    const auto& turn = turns.front();
    const std::string turnID = turn[0];
    evidence.turnID = turnID;
    // The status word is taken over unchanged. It has an effect only if it is one of the words
    // SessionEvidence compares with, such as "inProgress" or "completed".
    evidence.lifecycle = turn[1];
    evidence.lifecycleAt = secondsText(turn[3]);
    // A turn without a usable completion time is dated by its start.
    if (!evidence.lifecycleAt) evidence.lifecycleAt = secondsText(turn[2]);
    evidence.lastActivity = evidence.lifecycleAt;

    // Asked for the whole thread, because the last prompt may belong to an earlier turn. Items
    // over the length limit are left out by the query itself, so the newest one below the limit is
    // used.
    for (const auto& row : history.query("SELECT item_json, created_at_ms FROM thread_items WHERE thread_id = ?\n"
                                         "AND item_type = 'userMessage' AND length(item_json) < 65536\n"
                                         "ORDER BY created_at_ms DESC LIMIT 1",
                                         {id})) {
        auto object = row.size() >= 2 ? itemObject(row[0]) : std::nullopt;
        if (!object) continue;
        auto text = promptText(valueOf(*object, "content"));
        auto at = millisecondsText(row[1]);
        if (text && at) evidence.recordPrompt(*text, *at);
    }

    // MAX returns a row even when the turn has no items. Its value is then no number, and the
    // activity stays at the turn's own time.
    for (const auto& row :
         history.query("SELECT MAX(created_at_ms) FROM thread_items WHERE thread_id = ? AND turn_id = ?", {id, turnID}))
        if (!row.empty())
            if (auto at = millisecondsText(row[0])) evidence.recordActivity(*at);

    for (const auto& row : history.query("SELECT item_json FROM thread_items WHERE thread_id = ? AND turn_id = ?\n"
                                         "AND item_type = 'agentMessage' AND length(item_json) < 65536\n"
                                         "ORDER BY " +
                                             order + " DESC LIMIT 1",
                                         {id, turnID})) {
        auto object = row.empty() ? std::nullopt : itemObject(row[0]);
        // An agent message without text leaves the preview empty, and readDatabase then shows the
        // preview stored with the thread.
        if (object) evidence.preview = json::string(*object, "text").value_or("");
    }

    for (const auto& row :
         history.query("SELECT item_json, created_at_ms FROM thread_items WHERE thread_id = ? AND turn_id = ?\n"
                       "AND item_type = 'plan' AND length(item_json) < 131072\n"
                       "ORDER BY " +
                           order + " DESC LIMIT 1",
                       {id, turnID})) {
        auto object = row.size() >= 2 ? itemObject(row[0]) : std::nullopt;
        if (!object) continue;
        // The query's limit applies to the item's whole JSON, in characters. planText then applies
        // its own, smaller limit in bytes to the text alone.
        auto text = planText(valueOf(*object, "text"));
        auto at = millisecondsText(row[1]);
        if (text && at) {
            // The turn ID is stored with the plan because pendingPlan offers it only while that
            // turn is still the current one.
            evidence.plan = CodexPlan{turnID, *text};
            evidence.planAt = at;
        }
    }

    // The newest asynchronous question item of the turn that still parses to questions.
    auto candidates = history.query(
        "SELECT item_json, created_at_ms" + std::string(hasItemOrdinal ? ", rollout_ordinal" : "") +
            "\nFROM thread_items WHERE thread_id = ? AND turn_id = ?\n"
            "AND item_type = 'agentMessage' AND item_json LIKE '%\"delivery\"%' AND length(item_json) < 65536\n"
            "ORDER BY " +
            order + " DESC LIMIT 40",
        {id, turnID});
    // Points into candidates, so that vector must stay unchanged until the last use of taken
    // below.
    const std::vector<std::string>* taken = nullptr;
    std::vector<CodexQuestion> questions;
    Date askedAt{};
    for (const auto& row : candidates) {
        if (row.size() < (hasItemOrdinal ? 3u : 2u)) continue;
        if (!mayBeAsync(row[0])) continue;
        auto object = itemObject(row[0]);
        if (!object || json::string(*object, "delivery") != "async") continue;
        auto at = millisecondsText(row[1]);
        if (!at) continue;
        auto itemID = json::string(*object, "id");
        // An item without an ID gets a source built from its turn and time. Turn "t1" with time
        // "1500" gives "history:t1:1500", which is the same on every refresh because both come
        // from the row.
        std::string source = itemID && !itemID->empty() ? *itemID : "history:" + turnID + ":" + row[1];
        auto parsed = parseQuestions(valueOf(*object, "questions"), source);
        // An item whose questions cannot be parsed does not end the search, and the next older one
        // is tried.
        if (parsed.empty()) continue;
        taken = &row;
        questions = std::move(parsed);
        askedAt = *at;
        break;
    }
    if (!taken) return evidence;

    // Must be the value of the same column that order names, since the two queries with that
    // column compare against it. The check across the whole thread compares times instead.
    const std::string after = hasItemOrdinal ? (*taken)[2] : (*taken)[1];
    // Three kinds of items can close the question: a user message later in this turn, one later
    // anywhere in the thread, and a steering message that answers it. The first two are only
    // tested for existence, while the third has to be parsed.
    auto laterInTurn = history.query(
        "SELECT 1 FROM thread_items WHERE thread_id = ? AND turn_id = ? AND item_type = "
        "'userMessage' AND " +
            order + " > ? LIMIT 1",
        {id, turnID, after});
    auto laterInThread = history.query(
        "SELECT 1 FROM thread_items WHERE thread_id = ? AND item_type = 'userMessage' AND created_at_ms > ? LIMIT 1",
        {id, (*taken)[1]});
    auto steering = history.query(
        "SELECT item_json FROM thread_items WHERE thread_id = ? AND turn_id = ?\n"
        "AND item_type = 'steeringUserMessage' AND " +
            order +
            " > ? AND length(item_json) < 65536\n"
            "ORDER BY " +
            order + " DESC LIMIT 40",
        {id, turnID, after});

    // Questions without a reply ID add no key. If no key is left, steering messages cannot close
    // the questions.
    std::set<std::string> keys;
    for (const auto& question : questions)
        if (auto key = question.asyncReplyID()) keys.insert(*key);
    for (const auto& row : steering) {
        auto object = row.empty() ? std::nullopt : itemObject(row[0]);
        if (!object) continue;
        auto answered = CodexAnswerDraft::answeredAsyncQuestionIDs(*object);
        if (!answered || keys.empty()) continue;
        bool all = true;
        // One reply has to cover every key. With questions a and b, a reply that names only a
        // leaves both open.
        for (const auto& key : keys) all = all && answered->count(key) > 0;
        if (all) return evidence;  // answered by this program's reply
    }
    if (laterInTurn.empty() && laterInThread.empty()) {
        evidence.openQuestions = std::move(questions);
        // The time the question was asked goes along with it, so that a later turn or user message
        // from the rollout can still close it in merge.
        evidence.openQuestionAt = askedAt;
    }
    return evidence;
}

namespace {

// Every name in the index's last 512 KiB, parsed again only when the file changed.
std::shared_ptr<const std::map<std::string, std::string>> indexedNames(const std::filesystem::path& index) {
    // The shared pointer to a constant map lets a caller go on reading its names while a changed
    // file puts a new map into the cache.
    static FileSignatureCache<std::shared_ptr<const std::map<std::string, std::string>>> cache;
    return cache.value(index, [&] {
        std::map<std::string, std::string> names;
        std::map<std::string, Date> times;
        for (const auto& line : CodexSessionReader::lines(index, std::nullopt, 524288)) {
            auto object = json::parseObject(line);
            if (!object) continue;
            auto id = json::string(*object, "id");
            if (!id) continue;
            auto raw = json::string(*object, "thread_name");
            if (!raw) continue;
            std::string name = CodexSessionReader::clean(*raw, 120);
            if (name.empty()) continue;
            // A line without a usable time counts as distant past, so it can replace only another
            // such line.
            Date at = CodexSessionReader::timestamp(json::string(*object, "updated_at"))
                          .value_or(CodexSessionReader::distantPast());
            auto known = times.find(*id);
            // The newest time wins, not the last line: after 10:00 "A" and 10:05 "B", a line with
            // 10:02 "C" changes nothing. On equal times the later line wins.
            if (known == times.end() || at >= known->second) {
                names[*id] = name;
                times[*id] = at;
            }
        }
        return std::make_shared<const std::map<std::string, std::string>>(std::move(names));
    });
}

}  // namespace

// Without a set, all names are returned. With one, an ID that has no name is simply absent from
// the result, so callers must look it up with find.
std::map<std::string, std::string> CodexSessionReader::readSessionNames(
    const std::optional<std::set<std::string>>& only) const {
    auto all = indexedNames(home / "session_index.jsonl");
    if (!only) return *all;
    std::map<std::string, std::string> names;
    for (const auto& id : *only)
        if (auto it = all->find(id); it != all->end()) names.emplace(it->first, it->second);
    return names;
}

}  // namespace veviva
