/*
 * Checks the task dialogs: the wording for removing a task, the confirmation that asks first, and
 * the error alert. The wording test calls removeTexts directly and opens nothing. The two dialog
 * tests call functions that block in a modal loop, so they queue an answer with answerNextAlert
 * first and make the blocking call second; the queued lambda then runs inside that loop, and its
 * click, key or close lets the call return.
 */
#include "ZizediZezi/Cards/TaskComposer.h"
#include "tests/ZizediZezi/Cards/CardTestSupport.h"

#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>

namespace veviva::cards {
namespace {

CodingSession task(std::string title, CodingSessionStatus status) {
    return CodingSession{
        .sessionID = "job-1", .provider = CodingProvider::claude, .title = std::move(title), .status = status};
}

TEST(TaskComposer, RemoveTextsFollowTheStatus) {
    const QString common =
        "它会从 Claude 的后台任务列表中删除，没有未推送改动的独立工作区也会一并删除。对话记录保留，之后仍可用 claude --resume 恢复。";
    // For these two statuses the removal also stops the task, so the message, the informative text
    // and the button each mention stopping.
    for (auto status : {CodingSessionStatus::running, CodingSessionStatus::waiting}) {
        const auto texts = TaskComposer::removeTexts(task("整理日志", status));
        EXPECT_EQ(texts.message, "停止并移除「整理日志」？");
        EXPECT_EQ(texts.informative, "任务会立即停止。" + common);
        EXPECT_EQ(texts.confirm, "停止并移除");
    }
    // Here the informative text is the common part alone, with no sentence about stopping before
    // it. The empty title also checks the placeholder name used in the message.
    for (auto status : {CodingSessionStatus::completed, CodingSessionStatus::failed, CodingSessionStatus::interrupted,
                        CodingSessionStatus::idle, CodingSessionStatus::unknown}) {
        const auto texts = TaskComposer::removeTexts(task("", status));
        EXPECT_EQ(texts.message, "移除「未命名任务」？");
        EXPECT_EQ(texts.informative, common);
        EXPECT_EQ(texts.confirm, "移除");
    }
}

// Answers the alert that comes up next, from inside its modal loop, once it has raised itself.
void answerNextAlert(std::function<void(QMessageBox&)> answer) {
    // A zero timer fires only when an event loop runs, which here is the alert's own. The lambda
    // copies answer because this function has returned by then.
    QTimer::singleShot(0, [answer] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert || !alert->property("aboveIsland").toBool()) {
            answerNextAlert(answer);  // not up yet: look again on the next turn of the loop
            return;
        }
        EXPECT_TRUE(alert->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            << alert->windowFlags().toInt();  // above the island
        answer(*alert);
    });
}

TEST(TaskComposer, ConfirmationRunsAboveTheIslandAndOnlyTheFirstButtonRemoves) {
    kittest::QuietAnimations quiet;
    answerNextAlert([](QMessageBox& alert) {
        EXPECT_EQ(alert.text(), "停止并移除「整理日志」？");
        cardtest::click(alert.findChild<QWidget*>("confirmButton"));
    });
    EXPECT_TRUE(TaskComposer::confirmRemove(task("整理日志", CodingSessionStatus::running)));

    answerNextAlert([](QMessageBox& alert) { cardtest::click(alert.findChild<QWidget*>("cancelButton")); });
    EXPECT_FALSE(TaskComposer::confirmRemove(task("整理日志", CodingSessionStatus::completed)));

    // The key goes to the alert itself, not to one of its buttons, and must count as a refusal.
    answerNextAlert([](QMessageBox& alert) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&alert, &escape);
    });
    EXPECT_FALSE(TaskComposer::confirmRemove(task("整理日志", CodingSessionStatus::waiting)));

    // Closing the alert without choosing a button must read as a refusal too.
    answerNextAlert([](QMessageBox& alert) { alert.close(); });
    EXPECT_FALSE(TaskComposer::confirmRemove(task("整理日志", CodingSessionStatus::waiting)));
}

TEST(TaskComposer, ErrorAlert) {
    kittest::QuietAnimations quiet;
    answerNextAlert([](QMessageBox& alert) {
        EXPECT_EQ(alert.text(), "任务操作未完成");
        EXPECT_EQ(alert.informativeText(), "无法在终端中启动任务。");
        cardtest::click(alert.findChild<QWidget*>("okButton"));
    });
    TaskComposer::showError("无法在终端中启动任务。");
}

}  // namespace
}  // namespace veviva::cards
