#pragma once
// Other programs' status icons as the session bus's StatusNotifierWatcher lists them. Each
// entry is checked, the program's own items are left out (by the process behind the bus
// name), and each item gets a 32-bit id that no other item gets in this run. Properties are
// read once and again when the item says they changed; nothing is polled. Every call to
// another program's item is asynchronous with a 250 ms limit, so a program that never answers
// leaves its item without a picture and never holds anything up. The bus and the watcher are
// the session's own services: they get longer, and the watcher is followed by its name's
// owner, so one that comes late, comes back or answers slowly is still used. This is never a
// StatusNotifierHost: how the panel shows icons does not change because of it.
#include "Platform/Desktop/StatusNotifierRules.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QDBusMessage;
class QDBusServiceWatcher;

namespace veviva {

// One entry of an item's menu, with its children.
struct DBusMenuEntry {
    int id = 0;
    QString label;  // as the program gave it, "_" mnemonics included
    QString iconName;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    bool checkable = false;
    bool exclusive = false;
    bool checked = false;
    std::vector<DBusMenuEntry> children;
};

class StatusNotifierItems final : public QObject {
public:
    static constexpr int callTimeoutMs = 250;
    static constexpr int serviceCallTimeoutMs = 10000;
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";

    struct Item {
        std::uint32_t id = 0;
        QString service;
        QString path;
        // As the program gave them (bounded): its title, its tooltip's title and its id.
        QString title;
        QString tooltipTitle;
        QString name;
        QImage picture;           // from the item's pixmaps, else null
        QImage attentionPicture;  // from its attention pixmaps, else null
        QString iconName;
        QString iconThemePath;  // an absolute folder of the program's own icons, else empty
        bool itemIsMenu = false;
        QString menuPath;
        bool answered = false;  // its properties have been read once
    };

    enum class Button { left, right };

    // `ownPid`: items whose bus name belongs to this process are left out.
    StatusNotifierItems(QDBusConnection bus, qint64 ownPid, QObject* parent = nullptr);
    ~StatusNotifierItems() override;

    bool watcherPresent() const { return watcherPresent_; }
    const std::vector<Item>& items() const { return items_; }
    const Item* item(std::uint32_t id) const;

    // Left: Activate unless the item is only a menu; right, a menu-only item, or an item
    // that does not know Activate: its exported menu (through `onMenu`), else ContextMenu.
    void press(std::uint32_t id, Button button, QPoint at);
    // An entry of a menu that `onMenu` handed out was chosen.
    void menuClicked(std::uint32_t id, const QString& menuPath, int entryId);

    std::function<void(bool present)> onWatcherChanged;
    std::function<void()> onItemsChanged;
    std::function<void(std::uint32_t id, const QString& menuPath, const DBusMenuEntry& root, QPoint at)> onMenu;

    // A menu layout reply's root entry; nothing for a reply of another shape.
    static std::optional<DBusMenuEntry> parseLayout(const QDBusMessage& reply);

private:
    void entryRegistered(const QString& entry);
    void entryUnregistered(const QString& entry);
    void askWatcherOwner();
    void setWatcherPresent(bool present);
    void readWatcher();
    void addEntry(const QString& entry);
    void admit(const statusnotifier::ItemAddress& address);
    void removeKey(const std::string& key);
    void removeService(const QString& service);
    void readProperties(std::uint32_t id);
    void showMenu(std::uint32_t id, QPoint at);
    void contextMenu(std::uint32_t id, QPoint at);
    Item* find(std::uint32_t id);
    void changed();

    QDBusConnection bus_;
    qint64 ownPid_;
    bool watcherPresent_ = false;
    quint64 generation_ = 0;  // bumped whenever the watcher goes, so late answers are dropped
    quint64 ownerChanges_ = 0;
    QDBusServiceWatcher* watcher_ = nullptr;
    QDBusServiceWatcher* itemServices_ = nullptr;
    std::map<std::string, std::string> knownPaths_;
    std::set<std::string> pending_;  // keys whose process is being asked for
    std::set<std::string> ours_;
    statusnotifier::ItemIds ids_;
    std::vector<Item> items_;
    std::map<std::uint32_t, std::unique_ptr<QObject>> signals_;  // each item's change signals
    std::map<std::uint32_t, int> reading_;  // 1 while a read runs, 2 when another is due after it
};

}  // namespace veviva
