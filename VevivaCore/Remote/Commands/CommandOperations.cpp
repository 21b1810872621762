/*
 * Builds the parts that serve the phone chat and connects them. A message goes from the inbox to
 * the router, and a button tap to the assistant's handler or else to the decisions. The parts
 * reach each other through hooks, which call back into this object, and through one shared table
 * of handlers. Session codes and the list of waiting requests are also obtained here, so the parts
 * agree on them. Many of the remaining methods only forward a call to the part that does the work.
 */
#include "VevivaCore/Remote/Commands/CommandOperations.h"

#include "Platform/Log.h"
#include "VevivaCore/Remote/Model/RemoteReplies.h"

namespace veviva {

// The hooks capture `this`, so the object must stay at its address. Some name parts that come
// later in the list, as delivery_'s hooks do with reads_ and groups_, so no part may call a hook
// from its own constructor. The argument `services` is moved from at once, and everything after
// reads services_ instead. C++ initialises members in their order of declaration, not in the order
// of this list, so services_ must be declared ahead of the parts that use it.
CommandOperations::CommandOperations(RazuvuVuzi& model, Services services)
    : model_(model),
      services_(std::move(services)),
      outbox_(services_.queue, [&model](const std::optional<std::string>& failure) { model.setLastError(failure); }),
      letters_(model.codes, model.keys, services_.defaults),
      delivery_(model, outbox_,
                RemoteDelivery::Hooks{
                    .code = [this](const CodingSession& session) { return code(session); },
                    .waitingSessions =
                        [this] {
                            // Requests without a session are left out, and several for one session
                            // give one id. Without a monitor the set is empty.
                            std::set<std::string> ids;
                            if (auto monitor = model_.monitor())
                                for (const auto& request : requests(*monitor))
                                    if (request.session) ids.insert(request.session->id());
                            return ids;
                        },
                    .sendInto =
                        [this](const CodingSession& session, const std::string& text) {
                            // The handler is looked up at each call, because the table is still
                            // empty when this hook is made.
                            if (auto monitor = model_.monitor(); monitor && handlers_.send)
                                handlers_.send(text, session, *monitor);
                        },
                    .delivered = [this](const CodingSession& session,
                                        const RemoteSent& sent) { reads_.delivered(session, sent, model_.now()); },
                    .group = [this](const CodingSession& session,
                                    RemoteCompletion<Mate::Group> done) { groups_.group(session, std::move(done)); },
                }),
      inbox_(model, delivery_, services_.queue,
             RemoteInbox::Hooks{
                 .process = [this](const RemoteInbox::Message& message,
                                   std::function<void()> done) { router_.process(message, std::move(done)); },
                 .checkReads =
                     [this](Date now) {
                         if (auto monitor = model_.monitor()) checkReads(*monitor, now, true);
                     },
                 .liveCodes = [this] { return letters_.triples(); },
                 .notice = services_.notice,
             }),
      groups_(model, delivery_, [this](const CodingSession& session) { return code(session); }),
      cards_(model, delivery_,
             RequestCards::Hooks{
                 .code = [this](const std::string& key) { return code(key); },
                 .group = [this](const CodingSession& session,
                                 RemoteCompletion<Mate::Group> done) { groups_.group(session, std::move(done)); },
             }),
      reads_(model),
      send_(reach()),
      newTasks_(reach(), services_.defaults),
      closing_(model, delivery_,
               RemoteClosing::Hooks{
                   .code = [this](const std::string& key) { return code(key); },
                   .disband = [this](const std::string& sessionID) { return groups_.disband(sessionID); },
                   .shorten = services_.shorten,
               }),
      reports_(model, delivery_, services_.queue, services_.reports,
               [this](const CodingSession& session) { return code(session); }),
      topCards_(model, delivery_, services_.defaults, services_.reports,
                [this](const std::string& key) { return code(key); }),
      board_(model, delivery_, services_.queue, services_.reports,
             RemoteBoard::Hooks{
                 .code = [this](const std::string& key) { return code(key); },
                 .requests = [this](RemoteMonitor& monitor) { return waiting(monitor); },
                 .sweep = [this](RemoteMonitor& monitor) { return groups_.sweep(monitor); },
             }),
      help_(model, delivery_, services_.queue, services_.reports,
            RemoteHelp::Hooks{
                .code = [this](const std::string& key) { return code(key); },
                .requests = [this](RemoteMonitor& monitor) { return waiting(monitor); },
                .group = [this](const CodingSession& session,
                                RemoteCompletion<Mate::Group> done) { groups_.group(session, std::move(done)); },
            }),
      rooms_(model, delivery_, services_.queue, services_.executor,
             RemoteRooms::Hooks{
                 .code = [this](const std::string& key) { return code(key); },
                 .requests = [this](RemoteMonitor& monitor) { return requests(monitor); },
                 .group = [this](const CodingSession& session,
                                 RemoteCompletion<Mate::Group> done) { groups_.group(session, std::move(done)); },
                 .groupName = [this](const CodingSession& session) { return groups_.groupName(session); },
                 .reply = [](const CodingSession& session) { return RemoteReplies::reply(session); },
                 .digest =
                     [this](const std::string& reply, const CodingSession& session,
                            std::function<void(std::optional<std::string>)> done) {
                         // The callback is answered even without a handler, so the caller is not
                         // left waiting for a digest.
                         if (!handlers_.digest) return done(std::nullopt);
                         handlers_.digest(reply, session, std::move(done));
                     },
             }),
      decisions_(model, delivery_, rooms_,
                 RemoteDecisions::Hooks{
                     .code = [this](const std::string& key) { return code(key); },
                     .requests = [this](RemoteMonitor& monitor) { return requests(monitor); },
                     .settleCard = [this](const std::string& key, const std::string& note) { settleCard(key, note); },
                     .checkReads = [this](RemoteMonitor& monitor, Date now) { checkReads(monitor, now, true); },
                     .run = [this](const RemoteCommand& command) { router_.run(command); },
                 }),
      router_(model, delivery_, handlers_, rooms_, decisions_, services_.queue, services_.interfaceSound) {
    // From here the table is filled that the hooks above read when they are called.
    groups_.install(handlers_);
    // sending, stopping, tasks
    send_.install(handlers_);
    // Without both services the table gets no entries from newTasks_, though the object exists and
    // attachLaunches() still calls it.
    if (services_.roads && services_.executor) newTasks_.install(handlers_);
    closing_.install(handlers_);
    handlers_.list = [this](RemoteMonitor& monitor) { board_.list(monitor); };
    handlers_.postHelpCard = [this](const CodingSession& session, RemoteMonitor& monitor) {
        help_.postHelpCard(session, monitor);
    };
    // Completes the path of a digest: the hook of rooms_ calls this entry, which hands the reply
    // and the callback to reports_.
    handlers_.digest = [this](const std::string& reply, const CodingSession& session,
                              std::function<void(std::optional<std::string>)> done) {
        reports_.digest(reply, session, std::move(done));
    };
    // Files.
    files_ = std::make_unique<RemoteFiles>(
        model_, delivery_,
        RemoteFiles::Services{
            .executor = model_.services().executor, .queue = services_.queue, .home = model_.services().home},
        RemoteFiles::Hooks{.code = [this](const CodingSession& session) { return code(session); }});
    files_->install(handlers_);
    // The router, last: it fills the entries the others reach it by.
    router_.install(handlers_);
}

// Runs while the members are still being initialised, for send_ and newTasks_, so services_ has to
// be ready before those two.
RemoteReach CommandOperations::reach() {
    return RemoteReach{.model = model_,
                       .delivery = delivery_,
                       .code = [this](const std::string& key) { return code(key); },
                       .roads = services_.roads,
                       .executor = services_.executor,
                       .queue = services_.queue};
}

CommandOperations::~CommandOperations() = default;

std::unique_ptr<RemoteOperations> CommandOperations::forModel(RazuvuVuzi& model) {
    const auto& s = model.services();
    // The fields are given by position, so this list must follow the order in which Services
    // declares them.
    return std::make_unique<CommandOperations>(model, Services{s.queue, s.defaults, s.keepAwake, s.notice, s.roads,
                                                               s.executor, s.shorten, s.reports, s.interfaceSound});
}

// An optional set, so that "not known", the answer without a monitor, can differ from "none live".
// Callers here pass the reference straight on and do not keep it. Outside a pass the list from
// waiting() lives only until the end of the return statement, so live_.of() must not hold on to
// it.
const std::optional<std::set<std::string>>& CommandOperations::liveKeys() {
    auto monitor = model_.monitor();
    if (!monitor) return live_.unknown();
    return live_.of(*waiting(*monitor), monitor->sessions());
}

// A key that already has letters keeps them and returns early. Only a new key needs the live ones,
// which means going through the requests and sessions.
std::string CommandOperations::code(const std::string& key) {
    if (auto known = model_.keys.find(key); known != model_.keys.end()) {
        // `known` is used after this call, so shown() must not remove the entry from model_.keys.
        letters_.shown(key);
        return known->second;
    }
    return letters_.code(key, liveKeys(), model_.now());
}

void CommandOperations::observeLetters(RemoteMonitor&, Date now) {
    if (model_.codes.empty()) return;  // nobody holds a code: nothing to look at
    letters_.observe(liveKeys(), now);
}

// Returns a copy even during a pass; waiting() gives the same list without copying it.
std::vector<RemoteRequest> CommandOperations::requests(RemoteMonitor& monitor) {
    if (pass_) return *pass_;
    return monitor.waitingRequests();
}

// Keeps the bare pointer, not the list. The caller must keep the vector alive while it is shared
// and pass null before it goes, after which requests() asks the monitor again.
void CommandOperations::sharePass(const std::vector<RemoteRequest>* requests) { pass_ = requests; }

// During a pass the result has an empty owner: it can be read like any other shared_ptr but does
// not keep the list alive, so nobody may hold it beyond the pass.
std::shared_ptr<const std::vector<RemoteRequest>> CommandOperations::waiting(RemoteMonitor& monitor) {
    // The pass's list outlives every step it calls; nothing owns it here.
    if (pass_) return std::shared_ptr<const std::vector<RemoteRequest>>(std::shared_ptr<void>(), pass_);
    // Outside a pass the pointer owns its own snapshot.
    return std::make_shared<const std::vector<RemoteRequest>>(requests(monitor));
}

void CommandOperations::postRequestCard(const RemoteRequest& request, std::optional<Date> waited) {
    cards_.post(request, waited);
}

void CommandOperations::settleCard(const std::string& key, const std::string& note) { cards_.settle(key, note); }

void CommandOperations::leave(bool automatic) { rooms_.leave(automatic); }

void CommandOperations::flushQueued(RemoteMonitor& monitor) { delivery_.flushQueued(monitor); }

void CommandOperations::progress(RemoteMonitor& monitor, Date now) { reports_.progress(monitor, now); }

void CommandOperations::say(const std::string& title, const Mate::Markdown& markdown) { delivery_.say(title, markdown); }

void CommandOperations::morning(const std::vector<std::string>& lines) { say("早报", RemoteReports::morning(lines)); }

void CommandOperations::finished(const CodingSession& session) { reports_.finished(session); }

void CommandOperations::holdAwake(bool on) {
    if (!on) {
        model_.awake.reset();
        return;
    }
    // A hold already in place is kept, so repeated calls with true do not stack.
    if (model_.awake || !services_.keepAwake) return;
    model_.awake = services_.keepAwake->hold(awakeReason);
    // The flag silences only the log line after the first failure; each later call with true still
    // tries again.
    if (!model_.awake && !awakeUnavailable_) {
        awakeUnavailable_ = true;
        Log::notice("remote", "keep-awake: unavailable on this system");
    }
}

void CommandOperations::refreshBoard(RemoteMonitor& monitor) { board_.refresh(monitor); }

void CommandOperations::attachLaunches(RemoteMonitor& monitor) { newTasks_.attachLaunches(monitor); }

void CommandOperations::tidyGroups(RemoteMonitor& monitor, Date now) { groups_.tidy(monitor, now); }

void CommandOperations::syncTopCards(RemoteMonitor& monitor, Date now) {
    // The local keeps the list alive while sync() reads it by reference.
    const auto waitingNow = waiting(monitor);
    topCards_.sync(monitor, now, *waitingNow);
}

// The hooks of the inbox and the decisions come through here with `eager` set; an outside caller
// chooses for itself.
void CommandOperations::checkReads(RemoteMonitor& monitor, Date now, bool eager) { reads_.check(monitor, now, eager); }

// Gives nothing when the monitor no longer lists the session in focus, so no letters are looked up
// for it.
std::optional<std::string> CommandOperations::roomCode(RemoteMonitor& monitor, const std::string& focus) {
    for (const auto& session : monitor.sessions())
        if (session.sessionID == focus) return code(session);
    return std::nullopt;
}

void CommandOperations::handle(const Mate::Incoming& message) { inbox_.handle(message); }

// Without an owner every tap is dropped. The test for empty is needed because an empty user id
// would otherwise equal an empty owner id.
void CommandOperations::tapped(const Mate::Tap& tap) {
    // The assistant's own confirmations answer only the owner too.
    if (model_.ownerID().empty() || tap.userID != model_.ownerID()) return;
    // The assistant sees the tap first and returns true to claim it; otherwise it goes on to the
    // decisions.
    if (handlers_.assistantTap && handlers_.assistantTap(tap)) return;
    decisions_.tapped(tap);
}

void CommandOperations::channelReplaced() {
    // A replaced channel answers nothing more: the send in flight is lost, not 150 s late.
    outbox_.interrupt("发送中断：连接已重启");
    reads_.abandon();
}

}  // namespace veviva
