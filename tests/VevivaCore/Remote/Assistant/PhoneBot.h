#pragma once
// A bound, connected assistant on a scripted channel, a fake monitor, a manual clock and queue,
// for the tests of what it posts, keeps and checks.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "tests/VevivaCore/Remote/Assistant/AssistantFakes.h"
#include "tests/VevivaCore/Remote/Model/ScriptedBot.h"

namespace phonebot {

using namespace veviva;
using remotetest::CapturedLog;
using remotetest::FakeMonitor;
using remotetest::ScriptedChannel;
using remotetest::task;
using Bot = remotetest::BotOn<AssistantOperations>;

}  // namespace phonebot
