/*
 * Holds approval and question requests in a map until something takes them out. receive() checks a
 * message and stores it as an Entry; the respond methods, cancel() and switching presentation off
 * move entries out under mutex_ and write the reply after releasing it, so whoever removes an
 * entry first is the one who answers it. resolved() and connectionClosed() remove entries without
 * a reply. Each of these changes queues a notice on the main queue, where Listeners passes it on.
 * mutex_ and the listeners' own mutex are never held at the same time.
 */
#include "VevivaCore/CodexAppServer/CodexAppServerRequests.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <set>

namespace veviva {

namespace {

using Kind = CodexAppServerPendingRequest::Kind;

// The first two are standard JSON-RPC error codes. requestCancelled lies outside the range that
// JSON-RPC reserves, -32768 to -32000.
constexpr long long methodNotFound = -32601;
constexpr long long invalidParams = -32602;
constexpr long long requestCancelled = -32800;

// Replies are best effort: a connection that has gone cannot be answered any more.
bool sendResult(CodexAppServerReplyChannel& connection, const CodexAppServerWireID& id, const Json& result) {
    try {
        connection.sendServerResult(id, result);
        return true;
    } catch (...) {
        return false;
    }
}

// Turns an exception of the channel into false, as sendResult does, so callers can pass the value
// on as "a reply was written".
bool sendError(CodexAppServerReplyChannel& connection, const CodexAppServerWireID& id, long long code,
               const std::string& message) {
    try {
        connection.sendServerError(id, code, message);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Lives behind a shared_ptr of its own, so that queued notices and subscriptions can refer to it
// weakly and find it gone once the registry is destroyed.
struct CodexAppServerRequests::Listeners {
    std::mutex mutex;
    std::uint64_t nextID = 0;
    // The callable sits behind a shared_ptr, so a snapshot copies pointers only and keeps a
    // listener alive while it runs, even if it ends its own subscription.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> items;

    // Calls the listeners with the mutex released, so one of them may subscribe, unsubscribe or
    // read the registry without deadlock. A listener added during a round is first called at the
    // next notice.
    void notify() {
        decltype(items) snapshot;
        {
            std::lock_guard lock(mutex);
            snapshot = items;
        }
        for (const auto& [id, listener] : snapshot) {
            // Looked up again right before the call, because an earlier listener may have removed
            // this one: if listener 1 ends the subscription of listener 2, then 2 is skipped in
            // the same round.
            bool stillThere;
            {
                std::lock_guard lock(mutex);
                stillThere =
                    std::any_of(items.begin(), items.end(), [&, &id = id](const auto& item) { return item.first == id; });
            }
            if (!stillThere) continue;
            // An exception stops here, so the listeners after this one are still called and
            // nothing escapes into the main queue.
            try {
                (*listener)();
            } catch (const std::exception& error) {
                Log::error("codex-app-server", std::string("a request listener failed: ") + error.what());
            } catch (...) {
                Log::error("codex-app-server", "a request listener failed");
            }
        }
    }
};

CodexAppServerRequests::CodexAppServerRequests(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Clock> clock)
    : mainQueue_(std::move(mainQueue)), clock_(std::move(clock)), listeners_(std::make_shared<Listeners>()) {
    // An explicit null clock gets past the default argument, and receive() uses clock_ without a
    // check.
    if (!clock_) clock_ = Clock::system();
}

CodexAppServerRequests::~CodexAppServerRequests() = default;

void CodexAppServerRequests::setPresentationEnabled(bool enabled) {
    // Filled by the swap and answered after the lock is released, so no connection is written to
    // while mutex_ is held.
    std::map<std::string, Entry> taken;
    {
        std::lock_guard lock(mutex_);
        // The flag and the swap share one critical section with the check in receive(): a request
        // is either stored before and swept out here, or sees the flag off and is refused.
        presentationEnabled_ = enabled;
        if (!enabled) taken.swap(entries_);
    }
    for (const auto& [id, entry] : taken) reject(entry, Refusal::presentationOff);
    if (!taken.empty()) postChange();
}

bool CodexAppServerRequests::isPresentationEnabled() const {
    std::lock_guard lock(mutex_);
    return presentationEnabled_;
}

std::vector<CodexAppServerPendingRequest> CodexAppServerRequests::pendingRequests() const {
    // Pointers into the map stay valid while mutex_ is held, so the sort moves pointers and each
    // request is copied just once, into the result.
    std::vector<const Entry*> order;
    std::vector<CodexAppServerPendingRequest> result;
    std::lock_guard lock(mutex_);
    order.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) order.push_back(&entry);
    // The map is ordered by id, so time order has to be made here. Two requests with the same
    // receivedAt and arrivals 4 and 5 come out as 4, then 5.
    std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
        if (a->request.receivedAt != b->request.receivedAt) return a->request.receivedAt < b->request.receivedAt;
        return a->arrival < b->arrival;
    });
    result.reserve(order.size());
    for (const Entry* entry : order) result.push_back(entry->request);
    return result;
}

// The entry is taken out before anything is sent, so a second click or a simultaneous cancel()
// finds no entry and returns false instead of sending a second reply.
bool CodexAppServerRequests::respondApproval(const std::string& id, bool allow) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.request.kind == Kind::userInput) return false;
        entry = std::move(it->second);
        entries_.erase(it);
    }
    // Posted before the write, since the request has left the list whether or not the reply gets
    // through.
    postChange();
    if (!allow) return reject(*entry, Refusal::deny);
    if (entry->request.kind == Kind::permissionsApproval) {
        // Allowing grants exactly what was asked: the "permissions" object of the kept params is
        // sent back unchanged, limited to the turn. Without such an object there is nothing to
        // grant, and the server gets an error.
        const Json* permissions = json::object(entry->params, "permissions");
        if (!permissions) {
            sendError(*entry->connection, entry->wireID, invalidParams, "Invalid permission request");
            return false;
        }
        return sendResult(*entry->connection, entry->wireID, Json{{"permissions", *permissions}, {"scope", "turn"}});
    }
    return sendResult(*entry->connection, entry->wireID, Json{{"decision", "accept"}});
}

