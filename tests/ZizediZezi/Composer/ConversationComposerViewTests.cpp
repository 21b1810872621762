// The composer's card rendered offscreen in its states (saved as PNG in the build folder),
// its keys (with an input method composing), the outside click and the header's button.
#include "ZizediZezi/Composer/ConversationComposerView.h"
#include "ZizediZezi/Kit/Palette.h"

#include "ZizediZezi/Island/IslandRowParts.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Composer/ComposerFakes.h"
#include "tests/ZizediZezi/AppTestSupport.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace composertest;
namespace fs = std::filesystem;

namespace {

// Puts the real composer window behind the shared Rig, so a test drives the composer through Rig
// and reads the outcome off the widgets. Call view(), render() and inWindow() only after an open:
// they use the window without checking that the composer has one.
struct ViewRig : Rig {
    kittest::QuietAnimations quiet;  // renders show settled states; a test turns motion on itself
    ViewRig() {
        apptest::application();
        composer->setWindowFactory(ConversationComposerWindow::factory(nullptr));
    }
    ConversationComposerWindow* window() const { return dynamic_cast<ConversationComposerWindow*>(composer->window()); }
    ConversationComposerView* view() const { return window()->view(); }
    // Returns the grabbed image as well as saving it, so a test can check single pixels of the
    // same picture that lands in the folder.
    QImage render(const std::string& name) const {
        QImage image = window()->grab().toImage();
        fs::path folder = fs::path(ZADADIZU_BIN_DIR) / "../renders";
        fs::create_directories(folder);
        image.save(QString::fromStdString((folder / ("composer-" + name + ".png")).string()));
        return image;
    }
    // Translates a widget's rectangle into window coordinates. These match pixel positions in the
    // image from render() as long as the device pixel ratio is 1.
    QRect inWindow(QWidget* widget) const { return QRect(widget->mapTo(window(), QPoint(0, 0)), widget->size()); }
};

// sendEvent delivers the press before it returns, so a test can check the effect on the next line.
// No release event follows.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
}

// The path is the key that tests use in rig.digests: a test that fills that entry gets a
// transcript, and the others open the same session without one.
CodingSession codexWithTranscript(CodingSessionStatus status = CodingSessionStatus::idle) {
    auto s = makeSession(CodingProvider::codex, codexThread, status);
    s.rolloutPath = "/t/codex.jsonl";
    return s;
}

}  // namespace

TEST(ComposerView, RendersAConversation) {
    ViewRig rig;
    rig.digests["/t/codex.jsonl"] =
        "用户：登录页报错了\n助手：我看一下日志。\n工具：rg error\n助手：找到了，是会话过期的判断写反了。\n用户：那就改吧\n";
    rig.open(codexWithTranscript());
    auto* view = rig.view();
    EXPECT_EQ(rig.window()->size(), QSize(688, 548));
    EXPECT_EQ(rig.window()->windowTitle(), "Zadadizu 对话");
    EXPECT_EQ(view->titleLabel()->text(), "修复登录");
    EXPECT_EQ(view->findChild<QLabel*>("composerPlace")->text(), "app · Codex CLI");
    // Five digest lines give four rows: the tool line between the two agent replies is left out.
    EXPECT_EQ(view->rowTexts(),
              (std::vector<QString>{"登录页报错了", "我看一下日志。", "找到了，是会话过期的判断写反了。", "那就改吧"}));
    EXPECT_EQ(view->rowIsUser(), (std::vector<bool>{true, false, false, true}));
    // The speaker's name stands only on the first of consecutive agent rows. Rows 1 and 2 are both
    // the agent's, so just row 1 has it, and the search below finds a single label.
    EXPECT_EQ(view->rowSpeakers(), (std::vector<bool>{false, true, false, false}));
    auto speakers = view->findChildren<QLabel*>("composerSpeaker");
    ASSERT_EQ(speakers.size(), 1);
    EXPECT_EQ(speakers[0]->text(), "Codex");
    EXPECT_FALSE(view->findChild<QWidget*>("composerNotice")->isVisibleTo(view));
    EXPECT_EQ(view->field()->placeholderText(), "继续这条对话…");
    EXPECT_FALSE(view->sendButton()->isEnabled());  // no draft yet
    EXPECT_EQ(view->closeButton()->toolTip(), "关闭（esc）");
    EXPECT_EQ(view->closeButton()->accessibleName(), "关闭对话框");
    EXPECT_TRUE(view->headerButton()->isVisibleTo(view));
    EXPECT_EQ(view->headerButton()->text(), "打开原任务");

    rig.window()->resize(rig.window()->size());
    // Lets pending layout work run before any geometry is read or drawn.
    QApplication::processEvents();
    QImage image = rig.render("conversation");
    QRect card = rig.inWindow(view);
    // The card keeps a margin of 64 on every side of the 688 by 548 window: 688 - 128 = 560 wide
    // and 548 - 128 = 420 high.
    EXPECT_EQ(card, QRect(64, 64, 560, 420));
    EXPECT_EQ(image.pixelColor(card.center().x(), card.top() + 40).rgb(), kit::Palette::surface.rgb());
    // The point (2, 2) lies in that margin, which must stay fully transparent.
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
    // User bubbles sit at the trailing edge with room on their leading side; agent text leads.
    auto bubbles = view->findChildren<QWidget*>("composerUserBubble");
    ASSERT_EQ(bubbles.size(), 2);
    for (auto* bubble : bubbles) {
        QRect r = rig.inWindow(bubble);
        // The card starts at 64, so a bubble may not begin left of 64 + 12 + 56 = 132.
        EXPECT_GE(r.left(), card.left() + 12 + 56);
        // QRect::right() is left + width - 1, so the card's is 623. The bubble should end near
        // 611, give or take 16.
        EXPECT_NEAR(r.right(), card.right() - 12, 16);
        // The bubble is drawn on the field colour.
        EXPECT_EQ(image.pixelColor(r.left() + 4, r.center().y()).rgb(), kit::Palette::field.rgb());
    }
    // Header, conversation, then the message box, top to bottom inside the card.
    QRect header = rig.inWindow(view->findChild<QWidget*>("composerHeader"));
    QRect conversation = rig.inWindow(view->conversationArea());
    QRect box = rig.inWindow(view->findChild<QWidget*>("composerBox"));
    EXPECT_LT(header.bottom(), conversation.top());
    EXPECT_LE(conversation.bottom(), box.top());
    EXPECT_TRUE(card.contains(box));
}

