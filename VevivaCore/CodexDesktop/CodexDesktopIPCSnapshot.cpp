// Reading the pending requests of threads from their owners' conversation states.
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace veviva {

namespace {

using Error = CodexDesktopIPCError;
using Kind = CodexAppServerPendingRequest::Kind;

// The limit is applied after lower-casing and removing duplicates, so 40 ids that name 32 distinct
// threads pass, while 33 distinct ones are refused.
constexpr std::size_t maximumThreads = 32;
// Compared for equality with the version of a state broadcast, so 12 is refused just as 10 is. The
// messages written from here carry a version 1 of their own.
constexpr long long stateVersion = 11;

// A JSON number that is integral and fits 64 bits; strings and Booleans are not.
std::optional<long long> integer(const Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return json::asInteger(*value);
}

// An absent member, a value of another type and "" all give false. The type test has to stand
// before get_ref, which throws on a value that is not a string.
bool isNonEmptyString(const Json* value) {
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// Accepts two shapes: an object whose keys are the paths, such as {"a.txt": {...}}, and an array
// of objects that each name a "path". Entries without a path are skipped, and any other shape
// gives an empty list.
std::vector<std::string> pathsOf(const Json& changes) {
    std::vector<std::string> out;
    if (changes.is_object()) {
        for (const auto& [key, value] : changes.items()) out.push_back(key);  // keys come sorted
    } else if (changes.is_array() && json::isArrayOfObjects(changes)) {
        for (const auto& change : changes)
            if (auto path = json::string(change, "path")) out.push_back(*path);
    }
    return out;
}

// Collects paths from the request's own changes, from the conversation items that carry the
// request's item id, and from grantRoot. The set then drops repeats and sorts them: b, a, b
// becomes "a\nb". With no path left the result is nothing rather than an empty text.
std::optional<std::string> fileDetail(const Json& params, const Json& state, const std::string& itemID) {
    std::vector<std::string> paths;
    if (const Json* changes = json::member(params, "changes")) paths = pathsOf(*changes);
    if (const Json* turns = json::array(state, "turns")) {
        for (const auto& turn : *turns) {
            const Json* items = json::array(turn, "items");
            if (!items) continue;
            for (const auto& item : *items) {
                // There is no stop at the first match, so items with the same id in several turns
                // all contribute. An item without an id compares unequal and is skipped.
                if (json::string(item, "id") != itemID) continue;
                const Json* changes = json::array(item, "changes");
                if (!changes) continue;
                for (const auto& change : *changes)
                    if (auto path = json::string(change, "path")) paths.push_back(*path);
            }
        }
    }
    if (auto root = json::string(params, "grantRoot")) paths.push_back(*root);
    std::set<std::string> unique;
    for (auto& path : paths)
        if (!path.empty()) unique.insert(path);
    if (unique.empty()) return std::nullopt;
    std::string out;
    int count = 0;
    // The line break goes before each path but the first, so the text never ends in one. Of ten
    // paths the first eight in sorted order are kept.
    for (const auto& path : unique) {
        if (count == 8) break;
        if (count++ > 0) out += '\n';
        out += path;
    }
    return out;
}

// A permissions request shows its permissions object as indented JSON under a heading. The other
// kinds, commands and user input included, go through the path search and have a detail only if it
// finds a path.
std::optional<std::string> requestDetail(const Json& params, Kind kind, const Json& state, const std::string& itemID) {
    if (kind == Kind::permissionsApproval) {
        const Json* permissions = json::object(params, "permissions");
        if (!permissions) return std::nullopt;
        return "本回合申请的权限：\n" + json::pretty(*permissions);
    }
    return fileDetail(params, state, itemID);
}

}  // namespace

// Reads either of two layouts. A non-empty turnHistory of kind "canonical" wins, and its turns
// come out in the order of their keys; otherwise the plain "turns" list is copied in its own
// order.
std::vector<Json> CodexDesktopIPCSession::turns(const Json& state) {
    const Json* history = json::object(state, "turnHistory");
    if (history && !history->empty() && json::string(*history, "kind") == "canonical") {
        const Json* inner = json::object(*history, "history");
        const Json* entities = inner ? json::object(*inner, "entitiesByKey") : nullptr;
        // Throwing keeps a canonical history that cannot be read apart from a thread without
        // turns, which gives an empty list.
        if (!entities) throw Error::incompatibleProtocol();
        std::vector<Json> out;
        for (const auto& [key, turn] : entities->items()) {
            if (!turn.is_object()) throw Error::incompatibleProtocol();
            out.push_back(turn);
        }
        return out;
    }
    // Here a missing list, or one with a single entry that is not an object, reads as no turns at
    // all.
    const Json* list = json::array(state, "turns");
    if (!list || !json::isArrayOfObjects(*list)) return {};
    return std::vector<Json>(list->begin(), list->end());
}

// Two kinds of failure are kept apart. An entry that is empty, has no method or has a method of no
// known kind is skipped; a request of a known kind with a malformed part makes the whole result
// nothing. Otherwise the caller would report the thread as read in full with a request missing.
// The caller must have checked that requests is an array of objects.
std::optional<std::vector<CodexDesktopIPCApproval>> CodexDesktopIPCSession::approvals(const Json& requests,
                                                                                      const Json& state,
                                                                                      const std::string& owner,
                                                                                      const std::string& thread, Date now) {
    std::vector<CodexDesktopIPCApproval> out;
    std::set<std::string> identities;
    // An unreadable turn list is not an error here. It only switches off the test for finished
    // turns below, so the requests stay in the result.
    const Json* stateTurns = json::array(state, "turns");
    const bool turnsReadable = stateTurns && json::isArrayOfObjects(*stateTurns);
    for (const auto& request : requests) {
        if (request.empty()) continue;
        auto method = json::string(request, "method");
        if (!method) continue;
        auto kind = CodexAppServerPendingRequestKinds::forMethod(*method);
        if (!kind) continue;

        auto requestID = CodexDesktopIPCRequestID::from(json::member(request, "id"));
        const Json* params = json::object(request, "params");
        if (!requestID || !params || params->empty()) return std::nullopt;
        // The comparison is exact, and snapshot passes the thread in lower case. A missing id or
        // one in another spelling fails the whole list.
        if (json::string(*params, "threadId") != thread) return std::nullopt;
        const Json* turnID = json::member(*params, "turnId");
        const Json* itemID = json::member(*params, "itemId");
        if (!isNonEmptyString(turnID) || !isNonEmptyString(itemID)) return std::nullopt;
        // This text is what the approval's identity is hashed from and what its questions and
        // permissions are later parsed from.
        auto rawParams = codexdesktop::encode(*params);
        if (!rawParams) return std::nullopt;
        // The parsed questions are thrown away; the call only makes sure that questions() will
        // find something when it parses the same parameters later.
        if (*kind == Kind::userInput && !CodexDesktopIPCApproval::parseQuestions(*params)) return std::nullopt;
        const std::string turn = turnID->get<std::string>();

        // A request is dropped only when its turn is listed with a status other than "inProgress".
        // A turn that is not listed, or has no status, keeps its request. If a turn id occurs
        // twice, the last entry decides.
        if (turnsReadable) {
            const Json* last = nullptr;
            for (const auto& candidate : *stateTurns)
                if (json::string(candidate, "turnId") == turn) last = &candidate;
            if (last) {
                auto status = json::string(*last, "status");
                if (status && *status != "inProgress") continue;
            }
        }

        // Absent or null leaves this without a value, meaning that no choice was stated, while []
        // gives an empty list, meaning that nothing is offered; canAllow and canDeny treat the two
        // differently. Entries that are not strings are left out, so ["accept", 5] gives one word.
        std::optional<std::vector<std::string>> decisions;
        if (const Json* available = json::member(*params, "availableDecisions"); available && !available->is_null()) {
            if (!available->is_array()) return std::nullopt;
            decisions.emplace();
            for (const auto& word : *available)
                if (word.is_string()) decisions->push_back(word.get<std::string>());
        }

        // A start beyond what a Date holds reads as absent: the request arrived when it was read.
        Date receivedAt = now;
        // Milliseconds become seconds, 2000 giving 2. Zero and negative starts also count as
        // absent.
        if (auto started = json::number(*params, "startedAtMs"); started && *started > 0)
            receivedAt = checkedDate(*started / 1000).value_or(now);

        CodexDesktopIPCApproval approval({
            .ownerClientID = owner,
            .hostID = "local",
            .threadID = thread,
            .turnID = turn,
            .requestID = *requestID,
            .kind = *kind,
            .command = json::string(*params, "command"),
            .reason = json::string(*params, "reason"),
            .displayDetail = requestDetail(*params, *kind, state, itemID->get<std::string>()),
            .receivedAt = receivedAt,
            .rawParams = *rawParams,
            .availableDecisions = decisions,
        });
        // The identity includes a digest of the parameters, so this drops only a repeat of the
        // same request and keeps the first. It has to run before the move below empties the
        // approval.
        if (!identities.insert(approval.identity()).second) continue;
        out.push_back(std::move(approval));
    }
    return out;
}

// Asks for the owner of each thread, then takes answers and state broadcasts in whatever order
// they arrive. A thread moves from discovery to awaiting and from there to authoritative, or drops
// out into errors. On return each requested thread is in exactly one of the last two.
CodexDesktopIPCSnapshot CodexDesktopIPCSession::snapshot(const std::vector<std::string>& threadIDs) {
    std::set<std::string> normalized;
    for (const auto& id : threadIDs) normalized.insert(text::lowercasedASCII(id));
    // No ids means an empty snapshot without any exchange. The checks below also come before
    // initialize, and one bad id fails the whole call.
    if (normalized.empty()) return {};
    if (normalized.size() > maximumThreads) throw Error::invalidThreadID();
    for (const auto& id : normalized)
        if (!uuid::isCanonical(id)) throw Error::invalidThreadID();

    initialize();

    std::map<std::string, std::string> discovery;  // request id to thread
    std::map<std::string, std::string> owners;
    // A thread enters here only after its owner is stored, so looking it up in owners is sure to
    // find an entry.
    std::set<std::string> awaiting;
    std::set<std::string> authoritative;
    std::map<std::string, std::string> errors;
    std::vector<CodexDesktopIPCApproval> found;

    // All questions are written before the first answer is read, so the waits overlap instead of
    // adding up.
    for (const auto& thread : normalized) {
        const std::string requestID = text::lowercasedASCII(uuid::make());
        writeSilently(Json{{"type", "request"},
                           {"requestId", requestID},
                           {"sourceClientId", clientID_},
                           {"version", 1},
                           {"method", "thread-owner-discovery"},
                           {"params", Json{{"hostId", "local"}, {"conversationId", thread}}},
                           {"timeoutMs", remainingMilliseconds()}});
        discovery[requestID] = thread;
    }

    // Ends as soon as no thread is outstanding, without using up the time left until the deadline.
    while (!discovery.empty() || !awaiting.empty()) {
        Json message;
        try {
            message = readMessage(deadline_);
        } catch (const Error& error) {
            // Keeps what has been read so far; the threads still open get their error codes after
            // the loop. Other errors leave the function and discard the partial result.
            if (error.kind() == Error::Kind::endpointUnavailable) break;
            throw;
        }
        if (message.empty()) continue;
        auto type = json::string(message, "type");

        if (type == "response") {
            auto requestID = json::string(message, "requestId");
            if (!requestID) continue;
            auto entry = discovery.find(*requestID);
            if (entry == discovery.end()) continue;
            // Copied because the erase on the next line destroys the map entry it comes from.
            const std::string thread = entry->second;
            discovery.erase(entry);
            auto owner = json::string(message, "handledByClientId");
            const Json* result = json::object(message, "result");
            const Json* untrusted = result ? json::member(*result, "supportsUntrustedAppInput") : nullptr;
            // The flag must be the JSON value true; 1 or "true" does not count. The owner must
            // also be a canonical UUID other than this client's own id.
            if (json::string(message, "resultType") == "success" &&
                json::string(message, "method") == "thread-owner-discovery" && owner && uuid::isCanonical(*owner) &&
                *owner != clientID_ && untrusted && untrusted->is_boolean() && untrusted->get<bool>()) {
                owners[thread] = *owner;
                // Tells the owner that this client now follows the thread. The snapshot broadcast
                // handled further down is accepted only from this owner and only while the thread
                // is awaited.
                writeSilently(Json{{"type", "broadcast"},
                                   {"method", "thread-stream-following-changed"},
                                   {"sourceClientId", clientID_},
                                   {"version", 1},
                                   {"targetClientIds", Json::array({*owner})},
                                   {"params", Json{{"conversationId", thread}, {"hostId", "local"}, {"following", true}}}});
                followed_[thread] = *owner;
                awaiting.insert(thread);
            } else {
                errors[thread] = json::string(message, "error").value_or("owner-not-confirmed");
            }
            continue;
        }

        // Other traffic is passed over without changing the state of any thread.
        if (type != "broadcast" || json::string(message, "method") != "thread-stream-state-changed") continue;
        const Json* params = json::object(message, "params");
        if (!params) continue;
        auto thread = json::string(*params, "conversationId");
        // The awaiting test comes first because owners[] would add an empty entry for an unknown
        // thread. A broadcast from another client is passed over and the wait goes on, as is a
        // second one for a thread already read.
        if (!thread || !awaiting.count(*thread) || json::string(*params, "hostId") != "local" ||
            json::string(message, "sourceClientId") != owners[*thread])
            continue;

        // Ends the wait for this thread alone; the others carry on.
        auto incompatible = [&](const char* code) {
            errors[*thread] = code;
            awaiting.erase(*thread);
        };
        bool targeted = false;
        if (const Json* targets = json::array(message, "targetClientIds")) {
            bool allTexts = true;
            for (const auto& target : *targets) {
                if (!target.is_string()) allTexts = false;
                else if (target.get<std::string>() == clientID_) targeted = true;
            }
            // One entry that is not a string spoils the list: [own id, 7] does not count as
            // targeted.
            targeted = targeted && allTexts;
        }
        const Json* change = json::object(*params, "change");
        const Json* state = change ? json::object(*change, "conversationState") : nullptr;
        auto revision = change ? integer(json::member(*change, "revision")) : std::nullopt;
        const Json* requests = state ? json::member(*state, "requests") : nullptr;
        // The sender is the confirmed owner by now, so a mismatch is final for the thread instead
        // of being skipped. Revision 0 is accepted, -1 is not.
        if (integer(json::member(message, "version")) != stateVersion || !targeted || !change || change->empty() ||
            json::string(*change, "type") != "snapshot" || !revision || *revision < 0 || !state || state->empty() ||
            json::string(*state, "id") != *thread || json::string(*state, "hostId") != "local" || !requests ||
            !requests->is_array() || !json::isArrayOfObjects(*requests)) {
            incompatible("native-snapshot-incompatible");
            continue;
        }
        auto read = approvals(*requests, *state, *json::string(message, "sourceClientId"), *thread, timeOfDay());
        if (!read) {
            incompatible("native-request-incompatible");
            continue;
        }
        // An empty request list also gets here and makes the thread authoritative, which tells
        // "nothing pending" apart from "could not be read".
        for (auto& approval : *read) found.push_back(std::move(approval));
        conversationStates_[*thread] = *state;
        authoritative.insert(*thread);
        awaiting.erase(*thread);
    }

    // When the loop ended because nothing was outstanding, both containers are empty and these two
    // lines do nothing.
    for (const auto& [requestID, thread] : discovery) errors[thread] = "owner-discovery-timeout";
    for (const auto& thread : awaiting) errors[thread] = "native-snapshot-timeout";

    // Sorting makes the result independent of the order in which the owners answered.
    std::sort(found.begin(), found.end(), [](const CodexDesktopIPCApproval& a, const CodexDesktopIPCApproval& b) {
        return a.identity() < b.identity();
    });
    CodexDesktopIPCSnapshot result{.approvals = std::move(found), .authoritativeThreadIDs = authoritative};
    // A thread whose owner was confirmed but whose state was not accepted gets no owner here, only
    // its error.
    for (const auto& thread : authoritative) result.ownersByThreadID[thread] = owners[thread];
    result.errorsByThreadID = std::move(errors);
    return result;
}

}  // namespace veviva