// The whole answer is checked under the lock before the entry is touched, so a refused answer
// leaves the request pending and the user can try again.
bool CodexAppServerRequests::respondQuestions(const std::string& id,
                                              const std::map<std::string, std::vector<std::string>>& answers) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return false;
        const auto& request = it->second.request;
        if (request.kind != Kind::userInput || request.questions.empty()) return false;
        // Comparing sets refuses missing and surplus keys alike: for questions q1 and q2, answers
        // for q1 alone or for q1, q2 and q3 both fail. Questions that repeat an id count as one
        // and share an answer.
        std::set<std::string> questionIDs, answered;
        for (const auto& question : request.questions) questionIDs.insert(question.id);
        for (const auto& [questionID, texts] : answers) {
            if (texts.empty()) return false;
            for (const auto& text : texts)
                if (text::trim(text).empty()) return false;
            answered.insert(questionID);
        }
        if (answered != questionIDs) return false;
        entry = std::move(it->second);
        entries_.erase(it);
    }
    postChange();
    // Builds one object per question: answering q1 with "yes" sends {"answers": {"q1": {"answers":
    // ["yes"]}}}.
    Json byQuestion = Json::object();
    for (const auto& [questionID, texts] : answers) byQuestion[questionID] = Json{{"answers", texts}};
    return sendResult(*entry->connection, entry->wireID, Json{{"answers", byQuestion}});
}

// Takes a request of either sort; reject() picks the reply that suits its kind.
bool CodexAppServerRequests::cancel(const std::string& id) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return false;
        entry = std::move(it->second);
        entries_.erase(it);
    }
    postChange();
    return reject(*entry, Refusal::cancel);
}

Subscription CodexAppServerRequests::observeChanges(std::function<void()> listener) {
    std::uint64_t id;
    {
        std::lock_guard lock(listeners_->mutex);
        // Incremented before use, so ids start at 1 and are not reused; removal and the check in
        // notify() rely on them being distinct.
        id = ++listeners_->nextID;
        listeners_->items.emplace_back(id, std::make_shared<std::function<void()>>(std::move(listener)));
    }
    // Weak, because a Subscription may outlive the registry; ending it then does nothing.
    std::weak_ptr<Listeners> weak = listeners_;
    return Subscription([weak, id] {
        if (auto listeners = weak.lock()) {
            std::lock_guard lock(listeners->mutex);
            std::erase_if(listeners->items, [id](const auto& item) { return item.first == id; });
        }
    });
}

// The checks run in order: an unsupported message, a question request without usable questions,
// then presentation being off. Each of these is answered at once, and only what passes all three
// is stored.
void CodexAppServerRequests::receive(const std::shared_ptr<CodexAppServerReplyChannel>& connection,
                                     const CodexAppServerWireID& wireID, const std::string& method, const Json& params) {
    if (!connection) return;
    const auto kind = CodexAppServerPendingRequestKinds::forMethod(method);
    const auto threadID = json::string(params, "threadId");
    // A known method without a thread id, or with empty params, is answered like an unknown
    // method.
    if (!kind || !params.is_object() || params.empty() || !threadID) {
        sendError(*connection, wireID, methodNotFound, "Unsupported App Server request");
        return;
    }

    // The id shown to callers is a fresh uuid, since a wire id identifies a request only together
    // with its connection. Absent turn and item ids become empty strings. The params are kept
    // whole because respondApproval() reads the permissions from them.
    Entry entry{.request = {.id = uuid::make(),
                            .threadID = *threadID,
                            .turnID = json::string(params, "turnId").value_or(""),
                            .itemID = json::string(params, "itemId").value_or(""),
                            .method = method,
                            .kind = *kind,
                            .command = json::string(params, "command"),
                            .reason = json::string(params, "reason"),
                            .questions = questions(params),
                            .rawParams = json::compact(params),
                            .receivedAt = clock_->now()},
                .connection = connection,
                .wireID = wireID,
                .params = params};
    // respondQuestions() refuses a request without questions, so storing one would leave it with
    // no way to be answered.
    if (*kind == Kind::userInput && entry.request.questions.empty()) {
        sendError(*connection, wireID, invalidParams, "Invalid request_user_input questions");
        return;
    }

    // Carries the outcome out of the locked block, so that the notice or the refusal is sent
    // without the lock.
    bool stored = false;
    {
        std::lock_guard lock(mutex_);
        if (presentationEnabled_) {
            // A request read while its connection was stopping would wait for a reply that
            // can never be written; nobody would remove it.
            if (connection->isClosed()) return;
            // Numbered under mutex_, so the numbers follow the order in which requests enter the
            // map.
            entry.arrival = nextArrival_++;
            // Copied first, so that the key does not depend on an entry that is being moved from.
            const std::string id = entry.request.id;
            entries_.emplace(id, std::move(entry));
            stored = true;
        }
    }
    // The entry has been moved away when stored is true; only the other branch may still read it.
    if (stored) postChange();
    else reject(entry, Refusal::presentationOff);
}

