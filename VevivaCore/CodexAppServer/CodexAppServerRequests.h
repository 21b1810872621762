#pragma once
// The one place where the approval and question requests of the Codex app-server wait for
// the user: each becomes a CodexAppServerPendingRequest; the reply goes back on the
// request's own connection when the user decides, answers or cancels, or at once while
// nobody can be asked. Requests the server withdrew, or whose connection ended, are dropped.
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/CodexAppServer/CodexAppServerConnection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

class CodexAppServerRequests final : public CodexAppServerRequestReports {
public:
    // The name under which changes are announced (for logs and bridges to other observers).
    static constexpr std::string_view didChange = "Zadadizu.CodexAppServerRequests.didChange";

    // Change notices are queued on `mainQueue`; `clock` dates each request as it arrives.
    explicit CodexAppServerRequests(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Clock> clock = Clock::system());
    ~CodexAppServerRequests() override;
    CodexAppServerRequests(const CodexAppServerRequests&) = delete;
    CodexAppServerRequests& operator=(const CodexAppServerRequests&) = delete;

    // Off at first: every request is then answered at once (declined, or refused for
    // questions) and never listed. Switching off answers and drops everything pending.
    void setPresentationEnabled(bool enabled);
    bool isPresentationEnabled() const;

    // The waiting requests, earliest first (arrival order among equal times).
    std::vector<CodexAppServerPendingRequest> pendingRequests() const;

    // Each returns true when a reply was written. False, with nothing sent, for an unknown
    // id or a request of the other kind (which then stays pending); false also when the
    // write failed (the request is gone then).
    bool respondApproval(const std::string& id, bool allow);
    // Keys are question ids (exactly the request's), values the answer texts, sent as given;
    // an empty list or a blank text refuses the whole answer and keeps the request.
    bool respondQuestions(const std::string& id, const std::map<std::string, std::vector<std::string>>& answers);
    bool cancel(const std::string& id);

    // Called on the main thread after every change of the pending requests (always queued,
    // also for a change made on the main thread); listeners read pendingRequests() again.
    [[nodiscard]] Subscription observeChanges(std::function<void()> listener);

    // From the connections.
    void receive(const std::shared_ptr<CodexAppServerReplyChannel>& connection, const CodexAppServerWireID& wireID,
                 const std::string& method, const Json& params) override;
    void resolved(const CodexAppServerReplyChannel& connection, const CodexAppServerWireID& wireID) override;
    void connectionClosed(const CodexAppServerReplyChannel& connection) override;

    // The question parse of a user-input request's params (its "questions").
    static std::vector<CodexAppServerQuestion> questions(const Json& params);

private:
    struct Entry {
        CodexAppServerPendingRequest request;
        std::shared_ptr<CodexAppServerReplyChannel> connection;
        CodexAppServerWireID wireID;
        Json params;
        std::uint64_t arrival = 0;
    };
    enum class Refusal { deny, cancel, presentationOff };

    static bool reject(const Entry& entry, Refusal refusal);
    void removeWhere(const std::function<bool(const Entry&)>& matches);
    void postChange();

    struct Listeners;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Listeners> listeners_;

    mutable std::mutex mutex_;  // presentationEnabled_, entries_, nextArrival_
    bool presentationEnabled_ = false;
    std::map<std::string, Entry> entries_;
    std::uint64_t nextArrival_ = 0;
};

}  // namespace veviva
