// The Feishu and Lark channel: the long connection and its rhythm, the token, the one
// request path, and every operation of the channel protocol.
#include "VevivaCore/Remote/Feishu/FeishuChannel.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>

namespace veviva {
namespace {

constexpr std::string_view logCategory = "remote";

// The pointer reaches into the result it was given, so it must not outlive that result. Null means
// success, and only then may the caller take the value out with std::get.
template <class T>
const Mate::Failure* failed(const RemoteResult<T>& result) {
    return std::get_if<Mate::Failure>(&result);
}

// For requests whose answer matters only as success or failure. A body gets this far only after
// call has checked it, so nothing is left to read.
RemoteResult<RemoteDone> noReplyValue(const std::string&) { return RemoteDone{}; }

// The key is moved into the returned reader, which runs long after the caller has returned. A
// reply that passed the check still fails here when its data object lacks that member or holds it
// empty.
std::function<RemoteResult<std::string>(const std::string&)> reading(std::string key) {
    return [key = std::move(key)](const std::string& body) { return Feishu::value(key, body); };
}

// With "image_key" and the value "k1" this gives {"image_key":"k1"}. Building it as Json takes
// care of quotes and other characters that need escaping in the value.
std::string oneKey(std::string_view key, const std::string& value) { return json::compact(Json{{std::string(key), value}}); }

// The prefix of the track alone decides whether a card is saved to the defaults and spared from
// eviction; see remember.
bool isTopCard(const std::string& track) { return track.starts_with(FeishuChannel::topCardPrefix); }

// Integer division drops the fraction: 40,000,000 bytes is reported as 38 MB.
std::string overFileLimit(std::uint64_t bytes) { return std::to_string(bytes / 1'048'576) + " MB，超过飞书单个文件 30 MB"; }

std::vector<Mate::CardPart> single(const Mate::Markdown& markdown) { return {markdown}; }

}  // namespace

// The services are moved into the base class, so lastHeard_ has to read the clock through the
// member services_; the parameter is already empty by then. The app id is trimmed, the secret kept
// exactly as given.
FeishuChannel::FeishuChannel(Feishu::Domain domain, std::string appID, std::string secret, RemoteChannelServices services)
    : StreamChannel(std::move(services), "feishu"),
      domain_(domain),
      appID_(text::trimBlanksAndTabs(appID)),
      secret_(std::move(secret)),
      lastHeard_(services_.clock->now()) {
    // Brings back the top cards that remember saved, so that they can still be updated after a
    // restart. Entries that are no string or lack the prefix are skipped.
    if (auto stored = services_.defaults->objectValue(std::string(pinnedKey))) {
        for (const auto& [track, id] : stored->items())
            if (id.is_string() && isTopCard(track)) cards_[track] = id.get<std::string>();
    }
}

FeishuChannel::~FeishuChannel() {
    // Ended before stop, so that a callback set off by the shutdown, or still waiting on the
    // queue, finds the channel gone and does not touch its members.
    alive_.end();
    stop();
}

// MARK: the connection

void FeishuChannel::attempt() {
    if (!running_) return;
    // Every callback of this attempt carries the number and tests it, so a late answer to an
    // earlier attempt cannot disturb the connection that replaced it.
    const std::uint64_t generation = ++generation_;
    report(RemoteStatus::connecting());
    // Connecting takes two steps: an HTTP request made with the app's own credentials, not with an
    // access token, yields the socket's address, the timing and the service number; then the
    // socket is opened. The channel's lifetime is already guarded by call, so only the generation
    // is tested here.
    call(Feishu::endpointRequest(domain_, appID_, secret_), [this, generation](Reply reply) {
        if (!current(generation)) return;
        // Here the refused flag is handed on, because this request is the one that presents the
        // credentials. The other endings of a connection give only a message.
        if (reply.failure) return endConnection(reply.failure->message, reply.refused);
        auto found = Feishu::endpoint(reply.body);
        if (const auto* failure = failed(found)) return endConnection(failure->message);
        const auto& endpoint = std::get<Feishu::Endpoint>(found);
        timing_ = endpoint.timing;
        // The socket's handlers do not pass through call and need their own watch. It is tested
        // before current, which would otherwise read a member of a destroyed channel. The service
        // number is copied because endpoint refers into found, which ends with this callback.
        auto alive = alive_.watch();
        net::WebSocketConnection::Handlers handlers{
            .opened =
                [this, alive, generation, service = endpoint.service](std::optional<net::WebSocketError> error) {
                    if (!alive || !current(generation)) return;
                    if (error) return endConnection(error->description());
                    opened(generation, service);
                },
            .message =
                [this, alive, generation](net::WebSocketMessage message) {
                    if (alive && current(generation)) handleMessage(generation, message);
                },
            .ended =
                [this, alive, generation](net::WebSocketError error) {
                    if (alive && current(generation)) endConnection(error.description());
                },
        };
        connection_ =
            std::make_unique<net::WebSocketConnection>(endpoint.url, services_.queue, std::move(handlers), services_.socket);
    });
}

// An open socket does not yet count as connected. The state changes only once the first ping has
// been sent; if that fails, the connection ends without having been reported as up.
void FeishuChannel::opened(std::uint64_t generation, std::int32_t service) {
    // One ping frame serves the whole connection.
    pingFrame_ = Feishu::ping(service).encoded();
    connection_->sendBinary(pingFrame_,
                            [this, alive = alive_.watch(), generation](std::optional<net::WebSocketError> error) {
                                if (!alive || !current(generation)) return;
                                if (error) return endConnection(error->description());
                                // Starts the silence measurement afresh. The old value may date
                                // from the previous connection or from construction, and the first
                                // check in schedulePing could then end a healthy connection.
                                lastHeard_ = services_.clock->now();
                                connected_ = true;
                                // Goes back to the first delay only after a successful ping, so a
                                // socket that opens and fails at once does not reset it.
                                delay_ = firstDelay;
                                // Pieces of a payload left over from the previous connection must
                                // not be joined with frames of this one.
                                parts_ = {};
                                report(RemoteStatus::connected());
                                Log::notice(logCategory, "feishu connected");
                                if (auto owner = host()) owner->syncEntries();
                                schedulePing(generation);
                            });
}

// Each run plans the next one, so the chain goes on until the generation is no longer current, the
// connection is gone or the silence has lasted too long.
void FeishuChannel::schedulePing(std::uint64_t generation) {
    // The interval is read again for every wait: a pong may have changed it.
    ping_.schedule(*services_.queue, timing_.ping, [this, generation] {
        if (!current(generation) || !connection_) return;
        // With a ping interval of 90 seconds the limit is 180 seconds plus watchdogGrace. It is
        // tested only when a ping is due, so the connection ends at the first such moment past the
        // limit, not at the limit itself.
        const double silence = secondsBetween(lastHeard_, services_.clock->now());
        if (silence > 2 * timing_.ping + watchdogGrace)
            return endConnection(net::WebSocketError{.kind = net::WebSocketError::Kind::timedOut}.description());
        // The outcome of the send is ignored: if nothing more arrives, the silence test of a later
        // round ends the connection.
        connection_->sendBinary(pingFrame_, [](std::optional<net::WebSocketError>) {});
        schedulePing(generation);
    });
}

void FeishuChannel::handleMessage(std::uint64_t generation, const net::WebSocketMessage& message) {
    // Text messages, and below them frames that cannot be decoded, return before lastHeard_ is set
    // and so do not count as a sign of life.
    if (!message.binary) return;
    auto frame = Feishu::Frame::decoding(message.payload);
    if (!frame) {
        Log::notice(logCategory, "feishu: dropped a frame that breaks the wire format or carries too many headers");
        return;
    }
    const Date now = services_.clock->now();
    lastHeard_ = now;
    // Control frames get no acknowledgement. The timing they yield takes effect at the next
    // schedulePing; a wait already running keeps its length.
    if (frame->method == Feishu::Frame::control) {
        timing_ = Feishu::timing(*frame, timing_);
        return;
    }
    if (frame->method != Feishu::Frame::data || frame->header("type") != "event") return;
    // An event may be spread over several frames. Until the last piece is in, add gives nothing
    // and no acknowledgement goes out; the one sent below answers the frame that completed the
    // payload.
    auto payload = parts_.add(*frame, now);
    if (!payload) return;
    auto event = Feishu::event(*payload);
    // Only a tap on a card gets a body in its acknowledgement, a short toast for the person who
    // tapped. Other events are acknowledged without one.
    std::optional<Json> response;
    if (event && event->type == Feishu::cardActionEvent)
        response = Json{{"toast", Json{{"type", "info"}, {"content", "收到"}}}};
    // Acknowledged before anything else, repeats and unreadable events included.
    connection_->sendBinary(Feishu::ack(*frame, response).encoded(),
                            [this, alive = alive_.watch(), generation, event = std::move(event)](auto error) {
                                if (!alive || !current(generation)) return;
                                if (error) return endConnection(error->description());
                                dispatch(event);
                            });
}

void FeishuChannel::dispatch(const std::optional<Feishu::Event>& event) {
    // Payloads that were no event and ids already seen stop here, after they have been
    // acknowledged.
    if (!event || std::find(seen_.begin(), seen_.end(), event->id) != seen_.end()) return;
    // Recorded before the kind of event is looked at, so unhandled kinds are remembered too.
    // Beyond seenLimit the oldest id is forgotten, and the same id would then be handled again.
    seen_.push_back(event->id);
    while (seen_.size() > seenLimit) seen_.pop_front();
    Log::notice(logCategory, "feishu event " + text::validUTF8(event->type));
    if (!event->inbound) return;
    // Without a host, messages, taps and disbanded groups are dropped although their ids stay
    // recorded. Read reports do not need one.
    auto owner = host();
    if (const auto* message = std::get_if<Mate::Incoming>(&*event->inbound)) {
        if (owner) owner->handle(*message);
    } else if (const auto* tap = std::get_if<Mate::Tap>(&*event->inbound)) {
        if (owner) owner->tapped(*tap);
    } else if (const auto* read = std::get_if<Feishu::Read>(&*event->inbound)) {
        // Read reports are not passed to the host. They are kept as pairs of reader and message id
        // for hasRead to search, the oldest giving way beyond readLimit.
        for (const auto& id : read->messageIDs) reads_.emplace_back(read->reader, id);
        while (reads_.size() > readLimit) reads_.pop_front();
    } else if (const auto* gone = std::get_if<Feishu::Disbanded>(&*event->inbound)) {
        if (owner) owner->groupGone(gone->chatID);
    }
}

// MARK: requests

void FeishuChannel::call(const Feishu::Request& request, std::function<void(Reply)> done) {
    // Both ways out of call, the failed builder and the finished request, go through this guard on
    // the queue. Callers can therefore use their captured channel without a watch of their own,
    // but done is not called at all once the channel is gone.
    auto guarded = [alive = alive_.watch(), done = std::move(done)](Reply reply) {
        if (alive) done(std::move(reply));
    };
    // A request that could not be built is answered through the queue and not at once, so the
    // caller sees the same order of events as with a network failure. It is not counted, since
    // nothing is sent.
    if (const auto* failure = std::get_if<Mate::Failure>(&request)) {
        services_.queue->post([guarded, failure = *failure] { guarded(Reply{.body = {}, .failure = failure}); });
        return;
    }
    if (auto owner = host()) owner->counted();
    net::HttpRequest sent = std::get<net::HttpRequest>(request);
    sent.url = services_.reached(std::move(sent.url), {Feishu::api(domain_)});
    // The task captures copies and never the channel, which may be destroyed while the request is
    // under way. Results reach channel state only through the queue.
    services_.executor->run([request = std::move(sent), options = services_.http, queue = services_.queue, guarded] {
        Reply reply;
        try {
            auto response = net::HttpClient(options).send(request);
            reply.body = std::move(response.body);
            // The body has just been moved into the reply, so the check must read it there;
            // response.body no longer holds it.
            reply.failure = Feishu::check(response.status, reply.body);
            reply.refused = reply.failure && Feishu::isRefusal(*reply.failure);
        } catch (const std::exception& error) {
            // Turned into a failure like any other, so that the caller still gets its answer when
            // sending throws.
            reply.failure = Mate::Failure{error.what()};
        }
        queue->post([guarded, reply = std::move(reply)]() mutable { guarded(std::move(reply)); });
    });
}

// With a token still valid, done runs at once inside this call; otherwise it runs later from the
// queue. Callers must cope with both. A failed request leaves the stored token untouched.
void FeishuChannel::accessToken(std::function<void(RemoteResult<std::string>)> done) {
    if (token_ && services_.clock->now() < token_->second) return done(token_->first);
    call(Feishu::tokenRequest(domain_, appID_, secret_), [this, done = std::move(done)](Reply reply) {
        if (reply.failure) return done(*reply.failure);
        auto read = Feishu::token(reply.body);
        if (const auto* failure = failed(read)) return done(*failure);
        const auto& fresh = std::get<Feishu::Token>(read);
        // The token is given up tokenMargin seconds early, so that it does not run out on the way:
        // with expiresIn 7200 it is reused for 7200 minus tokenMargin seconds. The cast is needed
        // because the lifetime is a double.
        token_ = std::make_pair(fresh.value, services_.clock->now() + std::chrono::duration_cast<Date::duration>(
                                                                          Seconds(fresh.expiresIn - tokenMargin)));
        done(fresh.value);
    });
}

// The path of every request that needs a token: fetch or reuse the token, build the request with
// it, send it, read the reply. The first step that fails ends the chain with its failure; read
// sees only bodies that passed the check. A failure from build needs no test here, since call
// reports it.
template <class T>
void FeishuChannel::requestWith(std::function<Feishu::Request(const std::string& token)> build,
                                std::function<RemoteResult<T>(const std::string& body)> read, RemoteCompletion<T> done) {
    accessToken([this, build = std::move(build), read = std::move(read), done = std::move(done)](auto token) {
        if (const auto* failure = failed(token)) return done(*failure);
        call(build(std::get<std::string>(token)), [read, done](Reply reply) {
            if (reply.failure) return done(*reply.failure);
            done(read(reply.body));
        });
    });
}

// MARK: messages and files

void FeishuChannel::post(std::string type, std::string content, const RemoteTarget& target,
                         RemoteCompletion<std::string> done) {
    // The pointer is good only while target lives, and the request is built after the token has
    // arrived. So the receiver's id and the group flag are copied into the builder; the flag tells
    // sendRequest which of the two kinds of id it has.
    const auto* group = std::get_if<Mate::Group>(&target);
    std::string to = group ? group->conversationID : std::get<RemotePerson>(target).userID;
    requestWith<std::string>(
        [this, to = std::move(to), inGroup = group != nullptr, type = std::move(type), content = std::move(content)](
            const std::string& token) { return Feishu::sendRequest(domain_, token, to, inGroup, type, content); },
        reading("message_id"), std::move(done));
}

void FeishuChannel::send(const std::string& title, const Mate::Markdown& markdown, const RemoteTarget& target,
                         RemoteCompletion<std::optional<RemoteSent>> done) {
    const auto* group = std::get_if<Mate::Group>(&target);
    std::optional<std::string> conversation = group ? std::optional(group->conversationID) : std::nullopt;
    post("interactive", Feishu::card(title, single(markdown), {}, std::nullopt, Feishu::Tone::plain), target,
         [conversation, done = std::move(done)](RemoteResult<std::string> id) {
             if (const auto* failure = failed(id)) return done(*failure);
             // The key is the platform's message id, the same value hasRead later looks for among
             // the read reports. For a message to a person the group stays empty.
             done(std::optional(RemoteSent{.key = std::get<std::string>(id), .group = conversation}));
         });
}

void FeishuChannel::upload(std::string data, std::string name, bool asImage, RemoteCompletion<std::string> done) {
    requestWith<std::string>(
        [this, data = std::move(data), name = std::move(name), asImage](const std::string& token) -> Feishu::Request {
            // Unlike the other builders, uploadRequest gives a bare request that cannot fail; the
            // declared return type wraps it in the form requestWith expects.
            return Feishu::uploadRequest(domain_, token, name, data, asImage);
        },
        reading(asImage ? "image_key" : "file_key"), std::move(done));
}

void FeishuChannel::sendFile(std::string bytes, const std::string& name, const RemoteTarget& target,
                             RemoteCompletion<RemoteDone> done) {
    // A picture above the image limit is not refused but sent as a file: at 12,582,912 bytes it is
    // over 10,485,760 and under 31,457,280. At 40,000,000 bytes it fails the next test as well.
    const bool asImage = Feishu::imageTypes().contains(paths::extension(name)) && bytes.size() <= Feishu::imageLimit;
    // Too large: refused before anything is asked of the platform.
    if (!asImage && bytes.size() > Feishu::fileLimit) return later(done, Mate::Failure{overFileLimit(bytes.size())});
    // Sending takes two requests: the upload yields a key, then a message that carries only this
    // key is posted. The key's name and the message type both follow asImage and must agree. The
    // bytes are moved away here, so their size has to be tested before.
    upload(std::move(bytes), name, asImage, [this, asImage, target, done](RemoteResult<std::string> key) {
        if (const auto* failure = failed(key)) return done(*failure);
        const std::string& value = std::get<std::string>(key);
        post(asImage ? "image" : "file", oneKey(asImage ? "image_key" : "file_key", value), target,
             [done](RemoteResult<std::string> sent) {
                 if (const auto* failure = failed(sent)) return done(*failure);
                 done(RemoteDone{});
             });
    });
}

// MARK: groups

void FeishuChannel::createGroup(const std::string& name, const std::string& owner, RemoteCompletion<Mate::Group> done) {
    requestWith<Mate::Group>(
        [this, name, owner](const std::string& token) { return Feishu::chatCreateRequest(domain_, token, name, owner); },
        [name](const std::string& body) -> RemoteResult<Mate::Group> {
            auto chat = Feishu::value("chat_id", body);
            if (const auto* failure = failed(chat)) return *failure;
            const auto& id = std::get<std::string>(chat);
            // The platform gives a single id, which serves as both the conversation to send to and
            // the chat to manage.
            return Mate::Group{.conversationID = id, .chatID = id, .name = name};
        },
        std::move(done));
}

// Only the platform's chat is renamed. The group passed in keeps its old name, so the caller has
// to store the new one.
void FeishuChannel::rename(const Mate::Group& group, const std::string& name, RemoteCompletion<RemoteDone> done) {
    requestWith<RemoteDone>(
        [this, chatID = group.chatID, name](const std::string& token) {
            return Feishu::chatRenameRequest(domain_, token, chatID, name);
        },
        noReplyValue, std::move(done));
}

void FeishuChannel::disband(const Mate::Group& group, RemoteCompletion<RemoteDone> done) {
    // The chat id is copied because the group may be gone by the time the token arrives and the
    // request is built.
    requestWith<RemoteDone>([this, chatID = group.chatID](
                                const std::string& token) { return Feishu::chatDisbandRequest(domain_, token, chatID); },
                            noReplyValue, std::move(done));
}

// MARK: cards and the board

void FeishuChannel::remember(const std::string& track, const std::string& messageID) {
    // Looked up before the assignment, which would make every track known. A track posted twice
    // must stand in otherCards_ once, or eviction of the older entry would erase the newer message
    // id. It keeps its first place in the order, however often it is replaced.
    const bool known = cards_.contains(track);
    cards_[track] = messageID;
    if (!isTopCard(track)) {
        if (!known) otherCards_.push_back(track);
        // The oldest track leaves both containers together. Later attempts to update that card
        // fail because its message id is no longer known.
        while (otherCards_.size() > otherCardLimit) {
            cards_.erase(otherCards_.front());
            otherCards_.pop_front();
        }
        return;
    }
    // The saved object is rebuilt whole from cards_, which already holds the new id, and replaces
    // the stored one. Top cards are never queued in otherCards_ and so are not evicted.
    Json pinned = Json::object();
    for (const auto& [key, id] : cards_)
        if (isTopCard(key)) pinned[key] = id;
    services_.defaults->set(std::string(pinnedKey), std::move(pinned));
}

std::optional<std::string> FeishuChannel::remembered(const std::string& track) const {
    auto found = cards_.find(track);
    if (found == cards_.end()) return std::nullopt;
    return found->second;
}

// Replaces the content of a message already sent. Its id stays the same, so callers need not
// remember the track again.
void FeishuChannel::update(const std::string& messageID, std::string content, RemoteCompletion<RemoteDone> done) {
    requestWith<RemoteDone>(
        [this, messageID, content = std::move(content)](const std::string& token) {
            return Feishu::updateRequest(domain_, token, messageID, content);
        },
        noReplyValue, std::move(done));
}

void FeishuChannel::postCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                             const std::vector<Mate::Button>& buttons, const RemoteTarget& target,
                             RemoteCompletion<RemoteDone> done) {
    const auto tone = buttons.empty() ? Feishu::Tone::info : Feishu::Tone::waiting;
    post("interactive", Feishu::card(title, single(markdown), buttons, track, tone), target,
         [this, track, done](RemoteResult<std::string> id) {
             if (const auto* failure = failed(id)) return done(*failure);
             // Remembered before done runs, so the caller may update the card straight from its
             // completion.
             remember(track, std::get<std::string>(id));
             done(RemoteDone{});
         });
}

