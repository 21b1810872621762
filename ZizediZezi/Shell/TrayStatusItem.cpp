#include "ZizediZezi/Shell/TrayStatusItem.h"

#include "Platform/Log.h"
#include "PlatformQt/StatusNotifier/PanelIcon.h"
#include "PlatformQt/X11/X11TrayColours.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Kit/Icons.h"

#include <QAction>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace veviva {

namespace {

const QColor orange(255, 149, 0);

// Hands the open menu's Ctrl chords to the item: a popup menu does not look at its
// actions' shortcuts by itself.
class MenuKeys final : public QObject {
public:
    explicit MenuKeys(TrayStatusItem& item) : QObject(&item), item_(item) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & Qt::ControlModifier)) return false;
        return item_.pressShortcut(QKeySequence(key->keyCombination()));
    }

private:
    TrayStatusItem& item_;
};

}  // namespace

TrayStatusItem::TrayStatusItem(QObject* parent) : TrayStatusItem(QDBusConnection::sessionBus(), parent) {}

TrayStatusItem::TrayStatusItem(const QDBusConnection& bus, QObject* parent) : QObject(parent) {
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("statusMenu"));
    ink_ = inkOn(QGuiApplication::palette().color(QPalette::Window));
    const auto& [icon, sizes] = kept_.get(state_.title, [this] { return pictures(); });
    icon_ = new PanelIcon(bus, QStringLiteral("zadadizu"), QStringLiteral("Zadadizu"), QStringLiteral("statusItem"), icon,
                          sizes, this);
    icon_->tray()->setContextMenu(menu_);
    // Both the panel's right and left click open the menu where the panel says; a plain
    // click in the XEmbed tray opens it at the pointer.
    icon_->onContextMenu = [this](QPoint at) { openMenuAt(at); };
    icon_->onActivate = [this](QPoint at) { openMenuAt(at); };
    menu_->installEventFilter(new MenuKeys(*this));
    refreshInk();
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        // However it opens (the XEmbed tray pops it up by itself).
        buildMenu();
        if (onMenuWillOpen) onMenuWillOpen();
    });
    connect(menu_, &QMenu::aboutToHide, this, [this] {
        Log::info("tray", "the menu closes");
        if (onMenuDidClose) onMenuDidClose();
    });
    // Once the tray has taken the icon, the colour behind it tells the panel's scheme.
    QTimer::singleShot(0, this, [this] { refreshInk(); });
}

TrayStatusItem::~TrayStatusItem() {
    delete icon_;
    delete menu_;
}

QSystemTrayIcon* TrayStatusItem::tray() const { return icon_->tray(); }

OwnStatusNotifierItem* TrayStatusItem::busItem() const { return icon_->busItem(); }

QPoint TrayStatusItem::menuOrigin(QSize size, QPoint at, const QRect& screen) {
    // Past the screen's right or lower edge the menu turns to the other side of the point.
    int x = at.x() + size.width() <= screen.x() + screen.width() ? at.x() : at.x() - size.width();
    int y = at.y() + size.height() <= screen.y() + screen.height() ? at.y() : at.y() - size.height();
    x = std::max(screen.x(), std::min(x, screen.x() + screen.width() - size.width()));
    y = std::max(screen.y(), std::min(y, screen.y() + screen.height() - size.height()));
    return {x, y};
}

