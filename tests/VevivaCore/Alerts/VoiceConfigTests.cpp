/*
 * Checks how the voice settings are read from and written to voice.json, and which keys and texts
 * an announcement produces. The settings tests work on a real file in a temporary directory. The
 * announcement tests build their input with session() and make(), change single fields, and
 * compare the whole text, so any change of wording or line breaks shows up here.
 */
#include "VevivaCore/Alerts/VoiceConfig.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using Kind = Announcement::Kind;

namespace {

CodingSession session(std::string title = "修登录页") {
    CodingSession s;
    s.sessionID = "s1";
    s.provider = CodingProvider::claude;
    s.title = std::move(title);
    s.cwd = "/home/u/shop";
    s.lastActivityAt = dateFromSeconds(1700000000);
    s.status = CodingSessionStatus::completed;
    return s;
}

// The default session is created afresh for each call, so a test can change its own copy without
// affecting others. The event lies one second after the session's last activity.
Announcement make(Kind kind, CodingSession s = session(), std::string detail = "", std::optional<std::string> summary = {}) {
    return {kind, std::move(s), std::move(detail), std::move(summary), dateFromSeconds(1700000001)};
}

}  // namespace

TEST(VoiceConfig, LoadsSavesAndKeepsAnUnreadableFile) {
    testsupport::TempDir dir;
    ConfigStore store(dir.path());
    EXPECT_EQ(VoiceConfig::load(store), VoiceConfig{});

    VoiceConfig{}.save(store);
    // The file is compared byte for byte: keys in alphabetical order, two spaces of indent, no
    // line break at the end. It holds the API key, so only its owner may read or write it.
    EXPECT_EQ(testsupport::readText(dir / "voice.json"),
              "{\n  \"apiKey\": \"\",\n  \"enabled\": false,\n  \"voice\": \"冰糖\"\n}");
    EXPECT_EQ(testsupport::fileMode(dir / "voice.json"), 0600u);

    // Three ways to be unreadable: the voice is missing, a flag has the wrong type, the JSON is
    // broken. A missing field is not filled with its default; the whole file counts as unreadable
    // and the loaded settings are the defaults.
    for (const char* content :
         {R"({"enabled": true, "apiKey": "k"})", R"({"enabled": "yes", "apiKey": "k", "voice": "茉莉"})", "{broken"}) {
        testsupport::writeText(dir / "voice.json", content);
        auto loaded = VoiceConfig::loadChecked(store);
        EXPECT_EQ(loaded.config, VoiceConfig{}) << content;
        EXPECT_TRUE(loaded.unreadable) << content;
        // A file that is there but does not decode is never overwritten.
        EXPECT_FALSE((VoiceConfig{true, "new", "苏打"}).saveKeepingUnreadable(store));
        EXPECT_EQ(testsupport::readText(dir / "voice.json"), content);
    }

    // A file that contains just null is not treated as damaged, unlike the three above, and an
    // unknown extra key does not get in the way of loading either.
    testsupport::writeText(dir / "voice.json", "null");
    EXPECT_FALSE(VoiceConfig::loadChecked(store).unreadable);
    testsupport::writeText(dir / "voice.json", R"({"enabled": true, "apiKey": "k", "voice": "海盐", "extra": 1})");
    EXPECT_EQ(VoiceConfig::load(store), (VoiceConfig{true, "k", "海盐"}));
    EXPECT_TRUE((VoiceConfig{true, "k2", "白桦"}).saveKeepingUnreadable(store));
    EXPECT_EQ(VoiceConfig::load(store), (VoiceConfig{true, "k2", "白桦"}));
}

TEST(Announcement, KeysShareTheWaitingGroupAndFollowActivity) {
    auto completed = make(Kind::completed);
    // The activity time is part of the key for finished and failed rounds, so a later round of the
    // same session is a new event. Waiting, permission and question share a key without a time, so
    // switching between them does not count as something new.
    EXPECT_EQ(completed.key(), "claude:s1|completed|1700000000.0");
    auto later = session();
    // A quarter of a second more gives ".25", while whole seconds keep ".0", so two rounds within
    // one second still have different keys.
    later.lastActivityAt = Date(std::chrono::seconds(1700000000) + std::chrono::milliseconds(250));
    EXPECT_EQ(make(Kind::completed, later).key(), "claude:s1|completed|1700000000.25");
    EXPECT_EQ(make(Kind::failed).key(), "claude:s1|failed|1700000000.0");
    EXPECT_EQ(make(Kind::permission).key(), "claude:s1|waiting");
    EXPECT_EQ(make(Kind::question).key(), make(Kind::waiting).key());
}