void FeishuChannel::updateCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                               const std::vector<Mate::Button>& buttons, RemoteCompletion<RemoteDone> done) {
    // Nothing is found when the card was never posted, was pushed out by newer ones, or was posted
    // before a restart without being a top card.
    auto messageID = remembered(track);
    if (!messageID) return later(done, Mate::Failure{"这张卡片已经无法更新。"});
    // A card updated to have no buttons is drawn as done, whereas postCard draws a new one without
    // buttons as info.
    const auto tone = buttons.empty() ? Feishu::Tone::done : Feishu::Tone::waiting;
    update(*messageID, Feishu::card(title, single(markdown), buttons, track, tone), std::move(done));
}

void FeishuChannel::pinCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                            const Mate::Group& group, bool exists, RemoteCompletion<RemoteDone> done) {
    std::string content = Feishu::card(title, single(markdown), {}, std::nullopt, Feishu::Tone::pinned);
    // Updated in place only if the caller says the card exists and its message id is known.
    // Otherwise a new card is posted, and its id replaces any older one under the same track.
    if (auto messageID = remembered(track); exists && messageID) return update(*messageID, std::move(content), done);
    // Three steps in order: post the card, make it the chat's top notice, remember it. When either
    // request fails, cards_ and the saved object stay as they were.
    post("interactive", std::move(content), group, [this, track, chatID = group.chatID, done](auto posted) {
        if (const auto* failure = failed(posted)) return done(*failure);
        const std::string messageID = std::get<std::string>(posted);
        requestWith<RemoteDone>(
            [this, chatID, messageID](const std::string& token) {
                return Feishu::topNoticeRequest(domain_, token, chatID, messageID);
            },
            noReplyValue,
            [this, track, messageID, done](RemoteResult<RemoteDone> pinned) {
                // Only a card that made it to the top is remembered.
                if (const auto* failure = failed(pinned)) return done(*failure);
                remember(track, messageID);
                done(RemoteDone{});
            });
    });
}

