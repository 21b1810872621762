#pragma once
// The one protocol every chat channel (DingTalk, Feishu and Lark) implements for the phone
// assistant, and the one through which a channel reports back to it; the secrets file of
// each channel; the WebSocket ping with a time limit that keeps a long connection alive.
//
// Channels and their host live on the main thread. Operations that talk to the platform
// return at once and call their completion later on the main queue, with the result or a
// Mate::Failure carrying our Chinese sentence; the channel never throws.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "Platform/Media/ImageCoding.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Net/HttpClient.h"
#include "VevivaCore/Net/WebSocket.h"
#include "VevivaCore/Net/WebSocketConnection.h"
#include "VevivaCore/Remote/Chat/Mate.h"

#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

enum class RemoteChannelKind { dingtalk, feishu };

std::string_view rawValue(RemoteChannelKind kind);

namespace RemoteChannelKinds {
inline constexpr std::array<RemoteChannelKind, 2> allCases{RemoteChannelKind::dingtalk, RemoteChannelKind::feishu};
// The selected kind is stored by its raw value under this user-defaults key.
inline constexpr std::string_view defaultsKey = "remote.channel";
// Feishu and Lark share one kind.
std::optional<RemoteChannelKind> fromRawValue(std::string_view raw);
}  // namespace RemoteChannelKinds

// Where a message goes: a single chat with one person, or a group chat.
struct RemotePerson {
    std::string userID;
    bool operator==(const RemotePerson&) const = default;
};
using RemoteTarget = std::variant<RemotePerson, Mate::Group>;

// What a sent message leaves behind for checking later whether it was read.
struct RemoteSent {
    std::string key;                   // the platform's key of the message
    std::optional<std::string> group;  // the group's conversation id; absent for a person
    bool operator==(const RemoteSent&) const = default;
};

struct RemoteDownload {
    std::filesystem::path url;  // the local file
    std::optional<std::string> mimeType;
    bool operator==(const RemoteDownload&) const = default;
};

// The connection status of the assistant's channel.
struct RemoteStatus {
    enum class Kind { failed, off, connecting, connected };
    Kind kind = Kind::off;
    std::string failure;  // the error's description, with `failed`

    static RemoteStatus failed(std::string description) { return {Kind::failed, std::move(description)}; }
    static RemoteStatus off() { return {Kind::off, {}}; }
    static RemoteStatus connecting() { return {Kind::connecting, {}}; }
    static RemoteStatus connected() { return {Kind::connected, {}}; }
    bool operator==(const RemoteStatus&) const = default;
};

// For operations that give nothing but success.
struct RemoteDone {
    bool operator==(const RemoteDone&) const = default;
};
template <class T>
using RemoteResult = std::variant<T, Mate::Failure>;
template <class T>
using RemoteCompletion = std::function<void(RemoteResult<T>)>;

// What the assistant offers its channel. Main thread.
class RemoteChannelHost {
public:
    virtual ~RemoteChannelHost() = default;
    // The connection opened, failed, or is being made again.
    virtual void channelStatus(const RemoteStatus& status) = 0;
    // A message for the bot arrived (the connector filled `isDirect`).
    virtual void handle(const Mate::Incoming& message) = 0;
    virtual void tapped(const Mate::Tap& tap) = 0;
    // The connection opened; the host decides whether to publish the entries.
    virtual void syncEntries() = 0;
    // The platform reports the group chat with this chat id disbanded.
    virtual void groupGone(const std::string& chatID) = 0;
    // One call of the platform's web API, counted against the month's allowance.
    virtual void counted() = 0;
    // Whether `userID` is the bound owner (after a message it was handed: the bind makes its
    // sender one). What a message says of the platform is taken only from the owner's.
    virtual bool isOwner(const std::string& userID) const = 0;
};

// One chat platform. Main thread. Every Markdown argument is a Mate::Markdown, so what the
// channel sends can hold a tap only where the program made one with Mate::link.
class RemoteChannel {
public:
    virtual ~RemoteChannel() = default;

    // The host owns the channel; the channel holds it weakly and reports nothing once it is gone.
    void setHost(std::weak_ptr<RemoteChannelHost> host) { host_ = std::move(host); }
    std::shared_ptr<RemoteChannelHost> host() const { return host_.lock(); }

    virtual RemoteChannelKind kind() const = 0;
    // What a person types before a message in a group so that it reaches the bot, with its
    // trailing blank ("@我 " on DingTalk); empty where none is needed.
    virtual std::string at() const = 0;
    // Whether group chats can be made and used.
    virtual bool groupsReady() const = 0;

    // Connects and keeps the connection, reconnecting after failures, until stop():
    // status through the host (connecting at each attempt, connected, failed with the
    // error's description), then syncEntries() once connected, every message, tap and
    // disbanded group, and every web API call. Returns at once.
    virtual void run() = 0;
    // Ends run(): no further attempt is made.
    virtual void stop() = 0;
    // Closes the open WebSocket at once with close code 1001 and forgets it.
    virtual void disconnect() = 0;

