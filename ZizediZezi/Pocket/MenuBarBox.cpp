/*
 * Gathers other programs' status icons into a bar that opens from a single panel icon. Changes
 * reported by items_ lead to itemsChanged(), which looks up pictures, publishes tiles to the
 * shared PocketLayout and fills the bar if there is one. A press on a cell goes back to items_; a
 * menu that arrives in answer waits for its entry icons and then pops up. The bar's window exists
 * only from the first opening until some time after closing, so bar_ is tested before use. Picture
 * lookups and timers answer later, so their handlers check again what may have changed.
 */
#include "ZizediZezi/Pocket/MenuBarBox.h"

#include "Platform/Log.h"
#include "Platform/Process/ProcessMemory.h"
#include "PlatformQt/StatusNotifier/PanelIcon.h"
#include "VevivaCore/Pocket/StatusItemText.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Pocket/StatusIconPicture.h"
#include "ZizediZezi/Shell/ClosedWindowContent.h"

#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <set>

namespace veviva {

namespace {

// Also the side of the square that pocketIconClicked() hands to the bar as its anchor.
constexpr int pictureHeight = 22;
constexpr int menuIconHeight = 16;
// Counts different icon names over a whole menu with its submenus, not entries.
constexpr std::size_t menuIconLimit = 32;
// Found pictures reach the cells together, at most this often.
constexpr int cellRefreshMs = 100;

double screenRatio() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// As a panel names it; never by its bus name.
QString labelOf(const ForeignStatusNotifierItems::Item& item) {
    return QString::fromStdString(statusnotifier::label(
        {item.title.toStdString(), item.tooltipTitle.toStdString(), item.name.toStdString(), item.program.toStdString()}));
}

// Walks the tree depth first and skips a hidden entry with everything beneath it. The set merges
// repeats, so forty entries sharing three icons cost three lookups. Past the limit names are left
// out, and their entries appear without an icon.
void iconNames(const DBusMenuEntry& parent, std::set<QString>& names) {
    for (const DBusMenuEntry& entry : parent.children) {
        if (!entry.visible || entry.separator) continue;
        if (!entry.iconName.isEmpty() && names.size() < menuIconLimit) names.insert(entry.iconName);
        iconNames(entry, names);
    }
}

void addEntries(QMenu* menu, const DBusMenuEntry& parent, const std::map<QString, QImage>& icons,
                const std::function<void(int)>& clicked) {
    // One group per menu level, made at the first exclusive entry. Separators don't split it, so
    // the exclusive entries of a level uncheck one another.
    QActionGroup* group = nullptr;
    for (const DBusMenuEntry& entry : parent.children) {
        if (!entry.visible) continue;
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        const QString text = QString::fromStdString(statusnotifier::menuLabel(entry.label.toStdString()));
        if (!entry.children.empty()) {
            QMenu* sub = menu->addMenu(text);
            sub->setEnabled(entry.enabled);
            // An entry with children becomes a submenu and gets no triggered handler, so opening
            // it reports no click.
            addEntries(sub, entry, icons, clicked);
            continue;
        }
        QAction* action = menu->addAction(text);
        // Named by its text without the mnemonic marks ("&&" is a plain "&").
        QString plain = text;
        // The doubled mark is parked as character 1 while single marks are removed: "Save &&
        // &Quit" becomes "Save & Quit". Removing the marks first would lose the real "&" too.
        plain.replace(QStringLiteral("&&"), QString(QChar(1))).remove(u'&').replace(QChar(1), u'&');
        action->setObjectName(QStringLiteral("pocketItemMenu.") + plain);
        action->setEnabled(entry.enabled);
        if (auto icon = icons.find(entry.iconName); icon != icons.end() && !icon->second.isNull())
            action->setIcon(QIcon(QPixmap::fromImage(icon->second)));
        if (entry.checkable) {
            action->setCheckable(true);
            action->setChecked(entry.checked);
            if (entry.exclusive) {
                if (!group) group = new QActionGroup(menu);
                group->addAction(action);
            }
        }
        // The id is copied because the entry belongs to a tree that may be gone when the user
        // clicks. With the menu as context, the connection ends with it.
        QObject::connect(action, &QAction::triggered, menu, [clicked, id = entry.id] { clicked(id); });
    }
}

}  // namespace

MenuBarBox::MenuBarBox(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)), layout_(std::make_shared<PocketLayout>()) {
    // A missing value or one that isn't a boolean leaves the member's default in place.
    if (d_.defaults)
        if (auto stored = d_.defaults->value(collapsedKey); stored && stored->is_boolean()) collapsed_ = stored->get<bool>();
    finder_ = new iconfiles::Finder(this);
    // The size asked for is in device pixels, rounded up: at a ratio of 1.25, 22 gives 27.5 and so
    // 28.
    items_ =
        new ForeignStatusNotifierItems(d_.bus, d_.ownPid, this, static_cast<int>(std::ceil(pictureHeight * screenRatio())));

    PocketLayout& model = *layout_;
    model.enabled.set(collapsed_);
    model.fixedTilesText = fixedText;
    model.spacingUnavailableText = noSpacingText;
    model.writeSpacing = [](std::optional<int>) { return false; };
    // The layout is shared and may outlive this object, so its functions hold only guarded
    // pointers. A strong pointer to the layout inside its own function would keep it alive for
    // good.
    std::weak_ptr<PocketLayout> weakModel = layout_;
    QPointer<MenuBarBox> self(this);
    model.setEnabled = [self](bool on) {
        // toggle() flips whatever is set, so it may run only when the wanted state differs;
        // otherwise a repeated "on" would switch the pocket off.
        if (self && on != self->collapsed_) self->toggle();
    };
    model.refreshTiles = [self] {
        if (self) self->publishTiles();
    };
    model.moveTile = [weakModel](std::uint32_t, bool, std::optional<std::uint32_t>) {
        if (auto model = weakModel.lock()) model->message.set(std::string(fixedText));
    };

    items_->onWatcherChanged = [this](bool present) {
        // Set before publishTiles(), because the pane reads this text when the tiles are
        // announced.
        layout_->unavailableText = present ? std::nullopt : std::optional<std::string>(noWatcherText);
        apply();
        publishTiles();
    };
    items_->onItemsChanged = [this] { itemsChanged(); };
    items_->onMenu = [this](std::uint32_t id, const QString& path, const DBusMenuEntry& root, QPoint at) {
        showMenu(id, path, root, at);
    };
    // The service may have been there before the handler above was set, so its present state is
    // read once by hand.
    layout_->unavailableText = items_->watcherPresent() ? std::nullopt : std::optional<std::string>(noWatcherText);
    apply();
}

