/*
 * Asks a file manager over D-Bus to show files and reports the outcome through a callback.
 * reveal() builds on showItems() and opens the parent folders when the request was not taken.
 */
#include "ZizediZezi/Kit/FileManager.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <set>

namespace veviva::kit::FileManager {

void showItems(const std::vector<std::filesystem::path>& files, const QDBusConnection& bus,
               std::function<void(bool taken)> done) {
    QStringList uris;
    for (const auto& file : files)
        uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    if (uris.isEmpty() || !bus.isConnected()) {
        // Posted to the event loop so that done runs after showItems() has returned, just as it
        // does when a call is made.
        QTimer::singleShot(0, qApp, [done = std::move(done)] { done(false); });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, callTimeoutMilliseconds), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        // A timeout or a missing service arrives as an error message, so both count as not taken.
        done(watcher->reply().type() == QDBusMessage::ReplyMessage);
    });
}

void reveal(const std::vector<std::filesystem::path>& files) {
    showItems(files, QDBusConnection::sessionBus(), [files](bool taken) {
        if (taken) return;
        // A set, so two files in one folder open it once.
        std::set<std::filesystem::path> folders;
        for (const auto& file : files) folders.insert(file.parent_path());
        for (const auto& folder : folders)
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    });
}

}  // namespace veviva::kit::FileManager