void FeishuChannel::sendBoard(const std::string& id, const Mate::Card& card, const std::string& userID,
                              RemoteCompletion<RemoteDone> done) {
    post("interactive", Feishu::card(card.title, card.parts, {}, std::nullopt, Feishu::Tone::info), RemotePerson{userID},
         [this, id, done](RemoteResult<std::string> sent) {
             if (const auto* failure = failed(sent)) return done(*failure);
             // Boards share cards_ with the other cards, so a board id must not equal a track in
             // use. Without the top card prefix, a board counts towards otherCardLimit and can be
             // evicted.
             remember(id, std::get<std::string>(sent));
             done(RemoteDone{});
         });
}

void FeishuChannel::updateBoard(const std::string& id, const Mate::Card& card, RemoteCompletion<RemoteDone> done) {
    auto messageID = remembered(id);
    if (!messageID) return later(done, Mate::Failure{"这个看板已经无法更新。"});
    update(*messageID, Feishu::card(card.title, card.parts, {}, std::nullopt, Feishu::Tone::info), std::move(done));
}

// MARK: receipts, read checks and downloads

void FeishuChannel::receipt(const Mate::Incoming& message, std::function<void(std::function<void()>)> done) {
    // The completion receives a function that takes the reaction back. It is empty when there is
    // nothing to take back, as here without a message id, so the caller must test it before
    // calling.
    if (message.messageID.empty()) {
        services_.queue->post([alive = alive_.watch(), done] {
            if (alive) done({});
        });
        return;
    }
    const std::string messageID = message.messageID;
    requestWith<std::string>(
        [this, messageID](const std::string& token) { return Feishu::reactionRequest(domain_, token, messageID, "Typing"); },
        reading("reaction_id"),
        [this, messageID, done](RemoteResult<std::string> reaction) {
            // A failed reaction is only logged, and the completion still runs, so handling of the
            // message does not depend on it.
            if (const auto* failure = failed(reaction)) {
                Log::error(logCategory, "feishu receipt: " + failure->message);
                return done({});
            }
            // The undo function may be kept longer than the channel lives, and calling it then
            // does nothing. How the removal itself went is not reported.
            auto alive = alive_.watch();
            done([this, alive, messageID, reactionID = std::get<std::string>(reaction)] {
                if (!alive) return;
                requestWith<RemoteDone>(
                    [this, messageID, reactionID](const std::string& token) {
                        return Feishu::reactionDeleteRequest(domain_, token, messageID, reactionID);
                    },
                    noReplyValue, [](RemoteResult<RemoteDone>) {});
            });
        });
}

