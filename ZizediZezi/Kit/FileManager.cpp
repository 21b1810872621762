#include "ZizediZezi/Kit/FileManager.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <set>

namespace veviva::kit::FileManager {

bool showItems(const std::vector<std::filesystem::path>& files, const QDBusConnection& bus) {
    QStringList uris;
    for (const auto& file : files)
        uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    if (uris.isEmpty() || !bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                      "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    const QDBusMessage answer = bus.call(call, QDBus::Block, callTimeoutMilliseconds);
    return answer.type() == QDBusMessage::ReplyMessage;
}

void reveal(const std::vector<std::filesystem::path>& files) {
    if (showItems(files, QDBusConnection::sessionBus())) return;
    std::set<std::filesystem::path> folders;
    for (const auto& file : files) folders.insert(file.parent_path());
    for (const auto& folder : folders) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

}  // namespace veviva::kit::FileManager
