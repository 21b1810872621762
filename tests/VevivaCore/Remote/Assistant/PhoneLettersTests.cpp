// Letter codes of the phone's rows keep their meaning across a restart.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Model/RemoteLettersProbe.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneFixture.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace phonetest;
namespace fs = std::filesystem;

TEST(PhoneLetters, EveryCodeKeepsItsMeaningAfterARestart) {
    Phone p;
    p.monitor->list = {session("s1", "a"), session("s2", "b")};
    p.bound();
    EXPECT_EQ(p.ops().code(p.monitor->list[1]), "a");
    EXPECT_EQ(p.ops().code("hook:r"), "b");
    p.make();
    EXPECT_EQ(p.model->codes, (std::map<std::string, std::string>{{"a", "task:s2"}, {"b", "hook:r"}}));
    EXPECT_EQ(p.ops().code(p.monitor->list[1]), "a");
    EXPECT_EQ(p.ops().code(p.monitor->list[0]), "c");
}

// The running assistant: a session leaves, comes back for two days without anything of it
// shown, and leaves again; the passes over the monitor's changes saw all of it, so a request
// that comes a minute later does not get the session's letter.
TEST(PhoneLetters, ThePassSeesAHolderComeBackThoughNothingShowsIt) {
    phonebot::Bot bot;
    auto& monitor = *bot.monitor;
    const CodingSession session = phonebot::task("s1", "修登录");
    auto request = [](const std::string& key) {
        RemoteRequest made;
        made.key = key;
        return made;
    };
    monitor.list = {session};
    EXPECT_EQ(bot.ops().code(session), "a");
    monitor.list = {};
    monitor.waiting = {request("hook:r1")};
    RemoteLettersProbe::nextLetter(bot.ops().letters()) = 0;
    bot.pass();
    EXPECT_EQ(bot.ops().code("hook:r1"), "b");

    bot.later(3600);
    monitor.list = {session};
    bot.pass();
    bot.later(46 * 3600);
    monitor.list = {};
    bot.pass();
    bot.later(60);
    monitor.waiting.push_back(request("hook:r2"));
    RemoteLettersProbe::nextLetter(bot.ops().letters()) = 0;
    bot.pass();
    EXPECT_NE(bot.ops().code("hook:r2"), "a");
}
