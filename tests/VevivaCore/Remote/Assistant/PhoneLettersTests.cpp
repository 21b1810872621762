// Letter codes of the phone's rows keep their meaning across a restart.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneFixture.h"
#include "tests/VevivaCore/Remote/Model/RemoteLettersProbe.h"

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

// The same story with the phone away meanwhile, its connection down or the phone turned off:
// the holder's coming back and leaving again are seen all the same, so a request that comes
// 23 hours after its last leaving, once the phone is back, does not get its letter.
TEST(PhoneLetters, AHolderSeenWhileThePhoneIsAwayRestsFromItsLastLeaving) {
    const struct {
        const char* name;
        std::function<void(phonebot::Bot&)> away, back;
    } cases[] = {
        {"connection down", [](phonebot::Bot& bot) { bot.model->channelStatus(RemoteStatus::failed("网络不通")); },
         [](phonebot::Bot& bot) { bot.model->channelStatus(RemoteStatus::connected()); }},
        {"phone turned off", [](phonebot::Bot& bot) { bot.model->settings().setEnabled(false); },
         [](phonebot::Bot& bot) {
             bot.model->settings().setEnabled(true);
             bot.later(5);
             bot.model->channelStatus(RemoteStatus::connected());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phonebot::Bot bot;
        auto& monitor = *bot.monitor;
        const CodingSession session = phonebot::task("s1", "修登录");
        monitor.list = {session};
        EXPECT_EQ(bot.ops().code(session), "a");
        monitor.list = {};
        bot.pass();

        c.away(bot);
        bot.later(3600);
        monitor.list = {session};
        bot.pass();
        bot.later(2 * 3600);
        monitor.list = {};
        bot.pass();
        bot.later(23 * 3600);
        c.back(bot);

        RemoteRequest request;
        request.key = "hook:r";
        monitor.waiting = {request};
        RemoteLettersProbe::nextLetter(bot.ops().letters()) = 0;
        bot.pass();
        EXPECT_NE(bot.ops().code("hook:r"), "a");
    }
}
