// Task groups following their sessions, on a scripted channel with a manual clock: made and
// greeted once, renamed once per title change, disbanded an hour after their session went,
// swept, answered when their task ended.
#include "tests/VevivaCore/Remote/Delivery/DeliveryFakes.h"

#include <gtest/gtest.h>

namespace groupstest {

using namespace veviva;
using deliverytest::Bot;
using deliverytest::task;

// A bot in group mode whose monitor has refreshed and lists `sessions`.
struct GroupBot : Bot {
    explicit GroupBot(std::vector<CodingSession> sessions, std::string mention = "") : Bot(true, std::move(mention)) {
        monitor->list = std::move(sessions);
        monitor->refreshed = clock->now();
    }
    void tidy() {
        ops().tidyGroups(*monitor, clock->now());
        queue->drain();
    }
    void group(const std::string& key, const std::string& conversation, const std::string& chat, const std::string& name) {
        auto groups = model->groups();
        groups[key] = Mate::Group{conversation, chat, name};
        model->setGroups(std::move(groups));
    }
};

const std::string greetingTail =
    "说话，助理先看：问进度、要文件这类它直接办，其余原话转给它；`/y` / `/n`、`/1` 回答它的请求\n- `/show` 看现状 · "
    "`/esc` 中断 · `/get` 取文件 · `/close` 做完就关 · `/help` 全部用法\n- 任务结束、终端也关了，一小时后群自动解散";

}  // namespace groupstest

using namespace groupstest;

TEST(RemoteGroups, TheFirstMessageMakesAndGreetsTheGroupThenGoesThere) {
    for (const std::string mention : {"", "@我 "}) {
        SCOPED_TRACE(mention);
        const auto s = task("s1", "修登录");
        GroupBot b({s}, mention);
        const std::string code = b.ops().code(s);
        b.ops().delivery().say("reply", "好了", std::nullopt, s);
        b.queue->drain();
        b.ops().delivery().say("reply", "又好了", std::nullopt, s);
        b.queue->drain();
        const std::string name = "[C•shop] 修登录";
        EXPECT_EQ(b.events(), (std::vector<std::string>{
                                  "create " + name + " for owner",
                                  "send #conv-" + name + " " + name + " 这是 **" + code + "** · shop · claude 的群\n\n- " +
                                      (mention.empty() ? "直接" : mention) + greetingTail,
                                  "send #conv-" + name + " " + code + " reply 好了",
                                  "send #conv-" + name + " " + code + " reply 又好了",
                              }));
        EXPECT_EQ(b.defaults->objectValue("remote.groups"),
                  std::optional<Json>(Json{{"s1", {"conv-" + name, "chat-" + name, name}}}));
    }
}

TEST(RemoteGroups, AFailedCreateStoresNothingAFailedGreetingKeepsTheGroup) {
    const auto s = task("s1", "修登录");
    GroupBot b({s});
    b.channel().createFailure = Mate::Failure{"建群失败"};
    b.ops().delivery().say("reply", "好了", std::nullopt, s);
    b.queue->drain();
    EXPECT_TRUE(b.model->groups().empty());
    auto events = b.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].starts_with("send owner ")) << events[1];  // the lobby, with the reason
    EXPECT_NE(events[1].find("建群失败"), std::string::npos);

    b.channel().createFailure.reset();
    b.channel().failTitlesWith = "[C•shop]";  // the greeting's title is the group's name
    b.ops().delivery().say("reply", "再来", std::nullopt, s);
    b.queue->drain();
    EXPECT_TRUE(b.model->groups().contains("s1"));
    events = b.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[2].starts_with("send owner ")) << events[2];
    b.ops().delivery().say("reply", "三", std::nullopt, s);
    b.queue->drain();
    events = b.events();
    ASSERT_EQ(events.size(), 1u);  // no second group
    EXPECT_TRUE(events[0].starts_with("send #conv-")) << events[0];
}

TEST(RemoteGroups, NamesFollowTitlesOnceAndNeverWithoutAChatID) {
    auto s = task("s1", "修登录");
    auto t = task("s2", "写文档");
    GroupBot b({s, t});
    b.group("s1", "c1", "chat1", "[C•shop] 修登录");
    b.group("s2", "c2", "", "[C•shop] 写文档");
    b.monitor->list[0].title = "修登录 [点](zv:/y) \u202E";
    b.monitor->list[1].title = "写文档2";
    b.tidy();
    b.tidy();
    EXPECT_EQ(b.events(), std::vector<std::string>{"rename #c1 " + b.model->groups().at("s1").name});
    EXPECT_EQ(b.model->groups().at("s1").name.find("zv:"), std::string::npos);
    EXPECT_EQ(b.model->groups().at("s1").name.find("\u202E"), std::string::npos);
    EXPECT_EQ(b.model->groups().at("s2").name, "[C•shop] 写文档");

    // A refused rename is the outbox's error; the new name stands and is not tried again.
    b.channel().renameFailure = Mate::Failure{"改名失败"};
    b.monitor->list[0].title = "修登录3";
    b.tidy();
    b.tidy();
    EXPECT_EQ(b.events().size(), 1u);
    EXPECT_EQ(b.model->lastError().current(), std::optional<std::string>("改名失败"));
    EXPECT_EQ(b.model->groups().at("s1").name, "[C•shop] 修登录3");
}

