#include "ZizediZezi/Wiring/RemoteChannelFactory.h"

#include "VevivaCore/Remote/DingTalkChannel.h"

namespace veviva {

namespace {

// The Feishu and Lark connector is not part of this build yet: when run, it says so in the
// status line and does nothing else. Replace it with FeishuChannel once that lands.
class FeishuChannelPending final : public RemoteChannel {
public:
    static constexpr const char* notice = "这一版还不能连接飞书，请先选钉钉。";

    explicit FeishuChannelPending(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

    RemoteChannelKind kind() const override { return RemoteChannelKind::feishu; }
    std::string at() const override { return ""; }
    bool groupsReady() const override { return false; }
    void run() override {
        if (auto owner = host()) owner->channelStatus(RemoteStatus::failed(notice));
    }
    void stop() override {}
    void disconnect() override {}
    void send(const std::string&, const Mate::Markdown&, const RemoteTarget&,
              RemoteCompletion<std::optional<RemoteSent>> done) override {
        fail(std::move(done));
    }
    void sendFile(std::string, const std::string&, const RemoteTarget&, RemoteCompletion<RemoteDone> done) override {
        fail(std::move(done));
    }
    void createGroup(const std::string&, const std::string&, RemoteCompletion<Mate::Group> done) override {
        fail(std::move(done));
    }
    void rename(const Mate::Group&, const std::string&, RemoteCompletion<RemoteDone> done) override { fail(std::move(done)); }
    void disband(const Mate::Group&, RemoteCompletion<RemoteDone> done) override { fail(std::move(done)); }
    void postCard(const std::string&, const std::string&, const Mate::Markdown&, const std::vector<Mate::Button>&,
                  const RemoteTarget&, RemoteCompletion<RemoteDone> done) override {
        fail(std::move(done));
    }
    void updateCard(const std::string&, const std::string&, const Mate::Markdown&, const std::vector<Mate::Button>&,
                    RemoteCompletion<RemoteDone> done) override {
        fail(std::move(done));
    }
    void pinCard(const std::string&, const std::string&, const Mate::Markdown&, const Mate::Group&, bool,
                 RemoteCompletion<RemoteDone> done) override {
        fail(std::move(done));
    }
    void sendBoard(const std::string&, const Mate::Card&, const std::string&, RemoteCompletion<RemoteDone> done) override {
        fail(std::move(done));
    }
    void updateBoard(const std::string&, const Mate::Card&, RemoteCompletion<RemoteDone> done) override {
        fail(std::move(done));
    }
    void receipt(const Mate::Incoming&, std::function<void(std::function<void()>)> done) override {
        queue_->post([done = std::move(done)] { done(nullptr); });
    }
    void hasRead(const RemoteSent&, const std::string&, RemoteCompletion<bool> done) override { fail(std::move(done)); }
    void download(const Mate::Incoming::File&, RemoteCompletion<RemoteDownload> done) override { fail(std::move(done)); }
    void syncEntries(RemoteCompletion<RemoteDone> done) override { fail(std::move(done)); }
    std::optional<std::string> groupLink(const Mate::Group&) const override { return std::nullopt; }
    Mate::Markdown muted(const Mate::Markdown& markdown) const override { return markdown; }

private:
    template <class T>
    void fail(RemoteCompletion<T> done) {
        queue_->post([done = std::move(done)] { done(Mate::Failure{notice}); });
    }
    std::shared_ptr<MainQueue> queue_;
};

}  // namespace

std::unique_ptr<RemoteChannel> makeRemoteChannel(const RemoteChannelSettings& settings,
                                                 const RemoteChannelServices& services) {
    if (settings.kind == RemoteChannelKind::feishu) return std::make_unique<FeishuChannelPending>(services.queue);
    DingTalkServices made;
    made.queue = services.queue;
    made.executor = services.executor;
    made.clock = services.clock;
    made.defaults = services.defaults;
    made.images = services.images;
    return std::make_unique<DingTalkChannel>(settings.clientID, settings.secret, settings.robotCode,
                                             settings.coolAppCode, std::move(made));
}

}  // namespace veviva
