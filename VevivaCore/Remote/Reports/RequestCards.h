#pragma once
// The card a waiting request reaches the phone as: a title naming it by its letter code, a
// body saying exactly what the agent asks, and buttons that decide exactly that request.
// Posted through the outbox into the session's task group or the lobby, remembered in the
// model's requestCards until it is settled, and sent as a plain message when no card can
// be shown. Whatever the agent wrote is redacted, its invisible characters made visible and
// its link syntax made inert before it is put into a card or message.
//
// Main thread only.
#include "Platform/Lifetime.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class RequestCards {
public:
    struct Content {
        std::string title;
        Mate::Markdown text;
        std::vector<Mate::Button> buttons;
        bool operator==(const Content&) const = default;
    };

    struct Hooks {
        std::function<std::string(const std::string& key)> code;
        // The session's task group, made when there is none; called inside an outbox job.
        std::function<void(const CodingSession&, RemoteCompletion<Mate::Group>)> group;
    };

    static constexpr std::size_t longestLabel = 12;  // characters shown whole on a button

    RequestCards(RazuvuVuzi& model, RemoteDelivery& delivery, Hooks hooks);
    ~RequestCards();
    RequestCards(const RequestCards&) = delete;
    RequestCards& operator=(const RequestCards&) = delete;

    // Records the card in requestCards at once and queues its posting; `waited`: a reminder
    // of a request first seen then.
    void post(const RemoteRequest& request, std::optional<Date> waited);
    // Forgets the card of `key` and queues its update to its text and `note` in bold, without
    // buttons. Nothing without a known card.
    void settle(const std::string& key, const std::string& note);

    // The request with every text the agent gave redacted and its control, bidirectional and
    // zero-width characters turned into visible escapes.
    static RemoteRequest cleaned(const RemoteRequest& request);
    // Of a cleaned request; `at` is the channel's mention text.
    static Content card(const RemoteRequest& request, const std::string& code, const std::string& at);
    static Mate::Markdown message(const RemoteRequest& request, const std::string& code);
    static Mate::Markdown reminder(const RemoteRequest& request, const std::string& code, Date since, Date now);
    // "zv-req-" and the first 13 characters of a new UUID, lower case.
    static std::string newTrack();

private:
    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    Hooks hooks_;
    // The posted text of each known card as Markdown, so a settle keeps the program's own markup.
    std::map<std::string, Mate::Markdown> texts_;
    Lifetime alive_;
};

}  // namespace veviva
