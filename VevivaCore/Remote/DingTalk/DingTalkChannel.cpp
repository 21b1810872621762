// The DingTalk channel: the gateway connection and its timing, the token, the one request
// path, and every operation of the channel protocol.
#include "VevivaCore/Remote/DingTalk/DingTalkChannel.h"

#include "Platform/Files/PrivateTemporaryFiles.h"
#include "Platform/Log.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>

namespace veviva {
namespace {

constexpr std::string_view category = "remote";
// Bounds cards_ and cardOrder_ together: the 257th track pushes out the one first remembered
// longest ago, after which updateCard no longer knows which chat that card went to.
constexpr std::size_t rememberedCards = 256;
// Edge lengths handed to the JPEG encoder, tried in this order. They must run from large to small,
// because shrunk keeps the first result that fits and would otherwise give away detail for
// nothing.
constexpr std::array<int, 4> shrinkEdges = {2048, 1600, 1200, 900};
constexpr double jpegQuality = 0.8;

// Gives a pointer into `result`, or null when it holds a value. The pointer lives only as long as
// the result, so callers keep the result in a named variable while they use it.
template <class T>
const Mate::Failure* failureIn(const RemoteResult<T>& result) {
    return std::get_if<Mate::Failure>(&result);
}

// Null means the target is a person, which is how send and postCard choose between group and
// private wording. The pointer reaches into `target`, so deliver copies the id before it goes into
// a callback that runs later.
const std::string* targetGroup(const RemoteTarget& target) {
    const auto* group = std::get_if<Mate::Group>(&target);
    return group ? &group->conversationID : nullptr;
}

// "y:ab" → "/y ab": what a card button would have answered, as a command the owner can tap.
std::string tooLarge(std::uint64_t bytes) { return std::to_string(bytes / 1'048'576) + " MB，超过钉钉单个文件 20 MB"; }

// Encodes from the original bytes at each edge, not from the previous attempt, so quality is lost
// once only. If 2048 gives 1.4 MB and 1600 gives 0.9 MB, the second is returned. Nothing comes
// back when even 900 stays above the image limit.
std::optional<std::string> shrunk(ImageCoding& images, std::string_view bytes) {
    for (int edge : shrinkEdges) {
        auto encoded = images.jpeg(bytes, edge, jpegQuality, DingTalkChannel::maximumPixels);
        // A failed encoding ends the search at once; smaller edges are not tried. sendFile then
        // falls back to sending the original as a file.
        if (!encoded) return std::nullopt;
        if (encoded->size() <= DingTalk::imageLimit) return encoded;
    }
    return std::nullopt;
}

// Cuts at the last dot only if that dot belongs to the last path component: "photo.heic" gives
// "photo", "a.b.png" gives "a.b", while "dir.v2/photo" stays whole because its dot comes before
// the slash.
std::string withoutExtension(const std::string& name) {
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

}  // namespace

// The body reads services_, the base class's member, because the parameter `services` has already
// been moved from. The two defaults restore what dispatch stored from the owner's messages in
// earlier runs, so robot() and groupLink() can work before a new message arrives.
DingTalkChannel::DingTalkChannel(std::string clientID, std::string secret, std::string robotCode, std::string coolAppCode,
                                 DingTalkServices services)
    : StreamChannel(std::move(services), "dingtalk"),
      clientID_(text::trim(clientID)),
      secret_(std::move(secret)),
      robotCode_(std::move(robotCode)),
      coolAppCode_(text::trim(coolAppCode)) {
    seenRobotCode_ = services_.defaults->stringValue("remote.seenRobotCode").value_or("");
    corpID_ = services_.defaults->stringValue("remote.corpId").value_or("");
}

DingTalkChannel::~DingTalkChannel() {
    // Ends the guard before stopping, so a callback set off by stop(), or still waiting on the
    // queue, finds `alive` false and does not touch a channel that is being destroyed.
    alive_.end();
    stop();
}

// The shortcut commands, each with the key entryIcon draws its icon from. Order matters:
// syncEntries uses the position as its progress counter and compares the installed list in
// sequence.
const std::vector<std::pair<std::string, std::string>>& DingTalkChannel::entries() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"/list", "list"}, {"/new", "new"}, {"/close", "close"}, {"/help", "help"}};
    return table;
}

// The configured code wins, then the one learnt from messages, then the client id. While
// robotCode_ is set, whatever dispatch puts into seenRobotCode_ has no effect here.
std::string DingTalkChannel::robot() const {
    if (!robotCode_.empty()) return robotCode_;
    if (!seenRobotCode_.empty()) return seenRobotCode_;
    return clientID_;
}

// Read from the defaults on each call, so a changed setting applies from the next card on. Text
// that does not have the form of a template identifier counts as not set, which sends postCard and
// updateCard down their plain-message path.
std::string DingTalkChannel::cardTemplate() const {
    std::string stored = text::trim(services_.defaults->stringValue(std::string(DingTalk::cardTemplateKey)).value_or(""));
    return DingTalk::isCardTemplate(stored) ? stored : std::string();
}

