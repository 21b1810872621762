#pragma once
// Other programs' status icons as the session bus's StatusNotifierWatcher lists them. Each
// entry is checked, the program's own items are left out (by the process behind the bus
// name), and each item gets a 32-bit id that no other item gets in this run. Properties are
// read once and again when the item says they changed; a read that got no answer in time is
// asked again a few times, and whenever the pocket opens; nothing is polled. Every call to
// another program is asynchronous, so one that never answers leaves its item without a picture
// and never holds anything up: a press and the bus's own questions wait at most
// `callTimeoutMs`, a properties read (pictures of megabytes from some programs) `readTimeoutMs`,
// a menu's layout (the user waits for it, and a busy machine's programs answer it late)
// `menuTimeoutMs`,
// and the bus's and the watcher's own answers `serviceCallTimeoutMs` (a busy session answers
// late; the watcher is followed by its name's owner, so one that comes late, comes back or
// answers slowly is still used). This is never a StatusNotifierHost: how the panel shows icons
// does not change because of it.
// Everything read from other programs is checked for its D-Bus signature before it is read;
// anything else is dropped with one log line. Only the items listed are heard (one match rule
// each, on the unique name that answers for it), and whatever the rate of their signals an item
// is read again at most once per `signalReadIntervalMs`, all of them at most
// `signalReadsPerSecond` times a second; the watcher's list is read at most once per
// `watcherReadIntervalMs`, at most `watcherEntryLimit` of its entries taken. At most
// `itemLimit` items are listed, each add, change and remove costs O(log n), and pictures are
// kept at the cell's size.
#include "Platform/Desktop/StatusNotifierRules.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QDBusMessage;
class QTimer;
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

class ForeignStatusNotifierItems final : public QObject {
public:
    static constexpr int callTimeoutMs = 250;
    static constexpr int readTimeoutMs = 5000;
    static constexpr int menuTimeoutMs = 5000;
    static constexpr int serviceCallTimeoutMs = 10000;
    static constexpr int signalReadIntervalMs = 1000;
    static constexpr int signalReadsPerSecond = 30;
    static constexpr int watcherReadIntervalMs = 1000;
    // Entries the watcher announces are taken at most this many a second.
    static constexpr int entriesPerSecond = 200;
    static constexpr std::size_t itemLimit = 256;
    // A read that got no answer is asked again this many times, after 0.5, 1, 2, 4 and 8 s.
    static constexpr int readRetries = 5;
    static constexpr int readsPerProgram = 2;      // properties reads one program answers at once
    static constexpr int defaultPictureSide = 22;  // the bar's picture height at a ratio of 1
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";

    struct Item {
        std::uint32_t id = 0;
        QString service;  // the bus name it was registered under
        QString path;
        QString owner;  // the unique name that answers for it
        qint64 pid = 0;
        // As the program gave them (bounded): its title, its tooltip's title and its id.
        QString title;
        QString tooltipTitle;
        QString name;
        QString program;          // the name of its process, else empty
        QImage picture;           // from the item's pixmaps, at most the picture side, else null
        QImage attentionPicture;  // from its attention pixmaps, likewise
        QString iconName;
        QString iconThemePath;  // an absolute folder of the program's own icons, else empty
        bool itemIsMenu = false;
        QString menuPath;
        bool answered = false;       // its properties have been read once
        std::uint64_t revision = 0;  // changes whenever what it shows may have changed
    };

    // The listed items in the order they came (by id), walked like a container.
    class ItemList {
    public:
        using Map = std::map<std::uint32_t, Item>;
        class const_iterator {
        public:
            using iterator_category = std::bidirectional_iterator_tag;
            using value_type = Item;
            using difference_type = std::ptrdiff_t;
            using pointer = const Item*;
            using reference = const Item&;
            const_iterator() = default;
            explicit const_iterator(Map::const_iterator it) : it_(it) {}
            reference operator*() const { return it_->second; }
            pointer operator->() const { return &it_->second; }
            const_iterator& operator++() {
                ++it_;
                return *this;
            }
            const_iterator operator++(int) {
                auto before = *this;
                ++it_;
                return before;
            }
            const_iterator& operator--() {
                --it_;
                return *this;
            }
            const_iterator operator--(int) {
                auto before = *this;
                --it_;
                return before;
            }
            bool operator==(const const_iterator&) const = default;

        private:
            Map::const_iterator it_;
        };
        explicit ItemList(const Map& map) : map_(&map) {}
        const_iterator begin() const { return const_iterator(map_->begin()); }
        const_iterator end() const { return const_iterator(map_->end()); }
        std::size_t size() const { return map_->size(); }
        bool empty() const { return map_->empty(); }

    private:
        const Map* map_;
    };

    enum class Button { left, right };

    // `ownPid`: items whose bus name belongs to this process are left out. `pictureSide`: the
    // largest side, in pixels, a picture is kept at.
    ForeignStatusNotifierItems(QDBusConnection bus, qint64 ownPid, QObject* parent = nullptr,
                               int pictureSide = defaultPictureSide);
    ~ForeignStatusNotifierItems() override;

