#pragma once
// A chat channel for tests of its host: it records what it is asked (numbered by the order
// channels were made) and reports only when the test says so.
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "tests/Support/TestSupport.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace remotetest {

using namespace veviva;

class ScriptedChannel final : public RemoteChannel {
public:
    struct Log {
        int made = 0;
        std::vector<std::string> events;  // "<n> run", "<n> stop", "<n> disconnect", "<n> send <text>"
    };
    ScriptedChannel(RemoteChannelSettings settings, std::shared_ptr<Log> log) : settings(std::move(settings)), log_(std::move(log)) {
        number_ = ++log_->made;
    }
    RemoteChannelSettings settings;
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
    RemoteChannelKind kind() const override { return settings.kind; }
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
        note("card " + (person ? person->userID : "#" + std::get<Mate::Group>(target).conversationID) + " " + title +
             " " + markdown.text() + " [" + (shown.empty() ? "" : shown.substr(1)) + "]");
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
        pins.push_back(std::string(exists ? "update " : "pin ") + track + " #" + group.conversationID + " " + title +
                       " | " + markdown.text());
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
    bool pinnable = true;  // what canPin() answers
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
    std::shared_ptr<Log> log_;
    int number_ = 0;
};

// A session monitor the test changes by hand; it records the remote flag it is given.
class FakeMonitor final : public RemoteMonitor {
public:
    Subscription observeChanges(std::function<void()> observer) override { return willChange.subscribe(std::move(observer)); }
    const std::vector<CodingSession>& sessions() const override { return list; }
    const std::set<std::string>& unreadIDs() const override { return unread; }
    int runningCount() const override { return running; }
    void setRemoteEnabled(bool enabled) override { remoteEnabled.push_back(enabled); }
    std::vector<RemoteRequest> waitingRequests() const override { return waiting; }
    std::vector<CodingSession> liveSessions() const override { return live; }
    std::optional<Date> lastRefresh() const override { return refreshed; }
    void markRead(const CodingSession& session) override { markedRead.push_back(session.id()); }
    // ---- Reports ----
    const std::map<std::string, ToolActivity>& toolActivities() const override { return activities; }
    const std::map<std::string, std::vector<std::filesystem::path>>& artifacts() const override { return produced; }
    const std::map<std::string, double>& contextRemaining() const override { return context; }
    bool awaitsDecision(const CodingSession& session) const override { return deciding.contains(session.id()); }
    std::vector<AgentUsage> displayedUsage(Date) const override { return usage; }

    WillChangeSignal willChange;
    std::vector<RemoteRequest> waiting;
    std::vector<CodingSession> live;
    std::optional<Date> refreshed;
    std::vector<std::string> markedRead;
    std::vector<CodingSession> list;
    std::set<std::string> unread;
    int running = 0;
    std::vector<bool> remoteEnabled;

