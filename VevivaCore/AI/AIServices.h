#pragma once
// The AI content of the session monitor: its summariser and artifact tracker made from the
// real parts (the settings file, one chat client, the background executor, the main queue).
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/MonitorServices.h"

#include <memory>

namespace veviva {

struct AIServices {
    ConfigStore store;
    std::shared_ptr<ChatService> chat;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<MainQueue> mainQueue;

    // Sets the monitor's factories of its summariser and its artifact tracker.
    void install(MonitorServices& services) const;
};

}  // namespace veviva
