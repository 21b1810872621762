/*
 * Follows the status notifier watcher on the bus and turns its entries into a list of items with
 * pictures, titles and menus. An entry goes from addEntry, which asks the bus for the process
 * behind the name, to admit, which gives it an id and subscribes to its signals, and then to
 * readProperties. Answers arrive later through callAsync, so callbacks that touch the list first
 * look their item up again by id or compare generation_. removeKey undoes admit for one item, and
 * setWatcherPresent does so for the whole list. Clicks take their own path through press and
 * showMenu.
 */
#include "PlatformQt/StatusNotifierItems.h"

#include "Platform/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDateTime>

#include <algorithm>
#include <exception>

namespace veviva {

namespace {

const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int pictureSide = 22;
// Entries are kept at depths 0 (the root) to 7; children of an entry at depth 7 are read past and
// dropped.
constexpr int menuDepthLimit = 8;
constexpr int menuEntryLimit = 500;
constexpr int pixmapLimit = 32;

// The same service-then-path text is built from Item fields in several methods below; they must
// stay alike or lookups by key stop matching.
std::string keyOf(const statusnotifier::ItemAddress& address) { return address.service + address.path; }

// Runs `done` with the reply (an error message on time-out) on the main thread, unless
// `context` is gone by then. Nothing `done` throws leaves the event loop's callback.
void callAsync(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
               std::function<void(const QDBusMessage&)> done, int timeoutMs = StatusNotifierItems::callTimeoutMs) {
    // The watcher is a child of `context`, so destroying `context` also ends the wait for calls
    // still running.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        // Deletion waits for the event loop, so the reply can still be taken from the watcher
        // below.
        watcher->deleteLater();
        try {
            if (done) done(watcher->reply());
        } catch (const std::exception& error) {
            Log::error("pocket", std::string("status item answer dropped: ") + error.what());
        }
    });
}

// Addresses the item's own object; menu calls are built separately because the menu lives at
// menuPath.
QDBusMessage itemCall(const StatusNotifierItems::Item& item, const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall(item.service, item.path, interface, method);
}

// QtDBus leaves structures and other compound values undecoded as QDBusArgument. Checking the
// signature first lets the readers below extract fields without testing each one.
bool isArgument(const QVariant& value, const char* signature) {
    return value.userType() == qMetaTypeId<QDBusArgument>() &&
           value.value<QDBusArgument>().currentSignature() == QLatin1String(signature);
}

// A missing key and a value of another type both give an empty string, so callers need no check of
// their own.
QString stringOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// Reads an a(iiay) array, at most `pixmapLimit` entries.
std::vector<statusnotifier::Pixmap> readPixmaps(const QDBusArgument& argument) {
    std::vector<statusnotifier::Pixmap> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // Entries over the limit are still extracted, because the loop ends only when the cursor
        // reaches the end of the array.
        if (pixmaps.size() < pixmapLimit) pixmaps.push_back({width, height, bytes.toStdString()});
    }
    argument.endArray();
    return pixmaps;
}

// Gives a null image when nearestPixmap picks nothing or the image cannot be allocated.
QImage pictureOf(const std::vector<statusnotifier::Pixmap>& pixmaps) {
    const auto index = statusnotifier::nearestPixmap(pixmaps, pictureSide);
    if (!index) return {};
    const statusnotifier::Pixmap& pixmap = pixmaps[*index];
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    if (image.isNull()) return {};
    const std::vector<std::uint32_t> pixels = statusnotifier::argbPixels(pixmap);
    // Rows are copied one at a time into the image's own scan lines. For a pixmap 22 wide, row 2
    // starts at pixel 44 of the source.
    for (int y = 0; y < pixmap.height; ++y)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * pixmap.width, pixmap.width,
                    reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}

// Anything but a tooltip structure gives an empty title. The fields can only be read in order, so
// the icon and its pixmaps are consumed to get to the title.
QString tooltipTitle(const QVariant& value) {
    if (!isArgument(value, "(sa(iiay)ss)")) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString icon, title, text;
    argument.beginStructure();
    argument >> icon;
    // The result is dropped on purpose: the call moves the cursor past the array.
    readPixmaps(argument);
    argument >> title >> text;
    argument.endStructure();
    return title;
}

