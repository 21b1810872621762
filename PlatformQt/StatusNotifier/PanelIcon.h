#pragma once
// One icon of ours on the panel. Where a panel shows StatusNotifierItems it is our own item on
// the bus, and a click hands on the place the panel gives; elsewhere it is Qt's XEmbed tray
// icon, whose clicks come at the pointer. Exactly one of the two shows (Qt's would put a second
// icon on the same panel), and the icon moves between them as panels come and go. An item owns
// its connection's standard object path, and some watchers list only bus names, so every
// icon needs a bus connection of its own.
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

class QIcon;
class QSystemTrayIcon;

namespace veviva {

class OwnStatusNotifierItem;

class PanelIcon final : public QObject {
public:
    // `id`: the item's Id (no spaces); `title`: its Title; `objectName` names the XEmbed icon;
    // the picture as for `setIcon`.
    PanelIcon(const QDBusConnection& bus, const QString& id, const QString& title, const QString& objectName,
              const QIcon& icon, const std::vector<QImage>& sizes, QObject* parent = nullptr);
    ~PanelIcon() override;

    // The XEmbed tray's icon, shown while no panel shows the bus item.
    QSystemTrayIcon* tray() const { return tray_; }
    OwnStatusNotifierItem* busItem() const { return busItem_; }
    // Whether a panel shows the bus item.
    bool onPanel() const;

    // The picture at its sizes: as drawn for the XEmbed tray, and the sizes the bus item exports.
    void setIcon(const QIcon& icon, const std::vector<QImage>& sizes);
    void setToolTip(const QString& title, const QString& text);

    // A right click on the panel, at the place it gives. (The XEmbed tray opens its own
    // context menu, if one is set on `tray()`.)
    std::function<void(QPoint at)> onContextMenu;
    // A left click: at the place the panel gives, or at the pointer in the XEmbed tray.
    std::function<void(QPoint at)> onActivate;

private:
    QSystemTrayIcon* tray_ = nullptr;
    OwnStatusNotifierItem* busItem_ = nullptr;
};

}  // namespace veviva