// MARK: the connection

void DingTalkChannel::attempt() {
    if (!running_) return;
    // Each attempt takes a new number and its callbacks carry it. An answer or socket event that
    // belongs to an earlier attempt then fails current() and cannot end or alter the newer
    // connection.
    const std::uint64_t generation = ++generation_;
    report(RemoteStatus::connecting());
    // First a REST request for the endpoint and ticket, then the socket itself. This callback
    // needs no guard of its own, since call() wraps it in one; the socket handlers below do not
    // pass through call() and carry theirs.
    call(DingTalk::connectionRequest(clientID_, secret_), [this, generation](Reply reply) {
        if (!current(generation)) return;
        // `refused` is passed along so that endConnection can tell a 401 or 403 from an ordinary
        // failure. The later ways to fail here give a message only.
        if (reply.failure) return endConnection(reply.failure->message, reply.refused);
        auto address = DingTalk::socketURL(reply.body);
        if (const auto* failed = failureIn(address)) return endConnection(failed->message);
        auto alive = alive_.watch();
        net::WebSocketConnection::Handlers handlers{
            .opened =
                [this, alive, generation](std::optional<net::WebSocketError> error) {
                    // `alive` is tested first because current() reads the channel's own members,
                    // which may be gone by then. The same order holds in every handler here.
                    if (!alive || !current(generation)) return;
                    if (error) return endConnection(error->description());
                    opened(generation);
                },
            .message =
                [this, alive, generation](net::WebSocketMessage message) {
                    if (alive && current(generation)) handleMessage(generation, std::move(message));
                },
            .ended =
                [this, alive, generation](net::WebSocketError error) {
                    if (alive && current(generation)) endConnection(error.description());
                },
        };
        // Replaces any connection kept from an earlier attempt.
        connection_ = std::make_unique<net::WebSocketConnection>(std::get<std::string>(address), services_.queue,
                                                                 std::move(handlers), services_.socket);
    });
}

// An open socket is not yet reported as connected: a ping has to come back without error first.
// Only then are the status changed, the shortcuts synchronised and the keep-alive started.
void DingTalkChannel::opened(std::uint64_t generation) {
    webSocketPing(*connection_, services_.queue, [this, alive = alive_.watch(), generation](auto error) {
        if (!alive || !current(generation)) return;
        if (error) return endConnection(error->description());
        connected_ = true;
        report(RemoteStatus::connected());
        Log::notice(category, "connected");
        if (auto owner = host()) owner->syncEntries();
        keepAlive(generation);
    });
}

// One round is a wait of keepAliveSeconds followed by a ping. The next round is scheduled only
// from the ping's successful answer, so pings never overlap and a failed one ends the connection
// instead of the loop running on.
void DingTalkChannel::keepAlive(std::uint64_t generation) {
    keepAlive_.schedule(*services_.queue, keepAliveSeconds, [this, generation] {
        // The timer can fire after its connection was dropped or replaced, so both the attempt and
        // the pointer are checked before the ping dereferences connection_.
        if (!current(generation) || !connection_) return;
        webSocketPing(*connection_, services_.queue, [this, alive = alive_.watch(), generation](auto error) {
            if (!alive || !current(generation)) return;
            if (error) return endConnection(error->description());
            keepAlive(generation);
        });
    });
}

// Frames that call for an answer are acknowledged and then dispatched from the send's completion.
// If that send fails the connection ends and the frame is not dispatched at all.
void DingTalkChannel::handleMessage(std::uint64_t generation, net::WebSocketMessage message) {
    // A binary payload goes through validUTF8 before it is parsed; a text payload is moved as it
    // is.
    const std::string text = message.binary ? text::validUTF8(message.payload) : std::move(message.payload);
    auto frame = DingTalk::frame(text);
    if (!frame) {
        Log::notice(category, "dropped a frame that is no gateway JSON or holds too many members");
        return;
    }
    if (auto ack = DingTalk::ack(*frame)) {
        // The gateway has its answer before the host hears of the frame.
        connection_->send(*ack, [this, alive = alive_.watch(), generation, frame = *frame](auto error) {
            if (!alive || !current(generation)) return;
            if (error) return endConnection(error->description());
            dispatch(frame);
        });
        return;
    }
    // Reached only by frames that get no acknowledgement. The gateway's disconnect notice ends the
    // connection with no error text, since nothing went wrong; anything else is ignored.
    if (frame->type == "SYSTEM" && frame->topic == "disconnect") endConnection(std::nullopt);
}