// Reads one (ia{sv}av) structure and recurses into its children. `budget` is one counter shared by
// the whole tree, so a wide branch early in the menu leaves less for the branches after it.
void readMenuEntry(const QDBusArgument& argument, DBusMenuEntry& entry, int depth, int& budget) {
    QVariantMap properties;
    argument.beginStructure();
    argument >> entry.id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QVariant value = child.variant();
        // The child has already been taken out of the array here, so skipping it still moves the
        // loop on.
        if (depth + 1 >= menuDepthLimit || budget <= 0 || !isArgument(value, "(ia{sv}av)")) continue;
        // Counted before the recursion, so an entry is paid for ahead of its own children.
        --budget;
        DBusMenuEntry childEntry;
        readMenuEntry(value.value<QDBusArgument>(), childEntry, depth + 1, budget);
        entry.children.push_back(std::move(childEntry));
    }
    argument.endArray();
    argument.endStructure();
    entry.label = stringOf(properties, "label").left(4096);
    entry.iconName = stringOf(properties, "icon-name").left(256);
    // An absent property must keep the default of true; reading it unconditionally would turn a
    // missing value into false.
    if (properties.contains(QStringLiteral("enabled"))) entry.enabled = properties.value(QStringLiteral("enabled")).toBool();
    if (properties.contains(QStringLiteral("visible"))) entry.visible = properties.value(QStringLiteral("visible")).toBool();
    entry.separator = stringOf(properties, "type") == QLatin1String("separator");
    const QString toggle = stringOf(properties, "toggle-type");
    entry.checkable = toggle == QLatin1String("checkmark") || toggle == QLatin1String("radio");
    entry.exclusive = toggle == QLatin1String("radio");
    // A missing state reads as 0, and values other than 1 also leave the entry unchecked.
    entry.checked = properties.value(QStringLiteral("toggle-state")).toInt() == 1;
}

}  // namespace

namespace {

// Bus signals reach a slot by name only: this carries them on to a function.
class SignalRelay final : public QObject {
    Q_OBJECT
public:
    // Each relay made below sets just one of the two functions; the slot of the other then does
    // nothing.
    std::function<void()> onChanged;
    std::function<void(const QString&)> onEntry;
public Q_SLOTS:
    void changed() {
        if (onChanged) onChanged();
    }
    void entry(const QString& value) {
        if (onEntry) onEntry(value);
    }
};

}  // namespace

// Subscribes to owner changes and to the watcher's signals before asking who owns the name, so a
// change that happens while the question is under way is still heard.
StatusNotifierItems::StatusNotifierItems(QDBusConnection bus, qint64 ownPid, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), ownPid_(ownPid) {
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                ++ownerChanges_;
                // Another watcher taking over lists everything anew.
                if (!oldOwner.isEmpty() && !newOwner.isEmpty()) setWatcherPresent(false);
                setWatcherPresent(!newOwner.isEmpty());
            });
    // admit adds the names to watch, and removeKey takes a name out with its last item.
    itemServices_ = new QDBusServiceWatcher(QString(), bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(itemServices_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& service) { removeService(service); });
    auto* registered = new SignalRelay;
    // Parented here so that the relay, whose function captures `this`, goes with this object.
    registered->setParent(this);
    registered->onEntry = [this](const QString& entry) { entryRegistered(entry); };
    bus_.connect(QString::fromLatin1(watcherService), watcherPath, watcherInterface,
                 QStringLiteral("StatusNotifierItemRegistered"), registered, SLOT(entry(QString)));
    auto* unregistered = new SignalRelay;
    unregistered->setParent(this);
    unregistered->onEntry = [this](const QString& entry) { entryUnregistered(entry); };
    bus_.connect(QString::fromLatin1(watcherService), watcherPath, watcherInterface,
                 QStringLiteral("StatusNotifierItemUnregistered"), unregistered, SLOT(entry(QString)));
    askWatcherOwner();
}

