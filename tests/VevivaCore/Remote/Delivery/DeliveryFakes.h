/*
 * Joins the real delivery parts into one operations object that a test bot can run on. Outgoing
 * text goes through the delivery and its outbox, incoming messages go to the inbox, and a
 * delivered text is passed on to the read watches. The parts do not call each other directly for
 * everything: the hooks built in the constructor lead back through this object for letter codes,
 * waiting sessions and groups. They share the model's codes, keys and queue, and look up the
 * monitor at each use, since there may be none.
 */
#pragma once
// The way in and out of the phone assistant without the rooms above it: operations that join
// the outbox, the letter codes, the delivery, the owner's inbox, the task groups and the read
// receipts as the running assistant joins them. What only the reports and the commands do
// (request cards, reports, the board, top cards, rooms, taps) does nothing here, and the owner's
// messages are handled at once, by nobody.
#include "VevivaCore/Remote/Delivery/ReadWatches.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Delivery/RemoteGroups.h"
#include "VevivaCore/Remote/Delivery/RemoteInbox.h"
#include "VevivaCore/Remote/Delivery/RemoteOutbox.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "tests/VevivaCore/Remote/Model/ScriptedBot.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace deliverytest {

using namespace veviva;

class DeliveryOperations : public RemoteOperations {
public:
    // Members are built in the order they are declared, not as listed here. The hooks refer to
    // handlers_, groups_ and reads_ before those exist, which works only as long as no hook is
    // called during construction.
    explicit DeliveryOperations(RazuvuVuzi& model)
        : model_(model),
          outbox_(model.services().queue,
                  [&model](const std::optional<std::string>& failure) { model.setLastError(failure); }),
          letters_(model.codes, model.keys, model.services().defaults),
          delivery_(model, outbox_,
                    RemoteDelivery::Hooks{
                        .code = [this](const CodingSession& session) { return code(session); },
                        .waitingSessions =
                            [this] {
                                // Collects the sessions that have a waiting request. Requests
                                // without a session are skipped, several for one session count
                                // once, and without a monitor the set is empty.
                                std::set<std::string> ids;
                                if (auto monitor = model_.monitor())
                                    for (const auto& request : requests(*monitor))
                                        if (request.session) ids.insert(request.session->id());
                                return ids;
                            },
                        .sendInto =
                            [this](const CodingSession& session, const std::string& text) {
                                // Without a monitor or an installed send handler the text goes
                                // nowhere and no error is reported, so a test that expects a send
                                // has to set handlers_.send first.
                                if (auto monitor = model_.monitor(); monitor && handlers_.send)
                                    handlers_.send(text, session, *monitor);
                            },
                        .delivered = [this](const CodingSession& session,
                                            const RemoteSent& sent) { reads_.delivered(session, sent, model_.now()); },
                        .group = [this](const CodingSession& session,
                                        RemoteCompletion<Mate::Group> done) { groups_.group(session, std::move(done)); },
                    }),
          inbox_(model, delivery_, model.services().queue,
                 RemoteInbox::Hooks{
                     .process = [](const RemoteInbox::Message&, std::function<void()> done) { done(); },
                     .checkReads =
                         [this](Date now) {
                             // Asks for the eager check, unlike the public checkReads, where the
                             // caller chooses.
                             if (auto monitor = model_.monitor()) checkReads(*monitor, now, true);
                         },
                     .liveCodes = [this] { return letters_.triples(); },
                     .notice = model.services().notice,
                 }),
          groups_(model, delivery_, [this](const CodingSession& session) { return code(session); }),
          reads_(model) {
        // Done in the body because both handlers_ and groups_ have to be constructed by then.
        groups_.install(handlers_);
    }
    static std::unique_ptr<RemoteOperations> forModel(RazuvuVuzi& model) {
        return std::make_unique<DeliveryOperations>(model);
    }

    // A key that already has a code keeps it and is only noted as shown again. A new key gets its
    // code with the live keys at hand, so asking for a code can change the stored letters and is
    // not a plain lookup.
    std::string code(const std::string& key) {
        if (auto known = model_.keys.find(key); known != model_.keys.end()) {
            letters_.shown(key);
            return known->second;
        }
        return letters_.code(key, liveKeys(), model_.now());
    }
    std::string code(const CodingSession& session) { return code(RemoteLetters::sessionPrefix + session.id()); }
    // No monitor gives an empty optional, meaning that it is not known what is live. That differs
    // from an empty set, which says that nothing is. Requests go in under their own key, sessions
    // under the session prefix, so the two kinds can share one set.
    std::optional<std::set<std::string>> liveKeys() {
        auto monitor = model_.monitor();
        if (!monitor) return std::nullopt;
        std::set<std::string> live;
        for (const auto& request : requests(*monitor)) live.insert(request.key);
        for (const auto& session : monitor->sessions()) live.insert(RemoteLetters::sessionPrefix + session.id());
        return live;
    }