// Both parts must match, because two connections may use the same wire id: if A and B each sent
// request 7, resolving A's leaves B's waiting.
void CodexAppServerRequests::resolved(const CodexAppServerReplyChannel& connection, const CodexAppServerWireID& wireID) {
    removeWhere([&](const Entry& entry) { return entry.connection.get() == &connection && entry.wireID == wireID; });
}

void CodexAppServerRequests::connectionClosed(const CodexAppServerReplyChannel& connection) {
    removeWhere([&](const Entry& entry) { return entry.connection.get() == &connection; });
}

// Sends no reply and stays silent when nothing matches, as when the server reports a request
// resolved that was already answered from here. The predicate runs under mutex_ and must not call
// back into the registry.
void CodexAppServerRequests::removeWhere(const std::function<bool(const Entry&)>& matches) {
    std::vector<Entry> removed;  // released outside the lock: it may hold the last reference to a connection
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (matches(it->second)) {
                removed.push_back(std::move(it->second));
                // erase() returns the next element; the erased iterator must not be advanced.
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!removed.empty()) postChange();
}

// Drops single items without an id or question text and keeps the rest: of three items whose
// second has no id, two remain. A list that is missing or not made of objects gives an empty
// result, which receive() treats as invalid.
std::vector<CodexAppServerQuestion> CodexAppServerRequests::questions(const Json& params) {
    std::vector<CodexAppServerQuestion> result;
    const Json* list = json::array(params, "questions");
    if (!list || !json::isArrayOfObjects(*list)) return result;
    for (const Json& item : *list) {
        auto id = json::string(item, "id");
        auto question = json::string(item, "question");
        if (!id || !question) continue;
        CodexAppServerQuestion parsed{.id = *id,
                                      .header = json::string(item, "header").value_or(""),
                                      .question = *question,
                                      .options = {},
                                      .isOther = json::boolean(item, "isOther").value_or(false),
                                      .isSecret = json::boolean(item, "isSecret").value_or(false)};
        // Unusable options do not cost the question: it is kept without choices, and an option
        // without a label is left out on its own.
        if (const Json* options = json::array(item, "options"); options && json::isArrayOfObjects(*options)) {
            for (const Json& option : *options)
                if (auto label = json::string(option, "label"))
                    parsed.options.push_back(
                        {.label = *label, .description = json::string(option, "description").value_or("")});
        }
        result.push_back(std::move(parsed));
    }
    return result;
}

// Writes the negative reply in the form each kind expects. It does not touch entries_, so callers
// must have removed the entry before, or never stored it.
bool CodexAppServerRequests::reject(const Entry& entry, Refusal refusal) {
    auto& connection = *entry.connection;
    switch (entry.request.kind) {
    case Kind::commandApproval:
    case Kind::fileChangeApproval:
        // Only a cancel is sent as "cancel"; a denial and switched-off presentation both become
        // "decline".
        return sendResult(connection, entry.wireID, Json{{"decision", refusal == Refusal::cancel ? "cancel" : "decline"}});
    case Kind::permissionsApproval:
        if (refusal == Refusal::cancel)
            return sendError(connection, entry.wireID, requestCancelled, "User cancelled in Zadadizu");
        // Refusing is a normal result that grants an empty set of permissions; only a cancel is
        // sent as an error.
        return sendResult(connection, entry.wireID, Json{{"permissions", Json::object()}, {"scope", "turn"}});
    case Kind::userInput:
        // A denial does not get here, as respondApproval() turns user-input requests away, so the
        // two texts tell a missing UI from a cancel.
        if (refusal == Refusal::presentationOff)
            return sendError(connection, entry.wireID, requestCancelled, "No Zadadizu UI approval");
        return sendError(connection, entry.wireID, requestCancelled, "User cancelled in Zadadizu");
    }
    return false;
}

// Call it without holding mutex_. Each call posts its own notice, and the weak pointer lets one
// that runs after the registry's end do nothing.
void CodexAppServerRequests::postChange() {
    std::weak_ptr<Listeners> weak = listeners_;
    mainQueue_->post([weak] {
        if (auto listeners = weak.lock()) listeners->notify();
    });
}

}  // namespace veviva
