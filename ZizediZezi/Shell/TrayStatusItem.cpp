#include "ZizediZezi/Shell/TrayStatusItem.h"

#include "ZizediZezi/Island/BrandImages.h"
#include "ZizediZezi/Kit/Icons.h"

#include <QAction>
#include <QFontDatabase>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace veviva {

namespace {

const QColor orange(255, 149, 0);

}  // namespace

TrayStatusItem::TrayStatusItem(QObject* parent) : QObject(parent) {
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("statusMenu"));
    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName(QStringLiteral("statusItem"));
    tray_->setContextMenu(menu_);
    tray_->setToolTip(QStringLiteral("Zadadizu"));
    tray_->setIcon(QIcon(image({})));
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        if (onMenuWillOpen) onMenuWillOpen();
    });
    connect(menu_, &QMenu::aboutToHide, this, [this] {
        if (onMenuDidClose) onMenuDidClose();
    });
    // A plain click opens the same menu, as the status item does.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) menu_->popup(QCursor::pos());
    });
    tray_->show();
}

TrayStatusItem::~TrayStatusItem() {
    tray_->hide();
    delete menu_;
}

QPixmap TrayStatusItem::image(const StatusButtonState& state, qreal devicePixelRatio) {
    const int side = 22;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    const QString title = QString::fromStdString(state.title);
    const int titleWidth = title.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(title) + 4;
    QPixmap pixmap(QSize(side + titleWidth, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    BrandImages::menuBarIcon().paint(&painter, QRect(2, 2, side - 4, side - 4));
    if (!title.isEmpty()) {
        painter.setFont(font);
        painter.setPen(orange);
        painter.drawText(QRect(side, 0, titleWidth, side), Qt::AlignVCenter | Qt::AlignLeft, title);
    }
    return pixmap;
}

void TrayStatusItem::setButton(const StatusButtonState& state) {
    if (state == state_) return;
    const bool imageChanged = state.title != state_.title;
    state_ = state;
    if (imageChanged) tray_->setIcon(QIcon(image(state)));
    tray_->setToolTip(QString::fromStdString(state.tooltip));
    menu_->setAccessibleName(QString::fromStdString(state.accessibilityLabel));
}

void TrayStatusItem::setMenu(const std::vector<StatusMenuEntry>& entries) {
    // The shell hands the menu over after every monitor refresh; mostly nothing changed.
    if (entries_ && *entries_ == entries) return;
    entries_ = entries;
    menu_->clear();
    for (const StatusMenuEntry& entry : entries) {
        if (entry.separator) {
            menu_->addSeparator();
            continue;
        }
        QString title = QString(entry.indentation * 4, QLatin1Char(' ')) + QString::fromStdString(entry.title);
        // The chord in a second column, as the menu shows shortcuts.
        if (entry.secondary) title += QLatin1Char('\t') + QString::fromStdString(*entry.secondary);
        QAction* action = menu_->addAction(title);
        // The interface probe lists a shown menu's named items.
        action->setObjectName(QStringLiteral("statusMenu.") + QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled && entry.action != StatusMenuAction::none);
        if (entry.symbol) action->setIcon(QIcon(kit::Icons::pixmap(*entry.symbol, 16, menu_->palette().color(QPalette::Text))));
        if (entry.tooltip) action->setToolTip(QString::fromStdString(*entry.tooltip));
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(*entry.checked);
        }
        if (!entry.keyEquivalent.empty())
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(entry.keyEquivalent)));
        if (entry.action == StatusMenuAction::none) continue;
        const StatusMenuAction kind = entry.action;
        const std::string object = entry.representedObject;
        connect(action, &QAction::triggered, this, [this, kind, object] {
            if (onAction) onAction(kind, object);
        });
    }
    menu_->setToolTipsVisible(true);
}

}  // namespace veviva