// Tries the frame both as a message and as a tap; one that reads as neither does nothing. The host
// is fetched each time it is needed, because it may have gone away since the frame arrived.
void DingTalkChannel::dispatch(const DingTalk::Frame& frame) {
    // Logs the shape of the message, not its content.
    if (frame.topic == DingTalk::robotTopic) Log::notice(category, "message " + DingTalk::shape(frame.data));
    if (auto message = DingTalk::incoming(frame)) {
        auto owner = host();
        if (!owner) return;
        // The robot and organisation a message names are kept only from the owner's messages.
        // One from anyone else may be the bind: while it is handled its replies go out under
        // the robot it names, and what it named is kept only when it bound its sender.
        const std::string robotBefore = seenRobotCode_;
        // Copies, not references: the members are overwritten just below and may have to be put
        // back.
        const std::string corpBefore = corpID_;
        // An empty field leaves the earlier value alone, so a message that names no robot does not
        // wipe out a code already learnt.
        if (!message->robotCode.empty()) seenRobotCode_ = message->robotCode;
        if (!message->corpID.empty()) corpID_ = message->corpID;
        // Runs after the two assignments because robot() and groupLink() read those members while
        // the host handles the message.
        owner->handle(*message);
        // Asked only after handling, since handling is what can make the sender the owner. Asked
        // before, a successful bind would have its robot and organisation thrown away.
        if (owner->isOwner(message->senderID)) {
            // The defaults are written only when the value differs from the one before, so
            // repeated messages from the owner cause no writes.
            if (seenRobotCode_ != robotBefore) services_.defaults->set("remote.seenRobotCode", seenRobotCode_);
            if (corpID_ != corpBefore) services_.defaults->set("remote.corpId", corpID_);
        } else {
            seenRobotCode_ = robotBefore;
            corpID_ = corpBefore;
        }
    }
    if (auto tap = DingTalk::tap(frame)) {
        if (auto owner = host()) owner->tapped(*tap);
    }
}

// MARK: requests

void DingTalkChannel::call(const DingTalk::Request& request, std::function<void(Reply)> done) {
    auto guarded = [alive = alive_.watch(), done = std::move(done)](Reply reply) {
        if (alive) done(std::move(reply));
    };
    if (const auto* failed = std::get_if<Mate::Failure>(&request)) {
        // A request that could not be built is also answered through the queue, not in place. The
        // caller sees the same order either way: call() returns first, `done` runs later.
        services_.queue->post([guarded, failure = *failed] { guarded(Reply{.body = {}, .failure = failure}); });
        return;
    }
    // Counts only requests that were really built; a failed builder has already returned above.
    if (auto owner = host()) owner->counted();
    net::HttpRequest sent = std::get<net::HttpRequest>(request);
    // The services may replace the address of either API server here. It has to happen before the
    // request is moved into the worker.
    sent.url = services_.reached(std::move(sent.url), {DingTalk::api, DingTalk::oapi});
    // The worker gets copies of everything it uses and no `this`, so the channel may be destroyed
    // while a request is still on its way.
    services_.executor->run([request = std::move(sent), options = services_.http, queue = services_.queue, guarded] {
        Reply reply;
        try {
            auto response = net::HttpClient(options).send(request);
            reply.body = std::move(response.body);
            reply.failure = DingTalk::check(response.status, reply.body);
            // Set only when check() also found a failure. A request that threw, for instance on a
            // lost network, leaves it false, so a network problem is not mistaken for rejected
            // credentials.
            reply.refused = reply.failure && (response.status == 401 || response.status == 403);
        } catch (const std::exception& error) {
            reply.failure = Mate::Failure{error.what()};
        }
        queue->post([guarded, reply = std::move(reply)]() mutable { guarded(std::move(reply)); });
    });
}

// Hands out the cached token while it is valid and otherwise fetches a new one. With a cached
// token `done` runs before this returns; with a fetch it runs later on the queue. Callers must be
// correct in both cases.
void DingTalkChannel::accessToken(std::function<void(RemoteResult<std::string>)> done) {
    if (token_ && services_.clock->now() < token_->second) return done(token_->first);
    call(DingTalk::tokenRequest(clientID_, secret_), [this, done = std::move(done)](Reply reply) {
        if (reply.failure) return done(*reply.failure);
        auto read = DingTalk::token(reply.body);
        if (const auto* failed = failureIn(read)) return done(*failed);
        const auto& fresh = std::get<DingTalk::Token>(read);
        // The token is treated as expired tokenMargin seconds early, so that one handed out just
        // before the end can still be used. With the default lifetime of 7200 seconds it is kept
        // for 7200 minus that margin.
        token_ = std::make_pair(fresh.value, services_.clock->now() + std::chrono::duration_cast<Date::duration>(
                                                                          Seconds(fresh.expiresIn - tokenMargin)));
        done(fresh.value);
    });
}

// The common shape of an operation: get a token, build the request with it, read the reply. A
// failure at any step goes straight to `done` and skips the rest, including a builder's failure,
// which comes back through call(). Operations that need several requests with one token use
// accessToken and call directly.
template <class T>
void DingTalkChannel::requestWith(std::function<DingTalk::Request(const std::string& token)> build,
                                  std::function<RemoteResult<T>(const std::string& body)> read, RemoteCompletion<T> done) {
    accessToken([this, build = std::move(build), read = std::move(read), done = std::move(done)](auto token) {
        if (const auto* failed = failureIn(token)) return done(*failed);
        call(build(std::get<std::string>(token)), [read, done](Reply reply) {
            if (reply.failure) return done(*reply.failure);
            done(read(reply.body));
        });
    });
}

