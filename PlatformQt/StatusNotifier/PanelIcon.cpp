/*
 * Pairs a bus item with a QSystemTrayIcon and shows the latter only while no panel shows the
 * former. Left clicks from either end in the same onActivate, while onContextMenu is fed by the
 * bus item alone. Pictures and tooltips go to both, so the hidden one is up to date when it takes
 * over.
 */
#include "PlatformQt/StatusNotifier/PanelIcon.h"

#include "PlatformQt/StatusNotifier/OwnStatusNotifierItem.h"

#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>

namespace veviva {

PanelIcon::PanelIcon(const QDBusConnection& bus, const QString& id, const QString& title, const QString& objectName,
                     const QIcon& icon, const std::vector<QImage>& sizes, QObject* parent)
    : QObject(parent) {
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setObjectName(objectName);
    tray_->setToolTip(title);
    busItem_ = new OwnStatusNotifierItem(bus, id, title, sizes, this);
    busItem_->setToolTip(title, QString());
    busItem_->onContextMenu = [this](QPoint at) {
        if (onContextMenu) onContextMenu(at);
    };
    busItem_->onActivate = [this](QPoint at) {
        if (onActivate) onActivate(at);
    };
    // Set after the item's constructor, so an outcome already settled in there is not reported
    // here; the test at the end catches it.
    busItem_->onShownChanged = [this](bool shown) { tray_->setVisible(!shown); };
    // The XEmbed tray tells no place: the pointer is at the icon there.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && onActivate)
            onActivate(QCursor::pos());
    });
    // Until the watcher answers, neither shows: the icon would move a moment later.
    if (busItem_->settled() && !busItem_->shown()) tray_->show();
}

PanelIcon::~PanelIcon() { tray_->hide(); }

bool PanelIcon::onPanel() const { return busItem_->shown(); }

void PanelIcon::setIcon(const QIcon& icon, const std::vector<QImage>& sizes) {
    tray_->setIcon(icon);
    busItem_->setIcon(sizes);
}

void PanelIcon::setToolTip(const QString& title, const QString& text) {
    // The XEmbed tooltip is a single string, so the title serves only when there is no text.
    tray_->setToolTip(text.isEmpty() ? title : text);
    busItem_->setToolTip(title, text);
}

}  // namespace veviva