    bool watcherPresent() const { return watcherPresent_; }
    ItemList items() const { return ItemList(items_); }
    const Item* item(std::uint32_t id) const;
    // Entries the watcher lists that wait for a place because `itemLimit` items are listed
    // (at most `waitingLimit`; past that, entries are left out until the watcher lists them again).
    std::size_t waiting() const { return waitingEntries_.size(); }
    static constexpr std::size_t waitingLimit = 4096;
    static constexpr std::size_t watcherEntryLimit = itemLimit + waitingLimit;
    // Reads asked for by items' signals so far (each one a properties read of an item).
    std::uint64_t signalReads() const { return signalReads_; }

    // Asks every listed item that never answered for its properties again (the pocket opens).
    void readUnanswered();

    // Left: Activate unless the item is only a menu; right, a menu-only item, or an item
    // that does not know Activate: its exported menu (through `onMenu`), else ContextMenu.
    void press(std::uint32_t id, Button button, QPoint at);
    // An entry of a menu that `onMenu` handed out was chosen.
    void menuClicked(std::uint32_t id, const QString& menuPath, int entryId);

    std::function<void(bool present)> onWatcherChanged;
    // Once per turn of the event loop in which items came, went or changed.
    std::function<void()> onItemsChanged;
    std::function<void(std::uint32_t id, const QString& menuPath, const DBusMenuEntry& root, QPoint at)> onMenu;

    // A menu layout reply's root entry; nothing for a reply of another shape.
    static std::optional<DBusMenuEntry> parseLayout(const QDBusMessage& reply);

private:
    struct Reading {
        bool running = false;
        bool again = false;
        int retries = 0;
        bool retryScheduled = false;
        bool queued = false;         // waits for one of its program's reads to end
        bool stale = false;          // its signals asked for a read that has not started
        qint64 lastSignalRead = -1;  // ms on `clock_`
    };
    struct ProgramReads {
        int running = 0;
        std::deque<std::uint32_t> queued;
    };

    void watcherSignal(const QDBusMessage& message);
    void ownerChanged(const QDBusMessage& message);
    void itemSignal(const QDBusMessage& message);
    void askWatcherOwner();
    void setWatcherPresent(bool present);
    void readWatcher();
    void addEntry(const QString& entry);
    void identify(const statusnotifier::ItemAddress& address, const std::string& key, const QString& owner);
    void admit(const statusnotifier::ItemAddress& address, const QString& owner, qint64 pid);
    void removeKey(const std::string& key);
    void removeId(std::uint32_t id);
    void removeName(const QString& name);
    void forgetWaiting(const QString& entry);
    void placeFreed();
    void readProperties(std::uint32_t id);
    void readLater(std::uint32_t id);
    void markStale(std::uint32_t id);
    void takeEntry(const QString& entry);
    void pump();
    void hear(const Item& item, bool on);
    void nextRead(const QString& owner);
    bool takeProperties(Item& item, const QDBusMessage& reply);
    void showMenu(std::uint32_t id, QPoint at);
    void contextMenu(std::uint32_t id, QPoint at);
    Item* find(std::uint32_t id);
    void changed();
    std::size_t taken() const { return items_.size() + pending_.size(); }

    QDBusConnection bus_;
    qint64 ownPid_;
    int pictureSide_;
    bool watcherPresent_ = false;
    quint64 generation_ = 0;  // bumped whenever the watcher goes, so late answers are dropped
    quint64 ownerChanges_ = 0;
    QDBusServiceWatcher* watcher_ = nullptr;
    std::unique_ptr<QObject> relays_;  // the bus's signals to us
    QObject* itemRelay_ = nullptr;
    QTimer* pump_ = nullptr;
    QElapsedTimer clock_;
    std::deque<std::uint32_t> stale_;  // items to read again, in the order they asked
    std::deque<QString> incoming_;     // entries the watcher announced, not taken yet
    std::set<QString> incomingSet_;
    std::uint64_t signalReads_ = 0;
    qint64 lastWatcherRead_ = -1;  // ms on `clock_`
    bool watcherReadScheduled_ = false;
    bool readingWatcher_ = false, watcherAgain_ = false;
    int watcherRetries_ = 0;  // reads of the watcher's list that found it not answering yet
    bool leftOut_ = false;    // an entry found no place even in the line
    bool notifyPending_ = false;
    std::map<std::string, std::string> knownPaths_;
    std::set<std::string> pending_;  // keys whose process is being asked for
    std::set<std::string> ours_;
    statusnotifier::ItemIds ids_;
    std::map<std::uint32_t, Item> items_;
    std::map<std::string, std::uint32_t> byKey_;                        // "name/path" → id
    std::map<QString, std::set<std::uint32_t>> byName_;                 // listed or owning name → ids
    std::map<std::pair<QString, QString>, std::uint32_t> byOwnerPath_;  // (unique name, path) → id
    std::map<std::uint32_t, Reading> reading_;
    std::map<QString, ProgramReads> programReads_;  // unique name → its reads
    std::map<QString, quint64> waitingEntries_;     // entry → its place in line
    std::map<quint64, QString> waitingOrder_;
    quint64 waitingCount_ = 0;
};

}  // namespace veviva