namespace {
// The reader for requests whose success says everything; by the time it runs, check() has already
// passed the reply.
RemoteResult<RemoteDone> nothingToRead(const std::string&) { return RemoteDone{}; }
}  // namespace

// MARK: messages and files

void DingTalkChannel::deliver(const DingTalk::Outgoing& message, const RemoteTarget& target,
                              RemoteCompletion<std::optional<RemoteSent>> done) {
    const auto* group = targetGroup(target);
    // Copied out of `target` because the reader below runs after this method has returned.
    std::optional<std::string> groupID = group ? std::optional(*group) : std::nullopt;
    requestWith<std::optional<RemoteSent>>(
        [this, message, target](const std::string& token) {
            // A target is either a person or a group, so once this test fails the std::get for the
            // group cannot throw.
            if (const auto* person = std::get_if<RemotePerson>(&target))
                return DingTalk::sendRequest(token, robot(), person->userID, message);
            return DingTalk::groupSendRequest(token, robot(), std::get<Mate::Group>(target).conversationID, coolAppCode_,
                                              message);
        },
        [groupID](const std::string& body) -> RemoteResult<std::optional<RemoteSent>> {
            auto key = DingTalk::processQueryKey(body);
            // A reply without a key still means the message was sent. It is reported as success
            // with an empty value: there is just nothing to check for reading later.
            if (!key) return std::optional<RemoteSent>();
            return std::optional(RemoteSent{.key = *key, .group = groupID});
        },
        std::move(done));
}

void DingTalkChannel::send(const std::string& title, const Mate::Markdown& markdown, const RemoteTarget& target,
                           RemoteCompletion<std::optional<RemoteSent>> done) {
    // Group and private messages need different links, so the target decides the wording before
    // anything is sent.
    const bool inGroup = targetGroup(target) != nullptr;
    deliver(DingTalk::Outgoing::markdown(title, DingTalk::markdown(markdown, inGroup)), target, std::move(done));
}

// Gives the media id that a later image or file message refers to. The bytes are moved into the
// builder, which runs only once a token is at hand.
void DingTalkChannel::upload(std::string data, std::string name, bool asImage, RemoteCompletion<std::string> done) {
    requestWith<std::string>(
        [data = std::move(data), name = std::move(name), asImage](const std::string& token) -> DingTalk::Request {
            return DingTalk::uploadRequest(token, name, data, asImage);
        },
        [](const std::string& body) { return DingTalk::mediaID(body); }, std::move(done));
}

// Chooses between three ways: a small image of a known type goes as it is, other images are
// re-encoded as JPEG, and the rest goes to sendFileData. An image that cannot be re-encoded small
// enough also ends there, so it arrives as a file rather than not at all.
void DingTalkChannel::sendFile(std::string bytes, const std::string& name, const RemoteTarget& target,
                               RemoteCompletion<RemoteDone> done) {
    const std::string ext = paths::extension(name);
    static const std::set<std::string, std::less<>> imageTypes{"png", "jpg", "jpeg", "gif", "bmp", "heic", "webp", "tiff"};
    static const std::set<std::string, std::less<>> sentAsTheyAre{"png", "jpg", "jpeg", "gif", "bmp"};
    if (!imageTypes.contains(ext)) return sendFileData(std::move(bytes), name, ext, target, std::move(done));

    // Upload, then a message naming the media id. Both image paths share this, so `done` is copied
    // into it and not moved: the fallback below still needs it.
    auto sendImage = [this, target, done](std::string data, std::string uploadName) {
        upload(std::move(data), std::move(uploadName), true, [this, target, done](RemoteResult<std::string> media) {
            if (const auto* failed = failureIn(media)) return done(*failed);
            deliver(DingTalk::Outgoing::image(std::get<std::string>(media)), target,
                    [done](RemoteResult<std::optional<RemoteSent>> sent) {
                        if (const auto* failed = failureIn(sent)) return done(*failed);
                        done(RemoteDone{});
                    });
        });
    };
    // Both conditions count. A PNG of 1,048,576 bytes goes unchanged and one byte more is
    // re-encoded; a HEIC, WebP or TIFF is re-encoded whatever its size.
    if (bytes.size() <= DingTalk::imageLimit && sentAsTheyAre.contains(ext)) return sendImage(std::move(bytes), name);
    // Without an image coder nothing can be shrunk, so the original goes out as a file.
    if (!services_.images) return sendFileData(std::move(bytes), name, ext, target, std::move(done));

    // Shared, because the worker reads the bytes and the fallback may still have to send them.
    // This avoids a second copy of a large image.
    auto original = std::make_shared<std::string>(std::move(bytes));
    services_.executor->run([images = services_.images, original, queue = services_.queue, alive = alive_.watch(),
                             next = [this, original, name, ext, target, done, sendImage](std::optional<std::string> jpeg) {
                                 // The name must follow the new format: "photo.heic" is uploaded
                                 // as "photo.jpg".
                                 if (jpeg) return sendImage(std::move(*jpeg), withoutExtension(name) + ".jpg");
                                 // The bytes can be moved out here, since the worker has finished
                                 // reading them before it posts this step.
                                 sendFileData(std::move(*original), name, ext, target, done);
                             }] {
        auto jpeg = shrunk(*images, *original);
        queue->post([alive, next, jpeg = std::move(jpeg)] {
            // `next` uses the channel, so it runs only on the queue and only while the channel
            // lives; the worker itself touches nothing but its own captures.
            if (alive) next(jpeg);
        });
    });
}

