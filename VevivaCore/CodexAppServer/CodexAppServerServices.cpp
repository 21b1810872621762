/*
 * Builds the request registry, the live-session table and the executor as one set, and hands out
 * the links that tie a new connection to them.
 */
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"

namespace veviva {

CodexAppServerServices CodexAppServerServices::make(std::shared_ptr<MainQueue> mainQueue,
                                                    std::shared_ptr<BackgroundExecutor> executor,
                                                    std::shared_ptr<Clock> clock) {
    if (!executor) executor = BackgroundExecutor::system();
    if (!clock) clock = Clock::system();
    // mainQueue is copied because both objects need it; clock and executor have one taker each and
    // are moved.
    return CodexAppServerServices{.requests = std::make_shared<CodexAppServerRequests>(mainQueue, std::move(clock)),
                                  .liveSessions = std::make_shared<CodexAppServerLiveSessions>(mainQueue),
                                  .executor = std::move(executor)};
}

// Copies of this struct point to the same objects, so their connections report to one registry.
CodexAppServerConnection::Links CodexAppServerServices::links() const {
    return CodexAppServerConnection::Links{.requests = requests, .turns = liveSessions, .executor = executor};
}

}  // namespace veviva