    // While a pass is shared, all callers see that one list and the monitor is not asked, so the
    // steps of a pass agree on what is waiting. The result is a copy either way.
    std::vector<RemoteRequest> requests(RemoteMonitor& monitor) override {
        if (pass_) return *pass_;
        return monitor.waitingRequests();
    }
    // Only the pointer is kept. The caller has to keep the list alive for the whole pass and then
    // hand in null, or later calls to requests would read a list that is gone.
    void sharePass(const std::vector<RemoteRequest>* requests) override { pass_ = requests; }
    void postRequestCard(const RemoteRequest&, std::optional<Date>) override {}
    void settleCard(const std::string&, const std::string&) override {}
    void leave(bool) override {}
    void flushQueued(RemoteMonitor& monitor) override { delivery_.flushQueued(monitor); }
    void progress(RemoteMonitor&, Date) override {}
    void say(const std::string& title, const Mate::Markdown& markdown) override { delivery_.say(title, markdown); }
    void morning(const std::vector<std::string>&) override {}
    void finished(const CodingSession&) override {}
    void holdAwake(bool) override {}
    void refreshBoard(RemoteMonitor&) override {}
    void attachLaunches(RemoteMonitor&) override {}
    void tidyGroups(RemoteMonitor& monitor, Date now) override { groups_.tidy(monitor, now); }
    void syncTopCards(RemoteMonitor&, Date) override {}
    void checkReads(RemoteMonitor& monitor, Date now, bool eager) override { reads_.check(monitor, now, eager); }
    // With no codes given out there is nothing to observe, and the live keys need not be gathered.
    void observeLetters(RemoteMonitor&, Date now) override {
        if (model_.codes.empty()) return;
        letters_.observe(liveKeys(), now);
    }
    // The focus is compared with the bare sessionID, while the code is stored under session.id().
    // The first match wins, and it is given a code if it had none; an unknown focus gives an empty
    // optional.
    std::optional<std::string> roomCode(RemoteMonitor& monitor, const std::string& focus) override {
        for (const auto& session : monitor.sessions())
            if (session.sessionID == focus) return code(session);
        return std::nullopt;
    }
    void handle(const Mate::Incoming& message) override { inbox_.handle(message); }
    void tapped(const Mate::Tap&) override {}
    // Work that was waiting on the old connection is ended here: the outbox is interrupted with a
    // text saying that the connection restarted, and the read watches are given up.
    void channelReplaced() override {
        outbox_.interrupt("发送中断：连接已重启");
        reads_.abandon();
    }

    RemoteOutbox& outbox() { return outbox_; }
    RemoteDelivery& delivery() { return delivery_; }
    RemoteInbox& inbox() { return inbox_; }
    RemoteLetters& letters() { return letters_; }
    RemoteGroups& groups() { return groups_; }
    ReadWatches& reads() { return reads_; }
    RemoteHandlers& handlers() { return handlers_; }

protected:
    RazuvuVuzi& model_;
    // Not owned. Null means that requests come straight from the monitor.
    const std::vector<RemoteRequest>* pass_ = nullptr;
    // The order from here on matters: the delivery takes the outbox, and the inbox and groups take
    // the delivery, so each has to be declared after what it uses. Destruction runs the other way
    // round.
    RemoteOutbox outbox_;
    RemoteLetters letters_;
    RemoteDelivery delivery_;
    RemoteInbox inbox_;
    RemoteHandlers handlers_;
    RemoteGroups groups_;
    ReadWatches reads_;
};

using Bot = remotetest::BotOn<DeliveryOperations>;
using Phone = remotetest::PhoneOn<DeliveryOperations>;
using LogLines = remotetest::CapturedLog;
using remotetest::CapturedLog;
using remotetest::FakeMonitor;
using remotetest::ScriptedChannel;
using remotetest::session;
using remotetest::task;
using testsupport::TempDir;

}  // namespace deliverytest
