#pragma once
// What the reports derive from sessions and waiting requests (identities, letter codes, short
// titles, each session's first request), kept from one pass to the next: every pass walks
// all sessions, and most passes change nothing, so a value is made again only where what it
// comes from differs. A remembered letter code is used only while the code table still gives
// that letter to the same key; otherwise the code is asked for again.
//
// Main thread only.
#include "VevivaCore/Remote/Model/RemoteRequests.h"
#include "VevivaCore/Remote/Model/ReportServices.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace veviva {

namespace reportsmemo {

using Code = std::function<std::string(const std::string& key)>;
using Codes = std::map<std::string, std::string>;  // letter → key: the model's code table

// Brings `held` to the code of `key`: kept while `codes` gives it to `key`, else asked of
// `code`. True when it changed.
bool refreshCode(std::string& held, const std::string& key, const Code& code, const Codes& codes);

// Assigns `now` to `held` when they differ; true then.
template <class T>
bool keep(T& held, const T& now) {
    if (held == now) return false;
    held = now;
    return true;
}

}  // namespace reportsmemo

// A session as the board and the top cards name it: identity, letter code, short title.
struct SessionFace {
    CodingProvider provider = CodingProvider::codex;
    std::string sessionID;
    std::string id;   // CodingSession::id()
    std::string key;  // the key of its letter code
    std::string code;
    std::string title;  // what `shortTitle` was made from
    std::string shortTitle;
    bool made = false;

    // Brings the face to `session` (code first, then short title, as the cards ask for them);
    // true when its id, code or short title changed.
    bool update(const CodingSession& session, const reportsmemo::Code& code, const reportsmemo::Codes& codes,
                const ReportServices& services, int titleLimit);
};

// A session's state as the cards show it: status, context left, project.
struct SessionState {
    CodingSessionStatus status = CodingSessionStatus::unknown;
    std::optional<long long> context;  // whole percent left, when low
    std::string cwd;
    bool projectless = false;

    // True when anything changed.
    bool update(const CodingSession& session, std::optional<long long> contextLeft);
};

// Everything of a waiting request its line, answer links and place on a card are made from.
struct RequestFace {
    std::string key;
    std::string code;  // empty when not asked for
    bool hasSession = false;
    CodingProvider provider = CodingProvider::codex;
    std::string sessionID;
    PushKind kind = PushKind::approval;
    bool actionable = false;
    std::string tool;
    std::string detail;
    std::optional<std::string> command;
    struct Question {
        std::string text;
        bool multiSelect = false;
        std::vector<std::string> labels;
        bool operator==(const Question&) const = default;
    };
    std::vector<Question> questions;
    bool made = false;

    // Brings the face to `request`, its letter code too when `code` is given; true when
    // anything changed.
    bool update(const RemoteRequest& request, const reportsmemo::Code* code, const reportsmemo::Codes& codes);
};

// Session identities by place in the list a pass walks.
class SessionIDs {
public:
    // Starts a pass over `count` sessions; then `of` for each of them.
    void begin(std::size_t count);
    // The identity of `session`, the `index`-th of the list. The reference holds for the pass.
    const std::string& of(std::size_t index, const CodingSession& session);
    // Every session of this pass sat where it sat in the last one.
    bool same() const { return same_; }

private:
    struct Entry {
        CodingProvider provider = CodingProvider::codex;
        std::string sessionID;
        std::string id;
        bool made = false;
    };
    std::vector<Entry> entries_;
    bool same_ = false;
};

// The first request of each session in a pass's list of waiting requests, kept while the list
// holds the same keys for the same sessions in the same order.
class RequestsBySession {
public:
    // Checks the index against this pass's list; call once per pass before `of`.
    void refresh(const std::vector<RemoteRequest>& requests);
    // The first request in `requests` (the list last refreshed with) of the session `id`.
    const RemoteRequest* of(const std::vector<RemoteRequest>& requests, const std::string& id) const;

private:
    struct Entry {
        std::string key;
        bool hasSession = false;
        CodingProvider provider = CodingProvider::codex;
        std::string sessionID;
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> first_;  // session identity → index
};

}  // namespace veviva
