/*
 * Stands in for a chat channel and a session monitor, so that a test decides what happens and
 * when. Channels made with the same `Log` write into one list, each line led by the channel's
 * number, which shows the order of calls across a channel and its successor. `send` answers at
 * once and `syncEntries` keeps its callback for the test to call; the other operations that take a
 * callback drop it, so a caller waiting on them gets no answer. The monitor is a set of plain
 * fields, and its observers hear of a change when the test fires `willChange`.
 */
#pragma once
// A chat channel for tests of its host: it records what it is asked (numbered by the order
// channels were made) and reports only when the test says so.
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Remote/RazuvuVuzi.h"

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
        // Uses `log_` because the parameter `log` has been moved from and is null by now. The
        // first channel on a fresh log gets number 1.
        number_ = ++log_->made;
    }
    RemoteChannelSettings settings;
    // Stays in force until the test clears it, so each send in the meantime fails with it.
    std::optional<Mate::Failure> sendFailure;

    void note(const std::string& what) { log_->events.push_back(std::to_string(number_) + " " + what); }
    RemoteChannelKind kind() const override { return settings.kind; }
    std::string at() const override { return ""; }
    bool groupsReady() const override { return false; }
    void run() override { note("run"); }
    void stop() override { note("stop"); }
    void disconnect() override { note("disconnect"); }
    void send(const std::string& title, const Mate::Markdown& markdown, const RemoteTarget& target,
              RemoteCompletion<std::optional<RemoteSent>> done) override {
        // `std::get` throws `std::bad_variant_access` when the target is not a person, so a send
        // to a group breaks the test instead of being recorded. The line holds the user id and
        // title before the text, as in "2 send u1 Title text".
        note("send " + std::get<RemotePerson>(target).userID + " " + title + " " + markdown.text());
        // The callback runs before `send` returns, so the host's completion code is entered from
        // within its own call.
        if (sendFailure) done(*sendFailure);
        else done(std::optional<RemoteSent>());
    }
    void sendFile(std::string, const std::string&, const RemoteTarget&, RemoteCompletion<RemoteDone>) override {}
    void createGroup(const std::string&, const std::string&, RemoteCompletion<Mate::Group>) override {}
    void rename(const Mate::Group&, const std::string&, RemoteCompletion<RemoteDone>) override {}
    void disband(const Mate::Group&, RemoteCompletion<RemoteDone>) override {}
    void postCard(const std::string&, const std::string&, const Mate::Markdown&, const std::vector<Mate::Button>&,
                  const RemoteTarget&, RemoteCompletion<RemoteDone>) override {}
    void updateCard(const std::string&, const std::string&, const Mate::Markdown&, const std::vector<Mate::Button>&,
                    RemoteCompletion<RemoteDone>) override {}
    void pinCard(const std::string&, const std::string&, const Mate::Markdown&, const Mate::Group&, bool,
                 RemoteCompletion<RemoteDone>) override {}
    void sendBoard(const std::string&, const Mate::Card&, const std::string&, RemoteCompletion<RemoteDone>) override {}
    void updateBoard(const std::string&, const Mate::Card&, RemoteCompletion<RemoteDone>) override {}
    void receipt(const Mate::Incoming&, std::function<void(std::function<void()>)>) override {}
    void hasRead(const RemoteSent&, const std::string&, RemoteCompletion<bool>) override {}
    void download(const Mate::Incoming::File&, RemoteCompletion<RemoteDownload>) override {}
    void syncEntries(RemoteCompletion<RemoteDone> done) override {
        note("entries");
        // One callback is held at a time: a second call replaces the first one, which then goes
        // unanswered.
        entries = std::move(done);
    }
    std::optional<std::string> groupLink(const Mate::Group&) const override { return std::nullopt; }
    Mate::Markdown muted(const Mate::Markdown& markdown) const override { return markdown; }

    RemoteCompletion<RemoteDone> entries;

private:
    std::shared_ptr<Log> log_;
    int number_ = 0;
};

// A session monitor the test changes by hand; it records the remote flag it is given.
class FakeMonitor final : public RemoteMonitor {
public:
    Subscription observeChanges(std::function<void()> observer) override { return willChange.subscribe(std::move(observer)); }
    // Hands out the list itself, so an edit by the test is visible at once, with or without a
    // signal.
    const std::vector<CodingSession>& sessions() const override { return list; }
    const std::set<std::string>& unreadIDs() const override { return unread; }
    int runningCount() const override { return running; }
    void setRemoteEnabled(bool enabled) override { remoteEnabled.push_back(enabled); }

    WillChangeSignal willChange;
    std::vector<CodingSession> list;
    std::set<std::string> unread;
    // Set by hand and not counted from `list`, so a test that needs the two to agree must change
    // both.
    int running = 0;
    // One entry for each call, in order and with repeats, so a needless second call shows up too.
    std::vector<bool> remoteEnabled;
};

}  // namespace remotetest
