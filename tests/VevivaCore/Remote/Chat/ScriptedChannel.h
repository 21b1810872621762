#pragma once
// A chat channel for tests of its host: it records what it is asked (numbered by the order
// channels were made) and reports only when the test says so.
#include "VevivaCore/Remote/Chat/RemoteChannel.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace remotetest {

using namespace veviva;

class ScriptedChannel : public RemoteChannel {
public:
    struct Log {
        int made = 0;
        std::vector<std::string> events;  // "<n> run", "<n> stop", "<n> disconnect", "<n> send <text>"
    };
    ScriptedChannel(RemoteChannelKind kind, std::shared_ptr<Log> log) : kind_(kind), log_(std::move(log)) {
        number_ = ++log_->made;
    }
    std::optional<Mate::Failure> sendFailure;
    // Sends whose title holds this fail with `sendFailure`'s text (or a fixed one).
    std::optional<std::string> failTitlesWith;
    std::optional<Mate::Failure> createFailure;
    std::optional<Mate::Failure> cardFailure;
    std::optional<Mate::Failure> updateFailure;
    std::optional<Mate::Failure> renameFailure;
    std::vector<std::string> tracks;  // of the cards posted, in order
    std::vector<RemoteCompletion<bool>> reads;
    bool groups = false;
    std::string mention;
    // Sends are answered by the test (answerSend) instead of at once.
    bool holdSends = false;
    std::vector<RemoteCompletion<std::optional<RemoteSent>>> heldSends;
    // Receipts are answered by the test (answerReceipt).
    std::vector<std::function<void(std::function<void()>)>> receipts;
    int sent = 0;
    // Everything sent, posted, updated, pinned or put on a board, as the platform's own
    // builders would get it.
    struct Written {
        std::string title;
        std::vector<Mate::CardPart> parts;
        std::vector<Mate::Button> buttons;
    };
    std::vector<Written> written;