// Sends the bytes directly when DingTalk takes the extension and otherwise packs them into a
// one-entry archive. Either way the size is checked before any upload begins.
void DingTalkChannel::sendFileData(std::string bytes, const std::string& name, const std::string& extension,
                                   const RemoteTarget& target, RemoteCompletion<RemoteDone> done) {
    // `zipped` affects only the log line. The name given here is used for the upload and again for
    // the message, so both show the same file name.
    auto sendDocument = [this, target, done, extension](std::string data, std::string uploadName, bool zipped) {
        upload(std::move(data), uploadName, false,
               [this, target, done, extension, uploadName, zipped](RemoteResult<std::string> media) {
                   if (const auto* failed = failureIn(media)) return done(*failed);
                   Log::notice(category, "uploaded " + extension + (zipped ? " zipped" : ""));
                   deliver(DingTalk::Outgoing::file(std::get<std::string>(media), uploadName), target,
                           [done](RemoteResult<std::optional<RemoteSent>> sent) {
                               if (const auto* failed = failureIn(sent)) return done(*failed);
                               done(RemoteDone{});
                           });
               });
    };
    if (DingTalk::fileTypes().contains(extension)) {
        // A file of exactly 20,971,520 bytes passes. One of 31,457,280 bytes is refused with a
        // message that gives its size as 30 MB, as tooLarge divides in whole megabytes.
        if (bytes.size() > DingTalk::fileLimit) return later(done, Mate::Failure{tooLarge(bytes.size())});
        return sendDocument(std::move(bytes), name, false);
    }
    // The archive's size is known before it is made: too large, nothing is packed.
    const std::uint64_t archived = DingTalk::zippedSize(name.size(), bytes.size());
    // The archive's own overhead counts too. For the eight-byte name "notes.md" it is 98 + 2 × 8 =
    // 114 bytes, so at most 20,971,406 bytes of data still fit.
    if (archived > DingTalk::fileLimit) return later(done, Mate::Failure{tooLarge(archived)});
    auto original = std::make_shared<std::string>(std::move(bytes));
    // Packing goes to the executor to keep the queue free. The time is read here, before the
    // worker starts. Inside the archive the entry keeps the original name; only the uploaded file
    // gets ".zip" added.
    services_.executor->run(
        [original, name, now = services_.clock->now(), queue = services_.queue, alive = alive_.watch(),
         next = [sendDocument, name](std::string archive) { sendDocument(std::move(archive), name + ".zip", true); }] {
            auto archive = DingTalk::zipped(name, *original, now);
            queue->post([alive, next, archive = std::move(archive)]() mutable {
                if (alive) next(std::move(archive));
            });
        });
}

// MARK: groups

void DingTalkChannel::createGroup(const std::string& name, const std::string& owner, RemoteCompletion<Mate::Group> done) {
    accessToken([this, name, owner, done](RemoteResult<std::string> token) {
        if (const auto* failed = failureIn(token)) return done(*failed);
        const std::string value = std::get<std::string>(token);
        call(DingTalk::groupCreateRequest(value, name, owner), [this, value, name, owner, done](Reply reply) {
            if (reply.failure) return done(*reply.failure);
            auto made = DingTalk::group(reply.body, name);
            if (const auto* failed = failureIn(made)) return done(*failed);
            const auto group = std::get<Mate::Group>(made);
            // The group is handed out only after this succeeds, so a caller never receives one
            // that lacks the app.
            call(DingTalk::coolAppInstallRequest(value, group.conversationID, coolAppCode_, owner),
                 [this, value, group, done](Reply installed) {
                     if (!installed.failure) return done(group);
                     // A group the bot cannot serve is taken down again; that failure is not ours to report.
                     call(DingTalk::groupDisbandRequest(value, group.conversationID),
                          [done, failure = *installed.failure](Reply) { done(failure); });
                 });
        });
    });
}