StatusNotifierItems::~StatusNotifierItems() = default;

void StatusNotifierItems::askWatcherOwner() {
    auto ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << QString::fromLatin1(watcherService);
    // Remembers the count at the time of asking; the owner-change handler raises it, which makes
    // this answer stale.
    const quint64 asked = ownerChanges_;
    callAsync(bus_, ask, this, [this, asked](const QDBusMessage& reply) {
        // A change of owner heard since the question is newer than its answer.
        if (asked != ownerChanges_) return;
        // A failed answer leads to a new question, not to "absent". The check above ends the
        // repetition once an owner change has been heard.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            Log::info("pocket", "status icon service not known yet: " + reply.errorName().toStdString());
            // A busy bus answers late; one that is gone does not come back on this connection.
            if (bus_.isConnected()) askWatcherOwner();
            return;
        }
        setWatcherPresent(reply.arguments().front().toBool());
    }, serviceCallTimeoutMs);
}

// Resets everything learnt from the previous watcher, then starts reading if there is a new one.
// Calling it again with the same value changes nothing.
void StatusNotifierItems::setWatcherPresent(bool present) {
    if (present == watcherPresent_) return;
    // Answers still under way for readWatcher and addEntry carry the old number and are dropped
    // when they arrive.
    ++generation_;
    watcherPresent_ = present;
    // A new watcher lists everything again; the ids of the items it lists are kept.
    for (const Item& item : items_) itemServices_->removeWatchedService(item.service);
    const bool hadItems = !items_.empty();
    for (const Item& item : items_) ids_.forget(item.service.toStdString() + item.path.toStdString());
    items_.clear();
    // Destroying the relays also ends their bus subscriptions.
    signals_.clear();
    reading_.clear();
    pending_.clear();
    ours_.clear();
    knownPaths_.clear();
    // The read is asynchronous, so both callbacks below run while the list is still empty.
    if (present) readWatcher();
    if (onWatcherChanged) onWatcherChanged(present);
    if (hadItems) changed();
}

// Fetches all the watcher's properties in one call and feeds its list to addEntry. Items missing
// from the list are not removed here; that happens through entryUnregistered and itemServices_.
void StatusNotifierItems::readWatcher() {
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), watcherPath, propertiesInterface,
                                                  QStringLiteral("GetAll"));
    message << watcherInterface;
    const quint64 generation = generation_;
    callAsync(bus_, message, this, [this, generation](const QDBusMessage& reply) {
        if (generation != generation_ || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        if (!isArgument(reply.arguments().front(), "a{sv}")) return;
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().front());
        const QVariant entries = properties.value(QStringLiteral("RegisteredSNIEntries"));
        // The watcher's current list replaces what it said before.
        knownPaths_.clear();
        // Paths have to be known before the names are added below, because addEntry passes
        // knownPaths_ to parseEntry.
        if (isArgument(entries, "a(ss)")) {
            const QDBusArgument argument = entries.value<QDBusArgument>();
            argument.beginArray();
            while (!argument.atEnd()) {
                QString name, path;
                argument.beginStructure();
                argument >> name >> path;
                argument.endStructure();
                // Bounds the map at 1024 names; later pairs are still extracted so that the array
                // is read to its end.
                if (knownPaths_.size() < 1024) knownPaths_[name.toStdString()] = path.toStdString();
            }
            argument.endArray();
        }
        const QVariant listed = properties.value(QStringLiteral("RegisteredStatusNotifierItems"));
        QStringList names;
        // The list may arrive already decoded or as a raw argument; another type leaves `names`
        // empty.
        if (listed.userType() == QMetaType::QStringList) names = listed.toStringList();
        else if (isArgument(listed, "as")) names = qdbus_cast<QStringList>(listed.value<QDBusArgument>());
        // Reading the list again is harmless, since addEntry ignores entries it already has.
        for (const QString& entry : names) addEntry(entry);
    }, serviceCallTimeoutMs);
}