// The observers go first, so that deleting the bar cannot call back into a half-destroyed object.
// Menu and bar are created without a parent, so nothing else deletes them here; deleting null does
// nothing.
MenuBarBox::~MenuBarBox() {
    motion_.reset();
    claimed_.reset();
    delete menu_.data();
    delete bar_.data();
}

PocketBar& MenuBarBox::makeBar() {
    if (bar_) return *bar_;
    bar_ = new PocketBar();
    // The pin outlives the window: dropBarLater() saves it before deleting the bar.
    bar_->setPinned(pinned_);
    bar_->onPress = [this](std::uint32_t id, PocketCell::Button button) {
        items_->press(id,
                      button == PocketCell::Button::left ? ForeignStatusNotifierItems::Button::left
                                                         : ForeignStatusNotifierItems::Button::right,
                      QCursor::pos());
    };
    bar_->onSettings = [this] {
        if (openSettings) openSettings();
    };
    // An empty list of claimed areas is taken to mean the bar is closed: pointer watching ends and
    // the window's removal is scheduled. Areas present start the watching.
    claimed_ = bar_->claimed().changes([this](const std::vector<QRect>& claimed) {
        observePointer(!claimed.empty());
        if (claimed.empty()) dropBarLater();
    });
    return *bar_;
}

