// Another program's tray icon, for the pocket's tests: a plain Qt tray item (over the
// session bus when a StatusNotifier host is registered there) with a context menu. It prints
// "ready" once the session bus's watcher lists it, then "activate" for each click on the icon
// and "menu" for each choice of its menu entry.
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Whether the watcher lists our item. Qt registers it on a connection of its own, under a name
// of its own or that connection's unique name (bare or as "name/path"): ours is any name this
// process owns.
bool listed() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    for (const QString& entry : watcher.property("RegisteredStatusNotifierItems").toStringList()) {
        const QDBusReply<uint> owner = bus.interface()->servicePid(entry.section(QLatin1Char('/'), 0, 0));
        if (owner.isValid() && owner.value() == static_cast<uint>(::getpid())) return true;
    }
    return false;
}

// Whether a StatusNotifier host has told the watcher it is there.
bool hostRegistered() {
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus());
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tray-peer"));
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(QColor(220, 40, 40));
    QSystemTrayIcon tray(QIcon(QPixmap::fromImage(image)));
    tray.setToolTip(QStringLiteral("Tray peer"));
    QMenu menu;
    QObject::connect(menu.addAction(QStringLiteral("Record")), &QAction::triggered, [] { say("menu"); });
    tray.setContextMenu(&menu);
    QObject::connect(&tray, &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) say("activate");
    });
    // Qt picks the bus for a tray icon only when a host is registered at the moment it is
    // shown, else the X tray: the icon is shown once the watcher has a host. Qt registers the
    // item in its own time; the test waits for "ready", not for a guess.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&look, &tray] {
        if (!tray.isVisible()) {
            if (hostRegistered()) tray.show();
            return;
        }
        if (!listed()) return;
        look.stop();
        say("ready");
    });
    look.start(50);
    return application.exec();
}
