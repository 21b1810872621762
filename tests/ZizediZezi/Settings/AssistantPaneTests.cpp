// The language-model settings pane, offscreen: its parts, texts and actions, with renders saved
// beside the build for a person to look at.
#include "ZizediZezi/Settings/AssistantPane.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/AI/FakeChat.h"
#include "tests/ZizediZezi/AppTestSupport.h"
#include "tests/ZizediZezi/Settings/PaneLook.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::FakeChat;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Writes the widget as it looks right now to a PNG in a "renders" folder beside the bin directory:
// with /b/bin the picture lands in /b/renders. A file of the same name is replaced. The picture is
// compared with nothing; only a save that fails is reported, and the test then goes on.
void saveRenderAs(QWidget& widget, const std::string& name) {
    fs::path folder = fs::path(ZADADIZU_BIN_DIR).parent_path() / "renders";
    fs::create_directories(folder);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((folder / name).string())));
}

}  // namespace

TEST(AssistantPane, SavesAsTheUserTypesAndKeepsTheSwitch) {
    apptest::application();
    TempDir root;
    ConfigStore store(root.path());
    AISummaryConfig{.enabled = true, .endpoint = "", .apiKey = "", .model = ""}.save(store);
    auto chat = std::make_shared<FakeChat>();
    AssistantPane pane(store, chat);
    pane.resize(520, 420);
    // isVisible() is true only when the parents are shown too, so without this call the checks
    // that the note is hidden would pass whatever the pane did.
    pane.show();

    EXPECT_EQ(pane.endpointField()->placeholderText(), "https://…/chat/completions");
    EXPECT_FALSE(pane.testButton()->isEnabled());
    EXPECT_FALSE(pane.unreadableNote()->isVisible());

    // All three fields get a value here, so the scheme is the one thing left that can keep the
    // button disabled. Below, changing http to https is enough to enable it.
    pane.endpointField()->setText("http://api.example.com/v1/chat/completions");
    pane.modelField()->setText("m");
    pane.keyField()->input()->setText("sk-secret");
    EXPECT_FALSE(pane.testButton()->isEnabled());  // plain http
    pane.endpointField()->setText("https://api.example.com/v1/chat/completions");
    EXPECT_TRUE(pane.testButton()->isEnabled());
    // Nothing is called between typing and loading: setText alone must have written the file. The
    // comparison includes enabled, which was saved as true before the pane existed and has to
    // survive.
    auto saved = AISummaryConfig::load(store);
    EXPECT_EQ(saved, (AISummaryConfig{.enabled = true,
                                      .endpoint = "https://api.example.com/v1/chat/completions",
                                      .apiKey = "sk-secret",
                                      .model = "m"}));

    // Another pane switches the summaries off; typing here keeps that.
    AISummaryConfig::update(store, [](AISummaryConfig& c) { c.enabled = false; });
    // This edit writes the file again. If the pane wrote back the enabled value it had at opening,
    // true would return; the file must end with false and "m2".
    pane.modelField()->setText("m2");
    EXPECT_FALSE(AISummaryConfig::load(store).enabled);
    EXPECT_EQ(AISummaryConfig::load(store).model, "m2");

    // One empty field is enough to disable the test, even with a good address and key. The model
    // is put back so that the render shows complete settings.
    pane.modelField()->setText("");
    EXPECT_FALSE(pane.testButton()->isEnabled());
    pane.modelField()->setText("m");

    // The key is masked until the eye shows it; the text stays the same.
    auto* key = pane.keyField();
    EXPECT_EQ(key->input()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key->eyeButton()->toolTip(), "显示");
    EXPECT_EQ(key->eyeButton()->accessibleName(), "显示 API Key");
    key->eyeButton()->click();
    EXPECT_EQ(key->input()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(key->eyeButton()->toolTip(), "隐藏");
    EXPECT_EQ(key->eyeButton()->accessibleName(), "隐藏 API Key");
    EXPECT_EQ(key->input()->text(), "sk-secret");
    key->eyeButton()->click();
    EXPECT_EQ(key->input()->echoMode(), QLineEdit::Password);
    saveRenderAs(pane, "assistant-pane.png");
    // The kit's dark surface, like every other panel of the program.
    auto* modelSection = pane.findChild<QWidget*>("modelSection");
    ASSERT_TRUE(modelSection);
    QLabel* endpointLabel = nullptr;
    // The label is found by its shown text. No match leaves the pointer null, and the ASSERT after
    // the loop stops the test before it is dereferenced.
    for (auto* label : modelSection->findChildren<QLabel*>())
        if (label->text() == "接口地址") endpointLabel = label;
    ASSERT_TRUE(endpointLabel);
    panelook::expectDark(pane, *modelSection, *endpointLabel);

    // A new pane masks the key again and shows no result.
    AssistantPane again(store, chat);
    EXPECT_EQ(again.keyField()->input()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(again.testResult()->text(), "");
}

TEST(AssistantPane, TestsTheSettingsWithOneStatusRequest) {
    apptest::application();
    TempDir root;
    ConfigStore store(root.path());
    // The switch is off while the other three values are usable, so the test request must not
    // depend on summaries being on.
    AISummaryConfig{.enabled = false, .endpoint = "https://api.example.com/c", .apiKey = "k", .model = "m"}.save(store);
    auto chat = std::make_shared<FakeChat>();
    AssistantPane pane(store, chat);
    pane.resize(520, 420);
    pane.show();

    pane.testButton()->click();
    EXPECT_EQ(pane.testButton()->text(), "测试中…");
    EXPECT_FALSE(pane.testButton()->isEnabled());
    // Called directly because a disabled button ignores click(); this way the guard in testModel
    // itself is exercised. The fake still holds the first request unanswered, so the count below
    // must stay at 1.
    pane.testModel();  // a second tap does nothing
    ASSERT_EQ(chat->calls.size(), 1u);
    EXPECT_EQ(chat->calls[0].request.user, "当前状态：已完成\n\n会话片段：\n用户：把按钮改成蓝色\n助手：已修改并通过构建");
    EXPECT_EQ(chat->calls[0].request.maxTokens, 120);
    // The request carries the settings as stored; testing does not turn the switch on.
    EXPECT_FALSE(chat->calls[0].config.enabled);

    // The leading "ui" and the space after it are dropped, and the rest becomes the result. No
    // events are processed in between, so the answer has to reach the pane directly.
    chat->answer("ui 把按钮改成了蓝色");
    EXPECT_EQ(pane.testState(), TestState::passed("把按钮改成了蓝色"));
    EXPECT_EQ(pane.testResult()->text(), "✓ 把按钮改成了蓝色");
    EXPECT_EQ(pane.testButton()->text(), "测试连接");
    EXPECT_TRUE(pane.testButton()->isEnabled());
    saveRenderAs(pane, "assistant-pane-passed.png");

    // A finished test can be followed by another, and its outcome replaces the old line instead of
    // being added to it.
    pane.testButton()->click();
    chat->fail("Invalid token");
    EXPECT_EQ(pane.testResult()->text(), "失败：Invalid token");
    saveRenderAs(pane, "assistant-pane-failed.png");

    // Here nothing remains once "ui:" is dropped. It still counts as passed, leaving just the mark
    // and its space.
    pane.testButton()->click();
    chat->answer("ui:");
    EXPECT_EQ(pane.testResult()->text(), "✓ ");
    // The first word is not cut blindly at a space: "改好了" is kept, unlike "ui" above.
    pane.testButton()->click();
    chat->answer("改好了 按钮");
    EXPECT_EQ(pane.testResult()->text(), "✓ 改好了 按钮");
}

TEST(AssistantPane, AFileThatCannotBeReadIsNeverOverwritten) {
    apptest::application();
    TempDir root;
    ConfigStore store(root.path());
    // This is well-formed JSON but has no model, and the pane must still treat it as unreadable.
    // Being parsable is not enough.
    const std::string broken = R"({"enabled":true,"endpoint":"https://x","apiKey":"keep-me"})";
    testsupport::writeText(AISummaryConfig::fileURL(store), broken);
    AssistantPane pane(store, std::make_shared<FakeChat>());
    pane.resize(520, 420);
    pane.show();
    EXPECT_TRUE(pane.unreadableNote()->isVisible());
    EXPECT_EQ(pane.unreadableNote()->text(), "ai.json 无法读取，未保存。");
    EXPECT_EQ(pane.endpointField()->text(), "");
    pane.endpointField()->setText("https://y/c");
    EXPECT_EQ(testsupport::readText(AISummaryConfig::fileURL(store)), broken);
    saveRenderAs(pane, "assistant-pane-unreadable.png");

    // Once the file is removed, the next change saves again.
    fs::remove(AISummaryConfig::fileURL(store));
    // Only the model is typed now, but the endpoint entered while saving was blocked must go into
    // the file with it.
    pane.modelField()->setText("m");
    EXPECT_FALSE(pane.unreadableNote()->isVisible());
    EXPECT_EQ(AISummaryConfig::load(store).endpoint, "https://y/c");
}

TEST(AssistantPane, AWriteThatFailsIsShownUnderTheFields) {
    apptest::application();
    TempDir root;
    ConfigStore store(root.path());
    AssistantPane pane(store, std::make_shared<FakeChat>());
    pane.resize(520, 420);
    pane.show();
    {
        testsupport::WritesFailPast failing;
        // Were writes still working, the checks below would say nothing about failure, so the test
        // stops here. The block ends before the render and the next change, as both need to be
        // written.
        ASSERT_TRUE(failing.active());
        pane.endpointField()->setText("https://y/c");
    }
    ASSERT_TRUE(pane.unreadableNote()->isVisible());
    EXPECT_TRUE(pane.unreadableNote()->text().startsWith("无法保存 ai.json："))
        << pane.unreadableNote()->text().toStdString();
    // Longer than the bare prefix means that a reason follows; its wording is left open.
    EXPECT_GT(pane.unreadableNote()->text().size(), QString("无法保存 ai.json：").size());
    saveRenderAs(pane, "assistant-pane-unsaved.png");

    // The next change that is written takes the line away.
    pane.modelField()->setText("m");
    // The endpoint whose write failed is not lost: it reaches the file together with the model.
    EXPECT_FALSE(pane.unreadableNote()->isVisible());
    EXPECT_EQ(AISummaryConfig::load(store).endpoint, "https://y/c");
}