void StatusNotifierItems::entryRegistered(const QString& entry) {
    // Nothing is lost by ignoring this: when the watcher is found present, its full list is read.
    if (!watcherPresent_) return;
    // A bare name's path is in the watcher's list of entries.
    if (entry.contains(u'/')) addEntry(entry);
    else readWatcher();
}

void StatusNotifierItems::entryUnregistered(const QString& entry) {
    // Cut to the same 2048 characters as in addEntry, so that both build the same key from an
    // entry.
    if (auto address = statusnotifier::parseEntry(entry.left(2048).toStdString(), knownPaths_)) removeKey(keyOf(*address));
    // A bare name carries no path, so all items of that service go, even if no path was known for
    // it.
    if (!entry.contains(u'/')) removeService(entry);
}

// A key is in one of three places: pending_ while its process is asked for, ours_ if it belongs to
// this process, or items_ once admitted. Being in one of them stops a second question for the same
// item.
void StatusNotifierItems::addEntry(const QString& entry) {
    auto address = statusnotifier::parseEntry(entry.left(2048).toStdString(), knownPaths_);
    if (!address) {
        Log::info("pocket", "status item entry refused");
        return;
    }
    const std::string key = keyOf(*address);
    if (pending_.contains(key) || ours_.contains(key)) return;
    for (const Item& item : items_)
        if (item.service.toStdString() + item.path.toStdString() == key) return;
    pending_.insert(key);
    // The bus itself tells whose name it is; our own tray items are not listed.
    auto ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    ask << QString::fromStdString(address->service);
    const quint64 generation = generation_;
    callAsync(bus_, ask, this, [this, generation, address = *address, key](const QDBusMessage& reply) {
        // The generation is compared first: after a reset, pending_ may hold the same key for a
        // newer question, which an old answer must not erase. A key already gone means the item
        // was unregistered while the question ran.
        if (generation != generation_ || !pending_.erase(key)) return;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;  // its name is gone
        if (static_cast<qint64>(reply.arguments().front().toUInt()) == ownPid_) {
            // Remembered so that later lists do not ask again; removeKey forgets it when the item
            // is unregistered.
            ours_.insert(key);
            return;
        }
        admit(address);
    }, serviceCallTimeoutMs);
}

// Makes the item visible to callers at once, with `answered` still false, and fills in the rest
// when its properties arrive. An address that gets no id is left out.
void StatusNotifierItems::admit(const statusnotifier::ItemAddress& address) {
    const auto id = ids_.id(keyOf(address));
    if (!id) return;
    Item item;
    item.id = *id;
    item.service = QString::fromStdString(address.service);
    item.path = QString::fromStdString(address.path);
    items_.push_back(item);
    itemServices_->addWatchedService(item.service);
    auto receiver = std::make_unique<SignalRelay>();
    // Captures the id and not a pointer, because items_ may move its elements as it grows.
    receiver->onChanged = [this, id = *id] { readProperties(id); };
    // All of these lead to the same full read, so no signal needs handling of its own.
    for (const char* name : {"NewIcon", "NewAttentionIcon", "NewIconThemePath", "NewTitle", "NewToolTip", "NewStatus", "NewMenu"})
        bus_.connect(item.service, item.path, itemInterface, QLatin1String(name), receiver.get(), SLOT(changed()));
    // The map owns the relay; erasing its entry is what ends the item's subscriptions.
    signals_[*id] = std::move(receiver);
    changed();
    readProperties(*id);
}