void MenuBarBox::closeBarWindow(bool animated) {
    if (bar_) bar_->close(animated);
}

// Closed, the bar's window goes with all it holds a moment later, unless it opened again; the
// next opening makes it anew from the icons listed then.
void MenuBarBox::dropBarLater() {
    // Without a queue the closed window is simply kept for the next opening.
    if (!d_.mainQueue) return;
    d_.mainQueue->postAfter(ClosedWindowContent::delay, [this, alive = alive_.watch()] {
        // This object may be gone, or the bar deleted or opened again, by the time this runs.
        // Every closing posts its own call; the first to find the bar closed deletes it, and later
        // ones stop here.
        if (!alive || !bar_ || bar_->isOpen()) return;
        pinned_ = bar_->pinned();
        claimed_.reset();
        delete bar_.data();
        processmemory::returnFreed();
    });
}

// The new value is set before the layout hears of it. A listener that answers by calling
// setEnabled with that value finds it equal, and no second flip follows.
void MenuBarBox::toggle() {
    closeBarWindow(false);
    collapsed_ = !collapsed_;
    if (d_.defaults) d_.defaults->set(collapsedKey, collapsed_);
    layout_->enabled.set(collapsed_);
    apply();
}

// The pocket icon shows while the pocket is on and the desktop lists status icons.
void MenuBarBox::apply() {
    // May be called repeatedly: it brings the icon in line with the two conditions, and an icon
    // already there is kept. The ink colour is therefore read only when an icon is made.
    const bool shows = collapsed_ && items_->watcherPresent();
    if (!shows) {
        closeBarWindow(false);
        delete pocketIcon_;
        pocketIcon_ = nullptr;
        return;
    }
    if (pocketIcon_) return;
    const QColor ink = d_.ink ? d_.ink() : kit::Palette::ink;
    QIcon icon;
    std::vector<QImage> sizes;
    for (double ratio : {1.0, 2.0}) {
        icon.addPixmap(QPixmap::fromImage(
            BrandImages::renderOutlined(BrandIcon::pocketImage(), ink, BrandImages::outlineFor(ink), ratio)));
        // What the bus item exports: no panel says its colour.
        sizes.push_back(
            BrandImages::renderForAnyPanel(BrandIcon::pocketImage(), BrandIcon::pocketImage().size.height, ratio));
    }
    pocketIcon_ = new PanelIcon(d_.iconBus, QStringLiteral("zadadizu-pocket"), QStringLiteral("Zadadizu 口袋"),
                                QStringLiteral("pocketIcon"), icon, sizes, this);
    // Both clicks on the panel open the bar where the panel says.
    pocketIcon_->onActivate = [this](QPoint at) { pocketIconClicked(at); };
    pocketIcon_->onContextMenu = [this](QPoint at) { pocketIconClicked(at); };
}

void MenuBarBox::pocketIconClicked(QPoint at) {
    if (isBarOpen()) {
        // Unpinned before closing, so the state kept for the next window is unpinned as well.
        bar_->setPinned(false);
        bar_->close(true);
        return;
    }
    if (!collapsed_ || suppressed_ || !items_->watcherPresent()) return;
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The bar must exist before itemsChanged(), which fills cells only if there is one, and the
    // cells must be set before the bar opens.
    makeBar();
    itemsChanged();
    // An icon whose program did not answer before is asked again now.
    items_->readUnanswered();
    // No panel tells the icon's frame, only a point on it: the bar hangs from that point.
    bar_->open(QRect(at.x() - pictureHeight / 2, at.y() - pictureHeight / 2, pictureHeight, pictureHeight),
               screen->geometry());
}