TEST(RemoteGroups, AGroupGoesAnHourAfterItsSessionLeftAndAReturnRestartsTheClock) {
    const auto s = task("s1", "修登录");
    GroupBot b({});
    b.group("s1", "c1", "chat1", "[C•shop] 修登录");
    // Before the monitor's first refresh nothing is touched.
    b.monitor->refreshed.reset();
    b.tidy();
    EXPECT_TRUE(b.model->goneSince.empty());
    EXPECT_EQ(b.ops().groups().sweep(*b.monitor), 0);
    b.monitor->refreshed = b.clock->now();

    b.tidy();  // missing from now on
    b.later(1800);
    b.monitor->live = {s};  // back, through the live list
    b.tidy();
    EXPECT_TRUE(b.model->goneSince.empty());
    b.monitor->live.clear();
    b.tidy();
    b.later(3600);
    b.tidy();
    EXPECT_TRUE(b.model->groups().contains("s1"));
    b.model->topShown["s1"] = "x";
    b.later(1);
    b.tidy();
    EXPECT_FALSE(b.model->groups().contains("s1"));
    EXPECT_TRUE(b.model->goneSince.empty());
    EXPECT_TRUE(b.model->topShown.empty());
    EXPECT_EQ(b.events(), std::vector<std::string>{"disband #c1"});
    EXPECT_EQ(b.defaults->objectValue("remote.groups"), std::optional<Json>(Json::object()));
}

TEST(RemoteGroups, TheSweepKeepsTheEnteredAndTheSparedGroupOnce) {
    GroupBot b({task("listed", "a")});
    b.monitor->live = {task("liveOnly", "b")};
    for (const std::string key : {"listed", "entered", "spared", "liveOnly"}) b.group(key, "c-" + key, "chat", key);
    b.model->focus = "entered";
    b.model->spared = "spared";
    b.model->topRetry["listed"] = b.clock->now();
    EXPECT_EQ(b.ops().groups().sweep(*b.monitor), 1);
    b.queue->drain();
    EXPECT_EQ(b.events(), std::vector<std::string>{"disband #c-liveOnly"});
    EXPECT_FALSE(b.model->spared);
    EXPECT_TRUE(b.model->topRetry.empty());
    EXPECT_EQ(b.ops().groups().sweep(*b.monitor), 1);
    b.queue->drain();
    EXPECT_EQ(b.events(), std::vector<std::string>{"disband #c-spared"});
}

TEST(RemoteGroups, MessagesInAnEndedTasksGroupAndGroupsTheChatSideDisbanded) {
    GroupBot b({}, "@我 ");
    b.group("gone", "c1", "chat1", "[C•shop] 修登录");
    auto& gone = b.ops().handlers().goneGroup;
    ASSERT_TRUE(gone);
    gone("gone", std::nullopt);
    gone("gone", RemoteCommand{RemoteCommand::Show{}});
    b.queue->drain();
    const std::string ended =
        "send #c1 任务已结束 这个任务已经结束、不在 Zadadizu 的列表里了 · @我 `/close` "
        "解散这个群；要接着做，去单聊 `/new` 开新任务";
    EXPECT_EQ(b.events(), (std::vector<std::string>{ended, ended}));
    gone("gone", RemoteCommand{RemoteCommand::Close{}});
    b.queue->drain();
    EXPECT_EQ(b.events(), (std::vector<std::string>{"disband #c1", "send owner closed ✓ 已解散群「［C•shop］ 修登录」"}));
    gone("gone", std::nullopt);  // no group any more: nothing
    b.queue->drain();
    EXPECT_TRUE(b.events().empty());

    // The platform disbanded a chat: a task group is forgotten, anything else changes nothing.
    b.group("s2", "c2", "chat2", "n");
    b.model->goneSince["s2"] = b.clock->now();
    b.model->groupGone("other");
    EXPECT_TRUE(b.model->groups().contains("s2"));
    b.model->groupGone("c2");
    EXPECT_TRUE(b.model->groups().empty());
    EXPECT_TRUE(b.model->goneSince.empty());
    EXPECT_TRUE(b.events().empty());  // nothing sent to the platform
}

// MARK: - Read receipts
