#pragma once
// The phone's rooms and commands as the running program joins them, without the lobby
// assistant above them, on a scripted channel with a fake monitor, a manual clock and queue.
#include "VevivaCore/Remote/Commands/CommandOperations.h"
#include "tests/VevivaCore/Remote/Chat/ScriptedChannel.h"
#include "tests/VevivaCore/Remote/Model/ModelFakes.h"
#include "tests/VevivaCore/Remote/Model/ScriptedBot.h"

#include <filesystem>
#include <memory>

namespace commandsbot {

using namespace veviva;

// The model's services with the commands' operations, its secrets and files in `folder`.
inline RazuvuVuzi::Services commandServices(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock,
                                            std::shared_ptr<MainQueue> queue, const std::filesystem::path& folder) {
    RazuvuVuzi::Services s = remotetest::modelServices(std::move(defaults), std::move(clock), std::move(queue), folder);
    s.makeOperations = CommandOperations::forModel;
    return s;
}

using remotetest::CapturedLog;
using remotetest::FakeMonitor;
using remotetest::ScriptedChannel;
using remotetest::task;
using Bot = remotetest::BotOn<CommandOperations>;
using Phone = remotetest::PhoneOn<CommandOperations>;

}  // namespace commandsbot