// Renaming goes by the chat id while disbanding goes by the conversation id; a Group carries both
// and they are not interchangeable.
void DingTalkChannel::rename(const Mate::Group& group, const std::string& name, RemoteCompletion<RemoteDone> done) {
    requestWith<RemoteDone>([chatID = group.chatID,
                             name](const std::string& token) { return DingTalk::groupRenameRequest(token, chatID, name); },
                            nothingToRead, std::move(done));
}

void DingTalkChannel::disband(const Mate::Group& group, RemoteCompletion<RemoteDone> done) {
    requestWith<RemoteDone>([conversationID = group.conversationID](
                                const std::string& token) { return DingTalk::groupDisbandRequest(token, conversationID); },
                            nothingToRead, std::move(done));
}

// MARK: cards and the board

void DingTalkChannel::remember(const std::string& track, CardRecord record) {
    if (!cards_.contains(track)) cardOrder_.push_back(track);
    cards_.insert_or_assign(track, std::move(record));
    while (cardOrder_.size() > rememberedCards) {
        cards_.erase(cardOrder_.front());
        cardOrder_.pop_front();
    }
}

// Posts a card in one of two forms. With a template it creates a card instance and then delivers
// it; without one it sends an ordinary message.
void DingTalkChannel::postCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                               const std::vector<Mate::Button>& buttons, const RemoteTarget& target,
                               RemoteCompletion<RemoteDone> done) {
    const bool inGroup = targetGroup(target) != nullptr;
    // Done before anything is sent and for both forms, because updateCard depends on the record:
    // for the target when there is no template, for the link form when there is one.
    remember(track, {target, inGroup});
    const std::string templateID = cardTemplate();
    if (templateID.empty()) {
        // No card template of the owner's: a message whose links answer as the buttons would.
        std::vector<Mate::Markdown> answers;
        // A button with no typed command has nothing a link could send, so it is left out of the
        // message.
        for (const auto& button : buttons)
            if (!button.typed.empty()) answers.push_back(Mate::link(button.label, button.typed));
        Mate::Markdown text = markdown;
        // The links follow as a paragraph of their own; with no usable button the text stays
        // exactly as given.
        if (!answers.empty()) text += Mate::Markdown("\n\n") + Mate::Markdown::joined(answers, Mate::Markdown("  "));
        return send(title, text, target, [done](RemoteResult<std::optional<RemoteSent>> sent) {
            if (const auto* failed = failureIn(sent)) return done(*failed);
            done(RemoteDone{});
        });
    }
    const auto data = DingTalk::buttonCard(title, DingTalk::markdown(markdown, inGroup), buttons);
    accessToken([this, track, templateID, data, target, done](RemoteResult<std::string> token) {
        if (const auto* failed = failureIn(token)) return done(*failed);
        const std::string value = std::get<std::string>(token);
        // Creation and delivery are separate requests joined by the track id. Delivery is tried
        // only once the instance exists, and `done` reports success only after the delivery.
        call(DingTalk::cardCreateRequest(value, templateID, track, data), [this, value, track, target, done](Reply reply) {
            if (reply.failure) return done(*reply.failure);
            auto delivery =
                std::holds_alternative<RemotePerson>(target)
                    ? DingTalk::cardDeliverToUserRequest(value, track, std::get<RemotePerson>(target).userID, robot())
                    : DingTalk::cardDeliverToGroupRequest(value, track, std::get<Mate::Group>(target).conversationID,
                                                          robot());
            call(delivery, [done](Reply delivered) {
                if (delivered.failure) return done(*delivered.failure);
                done(RemoteDone{});
            });
        });
    });
}

// With a template the card's data is replaced in place. Without one there is no card to change, so
// the new text goes out as a further message to the remembered chat.
void DingTalkChannel::updateCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                                 const std::vector<Mate::Button>& buttons, RemoteCompletion<RemoteDone> done) {
    const auto found = cards_.find(track);
    const std::optional<CardRecord> record = found == cards_.end() ? std::nullopt : std::optional<CardRecord>(found->second);
    const std::string templateID = cardTemplate();
    if (templateID.empty()) {
        // The record is the only source of the target here, so a track dropped by remember(), or
        // never posted by this object, cannot be updated.
        if (!record) return later(done, Mate::Failure{"这张卡片已经无法更新。"});
        return send(title, markdown, record->target, [done](RemoteResult<std::optional<RemoteSent>> sent) {
            if (const auto* failed = failureIn(sent)) return done(*failed);
            done(RemoteDone{});
        });
    }
    // The card keeps the form of the chat it was posted to.
    const bool inGroup = record && record->inGroup;
    const auto data = DingTalk::buttonCard(title, DingTalk::markdown(markdown, inGroup), buttons);
    requestWith<RemoteDone>(
        [track, data](const std::string& token) { return DingTalk::cardDataUpdateRequest(token, track, data); },
        nothingToRead, std::move(done));
}

