#pragma once
// The process-wide pieces that every user of the Codex app-server shares: the request
// registry, the table of held connections and where stopped children are waited for.
// The application makes one set at start-up and hands it to the monitor, the starter
// and the conversation sender.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/CodexAppServer/CodexAppServerConnection.h"
#include "VevivaCore/CodexAppServer/CodexAppServerLiveSessions.h"
#include "VevivaCore/CodexAppServer/CodexAppServerRequests.h"

#include <memory>

namespace veviva {

struct CodexAppServerServices {
    std::shared_ptr<CodexAppServerRequests> requests;
    std::shared_ptr<CodexAppServerLiveSessions> liveSessions;
    std::shared_ptr<BackgroundExecutor> executor;

    // Registry changes and idle releases go through `mainQueue`; an empty executor or
    // clock means the shared pool and the wall clock.
    static CodexAppServerServices make(std::shared_ptr<MainQueue> mainQueue,
                                       std::shared_ptr<BackgroundExecutor> executor = nullptr,
                                       std::shared_ptr<Clock> clock = nullptr);

    // What a connection of these services reports to.
    CodexAppServerConnection::Links links() const;
};

}  // namespace veviva
