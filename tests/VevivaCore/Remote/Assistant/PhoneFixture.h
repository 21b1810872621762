#pragma once
// The phone assistant as the running program has it, on a scripted channel with a manual clock
// and queue: the model, its channel and monitor, and what went out.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "tests/VevivaCore/Remote/Assistant/AssistantFakes.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneBot.h"
#include "tests/VevivaCore/Remote/Model/ScriptedBot.h"

namespace phonetest {

using namespace veviva;
using remotetest::FakeMonitor;
using remotetest::ScriptedChannel;
using testsupport::TempDir;
using LogLines = remotetest::CapturedLog;
using Phone = remotetest::PhoneOn<AssistantOperations>;
using remotetest::fullWidth;
using remotetest::hint;
using remotetest::lobbyWelcome;
using remotetest::session;
using remotetest::wrong;

}  // namespace phonetest