void TrayStatusItem::openMenuAt(QPoint at) {
    if (menu_->isVisible()) {
        Log::info("tray", "a click on the icon closes its open menu");
        menu_->hide();
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    buildMenu();
    menu_->ensurePolished();
    const QPoint origin = screen ? menuOrigin(menu_->sizeHint(), at, screen->geometry()) : at;
    menu_->popup(origin);
    Log::info("tray", "the menu opens at " + std::to_string(origin.x()) + "," + std::to_string(origin.y()));
}

QColor TrayStatusItem::inkOn(const QColor& panel) {
    const double luminance = 0.2126 * panel.redF() + 0.7152 * panel.greenF() + 0.0722 * panel.blueF();
    return luminance < 0.5 ? QColor(242, 242, 242) : QColor(28, 28, 28);
}

void TrayStatusItem::refreshInk() {
    // The tray's own hint first, then what the panel shows behind the icon, then the theme
    // the desktop names, then the application palette.
    QColor ink = ink_;
    bool fromPanel = false;
    if (auto foreground = x11::trayForeground()) {
        ink = *foreground;
        fromPanel = true;
    } else if (const QRect icon = tray()->geometry(); icon.isValid() && icon.width() > 2) {
        if (auto behind = x11::screenColour(icon.topLeft() + QPoint(1, 1))) {
            ink = inkOn(*behind);
            fromPanel = true;
        }
    }
    if (!fromPanel) {
        if (auto dark = x11::themeIsDark()) ink = *dark ? inkOn(Qt::black) : inkOn(Qt::white);
        else ink = inkOn(QGuiApplication::palette().color(QPalette::Window));
        // The tray may take the icon a moment after it shows: look again a few times.
        if (++inkLooks_ < 10) QTimer::singleShot(500, this, [this] { refreshInk(); });
    }
    ink_ = ink;
}

QRectF TrayStatusItem::badgeRect(const QString& count, int side) {
    if (count.isEmpty()) return {};
    const double height = side / 2.0;
    const double width = std::min<double>(side, std::max(height, height * 0.55 * count.size() + height * 0.45));
    return {side - width, side - height, width, height};
}

QPixmap TrayStatusItem::image(const StatusButtonState& state, int side, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString count = QString::fromStdString(state.title);
    const QRectF badge = badgeRect(count, side);
    // The program's icon, whole; with a count it moves up and left so the badge keeps its
    // corner to itself.
    const double tileSide = badge.isEmpty() ? side : side * 0.72;
    const int tilePixels = static_cast<int>(std::lround(tileSide * devicePixelRatio));
    painter.drawImage(QRectF(0, 0, tilePixels / devicePixelRatio, tilePixels / devicePixelRatio),
                      BrandImages::applicationTile(tilePixels, !badge.isEmpty()));
    if (!badge.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(orange);
        painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPixelSize(std::max(7, static_cast<int>(std::lround(badge.height() * 0.82))));
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(QColor(20, 20, 20));
        painter.drawText(badge, Qt::AlignCenter, count);
    }
    return pixmap;
}

std::pair<QIcon, std::vector<QImage>> TrayStatusItem::pictures() const {
    QIcon icon;
    std::vector<QImage> exported;
    for (int side : {16, 22, 24, 32, 48}) {
        for (qreal ratio : {1.0, 2.0}) icon.addPixmap(image(state_, side, ratio));
        exported.push_back(image(state_, side).toImage());
    }
    return {icon, exported};
}

void TrayStatusItem::updateIcon() {
    const auto& [icon, sizes] = kept_.get(state_.title, [this] { return pictures(); });
    icon_->setIcon(icon, sizes);
}

void TrayStatusItem::setButton(const StatusButtonState& state) {
    if (state == state_) return;
    const bool imageChanged = state.title != state_.title;
    state_ = state;
    if (imageChanged) updateIcon();
    icon_->setToolTip(QStringLiteral("Zadadizu"), QString::fromStdString(state.tooltip));
    menu_->setAccessibleName(QString::fromStdString(state.accessibilityLabel));
}

void TrayStatusItem::setMenu(const std::vector<StatusMenuEntry>& entries) {
    // The shell hands the menu over after every monitor refresh; mostly nothing changed.
    if (entries_ && *entries_ == entries) return;
    entries_ = entries;
    // Made when it opens: a request's new count comes in the same turn as its card, whose
    // first frame should not wait for a menu nobody looks at. An open menu follows at once.
    menuBuilt_ = false;
    if (menu_->isVisible()) buildMenu();
}

void TrayStatusItem::buildMenu() {
    if (menuBuilt_ || !entries_) return;
    menuBuilt_ = true;
    const std::vector<StatusMenuEntry>& entries = *entries_;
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
        if (entry.symbol)
            action->setIcon(QIcon(kit::Icons::pixmap(*entry.symbol, 16, menu_->palette().color(QPalette::Text))));
        if (entry.tooltip) action->setToolTip(QString::fromStdString(*entry.tooltip));
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(*entry.checked);
        }
        if (!entry.keyEquivalent.empty() && !menuDrawnByPanel())
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(entry.keyEquivalent)));
        if (entry.action == StatusMenuAction::none) continue;
        const StatusMenuAction kind = entry.action;
        const std::string object = entry.representedObject;
        connect(action, &QAction::triggered, this, [this, kind, object, chosen = entry.title] {
            Log::info("tray", "chosen from the menu: " + chosen);
            if (onAction) onAction(kind, object);
        });
    }
    menu_->setToolTipsVisible(true);
}

bool TrayStatusItem::pressShortcut(const QKeySequence& key) {
    buildMenu();
    for (QAction* action : menu_->actions()) {
        if (action->shortcut().isEmpty() || action->shortcut() != key || !action->isEnabled()) continue;
        menu_->hide();
        action->trigger();
        return true;
    }
    return false;
}

}  // namespace veviva