    // sending, stopping, tasks
    void refresh() override { ++refreshes; }
    void archive(const std::vector<CodingSession>& sessions) override {
        for (const auto& session : sessions) {
            archived.push_back(session.id());
            std::erase_if(list, [&](const CodingSession& s) { return s.id() == session.id(); });
        }
    }
    bool hooksEnabled() const override { return hooks; }
    std::filesystem::path codexHome() const override { return codex; }
    std::filesystem::path claudeHome() const override { return claude; }
    std::vector<std::filesystem::path> recentProjects() const override { return recent; }
    int refreshes = 0;
    std::vector<std::string> archived;
    bool hooks = true;
    std::filesystem::path codex = "/codex-home";
    std::filesystem::path claude = "/claude-home";
    std::vector<std::filesystem::path> recent;
    // ---- Reports ----
    std::map<std::string, ToolActivity> activities;
    std::map<std::string, std::vector<std::filesystem::path>> produced;
    std::map<std::string, double> context;
    std::set<std::string> deciding;
    std::vector<AgentUsage> usage;
    // ---- The lobby assistant and files ----
    std::vector<const CodingSession*> orderedSessions() const override {
        std::vector<const CodingSession*> out;
        for (const auto& session : ordered ? *ordered : list) out.push_back(&session);
        return out;
    }
    const std::map<std::string, std::string>& summaries() const override { return summaryMap; }
    std::optional<std::vector<CodingSession>> ordered;  // none: the list's order
    std::map<std::string, std::string> summaryMap;
    // ---- Router: decisions recorded as "allow <key> <reason>", "deny …", "answer <key> <choices>" ----
    Applied decide(const RemoteRequest& request, bool allow, const std::string& reason) override {
        decisions.push_back(std::string(allow ? "allow " : "deny ") + request.key + " " + reason);
        return applied;
    }
    Applied answer(const RemoteRequest& request, const std::vector<RemoteCommand::Choice>& choices) override {
        std::string shown;
        for (const auto& choice : choices) {
            if (const auto* options = std::get_if<RemoteCommand::Options>(&choice)) {
                std::string numbers;
                for (auto n : options->numbers) numbers += (numbers.empty() ? "" : ",") + std::to_string(n);
                shown += " " + numbers;
            } else {
                shown += " \"" + std::get<RemoteCommand::Text>(choice).text + "\"";
            }
        }
        decisions.push_back("answer " + request.key + shown);
        return applied;
    }
    std::optional<std::string> activity(const std::string& id) const override {
        auto found = activityLines.find(id);
        return found == activityLines.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<double> contextLeft(const std::string& id) const override {
        auto found = context.find(id);
        return found == context.end() ? std::nullopt : std::optional<double>(found->second);
    }
    std::vector<std::string> decisions;
    Applied applied{Applied::Kind::delivered, 0};
    std::map<std::string, std::string> activityLines;
};

// The assistant's services, its secrets and files in `folder`; the test adds the channel it
// makes and whatever else it watches.
inline RazuvuVuzi::Services assistantServices(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock,
                                              std::shared_ptr<MainQueue> queue, const std::filesystem::path& folder) {
    RazuvuVuzi::Services s;
    s.defaults = std::move(defaults);
    s.clock = std::move(clock);
    s.queue = std::move(queue);
    s.store = ConfigStore(folder / "config");
    s.home = folder;
    s.makeOperations = AssistantOperations::forModel;
    return s;
}

// Where every bot fixture starts: `clock` on its fixed day, the bot on for DingTalk and bound
// to the owner "小明", task groups on or off, the client secret kept in `folder`.
inline void boundOwner(UserDefaults& defaults, ManualClock& clock, const std::filesystem::path& folder, bool groups) {
    clock.set(Date{} + std::chrono::hours(24 * 365 * 56));
    defaults.set("remote.enabled", true);
    defaults.set("remote.clientID", "ding1");
    defaults.set("remote.ownerID", "owner");
    defaults.set("remote.ownerName", "小明");
    defaults.set("remote.groups.on", groups);
    std::filesystem::create_directories(folder / "config");
    testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"s3"})");
}

// The running assistant's operations, with the taps that reach them kept.
class TapsKept final : public AssistantOperations {
public:
    using AssistantOperations::AssistantOperations;
    void tapped(const Mate::Tap& tap) override { taps.push_back(tap); }
    std::vector<Mate::Tap> taps;
};

// Services that give the model TapsKept operations, reached through `kept` once made.
inline void keepTaps(RazuvuVuzi::Services& services, TapsKept*& kept) {
    services.makeOperations = [&kept, queue = services.queue, defaults = services.defaults](RazuvuVuzi& model) {
        auto made = std::make_unique<TapsKept>(model, AssistantOperations::Services{queue, defaults});
        kept = made.get();
        return std::unique_ptr<RemoteOperations>(std::move(made));
    };
}

// A session of the shop project and the approval it waits on, for the bot on a real channel.
inline CodingSession shopSession(CodingProvider provider, const std::string& id, const std::string& title) {
    CodingSession session;
    session.provider = provider;
    session.sessionID = id;
    session.title = title;
    session.cwd = "/work/shop";
    return session;
}

}  // namespace remotetest