// Pinning needs a card instance, so unlike postCard this has no plain-message substitute and fails
// when no template is set. `exists` decides between refreshing the data of a card already pinned
// and creating a new one.
void DingTalkChannel::pinCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                              const Mate::Group& group, bool exists, RemoteCompletion<RemoteDone> done) {
    const std::string templateID = cardTemplate();
    if (templateID.empty()) return later(done, Mate::Failure{"还没有设置钉钉卡片模板，无法置顶卡片。"});
    // The target is a group by definition, hence the fixed group form; a pinned card gets no
    // buttons.
    const auto data = DingTalk::buttonCard(title, DingTalk::markdown(markdown, true), {});
    requestWith<RemoteDone>(
        [this, track, templateID, data, exists, conversationID = group.conversationID](const std::string& token) {
            if (exists) return DingTalk::cardDataUpdateRequest(token, track, data);
            // The clock is read when the request is built, after the token has arrived, so the 30
            // days count from then.
            return DingTalk::topCardRequest(token, templateID, track, conversationID, data, services_.clock->now());
        },
        nothingToRead, std::move(done));
}

// The JSON is made up front from `card`, a reference that need not outlive this call. The `id`
// given here is what updateBoard must use again to change the same card.
void DingTalkChannel::sendBoard(const std::string& id, const Mate::Card& card, const std::string& userID,
                                RemoteCompletion<RemoteDone> done) {
    requestWith<RemoteDone>(
        [this, id, json = DingTalk::card(card), userID](const std::string& token) {
            return DingTalk::cardSendRequest(token, robot(), userID, id, json);
        },
        nothingToRead, std::move(done));
}

void DingTalkChannel::updateBoard(const std::string& id, const Mate::Card& card, RemoteCompletion<RemoteDone> done) {
    requestWith<RemoteDone>(
        [id, json = DingTalk::card(card)](const std::string& token) { return DingTalk::cardUpdateRequest(token, id, json); },
        nothingToRead, std::move(done));
}

// MARK: receipts, read checks and downloads

void DingTalkChannel::receipt(const Mate::Incoming& message, std::function<void(std::function<void()>)> done) {
    if (message.messageID.empty() || message.conversationID.empty()) {
        // With either id missing there is no message to mark. `done` is still posted to the queue
        // rather than run in place, so the caller is not called back from within its own call.
        services_.queue->post([alive = alive_.watch(), done] {
            if (alive) done({});
        });
        return;
    }
    requestWith<RemoteDone>(
        [this, messageID = message.messageID, conversationID = message.conversationID](const std::string& token) {
            return DingTalk::receiptRequest(token, robot(), messageID, conversationID, "thinking");
        },
        nothingToRead,
        [done](RemoteResult<RemoteDone> result) {
            if (const auto* failed = failureIn(result)) Log::error(category, "receipt: " + failed->message);
            done({});
        });
}

// `sent.group` picks the endpoint, since group and private messages are asked about differently.
// The reply is then searched for this one user.
void DingTalkChannel::hasRead(const RemoteSent& sent, const std::string& userID, RemoteCompletion<bool> done) {
    requestWith<bool>(
        [this, sent](const std::string& token) {
            if (sent.group) return DingTalk::groupReadRequest(token, robot(), *sent.group, sent.key);
            return DingTalk::readStatusRequest(token, robot(), sent.key);
        },
        [userID](const std::string& body) -> RemoteResult<bool> { return DingTalk::hasRead(userID, body); },
        std::move(done));
}

// Two steps: the API turns the file's code into an address, then a worker fetches it into a
// private temporary file under the services' size and time limits. On success the file passes to
// whoever receives `done`.
void DingTalkChannel::download(const Mate::Incoming::File& file, RemoteCompletion<RemoteDownload> done) {
    requestWith<std::string>([this, code = file.downloadCode](
                                 const std::string& token) { return DingTalk::downloadRequest(token, robot(), code); },
                             [](const std::string& body) { return DingTalk::downloadURL(body); },
                             [this, done](RemoteResult<std::string> address) {
                                 if (const auto* failed = failureIn(address)) return done(*failed);
                                 const std::string url = std::get<std::string>(address);
                                 // Only over TLS: an address of another scheme is as good as none.
                                 if (!url.starts_with("https://"))
                                     return done(Mate::Failure{"钉钉没有给出文件的下载地址。"});
                                 services_.executor->run([url, options = services_.http, limit = services_.downloadLimit,
                                                          seconds = services_.downloadSeconds, queue = services_.queue,
                                                          alive = alive_.watch(), done] {
                                     net::HttpRequest request;
                                     request.url = url;
                                     request.timeoutSeconds = seconds;
                                     auto result = downloadToPrivateFile(
                                         request, options, limit, "dingtalk-", [](long status, std::string_view body) {
                                             // The callback has to return a failure, but check()
                                             // may find none for a given status; the general
                                             // sentence covers that case.
                                             return DingTalk::check(status, body).value_or(Mate::Failure{"钉钉返回错误。"});
                                         });
                                     queue->post([alive, done, result = std::move(result)] {
                                         if (alive) {
                                             done(result);
                                         } else if (const auto* file = std::get_if<RemoteDownload>(&result)) {
                                             // With the channel gone nobody will be told of the
                                             // file, so it is deleted here instead of being left
                                             // on disk. An error while deleting has nobody to go
                                             // to and is ignored.
                                             std::error_code ignored;
                                             std::filesystem::remove(file->url, ignored);
                                         }
                                     });
                                 });
                             });
}

