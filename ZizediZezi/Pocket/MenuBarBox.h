#pragma once
// The pocket on a Linux desktop. The panel owns every status icon, so nothing is hidden,
// moved or pictured from the screen: the pocket lists the icons the session bus's
// StatusNotifierWatcher knows (ours left out) and clicks the real ones through the bus.
// While the pocket is on, a second tray item of ours (a small chevron) opens the bar where the
// panel says the click was (at the pointer in an XEmbed tray); a cell's left press activates
// its icon, a right press opens the icon's own menu.
// The settings pane works on `layout()`. Without a watcher there is no pocket, and the pane
// says why. The bar's window exists only while it shows (and half a second after it closed);
// what it shows is kept here. Main thread only.
#include "Platform/Desktop/Pointer.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.h"
#include "PlatformQt/StatusNotifier/IconFiles.h"
#include "VevivaCore/Pocket/PocketLayout.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "ZizediZezi/Pocket/PocketBar.h"

#include <QDBusConnection>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veviva {

class PanelIcon;

class MenuBarBox final : public QObject, public ShellPocket {
public:
    struct Dependencies {
        std::shared_ptr<UserDefaults> defaults;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The pocket icon's own connection to the same bus (an item needs one of its own);
        // without one it sits only in the XEmbed tray.
        QDBusConnection iconBus{QString()};
        qint64 ownPid = 0;
        // Heard while the bar is open, so it closes once the pointer has left it.
        std::shared_ptr<const desktop::PointerSource> pointer;
        // The ink of the panel the tray icons stand on.
        std::function<QColor()> ink;
        // Where a closed bar's window goes a moment later; without one it is kept.
        std::shared_ptr<MainQueue> mainQueue;
    };

    static constexpr const char* collapsedKey = "menuBarCollapsed";
    static constexpr const char* noWatcherText = "这个桌面没有状态栏图标服务，口袋用不了。";
    static constexpr const char* fixedText = "这个桌面不能挪动别的程序的图标。";
    static constexpr const char* noSpacingText = "这个桌面没有菜单栏图标间距设置。";

    explicit MenuBarBox(Dependencies dependencies, QObject* parent = nullptr);
    ~MenuBarBox() override;

    // ShellPocket
    void setSuppressed(bool suppressed) override { suppressed_ = suppressed; }
    bool isCollapsed() const override { return collapsed_; }
    void closeBar(bool animated) override {
        if (bar_) bar_->close(animated);
    }
    void toggle() override;
    bool isAvailable() const override { return items_->watcherPresent(); }

    PocketLayout& layout() { return *layout_; }
    const std::shared_ptr<PocketLayout>& sharedLayout() const { return layout_; }
    ForeignStatusNotifierItems& items() { return *items_; }
    // The bar's window while it shows or folds away (null once it went).
    PocketBar* bar() const { return bar_.data(); }
    bool isBarOpen() const { return bar_ && bar_->isOpen(); }
    PanelIcon* pocketIcon() const { return pocketIcon_; }
    // The last menu of another program's icon we showed (null once it closed).
    QMenu* openMenu() const { return menu_.data(); }

    // The pocket icon was clicked at `at` (the panel's point, else the pointer).
    void pocketIconClicked(QPoint at);
    // A cell's picture: its theme icon, else the icon's own pixmap, else its attention pixmap,
    // else nothing. The theme icon is looked up off the main thread: until it is found, the
    // pixmap (or the picture of the item's last change) stands in, and the cells follow.
    QImage picture(std::uint32_t id);
    // A cell's name: the icon's title, else its tooltip's title, else its id, else its
    // program's name; empty when it has none of them.
    QString label(std::uint32_t id) const;
    // Where the island lets the pointer through: the open bar and its anchor.
    std::vector<Rect> claims() const;

private:
    void apply();
    void itemsChanged();
    void publishTiles();
    void showMenu(std::uint32_t id, const QString& menuPath, const DBusMenuEntry& root, QPoint at);
    void popUpMenu(std::uint32_t id, const QString& menuPath, const DBusMenuEntry& root, QPoint at,
                   const std::map<QString, QImage>& icons);
    void observePointer(bool open);
    PocketBar& makeBar();
    void closeBarWindow(bool animated);
    void dropBarLater();

    Dependencies d_;
    std::shared_ptr<PocketLayout> layout_;
    ForeignStatusNotifierItems* items_ = nullptr;
    QPointer<PocketBar> bar_;
    bool pinned_ = false;  // the bar's lock, kept while its window is gone
    PanelIcon* pocketIcon_ = nullptr;
    QPointer<QMenu> menu_;
    iconfiles::Finder* finder_ = nullptr;
    struct Picture {
        std::uint64_t revision = 0;  // of the item the image shows
        QImage image;
        bool final = false;                    // the lookup for `revision` ended
        std::optional<std::uint64_t> looking;  // the revision being looked up
    };
    void refreshCellsSoon();
    bool refreshPending_ = false;
    std::map<std::uint32_t, Picture> pictures_;
    std::uint64_t menus_ = 0;  // bumped by each menu asked for: a later one replaces an earlier
    bool collapsed_ = false;
    bool suppressed_ = false;
    Subscription motion_;
    Subscription claimed_;
    Lifetime alive_;
};

}  // namespace veviva
