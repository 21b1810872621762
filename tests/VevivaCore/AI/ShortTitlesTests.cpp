// Short titles with a fake chat and a manual clock: the cut form while the model works, one
// request at a time, the retry prompt, the rest after a failure, and the persisted cache.
#include "VevivaCore/AI/ShortTitles.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/AI/FakeChat.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::FakeChat;
using testsupport::TempDir;

namespace {

// Everything `ShortTitles` depends on lives out here and is shared by pointer or by path. `make`
// can therefore replace the object under test while the chat, the stored defaults and the clock
// carry on, which is how a restart is played. With `withModel` a complete configuration is saved
// although `enabled` is false, and the tests still see requests: short titles go by the endpoint,
// key and model, not by that switch.
struct TitlesHarness {
    TempDir root;
    std::shared_ptr<FakeChat> chat = std::make_shared<FakeChat>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(dateFromSeconds(1'800'000'000));
    std::unique_ptr<ShortTitles> titles;

    explicit TitlesHarness(bool withModel = true) {
        if (withModel)
            AISummaryConfig{
                .enabled = false, .endpoint = "https://api.example.com/v1/chat/completions", .apiKey = "k", .model = "m"}
                .save(ConfigStore(root.path()));
        make();
    }
    void make() {
        // The new object is fully built, and has read the defaults, before the assignment destroys
        // the old one.
        titles = std::make_unique<ShortTitles>(ShortTitles::Dependencies{
            .store = ConfigStore(root.path()), .chat = chat, .defaults = defaults, .clock = clock});
    }
};

// Both titles are longer than 12 characters, so at that limit each needs a cut or a request.
const std::string twenty = "修复登录页面在移动端布局错乱的问题";                 // 17 characters
const std::string longTitle = "把设置窗口的所有面板改成新的分组样式并补上测试";  // 23 characters

}  // namespace

TEST(ShortTitles, ATitleThatFitsComesBackAsItIs) {
    TitlesHarness h;
    std::string twelve = "修复登录页面布局错乱问题";
    ASSERT_EQ(text::characterCount(twelve), 12u);
    EXPECT_EQ(h.titles->title(twelve, 12), twelve);
    // Blank lines vanish and the rest is joined by one space, giving 3 + 1 + 3 = 7 characters,
    // which fits in 12.
    EXPECT_EQ(h.titles->title("  第一行\n\n\r\n第二行  ", 12), "第一行 第二行");
    EXPECT_TRUE(h.chat->calls.empty());

    // Thirteen characters against a limit of 12: the first 11 stay and the ellipsis takes the
    // twelfth place. The same call also sends the request counted below.
    EXPECT_EQ(h.titles->title(twelve + "吧", 12), "修复登录页面布局错乱问…");
    EXPECT_EQ(h.chat->calls.size(), 1u);
    // At least one character is kept, so with a limit of 1 the result is two characters long and
    // passes the limit.
    EXPECT_EQ(h.titles->title("ab", 1), "a…");
}

TEST(ShortTitles, NormalizingAndCleaning) {
    // U+2028, U+2029 and U+0085 break lines as well. Lines are not trimmed one by one: the space
    // after "b" stays and the joining space follows it, hence two spaces before "c". Only the ends
    // of the whole result are trimmed.
    EXPECT_EQ(ShortTitles::normalized("\u2028 a  b \u2029\u0085c\t"), "a  b  c");  // runs inside lines stay
    EXPECT_EQ(ShortTitles::fallback("abcdef", 3), "ab…");
}

TEST(ShortTitles, WithoutAModelTheCutFormIsAllThereIs) {
    TitlesHarness h(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.titles->title(twenty, 12), "修复登录页面在移动端布…");
    EXPECT_TRUE(h.chat->calls.empty());
    // The cut form must not be stored here. A cached cut counts as an answer, so it would keep the
    // title from being asked about once a model is set up.
    EXPECT_EQ(h.titles->cacheCount(), 0u);
    EXPECT_FALSE(h.defaults->value(ShortTitles::defaultsKey));
}

TEST(ShortTitles, OneRequestAtATimeForTheWholeApplication) {
    TitlesHarness h;
    std::vector<long long> revisions;
    auto watch = h.titles->revision.subscribe([&](long long value) { revisions.push_back(value); });
    // Repeats of a key that is in flight or waiting add nothing. These seven calls make three
    // keys, of which one is sent and two wait.
    for (int i = 0; i < 5; ++i) h.titles->title(twenty, 12);
    h.titles->title(longTitle, 12);
    h.titles->title(twenty, 8);  // another limit is another key
    ASSERT_EQ(h.chat->calls.size(), 1u);
    const auto& first = h.chat->calls[0].request;
    EXPECT_EQ(first.user, twenty);
    EXPECT_EQ(first.maxTokens, 60);
    EXPECT_DOUBLE_EQ(first.temperature, 0.2);
    EXPECT_EQ(first.system,
              "你是新闻编辑。把用户给的 AI 编程会话标题改写成不超过 12 个字的中文短标题：像新闻标题一样直接点出在做什么，"
              "保留关键的名词，不要标点、引号和解释。只输出标题。");

    // The label in front is dropped and the remaining 9 characters fit. Delivering the answer also
    // sends the next waiting title.
    h.chat->answer("标题：修复移动端登录布局");
    // This is a cache hit and sends nothing, so the second request counted below can only be the
    // queued one.
    EXPECT_EQ(h.titles->title(twenty, 12), "修复移动端登录布局");
    ASSERT_EQ(h.chat->calls.size(), 2u);  // the next one starts only now
    EXPECT_EQ(h.chat->calls[1].request.user, longTitle);
    h.chat->answer("设置面板改分组样式");
    ASSERT_EQ(h.chat->calls.size(), 3u);
    // Each request names the limit of its own key, so the same title is now asked for with 8
    // instead of 12.
    EXPECT_NE(h.chat->calls[2].request.system.find("不超过 8 个字"), std::string::npos);
    h.chat->answer("修复登录布局");
    EXPECT_EQ(h.chat->pending(), 0u);
    // Subscribing reports the current value 0 at once, and then each of the three stored titles
    // raises the revision by one.
    EXPECT_EQ(revisions, (std::vector<long long>{0, 1, 2, 3}));
    EXPECT_EQ(h.titles->title(twenty, 8), "修复登录布局");
}

TEST(ShortTitles, ATooLongAnswerIsAskedOnceMoreThenCut) {
    TitlesHarness h;
    std::vector<std::string> notices;
    Log::setSink([&](Log::Level level, std::string_view category, std::string_view message) {
        if (level == Log::Level::notice && category == "remote") notices.emplace_back(message);
    });
    h.titles->title(twenty, 12);
    std::string fifteen = "修复移动端登录页面的布局错乱问";
    ASSERT_EQ(text::characterCount(fifteen), 15u);
    h.chat->answer(fifteen);
    ASSERT_EQ(h.chat->calls.size(), 2u);
    // The second request repeats the title and adds the rejected answer, its length of 15 and the
    // limit of 12, so the model can see what to shorten.
    EXPECT_EQ(h.chat->calls[1].request.user,
              twenty + "\n\n（上次写成「" + fifteen + "」，15 个字，超了，必须在 12 个字以内）");
    h.chat->answer(fifteen);
    // The cut is made from the original title, not from the model's answer: it starts with the
    // words of `twenty`, not with those of `fifteen`.
    EXPECT_EQ(h.titles->title(twenty, 12), "修复登录页面在移动端布…");
    EXPECT_EQ(h.chat->calls.size(), 2u);  // the cut form is cached like an answer
    EXPECT_EQ(notices, std::vector<std::string>{"short title cut"});

    // An answer that cleans up to nothing is cut as well.
    h.titles->title(longTitle, 12);
    h.chat->answer("「」");
    EXPECT_EQ(h.titles->title(longTitle, 12), "把设置窗口的所有面板改…");
    EXPECT_EQ(notices.back(), "short title cut");
    // The sink holds `notices` by reference and must not outlive it.
    Log::setSink(nullptr);
}

TEST(ShortTitles, AFailureRestsTheTitleForFiveMinutes) {
    TitlesHarness h;
    h.titles->title(twenty, 12);
    h.chat->fail("HTTP 429");
    // A key is the limit, a bar and the title. After a failure it no longer counts as being asked,
    // though it may not be asked again yet.
    EXPECT_FALSE(h.titles->isAsking("12|" + twenty));
    h.clock->advance(299);
    EXPECT_EQ(h.titles->title(twenty, 12), "修复登录页面在移动端布…");
    EXPECT_EQ(h.chat->calls.size(), 1u);
    // Another title is not held up by it.
    h.titles->title(longTitle, 12);
    EXPECT_EQ(h.chat->calls.size(), 2u);
    h.chat->answer("设置面板改分组样式");
    // 299 + 1 = 300 seconds: the rest is over at exactly five minutes, not one second later.
    h.clock->advance(1);
    h.titles->title(twenty, 12);
    EXPECT_EQ(h.chat->calls.size(), 3u);
    // A retry after a failure sends the plain title, without the remark that follows a too long
    // answer.
    EXPECT_EQ(h.chat->calls[2].request.user, twenty);
}

TEST(ShortTitles, TheCacheSurvivesARestartAndStartsOverPastItsLimit) {
    TitlesHarness h;
    h.titles->title(twenty, 12);
    h.chat->answer("修复移动端登录布局");
    auto stored = h.defaults->objectValue(ShortTitles::defaultsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, Json::parse(R"({"12|修复登录页面在移动端布局错乱的问题":"修复移动端登录布局"})"));

    h.make();  // a restart
    EXPECT_EQ(h.titles->title(twenty, 12), "修复移动端登录布局");
    // The count is still the one from before the restart, so the title came from the stored
    // defaults.
    EXPECT_EQ(h.chat->calls.size(), 1u);

    // 301 entries: the next stored title empties the cache first.
    Json full = Json::object();
    for (int i = 0; i < 301; ++i) full["12|t" + std::to_string(i)] = "x";
    h.defaults->set(ShortTitles::defaultsKey, full);
    h.make();
    // Loading takes all 301 entries. The limit is applied when a title is stored, which is why the
    // count drops to 1 only after the answer.
    EXPECT_EQ(h.titles->cacheCount(), 301u);
    h.titles->title(longTitle, 12);
    h.chat->answer("设置面板改分组样式");
    EXPECT_EQ(h.titles->cacheCount(), 1u);
    EXPECT_EQ(h.defaults->objectValue(ShortTitles::defaultsKey)->size(), 1u);

    // A stored value of another shape is ignored.
    h.defaults->set(ShortTitles::defaultsKey, Json::parse(R"({"12|a":1})"));
    h.make();
    EXPECT_EQ(h.titles->cacheCount(), 0u);
}

TEST(ShortTitles, AnAnswerAfterItIsGoneStoresNothing) {
    TitlesHarness h;
    h.titles->title(twenty, 12);
    h.titles.reset();
    // The chat outlives the titles and still holds the request, so its reply arrives with nobody
    // left. It must neither touch the destroyed object nor write to the defaults.
    h.chat->answer("修复移动端登录布局");
    EXPECT_FALSE(h.defaults->value(ShortTitles::defaultsKey));
}
