#pragma once
// The bot's door: who may talk to it and in what order the owner's messages are handled.
// Only the owner's messages get in; somebody binds as owner with the current bind code, in a
// one-to-one chat, while nobody is bound. Every message that could be a code (four digits
// alone, full-width or not, or a bind command) is a guess, in any chat; the code is compared
// in constant time, works once, lapses ten minutes after it was drawn, and five wrong guesses
// from anyone close binding until a new code is drawn on the desktop (the count is kept with
// the code). Strangers hear about binding at most once a day each.
// The owner's messages are marked as seen at once and handled one at a time, in arrival order.
//
// Main thread only.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace veviva {

class RemoteInbox {
public:
    static constexpr double idleAfter = 1800;    // the owner counts as away after this silence
    static constexpr double processLimit = 300;  // a message still handled after this frees the line
    static constexpr double replyEvery = 86400;  // one binding reply per stranger and day
    static constexpr std::size_t strangersRemembered = 1000;

    struct Message {
        Mate::Incoming incoming;
        std::optional<RemoteCommand> command;
        std::optional<std::string> room;  // the session whose task group it was written in
        bool idle = false;
    };
    struct Hooks {
        // Handles one owner message; `done` once it is handled.
        std::function<void(const Message&, std::function<void()> done)> process;
        // The owner wrote: look at the read watches now.
        std::function<void(Date now)> checkReads;
        // The three-letter codes in use, which the grammar reads as codes.
        std::function<std::set<std::string>()> liveCodes;
        // A notice on the desktop.
        std::function<void(const std::string&)> notice;
    };

    RemoteInbox(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue, Hooks hooks);
    ~RemoteInbox();
    RemoteInbox(const RemoteInbox&) = delete;
    RemoteInbox& operator=(const RemoteInbox&) = delete;

    void handle(const Mate::Incoming& incoming);
    // Messages waiting or being handled.
    std::size_t pending() const { return waiting_.size() + (busy_ ? 1 : 0); }

private:
    void attempt(const Mate::Incoming& incoming, const std::string& code);
    void bind(const Mate::Incoming& incoming);
    // A reply about binding to a stranger's one-to-one chat, at most once a day each.
    void answerStranger(const std::string& sender, const std::string& kind, const Mate::Markdown& text);
    void owner(const Mate::Incoming& incoming, std::optional<RemoteCommand> command);
    void next();
    bool matchesCode(const std::string& code) const;

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    std::shared_ptr<MainQueue> queue_;
    Hooks hooks_;

    // The receipt's step that takes the mark away, queued once the message is handled too.
    struct Receipt {
        bool came = false;
        bool handled = false;
        std::function<void()> followUp;
    };
    struct Entry {
        Message message;
        std::shared_ptr<Receipt> receipt;
    };
    void settle(const std::shared_ptr<Receipt>& receipt);
    void finish(std::uint64_t number, const std::shared_ptr<Receipt>& receipt);
    std::deque<Entry> waiting_;
    bool busy_ = false;
    std::uint64_t current_ = 0;
    ScheduledWork limit_;

    std::map<std::string, Date> answered_;  // "<kind> <sender>" → last reply
    Lifetime alive_;
};

}  // namespace veviva
