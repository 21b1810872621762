#pragma once
// The tray item: the brand image in the ink of the panel it stands on (light on a dark
// panel), with the waiting count on an orange badge in the same square when tasks wait; its
// tooltip and accessible name, and its menu, rebuilt from the shell's entries. Sits in the
// desktop's system tray (StatusNotifier or the XEmbed tray). The menu's key hints work while
// the menu is open, where this program draws it; where the panel draws it, none is shown.
#include "VevivaCore/Shell/AppShell.h"

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QRectF>
#include <QPointer>

#include <optional>
#include <vector>

class QAction;
class QKeySequence;
class QMenu;
class QSystemTrayIcon;

namespace veviva {

class TrayStatusItem final : public QObject, public ShellStatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(QObject* parent = nullptr);
    ~TrayStatusItem() override;

    void setButton(const StatusButtonState& state) override;
    void setMenu(const std::vector<StatusMenuEntry>& entries) override;

    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* menu() const { return menu_; }
    // The panel draws the menu itself (a StatusNotifierHost took the icon, and the menu goes
    // over D-Bus): a key pressed there never reaches this program, so no key hint is shown.
    bool menuDrawnByPanel() const { return drawnByPanel_; }
    // The entry whose shortcut this key is, chosen as if clicked (the menu closes first);
    // whether there was one. The open menu hands its keys here.
    bool pressShortcut(const QKeySequence& key);
    const StatusButtonState& button() const { return state_; }

    // The icon for a button state at a size: the brand image in `ink`, and the count on an
    // orange badge at its lower right.
    static QPixmap image(const StatusButtonState& state, const QColor& ink, int side = 22, qreal devicePixelRatio = 1);
    // Where the count's badge sits in an icon of `side` (empty without a count).
    static QRectF badgeRect(const QString& count, int side);
    // The brand image's ink for a panel of this colour: light on a dark one, dark on a light one.
    static QColor inkOn(const QColor& panel);
    // The ink the icon is drawn in now.
    QColor ink() const { return ink_; }
    // Looks at the panel again (the tray's colour hint, the colour behind the icon, the theme).
    void refreshInk();

private:
    void updateIcon();

    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    StatusButtonState state_;
    QColor ink_;
    int inkLooks_ = 0;
    bool drawnByPanel_ = false;
    std::optional<std::vector<StatusMenuEntry>> entries_;  // what the menu shows now
};

}  // namespace veviva
