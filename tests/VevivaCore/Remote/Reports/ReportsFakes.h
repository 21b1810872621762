/*
 * Joins request cards, reports, top cards and the board on top of the delivery operations, and
 * forwards the overridden calls to them. The four parts get letters, groups and waiting requests
 * through callbacks into this one object, so they all see the same code table. The board and the
 * top cards read the waiting requests through one helper, which uses the running pass's list when
 * there is one. The list and digest commands come in through handlers set in the constructor.
 */
#pragma once
// What the phone is shown, without the commands above it: the way in and out with the request
// cards, the reports, the top cards and the board, joined as the running assistant joins them.
// The list and digest entries are the only commands there.
#include "VevivaCore/Remote/Reports/RemoteBoard.h"
#include "VevivaCore/Remote/Reports/RemoteReports.h"
#include "VevivaCore/Remote/Reports/RequestCards.h"
#include "VevivaCore/Remote/Reports/TopCards.h"
#include "tests/VevivaCore/Remote/Delivery/DeliveryFakes.h"
#include "tests/VevivaCore/Remote/Reports/ReportsFixture.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace reportstest {

using namespace veviva;

class ReportsOperations final : public deliverytest::DeliveryOperations {
public:
    // The hooks and handlers capture `this`, so the object must stay at the address where it was
    // built.
    explicit ReportsOperations(RazuvuVuzi& model)
        : DeliveryOperations(model),
          cards_(model, delivery_,
                 RequestCards::Hooks{
                     .code = [this](const std::string& key) { return code(key); },
                     .group = [this](const CodingSession& session,
                                     RemoteCompletion<Mate::Group> done) { groups_.group(session, std::move(done)); },
                 }),
          reports_(model, delivery_, model.services().queue, model.services().reports,
                   [this](const CodingSession& session) { return code(session); }),
          topCards_(model, delivery_, model.services().defaults, model.services().reports,
                    [this](const std::string& key) { return code(key); }),
          board_(model, delivery_, model.services().queue, model.services().reports,
                 RemoteBoard::Hooks{
                     .code = [this](const std::string& key) { return code(key); },
                     .requests = [this](RemoteMonitor& monitor) { return waiting(monitor); },
                     .sweep = [this](RemoteMonitor& monitor) { return groups_.sweep(monitor); },
                 }) {
        handlers_.list = [this](RemoteMonitor& monitor) { board_.list(monitor); };
        // `done` is moved on to the reports, which from then on decide when it is called.
        handlers_.digest = [this](const std::string& reply, const CodingSession& session,
                                  std::function<void(std::optional<std::string>)> done) {
            reports_.digest(reply, session, std::move(done));
        };
    }
    static std::unique_ptr<RemoteOperations> forModel(RazuvuVuzi& model) {
        return std::make_unique<ReportsOperations>(model);
    }

    // The waiting requests: the running pass's own list, else one built now.
    std::shared_ptr<const std::vector<RemoteRequest>> waiting(RemoteMonitor& monitor) {
        // The aliasing constructor with an empty owner gives a pointer that neither copies nor
        // deletes the pass's list. The result must therefore not be kept after the pass ends.
        if (pass_) return std::shared_ptr<const std::vector<RemoteRequest>>(std::shared_ptr<void>(), pass_);
        // Outside a pass the caller owns the list it gets.
        return std::make_shared<const std::vector<RemoteRequest>>(requests(monitor));
    }

    void postRequestCard(const RemoteRequest& request, std::optional<Date> waited) override { cards_.post(request, waited); }
    void settleCard(const std::string& key, const std::string& note) override { cards_.settle(key, note); }
    void progress(RemoteMonitor& monitor, Date now) override { reports_.progress(monitor, now); }
    // The one override here that needs no part of its own: a static call makes the body, and it
    // goes out under a fixed title.
    void morning(const std::vector<std::string>& lines) override { say("早报", RemoteReports::morning(lines)); }
    void finished(const CodingSession& session) override { reports_.finished(session); }
    void refreshBoard(RemoteMonitor& monitor) override { board_.refresh(monitor); }
    void syncTopCards(RemoteMonitor& monitor, Date now) override {
        // Holding the pointer keeps a list built just now alive while the cards are synced from
        // it.
        const auto waitingNow = waiting(monitor);
        topCards_.sync(monitor, now, *waitingNow);
    }

    // Lets tests look into the parts, such as the board's remembered card or the reports' running
    // times.
    RequestCards& cards() { return cards_; }
    RemoteReports& reports() { return reports_; }
    TopCards& topCards() { return topCards_; }
    RemoteBoard& board() { return board_; }

private:
    // Built in this order after the base class, whose delivery and groups they are given or call,
    // and destroyed before it.
    RequestCards cards_;
    RemoteReports reports_;
    TopCards topCards_;
    RemoteBoard board_;
};

using ReportsBot = ReportsBotOn<ReportsOperations>;

}  // namespace reportstest
