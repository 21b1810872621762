// The floor of the cost at rest: an idle Qt Widgets program with one tray icon and its
// menu, nothing else. rest-cost-bench runs it beside Zadadizu on the same desktop.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tray-floor"));
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(255, 149, 0));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(3, 3, 16, 16));
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &application, &QCoreApplication::quit);
    QSystemTrayIcon tray;
    tray.setIcon(QIcon(pixmap));
    tray.setToolTip(QStringLiteral("tray-floor"));
    tray.setContextMenu(&menu);
    tray.show();
    return QApplication::exec();
}