// Answers from the reports that dispatch has collected, without asking the platform. False
// therefore means only that no report is held: it may not have come yet, or may have been pushed
// out by newer ones.
void FeishuChannel::hasRead(const RemoteSent& sent, const std::string& userID, RemoteCompletion<bool> done) {
    // A report without a reader counts for nobody.
    const bool read =
        !userID.empty() && std::find(reads_.begin(), reads_.end(), std::make_pair(userID, sent.key)) != reads_.end();
    later(done, read);
}

void FeishuChannel::download(const Mate::Incoming::File& file, RemoteCompletion<RemoteDownload> done) {
    // Downloads write to a file instead of holding the body in memory and do not go through call,
    // so the counting, the address handling and the lifetime guard are repeated here. The count is
    // made before the token is known, whatever comes of the download.
    if (auto owner = host()) owner->counted();
    accessToken([this, code = file.downloadCode, done](RemoteResult<std::string> token) {
        if (const auto* failure = failed(token)) return done(*failure);
        auto request = Feishu::resourceRequest(domain_, std::get<std::string>(token), code);
        if (const auto* failure = failed(request)) return done(*failure);
        net::HttpRequest sent = std::get<net::HttpRequest>(request);
        sent.url = services_.reached(std::move(sent.url), {Feishu::api(domain_)});
        sent.timeoutSeconds = services_.downloadSeconds;
        services_.executor->run([sent = std::move(sent), options = services_.http, limit = services_.downloadLimit,
                                 queue = services_.queue, alive = alive_.watch(), done] {
            auto result = downloadToPrivateFile(sent, options, limit, "feishu-", [](long status, std::string_view body) {
                // The check gives nothing for a 2xx status with code 0 or a body that is no JSON
                // object. The fallback makes sure there is a sentence even then: for status 200 it
                // ends in "HTTP 200".
                return Feishu::check(status, body).value_or(Mate::Failure{"飞书返回错误：HTTP " + std::to_string(status)});
            });
            queue->post([alive, done, result = std::move(result)] {
                if (alive) {
                    done(result);
                } else if (const auto* saved = std::get_if<RemoteDownload>(&result)) {
                    // With the channel gone nobody receives the path, so the saved file is deleted
                    // here rather than left on disk. The error code overload keeps a failed
                    // removal from throwing on the queue.
                    std::error_code ignored;
                    std::filesystem::remove(saved->url, ignored);
                }
            });
        });
    });
}

// Sends nothing and reports success, so a caller can treat this channel like those that have
// entries to bring up to date.
void FeishuChannel::syncEntries(RemoteCompletion<RemoteDone> done) { later(done, RemoteDone{}); }

std::optional<std::string> FeishuChannel::groupLink(const Mate::Group& group) const {
    return Feishu::groupLink(domain_, group.chatID);
}

Mate::Markdown FeishuChannel::muted(const Mate::Markdown& markdown) const {
    return Mate::Markdown("<font color='grey'>") + markdown + Mate::Markdown("</font>");
}

}  // namespace veviva
