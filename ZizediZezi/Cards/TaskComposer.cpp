#include "ZizediZezi/Cards/TaskComposer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace veviva::cards {

namespace TaskComposer {

int runAboveIsland(QMessageBox& alert) {
    // X11 has no window levels: an alert kept on top and raised once it is mapped stands
    // above the island panel, which is itself kept on top and was raised before it.
    // Modality first: setting it rewrites the window flags.
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPointer<QMessageBox> guard(&alert);
    QTimer::singleShot(0, &alert, [guard] {
        if (!guard) return;
        guard->raise();
        guard->activateWindow();
        guard->setProperty("aboveIsland", true);
    });
    return alert.exec();
}

RemoveTexts removeTexts(const CodingSession& session) {
    const QString name = session.title.empty() ? QString("未命名任务") : QString::fromStdString(session.title);
    const QString common =
        "它会从 Claude 的后台任务列表中删除，没有未推送改动的独立工作区也会一并删除。对话记录保留，之后仍可用 claude --resume 恢复。";
    const bool live = session.status == CodingSessionStatus::running || session.status == CodingSessionStatus::waiting;
    if (live) return {"停止并移除「" + name + "」？", "任务会立即停止。" + common, "停止并移除"};
    return {"移除「" + name + "」？", common, "移除"};
}

bool confirmRemove(const CodingSession& session) {
    const RemoveTexts texts = removeTexts(session);
    QMessageBox alert;
    alert.setObjectName("confirmRemoveAlert");
    alert.setIcon(QMessageBox::Warning);
    alert.setText(texts.message);
    alert.setInformativeText(texts.informative);
    QPushButton* confirm = alert.addButton(texts.confirm, QMessageBox::DestructiveRole);
    confirm->setObjectName("confirmButton");
    QPushButton* cancel = alert.addButton("取消", QMessageBox::RejectRole);
    cancel->setObjectName("cancelButton");
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    runAboveIsland(alert);
    return alert.clickedButton() == confirm;
}

void showError(const std::string& message) {
    QMessageBox alert;
    alert.setObjectName("taskErrorAlert");
    alert.setIcon(QMessageBox::Critical);
    alert.setText("任务操作未完成");
    alert.setInformativeText(QString::fromStdString(message));
    alert.addButton("好", QMessageBox::AcceptRole)->setObjectName("okButton");
    runAboveIsland(alert);
}

}  // namespace TaskComposer

}  // namespace veviva::cards
