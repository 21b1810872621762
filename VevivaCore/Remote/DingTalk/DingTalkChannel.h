#pragma once
// The DingTalk chat channel: one stream-gateway connection kept open (acknowledging every
// frame before its message or tap reaches the host), and every outbound operation as
// open-API calls with a cached access token. Main thread; web calls run on the background
// executor and finish on the main queue; every call is counted with the host first.
//
// Reconnects wait 2 s after a failure, doubling up to 60 s, and 2 s after a connection that
// had opened; refused credentials (401, 403) are tried again only every 10 minutes.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "Platform/Media/ImageCoding.h"
#include "VevivaCore/Net/HttpClient.h"
#include "VevivaCore/Net/WebSocketConnection.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"
#include "VevivaCore/Remote/Chat/StreamChannel.h"
#include "VevivaCore/Remote/DingTalk/DingTalk.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace veviva {

using DingTalkServices = RemoteChannelServices;

class DingTalkChannel final : public StreamChannel {
public:
    static constexpr double keepAliveSeconds = 30;
    static constexpr double tokenMargin = 300;
    // Pixels a picture may decode to before it is refused (a 16k × 16k bomb is not read).
    static constexpr std::size_t maximumPixels = 64'000'000;

    DingTalkChannel(std::string clientID, std::string secret, std::string robotCode, std::string coolAppCode,
                    DingTalkServices services);
    ~DingTalkChannel() override;

    RemoteChannelKind kind() const override { return RemoteChannelKind::dingtalk; }
    std::string at() const override { return "@我 "; }
    bool groupsReady() const override { return !coolAppCode_.empty(); }

    void send(const std::string& title, const Mate::Markdown& markdown, const RemoteTarget& target,
              RemoteCompletion<std::optional<RemoteSent>> done) override;
    void sendFile(std::string bytes, const std::string& name, const RemoteTarget& target,
                  RemoteCompletion<RemoteDone> done) override;
    void createGroup(const std::string& name, const std::string& owner, RemoteCompletion<Mate::Group> done) override;
    void rename(const Mate::Group& group, const std::string& name, RemoteCompletion<RemoteDone> done) override;
    void disband(const Mate::Group& group, RemoteCompletion<RemoteDone> done) override;
    void postCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                  const std::vector<Mate::Button>& buttons, const RemoteTarget& target,
                  RemoteCompletion<RemoteDone> done) override;
    void updateCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                    const std::vector<Mate::Button>& buttons, RemoteCompletion<RemoteDone> done) override;
    bool canPin() const override { return !cardTemplate().empty(); }
    void pinCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                 const Mate::Group& group, bool exists, RemoteCompletion<RemoteDone> done) override;
    void sendBoard(const std::string& id, const Mate::Card& card, const std::string& userID,
                   RemoteCompletion<RemoteDone> done) override;
    void updateBoard(const std::string& id, const Mate::Card& card, RemoteCompletion<RemoteDone> done) override;
    void receipt(const Mate::Incoming& message, std::function<void(std::function<void()>)> done) override;
    void hasRead(const RemoteSent& sent, const std::string& userID, RemoteCompletion<bool> done) override;
    void download(const Mate::Incoming::File& file, RemoteCompletion<RemoteDownload> done) override;
    void syncEntries(RemoteCompletion<RemoteDone> done) override;
    std::optional<std::string> groupLink(const Mate::Group& group) const override;
    Mate::Markdown muted(const Mate::Markdown& markdown) const override;

    // What the channel was made with, trimmed where it trims.
    const std::string& clientID() const { return clientID_; }
    const std::string& coolAppCode() const { return coolAppCode_; }
    // The robot every request names: the setting, else the one last seen, else the client id.
    std::string robot() const;

    // The entry shortcuts: command and icon key.
    static const std::vector<std::pair<std::string, std::string>>& entries();

private:
    struct Reply {
        std::string body;
        std::optional<Mate::Failure> failure;
        bool refused = false;  // 401 or 403
    };
    struct CardRecord {
        RemoteTarget target;
        bool inGroup = false;
    };

    // The one request path: counted, sent off the main thread, checked.
    void call(const DingTalk::Request& request, std::function<void(Reply)> done);
    void accessToken(std::function<void(RemoteResult<std::string>)> done);
    // Token, then the request `build` makes, then `read` of the reply.
    template <class T>
    void requestWith(std::function<DingTalk::Request(const std::string& token)> build,
                     std::function<RemoteResult<T>(const std::string& body)> read, RemoteCompletion<T> done);
    void deliver(const DingTalk::Outgoing& message, const RemoteTarget& target,
                 RemoteCompletion<std::optional<RemoteSent>> done);
    void upload(std::string data, std::string name, bool asImage, RemoteCompletion<std::string> done);
    void sendFileData(std::string bytes, const std::string& name, const std::string& extension, const RemoteTarget& target,
                      RemoteCompletion<RemoteDone> done);
    void entryIcon(const std::string& key, RemoteCompletion<std::string> done);
    void remember(const std::string& track, CardRecord record);
    std::string cardTemplate() const;

    void attempt() override;
    void cancelTimers() override { keepAlive_.cancel(); }
    void opened(std::uint64_t generation);
    void handleMessage(std::uint64_t generation, net::WebSocketMessage message);
    void dispatch(const DingTalk::Frame& frame);
    void keepAlive(std::uint64_t generation);

    std::string clientID_;
    std::string secret_;
    std::string robotCode_;
    std::string coolAppCode_;

    std::optional<std::pair<std::string, Date>> token_;
    std::map<std::string, std::string> entryIcons_;
    std::string seenRobotCode_;
    std::string corpID_;
    std::map<std::string, CardRecord> cards_;
    std::deque<std::string> cardOrder_;

    ScheduledWork keepAlive_;
};

}  // namespace veviva
