#pragma once
// Closing finished tasks from the phone: the session is archived in the monitor and its task
// group disbanded. One by its code (or the task group's own), the list of those that may be
// closed, or every one idle at least a given time. A running or waiting session is never closed.
//
// Main thread only.
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <functional>
#include <string>
#include <string_view>

namespace veviva {

struct RemoteHandlers;

class RemoteClosing {
public:
    static constexpr std::size_t listed = 10;
    static constexpr std::size_t named = 10;

    struct Hooks {
        std::function<std::string(const std::string& key)> code;
        // Drops the session's task group and queues its disbanding; whether there was one.
        std::function<bool(const std::string& sessionID)> disband;
        // A title within `limit` characters.
        std::function<std::string(std::string_view text, int limit)> shorten;
    };

    RemoteClosing(RazuvuVuzi& model, RemoteDelivery& delivery, Hooks hooks);

    // Fills close, closable and closeIdle.
    void install(RemoteHandlers& handlers);

    void close(const CodingSession& session, RemoteMonitor& monitor);
    Mate::Markdown closable(RemoteMonitor& monitor);
    void closeIdle(double idleSeconds, RemoteMonitor& monitor);

    // The title as the lines show it: "未命名任务" when empty, 17 characters and "…" from 19 on.
    static std::string shortTitle(const CodingSession& session);

private:
    std::string code(const CodingSession& session) const;
    void tell(const std::string& title, const Mate::Markdown& text);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    Hooks hooks_;
};

}  // namespace veviva
