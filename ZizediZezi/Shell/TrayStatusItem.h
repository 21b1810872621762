#pragma once
// The tray item: the program's own icon, with the waiting count on an orange badge in the same
// square when tasks wait; its tooltip and accessible name, and its menu, rebuilt from the
// shell's entries. Where a panel
// shows StatusNotifierItems it is our own item on the session bus, and the menu opens where
// the panel asks (a right click's ContextMenu(x, y), a left click's Activate(x, y)), kept on
// the screen holding that point; elsewhere it sits in the XEmbed tray and opens at the pointer,
// and it moves onto the bus when a panel comes later. The program draws the menu in both, so
// its key hints work while it is open.
#include "Platform/BoundedKeep.h"
#include "VevivaCore/Shell/AppShell.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QDBusConnection;
class QKeySequence;
class QMenu;
class QSystemTrayIcon;

namespace veviva {

class PanelIcon;
class OwnStatusNotifierItem;

class TrayStatusItem final : public QObject, public ShellStatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(QObject* parent = nullptr);
    // On `bus` instead of the session bus.
    TrayStatusItem(const QDBusConnection& bus, QObject* parent = nullptr);
    ~TrayStatusItem() override;

    void setButton(const StatusButtonState& state) override;
    void setMenu(const std::vector<StatusMenuEntry>& entries) override;

    // The XEmbed tray's item, shown while no panel shows the bus item.
    QSystemTrayIcon* tray() const;
    OwnStatusNotifierItem* busItem() const;
    // The menu as it shows, its latest entries in it.
    QMenu* menu() {
        buildMenu();
        return menu_;
    }
    // Whether the panel would draw the menu itself: a key pressed there never reaches this
    // program, so no key hint would be shown. Our bus item exports no menu, so never.
    bool menuDrawnByPanel() const { return false; }
    // Opens the menu at `at` (toggles it when it is open).
    void openMenuAt(QPoint at);
    // Where a menu of `size` opens for a click at `at` on `screen`: its top-left corner at the
    // point, or the corner that keeps it on the screen, and inside the screen in any case.
    static QPoint menuOrigin(QSize size, QPoint at, const QRect& screen);
    // The entry whose shortcut this key is, chosen as if clicked (the menu closes first);
    // whether there was one. The open menu hands its keys here.
    bool pressShortcut(const QKeySequence& key);
    const StatusButtonState& button() const { return state_; }

    // The icon for a button state at a size: the program's icon, as its windows and the
    // desktop's menu show it (seen on dark and light panels alike), and the count on an orange
    // badge at its lower right.
    static QPixmap image(const StatusButtonState& state, int side = 22, qreal devicePixelRatio = 1);
    // Where the count's badge sits in an icon of `side` (empty without a count).
    static QRectF badgeRect(const QString& count, int side);
    // The ink of a template image on a panel of this colour (the pocket's chevron): light on a
    // dark one, dark on a light one.
    static QColor inkOn(const QColor& panel);
    // The ink for the panel the icon stands on now.
    std::optional<Rgb> ink() const override { return Rgb{ink_.redF(), ink_.greenF(), ink_.blueF(), ink_.alphaF()}; }
    // Looks at the panel again (the tray's colour hint, the colour behind the icon, the theme).
    void refreshInk();

private:
    // The icon in the XEmbed tray's sizes and the pictures the bus item exports.
    std::pair<QIcon, std::vector<QImage>> pictures() const;
    void updateIcon();
    // Makes the menu's items from the entries last handed over, if it does not hold them yet.
    void buildMenu();

    PanelIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    StatusButtonState state_;
    QColor ink_;
    int inkLooks_ = 0;
    std::optional<std::vector<StatusMenuEntry>> entries_;  // what the menu shows, once built
    bool menuBuilt_ = true;
    // Each count's pictures, drawn the first time it shows: a request's card and the new count
    // come together, and counts come back (a request waits, is answered).
    BoundedKeep<std::string, std::pair<QIcon, std::vector<QImage>>> kept_{16};
};

}  // namespace veviva