TEST(Announcement, FallbackSentences) {
    auto waitingSession = session();
    waitingSession.status = CodingSessionStatus::waiting;
    // The part up to the colon is left out of the spoken sentence, which uses only what follows
    // it.
    waitingSession.statusDetail = "Claude 官方状态：需要你选一个方案";
    struct Case {
        Announcement announcement;
        std::string sentence;
    };
    std::string longDetail;
    // The question is 100 characters of three bytes each. It is cut to 40 characters, so 120 bytes
    // are expected; commands are cut earlier, to 30 characters, which ends the npm example at
    // "typescr".
    for (int i = 0; i < 100; ++i) longDetail += "问";
    for (const auto& c : std::vector<Case>{
             {make(Kind::completed), "「修登录页」这一轮做完了。"},
             {make(Kind::completed, session(), "", "测试全过了"), "「修登录页」这一轮做完了，测试全过了"},
             {make(Kind::failed, session("")), "「未命名任务」出错了，你看一下吧。"},
             {make(Kind::waiting, waitingSession), "「修登录页」在等你，需要你选一个方案。"},
             {make(Kind::waiting), "「修登录页」在等你，需要你处理一下。"},
             {make(Kind::permission), "Claude Code想执行一个操作，等你点头。"},
             {make(Kind::permission, session(), "npm install --save-dev typescript eslint prettier"),
              "Claude Code想执行 npm install --save-dev typescr，等你点头。"},
             {make(Kind::question, session(), longDetail), "Claude Code有个问题想问你：" + longDetail.substr(0, 40 * 3)},
         }) {
        EXPECT_EQ(c.announcement.fallback(), c.sentence);
    }
}

TEST(Announcement, FactsForTheModel) {
    // Parts without content still keep their line breaks: the four at the end stand for the
    // missing prompt, progress, files and conversation.
    auto bare = make(Kind::completed);
    EXPECT_EQ(
        bare.facts({}, ""),
        "事件：任务这一轮回复结束了\n工具：Claude Code\n任务标题：修登录页（项目 shop；标题是会话开头自动起的，可能已过时）\n\n\n\n");

    auto full = session();
    full.lastPrompt = "把按钮改成蓝色";
    // 250 characters go in and 200 are expected back, so the preview is cut before it reaches the
    // model.
    full.preview = std::string(250, 'p');
    auto withPreview = make(Kind::completed, full);
    EXPECT_EQ(
        withPreview.facts({"a.png", "b.md"}, "用户：好\n助手：改了"),
        "事件：任务这一轮回复结束了\n工具：Claude Code\n任务标题：修登录页（项目 shop；标题是会话开头自动起的，可能已过时）\n"
        "用户最近的要求：把按钮改成蓝色\n最新进展：" +
            std::string(200, 'p') + "\n产出文件：a.png、b.md\n最近对话：\n用户：好\n助手：改了");
    EXPECT_NE(make(Kind::permission, full, "rm -rf dist").facts({}, "").find("任务请求用户允许一个操作：rm -rf dist\n"),
              std::string::npos);

    auto projectless = session();
    // The folder is still set here, so the projectless flag takes precedence over it.
    projectless.isProjectless = true;
    EXPECT_EQ(sessionProjectName(projectless), "临时会话");
    auto nowhere = session();
    nowhere.cwd = "";
    EXPECT_EQ(sessionProjectName(nowhere), "未指定项目");
    // The root folder has no name of its own and is treated like an empty path, while a slash at
    // the end of a longer path is ignored.
    nowhere.cwd = "/";
    EXPECT_EQ(sessionProjectName(nowhere), "未指定项目");
    nowhere.cwd = "/home/u/shop/";
    EXPECT_EQ(sessionProjectName(nowhere), "shop");
}