TEST(ComposerView, EmptyConversationAndNoSession) {
    ViewRig rig;
    auto s = makeSession(CodingProvider::codex, codexThread);
    s.title.clear();
    rig.open(s);
    auto* view = rig.view();
    EXPECT_EQ(view->titleLabel()->text(), "未命名任务");
    EXPECT_TRUE(view->rowTexts().empty());
    auto* empty = view->findChild<QLabel*>("composerEmpty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "暂无可读取的对话记录。消息仍会发送到上方这条会话。");
    rig.render("empty");

    // The session's own prompt and reply stand in for a transcript.
    s.lastPrompt = "跑一下测试";
    s.preview = "全部通过。";
    // Replacing the monitor's list and finishing a refresh must update the view that is already
    // open; the test does not open the session again.
    rig.monitor->list = {s};
    rig.monitor->finishRefresh();
    EXPECT_EQ(view->rowTexts(), (std::vector<QString>{"跑一下测试", "全部通过。"}));
}

TEST(ComposerView, DeliveryStatesDriveTheNoticeAndTheButtons) {
    ViewRig rig;
    // Scripts an uncertain outcome for the first send: the transport took the message, but nothing
    // confirmed it.
    rig.routes->codexResults = {{std::nullopt, true, "Codex 已接收传输，但未确认。"}};
    rig.open(codexWithTranscript(CodingSessionStatus::running), "请继续");
    auto* view = rig.view();
    // A running Codex session can still be written to; the tooltip says that the message will
    // queue for the next turn.
    EXPECT_TRUE(view->sendButton()->isEnabled());
    EXPECT_EQ(view->sendButton()->toolTip(), "排队下一轮");

    // The result does not arrive within submit(), so the sending state can be checked here, until
    // settle() lets the delivery finish.
    rig.composer->submit();
    EXPECT_EQ(view->noticeLabel()->text(), "正在发送…");
    EXPECT_EQ(view->noticeLabel()->palette().color(QPalette::WindowText), kit::Palette::ink3);
    EXPECT_FALSE(view->field()->isEnabled());
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_FALSE(view->acknowledgeButton()->isVisibleTo(view));
    rig.render("sending");

    rig.settle();
    // The notice is the route's own message, a space, then the advice to check the original task
    // first. Field and send button stay locked, so the same text cannot go out twice by accident.
    EXPECT_EQ(view->noticeLabel()->text(), "Codex 已接收传输，但未确认。 请先在原任务核对，避免重复发送。");
    EXPECT_EQ(view->noticeLabel()->palette().color(QPalette::WindowText), kit::Palette::orange);
    EXPECT_FALSE(view->field()->isEnabled());
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_TRUE(view->acknowledgeButton()->isVisibleTo(view));
    rig.render("uncertain");

    // Acknowledging unlocks the composer and keeps the draft. That is why the send button is
    // enabled at once and the next click has something to send.
    view->acknowledgeButton()->click();
    EXPECT_FALSE(view->findChild<QWidget*>("composerNotice")->isVisibleTo(view));
    EXPECT_TRUE(view->field()->isEnabled());
    EXPECT_TRUE(view->sendButton()->isEnabled());
    view->sendButton()->click();
    rig.settle();
    EXPECT_EQ(view->noticeLabel()->text(), "已在这条 Codex 会话中启动新回合。");
    EXPECT_EQ(view->noticeLabel()->palette().color(QPalette::WindowText), kit::Palette::green);
    // A confirmed send empties the field, unlike the uncertain one before it.
    EXPECT_EQ(view->field()->toPlainText(), "");
}

TEST(ComposerView, SessionsThatCannotReceiveOrAreBusy) {
    ViewRig rig;
    auto gemini = makeSession(CodingProvider::gemini, "g1");
    // The draft holds only spaces and a line break, which counts as blank, so there is nothing to
    // offer for copying.
    rig.open(gemini, "   \n");
    auto* view = rig.view();
    EXPECT_FALSE(view->copyButton()->isVisibleTo(view));  // a blank draft
    // Text set in the field is written through to the session's draft, which the next line reads
    // back from the rig.
    view->field()->setPlainText("看一下日志");
    EXPECT_EQ(rig.draft(gemini), "看一下日志");
    EXPECT_TRUE(view->copyButton()->isVisibleTo(view));
    EXPECT_FALSE(view->sendButton()->isEnabled());
    EXPECT_EQ(view->sendButton()->toolTip().toStdString(), rig.composer->capabilityExplanation());
    // Copying is the way out for a session that cannot receive: it puts the draft on the clipboard
    // and closes the composer.
    view->copyButton()->click();
    EXPECT_EQ(rig.clipboard->text(), "看一下日志");
    EXPECT_FALSE(rig.composer->isVisible());

    auto busy = makeSession(CodingProvider::claude, "c9", CodingSessionStatus::running);
    // Set before the open and keyed by the session's ID, so the view meets the busy terminal as it
    // shows the session.
    rig.routes->capabilities["c9"] = ClaudeMessageCapability::busyTerminal;
    rig.open(busy, "等一下");
    // The view pointer from the first open is still the one in use. The indicator takes the send
    // button's place, and copying is not offered although there is a draft.
    EXPECT_TRUE(view->busyIndicator()->isVisibleTo(view));
    EXPECT_EQ(view->busyIndicator()->accessibleName(), "运行中，暂不能发送");
    EXPECT_FALSE(view->sendButton()->isVisibleTo(view));
    EXPECT_FALSE(view->copyButton()->isVisibleTo(view));
    rig.render("busy");
}

TEST(ComposerView, ReturnSendsShiftReturnBreaksTheLineEscCloses) {
    ViewRig rig;
    std::vector<bool> visibility;
    rig.composer->setVisibilityHandler([&](bool visible) { visibility.push_back(visible); });
    rig.open(codexWithTranscript());
    auto* field = rig.view()->field();
    field->insertPlainText("第一行");
    sendKey(field, Qt::Key_Return, Qt::ShiftModifier);
    // Alt+Return breaks the line just as Shift+Return does. The two presses in a row leave one
    // blank line between the two pieces of text.
    sendKey(field, Qt::Key_Return, Qt::AltModifier);
    field->insertPlainText("第二行");
    EXPECT_EQ(rig.draft(codexWithTranscript()), "第一行\n\n第二行");
    EXPECT_TRUE(rig.routes->codexCalls.empty());

    sendKey(field, Qt::Key_Return);
    rig.settle();
    ASSERT_EQ(rig.routes->codexCalls.size(), 1u);
    EXPECT_EQ(rig.routes->codexCalls[0].text, "第一行\n\n第二行");

    // Nothing to send: Return beeps and adds no line.
    sendKey(field, Qt::Key_Enter);
    EXPECT_EQ(rig.beeper->count(), 1);
    EXPECT_EQ(field->toPlainText(), "");

    sendKey(field, Qt::Key_Escape);
    EXPECT_FALSE(rig.window()->isVisible());
    // One true from the open and one false from Esc: neither sending nor the beep changed the
    // visibility in between.
    EXPECT_EQ(visibility, (std::vector<bool>{true, false}));
}

TEST(ComposerView, ReturnWhileAnInputMethodComposesCommitsInsteadOfSending) {
    ViewRig rig;
    rig.open(codexWithTranscript(), "修复");
    auto* field = rig.view()->field();
    // Puts the composition after the draft the composer opened with, as the expected texts below
    // rely on.
    field->moveCursor(QTextCursor::End);
    // Preedit text is shown in the field but is not yet part of its document, so toPlainText()
    // would not include it.
    QInputMethodEvent preedit(QStringLiteral("denglu"), {});
    QApplication::sendEvent(field, &preedit);
    EXPECT_TRUE(field->isComposing());
    // This Return belongs to the composition: the letters become plain text and reach the draft,
    // with no send and no beep. The field then stops composing, so the next Return is free to
    // send.
    sendKey(field, Qt::Key_Return);
    rig.settle();
    EXPECT_TRUE(rig.routes->codexCalls.empty());
    EXPECT_EQ(rig.beeper->count(), 0);
    EXPECT_FALSE(field->isComposing());
    EXPECT_EQ(field->toPlainText(), "修复denglu");
    EXPECT_EQ(rig.draft(codexWithTranscript()), "修复denglu");

    // Committed text, then Return: sent.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("登录"));
    QApplication::sendEvent(field, &commit);
    sendKey(field, Qt::Key_Return);
    rig.settle();
    ASSERT_EQ(rig.routes->codexCalls.size(), 1u);
    EXPECT_EQ(rig.routes->codexCalls[0].text, "修复denglu登录");
}

TEST(ComposerView, OutsideClickClosesAndTheHeaderHandsOverAWaitingRequest) {
    ViewRig rig;
    auto s = codexWithTranscript();
    rig.open(s);
    auto* window = rig.window();
    // The card begins 64 points in, so (10, 10) is inside the window but beside the card.
    QPointF beside(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, beside, window->mapToGlobal(beside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    EXPECT_FALSE(window->isVisible());

    // The approval has to be in the monitor, and the refresh finished, before the open that is to
    // show the pending button in place of the header button.
    rig.monitor->approvals.insert(s.id());
    rig.monitor->finishRefresh();
    rig.open(s);
    auto* view = rig.view();
    EXPECT_TRUE(view->pendingButton()->isVisibleTo(view));
    EXPECT_FALSE(view->headerButton()->isVisibleTo(view));
    EXPECT_EQ(view->pendingButton()->text(), "处理待办");
    view->pendingButton()->click();
    EXPECT_FALSE(window->isVisible());
    // The request is handed over by session ID, and the composer closes as it does so.
    EXPECT_EQ(rig.attention, std::vector<std::string>{s.id()});

    // Without a request the header opens the session, and stays open when that fails.
    rig.monitor->approvals.clear();
    rig.open(s);
    rig.monitor->openResult = false;
    view->headerButton()->click();
    EXPECT_TRUE(window->isVisible());
    rig.monitor->openResult = true;
    view->headerButton()->click();
    EXPECT_FALSE(window->isVisible());
    // Both clicks on the header button are recorded, the failed one included. The pending button
    // added no entry, so it does not open the session.
    EXPECT_EQ(rig.monitor->opened, (std::vector<std::string>{s.id(), s.id()}));
}

TEST(ComposerView, HeaderShowsTheStatusChipAndTheSendButtonEasesIn) {
    ViewRig rig;
    rig.open(codexWithTranscript(CodingSessionStatus::running));
    auto* view = rig.view();
    auto* chip = dynamic_cast<StatusChip*>(view->findChild<QWidget*>("composerStatus"));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisibleTo(view));
    EXPECT_EQ(chip->status(), CodingSessionStatus::running);

    // ViewRig switched animations off. They come back on only after the open, so the sole change
    // left to animate is the one the test makes; the clock is then moved by hand, which keeps the
    // samples independent of real time.
    kit::AnimationClock::shared().setDisabled(false);
    // Grabs the button anew on each call, so every sample shows the colour at the clock's current
    // position.
    auto fill = [&] {
        // A corner of the button's rounded square, away from the arrow.
        QImage image = view->sendButton()->grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    };
    const QColor idle = fill();
    // The draft is still empty, so this is the fill of the disabled button.
    EXPECT_EQ(idle.rgb(), kit::Palette::lineStrong.rgb());
    view->field()->setPlainText(QStringLiteral("继续"));
    EXPECT_EQ(fill().rgb(), idle.rgb()) << "the change eases in, it does not jump";
    // At 0.06 the fill must lie strictly between the two end colours. The later step brings the
    // total to 0.36, by which time it must have arrived at ink exactly.
    kit::AnimationClock::shared().advance(0.06);
    const QColor midway = fill();
    EXPECT_NE(midway.rgb(), idle.rgb());
    EXPECT_NE(midway.rgb(), kit::Palette::ink.rgb());
    kit::AnimationClock::shared().advance(0.3);
    EXPECT_EQ(fill().rgb(), kit::Palette::ink.rgb());
}
