/*
 * Builds the parts of the phone assistant and joins them with hooks, lambdas through which one
 * part calls another without knowing it. Messages enter by the inbox, whose process hook leads to
 * the router; taps go to an installed handler and then to the decisions; outgoing text goes
 * through the delivery, which is given the outbox. The monitor is fetched from the model when it
 * is needed and may be gone, so the code that uses it checks first. Several public methods just
 * forward to the part that does the work.
 */
#include "VevivaCore/Remote/AssistantOperations.h"

#include "Platform/Log.h"
#include "VevivaCore/Remote/RemoteReplies.h"

namespace veviva {

// The parts are built in the class's declaration order: outbox_ before delivery_, and delivery_
// before the inbox, groups, cards, rooms, decisions and router that receive it. Some hooks name
// members built later, such as groups_, reads_ and router_, so no hook may run during
// construction. Services are read from services_ because the parameter has been moved from, and
// the hooks hold this, so the object has to stay at one address.
AssistantOperations::AssistantOperations(RazuvuVuzi& model, Services services)
    : model_(model),
      services_(std::move(services)),
      outbox_(services_.queue, [&model](const std::optional<std::string>& failure) { model.setLastError(failure); }),
      letters_(model.codes, model.keys, services_.defaults),
      delivery_(model, outbox_,
                RemoteDelivery::Hooks{
                    .code = [this](const CodingSession& session) { return code(session); },
                    .waitingSessions =
                        [this] {
                            // Several requests of one session give one id, and a request without a
                            // session gives none. With the monitor gone the set is empty, whereas
                            // liveKeys then gives no set.
                            std::set<std::string> ids;
                            if (auto monitor = model_.monitor())
                                for (const auto& request : requests(*monitor))
                                    if (request.session) ids.insert(request.session->id());
                            return ids;
                        },
                    // Sending into a session comes with the phone's commands.
                    .sendInto = nullptr,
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
                         // The handler is looked up at the time of the call. Without one the
                         // completion still runs, with no digest, so the caller is not left
                         // waiting.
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
    groups_.install(handlers_);
    router_.install(handlers_);
}

AssistantOperations::~AssistantOperations() = default;

// An absent monitor gives nullopt and not an empty set, because an empty set would say that no key
// is alive. The set mixes request keys with prefixed session ids, and the prefix must be the one
// code(session) uses, or the codes of running sessions would not count as live.
std::optional<std::set<std::string>> AssistantOperations::liveKeys() {
    auto monitor = model_.monitor();
    if (!monitor) return std::nullopt;
    std::set<std::string> live;
    for (const auto& request : requests(*monitor)) live.insert(request.key);
    for (const auto& session : monitor->sessions()) live.insert(RemoteLetters::sessionPrefix + session.id());
    return live;
}

// A key already in model_.keys is answered without walking the monitor. Other keys go to letters_,
// which was built with that same map, along with the live keys and the current time.
std::string AssistantOperations::code(const std::string& key) {
    if (auto known = model_.keys.find(key); known != model_.keys.end()) return known->second;
    return letters_.code(key, liveKeys(), model_.now());
}

std::vector<RemoteRequest> AssistantOperations::requests(RemoteMonitor& monitor) { return monitor.waitingRequests(); }

void AssistantOperations::postRequestCard(const RemoteRequest& request, std::optional<Date> waited) {
    cards_.post(request, waited);
}

void AssistantOperations::settleCard(const std::string& key, const std::string& note) { cards_.settle(key, note); }

void AssistantOperations::leave(bool automatic) { rooms_.leave(automatic); }

void AssistantOperations::flushQueued(RemoteMonitor& monitor) { delivery_.flushQueued(monitor); }

void AssistantOperations::progress(RemoteMonitor&, Date) {}  // with the progress reports

void AssistantOperations::say(const std::string& title, const Mate::Markdown& markdown) { delivery_.say(title, markdown); }

void AssistantOperations::finished(const CodingSession&) {}  // with the finished-turn reports

void AssistantOperations::holdAwake(bool on) {
    if (!on) {
        model_.awake.reset();
        return;
    }
    if (model_.awake || !services_.keepAwake) return;
    model_.awake = services_.keepAwake->hold(awakeReason);
    // A failed hold leaves model_.awake empty, so the next call tries again, but the notice is
    // written once: three failing calls make three attempts and one log line.
    if (!model_.awake && !awakeUnavailable_) {
        awakeUnavailable_ = true;
        Log::notice("remote", "keep-awake: unavailable on this system");
    }
}

void AssistantOperations::refreshBoard(RemoteMonitor&) {}  // with the session board

void AssistantOperations::attachLaunches(RemoteMonitor&) {}  // with new tasks from the phone

void AssistantOperations::tidyGroups(RemoteMonitor& monitor, Date now) { groups_.tidy(monitor, now); }

void AssistantOperations::syncTopCards(RemoteMonitor&, Date) {}  // with the groups' top cards

void AssistantOperations::checkReads(RemoteMonitor& monitor, Date now, bool eager) {
    reads_.check(monitor, now, eager);
}

// The focus is compared with sessionID, while the code is looked up under the session's id(), so
// the two are not interchangeable. The first match wins.
std::optional<std::string> AssistantOperations::roomCode(RemoteMonitor& monitor, const std::string& focus) {
    for (const auto& session : monitor.sessions())
        if (session.sessionID == focus) return code(session);
    return std::nullopt;
}

void AssistantOperations::handle(const Mate::Incoming& message) { inbox_.handle(message); }

// The owner must be set before a tap counts: without the empty check, an unset owner would equal a
// tap whose userID is empty.
void AssistantOperations::tapped(const Mate::Tap& tap) {
    // The assistant's own confirmations answer only the owner too.
    if (model_.ownerID().empty() || tap.userID != model_.ownerID()) return;
    // The installed handler sees the tap first; when it returns true the tap is used up and
    // decisions_ does not get it.
    if (handlers_.assistantTap && handlers_.assistantTap(tap)) return;
    decisions_.tapped(tap);
}

void AssistantOperations::channelReplaced() {
    // A replaced channel answers nothing more: the send in flight is lost, not 150 s late.
    outbox_.interrupt("发送中断：连接已重启");
    reads_.abandon();
}

}  // namespace veviva
