#pragma once
// The Feishu and Lark chat channel: one long connection kept open (binary frames, our ping
// on the server's rhythm, a watchdog for silence, each whole event acknowledged before it is
// de-duplicated and handed to the host), and every outbound operation as open-API calls with
// a cached tenant token. Main thread; web calls run on the background executor and finish on
// the main queue; every call and every download is counted with the host first.
//
// Reconnects wait 2 s after a failure, doubling up to 60 s, and 2 s after a connection that
// had opened; refused credentials are tried again only every 10 minutes.
#include "VevivaCore/Net/WebSocketConnection.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"
#include "VevivaCore/Remote/Chat/StreamChannel.h"
#include "VevivaCore/Remote/Feishu/Feishu.h"
#include "VevivaCore/Remote/Feishu/FeishuFrames.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace veviva {

class FeishuChannel final : public StreamChannel {
public:
    static constexpr double tokenMargin = 300;
    // Silence longer than twice the ping interval and this ends the connection.
    static constexpr double watchdogGrace = 10;
    static constexpr std::size_t seenLimit = 200;
    static constexpr std::size_t readLimit = 2000;
    // Cards other than the pinned top cards that can still be updated.
    static constexpr std::size_t otherCardLimit = 500;
    static constexpr std::string_view pinnedKey = "remote.feishu.pinned";
    static constexpr std::string_view topCardPrefix = "zv-top-";

    // `appID` loses blanks and tabs at both ends; the secret is kept as given (the requests
    // trim both). The pinned top cards come back from the user defaults.
    FeishuChannel(Feishu::Domain domain, std::string appID, std::string secret, RemoteChannelServices services);
    ~FeishuChannel() override;

    RemoteChannelKind kind() const override { return RemoteChannelKind::feishu; }
    std::string at() const override { return ""; }
    bool groupsReady() const override { return true; }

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

    Feishu::Domain domain() const { return domain_; }
    const std::string& appID() const { return appID_; }
    const Feishu::Timing& timing() const { return timing_; }

private:
    struct Reply {
        std::string body;
        std::optional<Mate::Failure> failure;
        bool refused = false;
    };

    // The one request path: counted, sent off the main thread, checked.
    void call(const Feishu::Request& request, std::function<void(Reply)> done);
    void accessToken(std::function<void(RemoteResult<std::string>)> done);
    // Token, then the request `build` makes, then `read` of the reply.
    template <class T>
    void requestWith(std::function<Feishu::Request(const std::string& token)> build,
                     std::function<RemoteResult<T>(const std::string& body)> read, RemoteCompletion<T> done);
    // One message; its id.
    void post(std::string type, std::string content, const RemoteTarget& target, RemoteCompletion<std::string> done);
    void upload(std::string data, std::string name, bool asImage, RemoteCompletion<std::string> done);
    void update(const std::string& messageID, std::string content, RemoteCompletion<RemoteDone> done);
    void remember(const std::string& track, const std::string& messageID);
    std::optional<std::string> remembered(const std::string& track) const;

    void attempt() override;
    void cancelTimers() override { ping_.cancel(); }
    void opened(std::uint64_t generation, std::int32_t service);
    void handleMessage(std::uint64_t generation, const net::WebSocketMessage& message);
    void dispatch(const std::optional<Feishu::Event>& event);
    void schedulePing(std::uint64_t generation);

    Feishu::Domain domain_;
    std::string appID_;
    std::string secret_;

    std::optional<std::pair<std::string, Date>> token_;
    Feishu::Timing timing_;
    Date lastHeard_;
    std::deque<std::string> seen_;
    // (reader, message id) of read reports, newest last.
    std::deque<std::pair<std::string, std::string>> reads_;
    std::map<std::string, std::string> cards_;
    std::deque<std::string> otherCards_;  // oldest first

    std::string pingFrame_;
    Feishu::Parts parts_;
    ScheduledWork ping_;
};

}  // namespace veviva
