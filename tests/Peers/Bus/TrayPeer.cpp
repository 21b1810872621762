// Another program's tray icon, for the pocket's tests: a plain Qt tray item (over the
// session bus when a StatusNotifier host is registered there) with a context menu. It prints
// "ready" once shown, then "activate" for each click on the icon and "menu" for each choice
// of its menu entry.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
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
    tray.show();
    QTimer::singleShot(0, [] { say("ready"); });
    return application.exec();
}