    void note(const std::string& what) { log_->events.push_back(std::to_string(number_) + " " + what); }
    RemoteChannelKind kind() const override { return kind_; }
    std::string at() const override { return mention; }
    bool groupsReady() const override { return groups; }
    void run() override { note("run"); }
    void stop() override { note("stop"); }
    void disconnect() override { note("disconnect"); }
    void send(const std::string& title, const Mate::Markdown& markdown, const RemoteTarget& target,
              RemoteCompletion<std::optional<RemoteSent>> done) override {
        const auto* person = std::get_if<RemotePerson>(&target);
        note("send " + (person ? person->userID : "#" + std::get<Mate::Group>(target).conversationID) + " " + title + " " +
             markdown.text());
        written.push_back({title, {markdown}, {}});
        ++sent;
        if (holdSends) {
            heldSends.push_back(std::move(done));
            return;
        }
        if (failTitlesWith && title.find(*failTitlesWith) != std::string::npos)
            done(sendFailure.value_or(Mate::Failure{"发送失败"}));
        else if (sendFailure && !failTitlesWith) done(*sendFailure);
        else done(std::optional<RemoteSent>(RemoteSent{"m" + std::to_string(sent), std::nullopt}));
    }
    void sendFile(std::string bytes, const std::string& name, const RemoteTarget& target,
                  RemoteCompletion<RemoteDone> done) override {
        if (filesSent) filesSent(std::move(bytes), name, target, std::move(done));
    }
    void createGroup(const std::string& name, const std::string& owner, RemoteCompletion<Mate::Group> done) override {
        note("create " + name + " for " + owner);
        if (createFailure) return done(*createFailure);
        done(Mate::Group{"conv-" + name, "chat-" + name, name});
    }
    void rename(const Mate::Group& group, const std::string& name, RemoteCompletion<RemoteDone> done) override {
        note("rename #" + group.conversationID + " " + name);
        if (renameFailure) return done(*renameFailure);
        done(RemoteDone{});
    }
    void disband(const Mate::Group& group, RemoteCompletion<RemoteDone> done) override {
        note("disband #" + group.conversationID);
        done(RemoteDone{});
    }
    // "card <to> <title> <text> [label=id/color …]"; `cards` keeps each one's track.
    void postCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                  const std::vector<Mate::Button>& buttons, const RemoteTarget& target,
                  RemoteCompletion<RemoteDone> done) override {
        const auto* person = std::get_if<RemotePerson>(&target);
        std::string shown;
        for (const auto& button : buttons) shown += " " + button.label + "=" + button.id + "/" + button.color;
        note("card " + (person ? person->userID : "#" + std::get<Mate::Group>(target).conversationID) + " " + title + " " +
             markdown.text() + " [" + (shown.empty() ? "" : shown.substr(1)) + "]");
        tracks.push_back(track);
        written.push_back({title, {markdown}, buttons});
        if (cardFailure) return done(*cardFailure);
        done(RemoteDone{});
    }
    // "update <track> <title> <text> <n> buttons".
    void updateCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                    const std::vector<Mate::Button>& buttons, RemoteCompletion<RemoteDone> done) override {
        note("update " + track + " " + title + " " + markdown.text() + " " + std::to_string(buttons.size()) + " buttons");
        written.push_back({title, {markdown}, buttons});
        if (updateFailure) return done(*updateFailure);
        done(RemoteDone{});
    }
    bool canPin() const override { return pinnable; }
    // Top cards and boards go to `pins` and `boards`, not to the log (see the reports' block below).
    void pinCard(const std::string& track, const std::string& title, const Mate::Markdown& markdown,
                 const Mate::Group& group, bool exists, RemoteCompletion<RemoteDone> done) override {
        pins.push_back(std::string(exists ? "update " : "pin ") + track + " #" + group.conversationID + " " + title + " | " +
                       markdown.text());
        written.push_back({title, {markdown}, {}});
        if (pinFailure) return done(*pinFailure);
        done(RemoteDone{});
    }
    void sendBoard(const std::string& id, const Mate::Card& card, const std::string& userID,
                   RemoteCompletion<RemoteDone> done) override {
        boards.push_back("send " + id + " to " + userID + " " + shown(card));
        written.push_back({card.title, card.parts, {}});
        if (boardFailure) return done(*boardFailure);
        done(RemoteDone{});
    }
    void updateBoard(const std::string& id, const Mate::Card& card, RemoteCompletion<RemoteDone> done) override {
        boards.push_back("update " + id + " " + shown(card));
        written.push_back({card.title, card.parts, {}});
        if (boardFailure) return done(*boardFailure);
        done(RemoteDone{});
    }
    void receipt(const Mate::Incoming& message, std::function<void(std::function<void()>)> done) override {
        note("receipt " + message.text);
        receipts.push_back(std::move(done));
    }
    // "read <key> by <user>"; answered by the test through `reads`.
    void hasRead(const RemoteSent& sent, const std::string& userID, RemoteCompletion<bool> done) override {
        note("read " + sent.key + " by " + userID);
        reads.push_back(std::move(done));
    }
    void download(const Mate::Incoming::File& file, RemoteCompletion<RemoteDownload> done) override {
        if (downloads) downloads(file, std::move(done));
    }
    void syncEntries(RemoteCompletion<RemoteDone> done) override {
        note("entries");
        entries = std::move(done);
    }
    std::optional<std::string> groupLink(const Mate::Group& group) const override {
        auto found = groupLinks.find(group.conversationID);
        if (found == groupLinks.end()) return std::nullopt;
        return found->second;
    }
    Mate::Markdown muted(const Mate::Markdown& markdown) const override {
        return mutedMarks ? "<" + markdown + ">" : markdown;
    }
    // Reports: muted text shows as "<…>".
    bool mutedMarks = false;

    RemoteCompletion<RemoteDone> entries;

    // ---- Reports: top cards and boards ----
    // "pin|update <track> #<conversation> <title> | <markdown>".
    std::vector<std::string> pins;
    // "send <id> to <user> <card>", "update <id> <card>"; a card is its title, then "\n" and
    // each part ("---" for a divider).
    std::vector<std::string> boards;
    std::optional<Mate::Failure> pinFailure;
    std::optional<Mate::Failure> boardFailure;
    std::map<std::string, std::string> groupLinks;  // conversation id → join link
    bool pinnable = true;                           // what canPin() answers
    static std::string shown(const Mate::Card& card) {
        std::string out = card.title;
        for (const auto& part : card.parts) {
            const auto* markdown = std::get_if<Mate::Markdown>(&part);
            out += "\n" + (markdown ? markdown->text() : std::string("---"));
        }
        return out;
    }
    // ---- Files: what uploads and downloads do; unset, they never answer ----
    std::function<void(std::string bytes, const std::string& name, const RemoteTarget& target,
                       RemoteCompletion<RemoteDone> done)>
        filesSent;
    std::function<void(const Mate::Incoming::File& file, RemoteCompletion<RemoteDownload> done)> downloads;

private:
    RemoteChannelKind kind_;
    std::shared_ptr<Log> log_;
    int number_ = 0;
};

}  // namespace remotetest