// Returns the best picture available now and may start a lookup for a better one. A null image
// means there is none yet, or none at all. A finished picture counts only for the item revision it
// was made from; a newer revision goes through the steps again.
QImage MenuBarBox::picture(std::uint32_t id) {
    const ForeignStatusNotifierItems::Item* item = items_->item(id);
    if (!item) return {};
    Picture& picture = pictures_[id];
    if (picture.final && picture.revision == item->revision) return picture.image;
    const auto query = statusicon::query(item->iconName, item->iconThemePath, pictureHeight, screenRatio());
    if (!query) {
        picture.image = statusicon::fromPixmaps(*item, pictureHeight, screenRatio());
        picture.revision = item->revision;
        picture.final = true;
        return picture.image;
    }
    // The item's own pixmaps serve until the lookup ends; an older picture, if there is one, stays
    // instead.
    if (picture.image.isNull()) picture.image = statusicon::fromPixmaps(*item, pictureHeight, screenRatio());
    // One lookup per item at a time: a change meanwhile is looked up when it ends.
    if (picture.looking) return picture.image;
    picture.looking = item->revision;
    // Stores the revision that was asked about, not the present one. If the item moved from 4 to 5
    // meanwhile, the picture is marked 4, and the refresh that follows sees the mismatch and looks
    // again. An item that has left in the meantime is ignored.
    finder_->find(*query, [this, id, revision = item->revision](const iconfiles::Found& found) {
        auto it = pictures_.find(id);
        const ForeignStatusNotifierItems::Item* item = items_->item(id);
        if (it == pictures_.end() || !item) return;
        Picture& picture = it->second;
        picture.looking.reset();
        picture.image = statusicon::shown(found, pictureHeight, screenRatio(), kit::Palette::ink);
        if (picture.image.isNull()) picture.image = statusicon::fromPixmaps(*item, pictureHeight, screenRatio());
        picture.revision = revision;
        picture.final = true;
        refreshCellsSoon();
    });
    return picture.image;
}

// Gathers results: ten pictures found within 100 ms cause one refresh. The flag is cleared before
// itemsChanged(), so a result arriving during it can schedule another.
void MenuBarBox::refreshCellsSoon() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(cellRefreshMs, this, [this] {
        refreshPending_ = false;
        itemsChanged();
    });
}

QString MenuBarBox::label(std::uint32_t id) const {
    const ForeignStatusNotifierItems::Item* item = items_->item(id);
    return item ? labelOf(*item) : QString();
}

void MenuBarBox::itemsChanged() {
    // Pictures of items that have left are dropped, which also makes their running lookups end
    // without effect.
    std::erase_if(pictures_, [this](const auto& entry) { return !items_->item(entry.first); });
    // The pane's tiles follow what the items say, as the bar's cells do.
    publishTiles();
    // Looked up as the items change, so an opening bar finds their pictures ready.
    for (const ForeignStatusNotifierItems::Item& item : items_->items()) picture(item.id);
    if (!bar_) return;
    std::vector<PocketBar::Cell> cells;
    for (const ForeignStatusNotifierItems::Item& item : items_->items()) {
        PocketBar::Cell cell;
        cell.id = item.id;
        // Asks again after the loop above, but starts no second lookup: the picture is finished or
        // its lookup is still marked as running.
        cell.picture = picture(item.id);
        cell.standIn = cell.picture.isNull();
        if (cell.standIn)
            cell.picture = kit::Icons::pixmap("questionmark.square.dashed", 18, kit::Palette::ink2, screenRatio()).toImage();
        cell.name = labelOf(item);
        cells.push_back(std::move(cell));
    }
    bar_->setCells(std::move(cells));
}

void MenuBarBox::publishTiles() {
    std::vector<PocketLayout::Tile> tiles;
    for (const ForeignStatusNotifierItems::Item& item : items_->items())
        tiles.push_back({.id = item.id, .label = labelOf(item).toStdString(), .movable = false});
    // Always told: the pane also reads from it whether the desktop has the service.
    layout_->shown.forceSet(std::move(tiles));
    // Nothing is listed as hidden; each item appears among the shown tiles.
    layout_->hidden.set({});
}