    // One Markdown message; `title` is what notifications and previews show. Command links
    // are rewritten for the platform. The key for read checks, when the platform gave one.
    virtual void send(const std::string& title, const Mate::Markdown& markdown, const RemoteTarget& target,
                      RemoteCompletion<std::optional<RemoteSent>> done) = 0;
    virtual void sendFile(std::string bytes, const std::string& name, const RemoteTarget& target,
                          RemoteCompletion<RemoteDone> done) = 0;
    // A group owned by and holding the owner, with the bot in it.
    virtual void createGroup(const std::string& name, const std::string& owner, RemoteCompletion<Mate::Group> done) = 0;
    virtual void rename(const Mate::Group& group, const std::string& name, RemoteCompletion<RemoteDone> done) = 0;
    virtual void disband(const Mate::Group& group, RemoteCompletion<RemoteDone> done) = 0;
    // An interactive card; a press comes back to the host as a Tap with `track` and the button's id.
    virtual void postCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                          const std::vector<Mate::Button>& buttons, const RemoteTarget& target,
                          RemoteCompletion<RemoteDone> done) = 0;
    // Title, text and buttons of the card posted under `track` replaced; no buttons: none shown.
    virtual void updateCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                            const std::vector<Mate::Button>& buttons, RemoteCompletion<RemoteDone> done) = 0;
    // Whether pinCard can work here (DingTalk needs a card template); while it cannot, no
    // card is pinned and nothing is tried.
    virtual bool canPin() const { return true; }
    // The card pinned at the top of the group: created and pinned, or (`exists`) replaced.
    virtual void pinCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                         const Mate::Group& group, bool exists, RemoteCompletion<RemoteDone> done) = 0;
    // The session board, sent to a person under `id`, and later replaced.
    virtual void sendBoard(const std::string& id, const Mate::Card& card, const std::string& userID,
                           RemoteCompletion<RemoteDone> done) = 0;
    virtual void updateBoard(const std::string& id, const Mate::Card& card, RemoteCompletion<RemoteDone> done) = 0;
    // Marks the message at once so the sender sees the bot at work; `done` gets the step
    // that takes the mark away again, to run after the answer, or nothing. A failure is logged only.
    virtual void receipt(const Mate::Incoming& message, std::function<void(std::function<void()>)> done) = 0;
    // Whether `userID` itself has read the message (no other reader counts).
    virtual void hasRead(const RemoteSent& sent, const std::string& userID, RemoteCompletion<bool> done) = 0;
    virtual void download(const Mate::Incoming::File& file, RemoteCompletion<RemoteDownload> done) = 0;
    // Publishes the bot's quick entries beside the chat input, where the platform has them.
    virtual void syncEntries(RemoteCompletion<RemoteDone> done) = 0;
    // A link that opens the group in the platform's app; nothing when an id it needs is empty.
    virtual std::optional<std::string> groupLink(const Mate::Group& group) const = 0;
    // The platform's markup for grey, de-emphasised text.
    virtual Mate::Markdown muted(const Mate::Markdown& markdown) const = 0;

private:
    std::weak_ptr<RemoteChannelHost> host_;
};

// What a channel is made with besides its credentials. The application passes the real
// backends; tests a manual queue and clock and fakes' addresses.
struct RemoteChannelServices {
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<UserDefaults> defaults;
    // DingTalk shrinks pictures with it; may be empty: pictures then go as files.
    std::shared_ptr<ImageCoding> images;
    net::HttpClient::Options http = replyLimited();
    net::WebSocketOptions socket = {};
    // Files the owner sends are fetched within these.
    std::uint64_t downloadLimit = 100 * 1024 * 1024;
    double downloadSeconds = 120;
    // The port the platform's API servers are reached on instead of 443, for fakes on a
    // test's own port; names and certificates stay the platform's (addresses from PeerSeam).
    std::optional<int> port;

    // `url` with `port` put after whichever of `servers` (origins) it starts with.
    std::string reached(std::string url, std::initializer_list<std::string_view> servers) const;

    static net::HttpClient::Options replyLimited() {
        net::HttpClient::Options options;
        options.maxResponseBytes = maximumReplyBytes;
        return options;
    }
    static constexpr std::size_t maximumReplyBytes = 4 * 1024 * 1024;
};

// Where one channel's secret is kept: a key in a JSON file of the configuration folder.
struct SecretFile {
    std::string file;
    std::string key;

    static SecretFile dingtalk() { return {"dingtalk.json", "clientSecret"}; }
    static SecretFile feishu() { return {"feishu.json", "appSecret"}; }

    // The stored secret; empty when the file is missing, unreadable, too large or not an
    // object of texts (null included), or has no such key.
    std::string read(const ConfigStore& store) const;
    // Replaces the whole file with the one key. A failure is logged (never the secret) and
    // returned with our sentence for the user.
    std::optional<Mate::Failure> write(const ConfigStore& store, std::string_view secret) const;

    bool operator==(const SecretFile&) const = default;
};

// A file the owner sent, fetched with `request` (blocking: off the main thread) into a new
// 0600 file named `prefix` + a UUID in our private temporary folder, within `limit` bytes.
// A status outside 2xx gives what `refused` makes of it and of the body's first 64 KiB.
// Every failure leaves no file behind.
inline constexpr std::size_t downloadErrorBytes = 65'536;
RemoteResult<RemoteDownload> downloadToPrivateFile(
    const net::HttpRequest& request, const net::HttpClient::Options& options, std::uint64_t limit, std::string_view prefix,
    const std::function<Mate::Failure(long status, std::string_view body)>& refused);

// A one-shot guard shared by two callbacks: the first to claim it wins.
class Once {
public:
    bool claim() {
        std::lock_guard lock(lock_);
        if (done_) return false;
        done_ = true;
        return true;
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

inline constexpr double webSocketPingSeconds = 10;

// Pings over `socket` and calls `done` once, on `queue`: with nothing when the pong came,
// with the ping's failure, or with timedOut after 10 s on the queue's clock. Whatever comes
// second is ignored, a late pong included.
void webSocketPing(net::WebSocket& socket, const std::shared_ptr<MainQueue>& queue,
                   std::function<void(std::optional<net::WebSocketError>)> done);
// The same over a connection that sends on its own thread.
void webSocketPing(net::WebSocketConnection& connection, const std::shared_ptr<MainQueue>& queue,
                   std::function<void(std::optional<net::WebSocketError>)> done);

}  // namespace veviva
