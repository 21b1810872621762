#pragma once
// The session board: one card in the owner's one-to-one chat that lists the sessions by what
// they need (waiting, new, running, the rest), each with its letter code, short title and
// state, a link to enter it and, for a waiting request, the answer links. The list command
// sends it; afterwards the same card is edited in place, only when its content changed, at
// most every 30 s, for 30 minutes, then frozen with a note. A new list marks the old card
// expired. Also the state texts the top cards and the group help share with it.
//
// Main thread only; platform calls go through the outbox in order.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/ReportServices.h"
#include "VevivaCore/Remote/Reports/ReportsMemo.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace veviva {

class RemoteBoard {
public:
    static constexpr std::size_t listedLimit = 12;
    static constexpr double spacing = 30;     // seconds between updates of the content
    static constexpr double liveFor = 1800;   // seconds a board is kept current
    static constexpr double lowContext = 15;  // percent of context left that earns a note
    static constexpr int titleLimit = 12;

    struct Hooks {
        std::function<std::string(const std::string& key)> code;
        // The waiting requests now (the pass's own list while a pass runs).
        std::function<std::shared_ptr<const std::vector<RemoteRequest>>(RemoteMonitor&)> requests;
        // Disbands the groups of sessions that are gone; how many went.
        std::function<int(RemoteMonitor&)> sweep;
    };

    // What a card is built from: an unchanged board is not built again.
    struct Seen {
        struct Listed {
            SessionFace face;
            SessionState state;
            bool unread = false;
            bool decision = false;
            bool grouped = false;
            std::string link;
        };
        std::size_t count = 0;
        bool groupMode = false;
        std::vector<Listed> listed;
        std::vector<RequestFace> requests;
    };

    struct Board {
        std::string id;
        Mate::Card card;  // untimed, without a note: what a refresh compares
        Date at;          // content last put on the card
        Date sent;        // first sent
        Seen inputs;      // what `card` was built from
    };

    RemoteBoard(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue, ReportServices services,
                Hooks hooks);
    ~RemoteBoard();
    RemoteBoard(const RemoteBoard&) = delete;
    RemoteBoard& operator=(const RemoteBoard&) = delete;

    // The list command: a new board (the old one marked expired).
    void list(RemoteMonitor& monitor);
    // One step of keeping the live board current; every pass calls it.
    void refresh(RemoteMonitor& monitor);
    // `shown` gets the keys of the requests the card names.
    Mate::Card card(RemoteMonitor& monitor, bool timed, const std::optional<std::string>& note,
                    std::set<std::string>* shown = nullptr);
    std::vector<Mate::Markdown> answerLinks(const RemoteRequest& request);
    Mate::Markdown go(const CodingSession& session);
    std::string sessionState(const CodingSession& session, RemoteMonitor& monitor, Date now, bool timed) const;

    const std::optional<Board>& board() const { return board_; }
    bool closed() const { return closed_; }
    bool updatePending() const { return updating_; }

    // ---- Texts shared with the top cards and the group help ----
    // "在跑", "等你", "已完成", "失败", "已中断", "空闲".
    static std::string statusWord(CodingSessionStatus status);
    // " · 上下文剩 14%" below 15 % left; empty otherwise.
    static std::string contextNote(RemoteMonitor& monitor, const CodingSession& session);
    // The whole percent of context left that the note shows, for the session of identity `id`.
    static std::optional<long long> contextLeft(RemoteMonitor& monitor, const std::string& id);
    // The title ("未命名任务" when empty) within `limit` characters.
    static std::string shortTitle(const ReportServices& services, const std::string& title, int limit);
    // The first request of `requests` that belongs to the session.
    static const RemoteRequest* requestOf(const std::vector<RemoteRequest>& requests, const CodingSession& session);
    // Session identity → its first request.
    using FirstRequests = std::unordered_map<std::string, const RemoteRequest*>;
    static FirstRequests firstRequests(const std::vector<RemoteRequest>& requests);
    // Agent text for a card or message: redacted, links made inert.
    static Mate::Markdown outside(std::string_view text);

private:
    // Brings `seen` to what the card would be built from now; true when anything changed.
    bool see(RemoteMonitor& monitor, const std::vector<RemoteRequest>& requests,
             const std::vector<const CodingSession*>& all, Seen& seen);
    Mate::Markdown entry(const CodingSession& session, RemoteMonitor& monitor, const RemoteRequest* request, Date now,
                         bool timed);
    std::string clock(Date now) const;

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    std::shared_ptr<MainQueue> queue_;
    ReportServices services_;
    Hooks hooks_;
    std::optional<Board> board_;
    bool updating_ = false;
    bool closed_ = false;
    Lifetime alive_;
};

}  // namespace veviva