std::vector<Rect> MenuBarBox::claims() const {
    std::vector<Rect> rects;
    if (!bar_) return rects;
    for (const QRect& r : bar_->claimed().current())
        rects.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
    return rects;
}

// The entries' icons are found off the main thread first; a later menu replaces one still waiting.
void MenuBarBox::showMenu(std::uint32_t id, const QString& menuPath, const DBusMenuEntry& root, QPoint at) {
    // The number marks this request. A later menu raises menus_, and the callbacks below then no
    // longer match and show nothing.
    const std::uint64_t asked = ++menus_;
    std::set<QString> names;
    iconNames(root, names);
    const ForeignStatusNotifierItems::Item* item = items_->item(id);
    const QString folder = item ? item->iconThemePath : QString();
    struct Waiting {
        DBusMenuEntry root;
        std::map<QString, QImage> icons;
        std::size_t left = 0;
    };
    // Holds a copy of the tree, since the caller's reference need not last until the lookups end.
    // The callbacks share it, and it goes with the last of them.
    auto waiting = std::make_shared<Waiting>(Waiting{root, {}, 0});
    std::vector<std::pair<QString, iconfiles::Query>> queries;
    for (const QString& name : names)
        if (auto query = statusicon::query(name, folder, menuIconHeight, screenRatio())) queries.emplace_back(name, *query);
    if (queries.empty()) {
        popUpMenu(id, menuPath, root, at, {});
        return;
    }
    // The full count is set before the first lookup starts, so an early answer cannot reach zero
    // while others are still to be sent. With three queries it runs 2, 1, 0, and the last answer
    // opens the menu.
    waiting->left = queries.size();
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    for (auto& [name, query] : queries)
        finder_->find(std::move(query), [this, waiting, name, asked, id, menuPath, at, ink](const iconfiles::Found& found) {
            waiting->icons[name] = statusicon::shown(found, menuIconHeight, screenRatio(), ink);
            if (--waiting->left == 0 && asked == menus_) popUpMenu(id, menuPath, waiting->root, at, waiting->icons);
        });
}

void MenuBarBox::popUpMenu(std::uint32_t id, const QString& menuPath, const DBusMenuEntry& root, QPoint at,
                           const std::map<QString, QImage>& icons) {
    // One item menu at a time: the previous one goes before the next is built.
    delete menu_.data();
    auto* menu = new QMenu();
    menu->setObjectName(QStringLiteral("pocketItemMenu"));
    QPointer<MenuBarBox> self(this);
    addEntries(menu, root, icons, [self, id, menuPath](int entry) {
        if (self) self->items_->menuClicked(id, menuPath, entry);
    });
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // Deletion waits for the event loop, because QMenu hides before it triggers the chosen action;
    // deleting at once would lose the click. popup() returns immediately, so the menu must dispose
    // of itself.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu_ = menu;
    menu->popup(at);
}

// While the bar is open, every move of the pointer may close it.
void MenuBarBox::observePointer(bool open) {
    if (!open) {
        // Ended on the next turn: this may run inside the motion handler itself.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again, because the bar may have reopened before this queued call runs.
                if (!bar_ || bar_->claimed().current().empty()) motion_.reset();
            },
            Qt::QueuedConnection);
        return;
    }
    // The claimed areas can change while the bar is open, so an observer already running is kept
    // and not started twice.
    if (!d_.pointer || !d_.pointer->reportsMotion() || motion_.active()) return;
    motion_ = d_.pointer->observeMotion([this] {
        const auto sample = d_.pointer->sample();
        if (bar_) bar_->closeIfLeft(QPoint(static_cast<int>(sample.position.x), static_cast<int>(sample.position.y)));
    });
}

}  // namespace veviva