// Runs at most one read per item and merges requests made meanwhile. If three signals come during
// a read, the state goes from 1 to 2 and stays there, so one more read follows and not three.
void StatusNotifierItems::readProperties(std::uint32_t id) {
    Item* item = find(id);
    if (!item) return;
    // Creates the entry with 0, meaning no read is running.
    int& state = reading_[id];
    if (state > 0) {
        state = 2;  // read again once the running read ends
        return;
    }
    state = 1;
    auto message = itemCall(*item, propertiesInterface, QStringLiteral("GetAll"));
    message << itemInterface;
    callAsync(bus_, message, this, [this, id](const QDBusMessage& reply) {
        auto running = reading_.find(id);
        // removeKey or a reset erased the entry, so the item this answer was for is gone.
        if (running == reading_.end()) return;
        const bool again = running->second == 2;
        // Erased before the repeat below, which would otherwise take this finished read for a
        // running one and only mark it.
        reading_.erase(running);
        Item* item = find(id);
        if (!item) return;
        // An error, a time-out or a reply of another shape keeps the values of the last good read.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            isArgument(reply.arguments().front(), "a{sv}")) {
            const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().front());
            std::vector<statusnotifier::Pixmap> pixmaps;
            if (const QVariant value = properties.value(QStringLiteral("IconPixmap")); isArgument(value, "a(iiay)"))
                pixmaps = readPixmaps(value.value<QDBusArgument>());
            item->picture = pictureOf(pixmaps);
            std::vector<statusnotifier::Pixmap> attention;
            if (const QVariant value = properties.value(QStringLiteral("AttentionIconPixmap")); isArgument(value, "a(iiay)"))
                attention = readPixmaps(value.value<QDBusArgument>());
            item->attentionPicture = pictureOf(attention);
            item->iconName = stringOf(properties, "IconName").left(256);
            item->iconThemePath = stringOf(properties, "IconThemePath").left(4096);
            // A relative folder would depend on this process's working directory, so only absolute
            // ones are kept.
            if (!item->iconThemePath.startsWith(u'/')) item->iconThemePath.clear();
            item->title = stringOf(properties, "Title").left(4096);
            item->tooltipTitle = tooltipTitle(properties.value(QStringLiteral("ToolTip"))).left(4096);
            item->name = stringOf(properties, "Id").left(4096);
            item->itemIsMenu = properties.value(QStringLiteral("ItemIsMenu")).toBool();
            const QVariant menu = properties.value(QStringLiteral("Menu"));
            item->menuPath = menu.userType() == qMetaTypeId<QDBusObjectPath>() ? menu.value<QDBusObjectPath>().path() : QString();
            // An empty menuPath is what makes showMenu fall back to ContextMenu, so a bad path and
            // the bare root both count as no menu.
            if (!statusnotifier::isObjectPath(item->menuPath.toStdString()) || item->menuPath == QLatin1String("/"))
                item->menuPath.clear();
            item->answered = true;
            changed();
        }
        // Also done after a failed read, since the signal that asked for it has not been served
        // yet.
        if (again) readProperties(id);
    });
}

// Forgets a key wherever it is kept. Taking it out of pending_ also makes addEntry's answer for it
// be ignored.
void StatusNotifierItems::removeKey(const std::string& key) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& item) {
        return item.service.toStdString() + item.path.toStdString() == key;
    });
    pending_.erase(key);
    ours_.erase(key);
    if (it == items_.end()) return;
    // Copied because erasing the item invalidates `it`, and the name is still needed afterwards.
    const QString service = it->service;
    signals_.erase(it->id);
    reading_.erase(it->id);
    ids_.forget(key);
    items_.erase(it);
    // One service can export several items, so its name is watched until the last of them is gone.
    if (std::none_of(items_.begin(), items_.end(), [&](const Item& item) { return item.service == service; }))
        itemServices_->removeWatchedService(service);
    changed();
}

void StatusNotifierItems::removeService(const QString& service) {
    // Keys are collected first because removeKey erases from items_, which must not happen during
    // a loop over it.
    std::vector<std::string> keys;
    for (const Item& item : items_)
        if (item.service == service) keys.push_back(item.service.toStdString() + item.path.toStdString());
    for (const std::string& key : keys) removeKey(key);
}