// MARK: entries

void DingTalkChannel::entryIcon(const std::string& key, RemoteCompletion<std::string> done) {
    if (auto found = entryIcons_.find(key); found != entryIcons_.end()) return done(found->second);
    // The defaults serve "list" and any key not named below.
    std::string_view glyph = "list", colour = "#5856D6";
    if (key == "help") glyph = "question";
    if (key == "new") glyph = "plus", colour = "#34C759";
    if (key == "close") glyph = "archive", colour = "#8E8E93";
    std::string png = services_.images ? services_.images->icon(glyph, colour, 96) : std::string();
    upload(std::move(png), key + ".png", true, [this, key, done](RemoteResult<std::string> media) {
        if (const auto* id = std::get_if<std::string>(&media)) entryIcons_[key] = *id;
        done(media);
    });
}

// Makes the robot's shortcuts match entries(): query what is installed, stop if it agrees,
// otherwise clear the old set, gather the icons and install the new one. opened() asks the host
// for this on each connection, so the early stop spares the uploads in the usual case.
void DingTalkChannel::syncEntries(RemoteCompletion<RemoteDone> done) {
    std::vector<DingTalk::Shortcut> wanted;
    // Used only for the comparison below, so the media ids stay empty. The list that is really
    // installed is built later, with icons.
    for (const auto& [command, icon] : entries()) wanted.push_back({command, command, command, ""});
    accessToken([this, wanted, done](RemoteResult<std::string> token) {
        if (const auto* failed = failureIn(token)) return done(*failed);
        const std::string value = std::get<std::string>(token);
        call(DingTalk::shortcutsRequest("query", value, robot()), [this, value, wanted, done](Reply reply) {
            if (reply.failure) return done(*reply.failure);
            auto installed = DingTalk::installedShortcuts(reply.body);
            if (const auto* failed = failureIn(installed)) return done(*failed);
            const auto& keys = std::get<std::vector<std::string>>(installed);
            // Compares in sequence: the same four commands in another order count as different and
            // are set anew.
            if (keys == DingTalk::shortcutKeys(wanted)) return done(RemoteDone{});

            // Icons one after another, then the whole set at once. The chain holds itself
            // only through the step that waits.
            auto list = std::make_shared<std::vector<DingTalk::Shortcut>>();
            auto next = std::make_shared<std::function<void()>>();
            *next = [this, value, list, self = std::weak_ptr(next), done] {
                // The list's length is both the progress and the index of the next entry. It goes
                // 0, 1, 2, 3, with one icon added each time, and at 4 the whole set is sent.
                if (list->size() == entries().size()) {
                    return call(DingTalk::shortcutsSetRequest(value, robot(), *list), [list, done](Reply set) {
                        if (set.failure) return done(*set.failure);
                        Log::notice(category, "entries set: " + std::to_string(list->size()));
                        done(RemoteDone{});
                    });
                }
                // Named copies: clang before 16 cannot capture a structured binding (the fuzz build).
                const std::string command = entries()[list->size()].first;
                const std::string icon = entries()[list->size()].second;
                // The step stores only a weak pointer to itself, as a strong one would form a
                // cycle and never be freed. Locking it here keeps the chain alive until the icon
                // arrives; whoever called this step holds it, so the lock succeeds.
                entryIcon(icon, [list, next = self.lock(), command, done](RemoteResult<std::string> media) {
                    // One missing icon ends the chain with its failure; a partial set is not
                    // installed.
                    if (const auto* failed = failureIn(media)) return done(*failed);
                    list->push_back({command, command, command, std::get<std::string>(media)});
                    (*next)();
                });
            };
            // With nothing installed there is nothing to clear, so the chain starts right away.
            if (keys.empty()) return (*next)();
            call(DingTalk::shortcutsRequest("clear", value, robot()), [next, done](Reply cleared) {
                if (cleared.failure) return done(*cleared.failure);
                (*next)();
            });
        });
    });
}

// Uses the organisation last learnt in dispatch or restored at the start. Until one is known
// corpID_ is empty and there is no link.
std::optional<std::string> DingTalkChannel::groupLink(const Mate::Group& group) const {
    return DingTalk::groupLink(corpID_, group.chatID);
}

// Wraps the text as Markdown values, so links inside it stay links and are still rewritten for the
// chat when the message is sent.
Mate::Markdown DingTalkChannel::muted(const Mate::Markdown& markdown) const {
    return Mate::Markdown("<font size=12 color=common_level3_base_color>") + markdown + Mate::Markdown("</font>");
}

}  // namespace veviva
