/*
 * Builds a fresh dialog on the stack for each request, runs it until the user answers, and turns
 * the answer into a path or nothing.
 */
#include "ZizediZezi/Shell/QtFolderChooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace veviva {

std::optional<std::filesystem::path> QtFolderChooser::chooseFolder(const FolderChoice& choice) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(choice.title),
                       QString::fromStdString(choice.startFolder.string()));
    dialog.setObjectName("folderChooser");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("选择"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    dialog.setWindowModality(Qt::ApplicationModal);
    // The toolkit's own dialog, so that the message saying what the folder is for can stand in it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The message goes in a new last row across all columns: in a grid of 4 rows it lands in row
    // 4, counted from 0. If the layout is not a grid, the dialog runs without it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* message = new QLabel(QString::fromStdString(choice.message), &dialog);
        message->setObjectName("folderChooserMessage");
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The hook gets a reference to a local object, so it must not keep it after this function
    // returns.
    if (onDialog) onDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.first().toStdString());
}

}  // namespace veviva