// Null for an unknown id. The pointer goes into items_, so it holds only until the list next
// changes.
const StatusNotifierItems::Item* StatusNotifierItems::item(std::uint32_t id) const {
    for (const Item& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

StatusNotifierItems::Item* StatusNotifierItems::find(std::uint32_t id) {
    for (Item& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

void StatusNotifierItems::changed() {
    if (onItemsChanged) onItemsChanged();
}

// An id that has gone since the icon was drawn does nothing.
void StatusNotifierItems::press(std::uint32_t id, Button button, QPoint at) {
    const Item* item = find(id);
    if (!item) return;
    if (button == Button::right || item->itemIsMenu) {
        showMenu(id, at);
        return;
    }
    auto message = itemCall(*item, itemInterface, QStringLiteral("Activate"));
    message << at.x() << at.y();
    callAsync(bus_, message, this, [this, id, at](const QDBusMessage& reply) {
        // Only a missing method opens the menu. After a time-out the program may still act on the
        // click, so other errors are just logged.
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            showMenu(id, at);
        else if (reply.type() == QDBusMessage::ErrorMessage)
            Log::info("pocket", "status item did not take the click: " + reply.errorName().toStdString());
    });
}

// Sends AboutToShow, then GetLayout, then hands the tree to onMenu. Each call may take 250 ms, so
// a silent program reaches the ContextMenu fallback after about 500 ms.
void StatusNotifierItems::showMenu(std::uint32_t id, QPoint at) {
    const Item* item = find(id);
    if (!item) return;
    if (item->menuPath.isEmpty()) {
        contextMenu(id, at);
        return;
    }
    // The program may fill its menu when told it is about to show; then the whole layout.
    auto about = QDBusMessage::createMethodCall(item->service, item->menuPath, menuInterface, QStringLiteral("AboutToShow"));
    about << 0;
    // Kept by value so that the layout and the path given to onMenu belong to the same menu, even
    // if a read changes menuPath meanwhile.
    const QString path = item->menuPath;
    // The answer is not looked at: the layout is asked for even if AboutToShow fails.
    callAsync(bus_, about, this, [this, id, at, path](const QDBusMessage&) {
        const Item* item = find(id);
        if (!item) return;
        auto layout = QDBusMessage::createMethodCall(item->service, path, menuInterface, QStringLiteral("GetLayout"));
        // Starts at the root entry 0, with no depth limit and no filter on properties; the limits
        // are applied while parsing.
        layout << 0 << -1 << QStringList();
        callAsync(bus_, layout, this, [this, id, at, path](const QDBusMessage& reply) {
            auto root = parseLayout(reply);
            if (!root) {
                contextMenu(id, at);
                return;
            }
            if (onMenu) onMenu(id, path, *root, at);
        });
    });
}

// The last resort, in which the program draws its own menu; a failure is only logged.
void StatusNotifierItems::contextMenu(std::uint32_t id, QPoint at) {
    const Item* item = find(id);
    if (!item) return;
    auto message = itemCall(*item, itemInterface, QStringLiteral("ContextMenu"));
    message << at.x() << at.y();
    callAsync(bus_, message, this, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            Log::info("pocket", "status item showed no menu: " + reply.errorName().toStdString());
    });
}

// The whole signature is checked before anything is extracted. The leading number is not used.
std::optional<DBusMenuEntry> StatusNotifierItems::parseLayout(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("u(ia{sv}av)")) return std::nullopt;
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 2 || !isArgument(arguments[1], "(ia{sv}av)")) return std::nullopt;
    DBusMenuEntry root;
    // A fresh budget for each layout. The root is not counted, so a tree holds at most 501
    // entries.
    int budget = menuEntryLimit;
    readMenuEntry(arguments[1].value<QDBusArgument>(), root, 0, budget);
    return root;
}

// `menuPath` should be the one onMenu gave with the entry, since entry ids only have meaning
// within that menu.
void StatusNotifierItems::menuClicked(std::uint32_t id, const QString& menuPath, int entryId) {
    const Item* item = find(id);
    if (!item || menuPath.isEmpty()) return;
    auto message = QDBusMessage::createMethodCall(item->service, menuPath, menuInterface, QStringLiteral("Event"));
    // The argument types must match the method's isvu signature, hence the wrapped variant and the
    // cast to an unsigned 32-bit time.
    message << entryId << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
            << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    callAsync(bus_, message, this, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            Log::info("pocket", "status item menu did not take the click: " + reply.errorName().toStdString());
    });
}

}  // namespace veviva

#include "StatusNotifierItems.moc"
