#pragma once
// The tray item: the brand image (with the waiting count drawn beside it in orange when
// tasks wait), its tooltip and accessible name, and its menu, rebuilt from the shell's
// entries. Sits in the desktop's system tray (StatusNotifier or the XEmbed tray).
#include "VevivaCore/Shell/AppShell.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <vector>

class QAction;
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
    const StatusButtonState& button() const { return state_; }

    // The icon for a button state: the brand image, and the count in orange beside it.
    static QPixmap image(const StatusButtonState& state, qreal devicePixelRatio = 1);

private:
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    StatusButtonState state_;
    std::optional<std::vector<StatusMenuEntry>> entries_;  // what the menu shows now
};

}  // namespace veviva
