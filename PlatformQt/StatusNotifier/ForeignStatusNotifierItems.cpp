/*
 * Keeps a list of the status notifier items that other programs register with the watcher on the
 * session's bus, and passes clicks and menus on to them. An entry announced by the watcher goes
 * through takeEntry(), pump() and addEntry(); the bus then names its owner and process, and
 * admit() lists it and reads its properties. Signals from an item mark it stale, which leads to a
 * fresh read. Nearly everything is asynchronous, so answers compare generation_ with the value at
 * the time of asking and look the item up again by id. A change of watcher raises generation_ and
 * clears the whole state.
 */
#include "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.h"

#include "Platform/Log.h"
#include "Platform/Process/ProcessTable.h"
#include "PlatformQt/Bus/BusShapes.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <exception>

namespace veviva {

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The root has depth 0, so entries down to depth 7 are read. The entry limit counts descendants
// over the whole tree, without the root.
constexpr int menuDepthLimit = 8;
constexpr int menuEntryLimit = 500;
constexpr std::size_t knownPathLimit = 4096;
constexpr int pumpIntervalMs = 100;

// Service and path run together, for example ":1.42/StatusNotifierItem". setWatcherPresent() and
// removeId() build the same string from an Item, so the three must stay alike or ids and keys are
// not found again.
std::string keyOf(const statusnotifier::ItemAddress& address) { return address.service + address.path; }

void dropped(const std::string& what, const QDBusMessage& message) { busshape::dropped("pocket", what, message); }

// Runs `done` with the reply (an error message on time-out) on the main thread, unless
// `context` is gone by then. Nothing `done` throws leaves the event loop's callback.
void callAsync(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
               std::function<void(const QDBusMessage&)> done, int timeoutMs = ForeignStatusNotifierItems::callTimeoutMs) {
    // A child of the context: when that is destroyed the watcher goes with it, and the answer is
    // never delivered to a dead object.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        try {
            if (done) done(watcher->reply());
        } catch (const std::exception& error) {
            Log::error("pocket", std::string("status item answer dropped: ") + error.what());
        }
    });
}

QDBusMessage busCall(const QString& method, const QString& name) {
    auto message = QDBusMessage::createMethodCall(busService, busPath, busService, method);
    message << name;
    return message;
}

QDBusMessage itemCall(const ForeignStatusNotifierItems::Item& item, const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall(item.service, item.path, interface, method);
}

// Gives an empty string when the key yields no valid value, so callers need no check of their own.
QString stringOf(const QVariantMap& map, const char* key) { return busshape::valueOf(map, key, "s").toString(); }

// Walks an a(iiay) array (its signature already checked), handing each pixmap on.
void eachPixmap(const QDBusArgument& argument, const std::function<void(int width, int height, QByteArray& bytes)>& take) {
    // QDBusArgument is a stream read in order: every structure is consumed whole, wanted or not,
    // or the next read would start in the wrong place.
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // The bytes go out by plain reference so that the receiver can move them away instead of
        // copying a large picture.
        take(width, height, bytes);
    }
    argument.endArray();
}

// The pixmap of an a(iiay) array that fits `side` best, as an image at most `side` pixels on a
// side: only the best one read so far is kept while the others are read.
QImage pictureOf(const QVariant& value, int side) {
    if (!busshape::holds(value, "a(iiay)")) return {};
    int bestWidth = 0, bestHeight = 0;
    QByteArray best;
    eachPixmap(value.value<QDBusArgument>(), [&](int width, int height, QByteArray& bytes) {
        // Size and byte count are checked together before a pixmap is considered, because the copy
        // loop below indexes the bytes by width and height.
        if (!statusnotifier::usablePixmap(width, height, static_cast<std::size_t>(bytes.size()))) return;
        if (best.isEmpty() || statusnotifier::fitsBetter(width, height, bestWidth, bestHeight, side)) {
            bestWidth = width;
            bestHeight = height;
            // The previous best is released here, so no more than the best so far and the one
            // being read are held as separate pictures.
            best = std::move(bytes);
        }
    });
    if (best.isEmpty()) return {};
    QImage image(bestWidth, bestHeight, QImage::Format_ARGB32);
    if (image.isNull()) return {};
    const auto* pixels = reinterpret_cast<const quint32*>(best.constData());
    for (int y = 0; y < bestHeight; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // The pixels arrive as ARGB in network byte order, while Format_ARGB32 holds a native
        // 32-bit number. The bytes FF 10 20 30 become 0xFF102030 on any machine.
        for (int x = 0; x < bestWidth; ++x) line[x] = qFromBigEndian(pixels[static_cast<std::size_t>(y) * bestWidth + x]);
    }
    // Small pictures are not enlarged. With a side of 32, a 128 by 64 pixmap becomes 32 by 16,
    // while a 22 by 22 one is returned as it is.
    if (bestWidth <= side && bestHeight <= side) return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString tooltipTitle(const QVariant& value) {
    // Another shape gives an empty title. The fields can only be read in the order they were sent:
    // icon name, pictures, title, text.
    if (!busshape::holds(value, "(sa(iiay)ss)")) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString icon, title, text;
    argument.beginStructure();
    argument >> icon;
    // Its pictures are not shown: passed over.
    eachPixmap(argument, [](int, int, QByteArray&) {});
    argument >> title >> text;
    argument.endStructure();
    return title;
}

// Reads one (ia{sv}av) entry and, by recursion, its children. The budget is passed by reference
// and shared by the whole tree; as the walk goes depth first, a tree that is too large keeps its
// earlier branches and loses later ones.
void readMenuEntry(const QDBusArgument& argument, DBusMenuEntry& entry, int depth, int& budget) {
    QVariantMap properties;
    argument.beginStructure();
    argument >> entry.id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QVariant value = child.variant();
        // The child has already been taken off the stream, so skipping it leaves the array in
        // step. For an entry at depth 7, 7 + 1 reaches the limit of 8 and all its children are
        // passed over.
        if (depth + 1 >= menuDepthLimit || budget <= 0 || !busshape::holds(value, "(ia{sv}av)")) continue;
        --budget;
        DBusMenuEntry childEntry;
        readMenuEntry(value.value<QDBusArgument>(), childEntry, depth + 1, budget);
        entry.children.push_back(std::move(childEntry));
    }
    argument.endArray();
    argument.endStructure();
    // Strings from other programs are cut to a fixed length before they are kept.
    entry.label = stringOf(properties, "label").left(4096);
    entry.iconName = stringOf(properties, "icon-name").left(256);
    // An absent property leaves the default of DBusMenuEntry in place; reading it as a plain bool
    // would turn a missing "enabled" into false.
    if (const QVariant enabled = busshape::valueOf(properties, "enabled", "b"); enabled.isValid())
        entry.enabled = enabled.toBool();
    if (const QVariant visible = busshape::valueOf(properties, "visible", "b"); visible.isValid())
        entry.visible = visible.toBool();
    entry.separator = stringOf(properties, "type") == QLatin1String("separator");
    const QString toggle = stringOf(properties, "toggle-type");
    entry.checkable = toggle == QLatin1String("checkmark") || toggle == QLatin1String("radio");
    entry.exclusive = toggle == QLatin1String("radio");
    // Only state 1 is checked. A missing state converts to 0 and any other number is unchecked as
    // well.
    entry.checked = busshape::valueOf(properties, "toggle-state", "i").toInt() == 1;
}

// Bus signals reach a slot by name only: this carries a whole message on to a function.
class MessageRelay final : public QObject {
    Q_OBJECT
public:
    // The function must be callable, since message() calls it without a test. The class has a slot
    // and lives in this source file, which is why the moc output is included at its end.
    explicit MessageRelay(std::function<void(const QDBusMessage&)> onMessage) : onMessage_(std::move(onMessage)) {}
public Q_SLOTS:
    void message(const QDBusMessage& message) {
        // An exception must not travel through Qt's signal delivery, so it ends here and costs
        // only this one message.
        try {
            onMessage_(message);
        } catch (const std::exception& error) {
            Log::error("pocket", std::string("status item signal dropped: ") + error.what());
        }
    }

private:
    std::function<void(const QDBusMessage&)> onMessage_;
};

}  // namespace

ForeignStatusNotifierItems::ForeignStatusNotifierItems(QDBusConnection bus, qint64 ownPid, QObject* parent, int pictureSide)
    : QObject(parent), bus_(std::move(bus)), ownPid_(ownPid), pictureSide_(std::max(1, pictureSide)) {
    // The owner watch and the signal connections are set up before askWatcherOwner() asks for the
    // present state. A watcher that appears in between is thus heard as a change and not missed.
    watcher_ =
        new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                // Counted before anything else, so that an answer still on its way to
                // askWatcherOwner() is recognised as outdated.
                ++ownerChanges_;
                // Another watcher taking over lists everything anew.
                if (!oldOwner.isEmpty() && !newOwner.isEmpty()) setWatcherPresent(false);
                // When one owner replaced another, the call above has already gone through
                // "absent". Without that step this call would find the presence unchanged and
                // return, keeping the old watcher's items.
                setWatcherPresent(!newOwner.isEmpty());
            });
    // Parent of all relays: destroying this one object destroys them and ends their connections.
    relays_ = std::make_unique<QObject>();
    const auto relay = [this](std::function<void(const QDBusMessage&)> onMessage) {
        auto* relay = new MessageRelay(std::move(onMessage));
        relay->setParent(relays_.get());
        return relay;
    };
    // One rule each, whatever the number of items: the sender and path tell which item spoke.
    auto* watcherSignals = relay([this](const QDBusMessage& message) { watcherSignal(message); });
    for (const char* member : {"StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"})
        bus_.connect(QString::fromLatin1(watcherService), watcherPath, watcherInterface, QLatin1String(member),
                     watcherSignals, SLOT(message(QDBusMessage)));
    // This reports every name on the bus; ownerChanged() picks out those that belong to listed
    // items.
    bus_.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"),
                 relay([this](const QDBusMessage& message) { ownerChanged(message); }), SLOT(message(QDBusMessage)));
    // Items are heard one by one as they are listed (hear()).
    itemRelay_ = relay([this](const QDBusMessage& message) { itemSignal(message); });
    pump_ = new QTimer(this);
    pump_->setInterval(pumpIntervalMs);
    connect(pump_, &QTimer::timeout, this, [this] { pump(); });
    clock_.start();
    askWatcherOwner();
}

ForeignStatusNotifierItems::~ForeignStatusNotifierItems() = default;

void ForeignStatusNotifierItems::askWatcherOwner() {
    // Remembers how many owner changes had been heard when the question went out, for comparison
    // when the answer comes.
    const quint64 asked = ownerChanges_;
    callAsync(
        bus_, busCall(QStringLiteral("NameHasOwner"), QString::fromLatin1(watcherService)), this,
        [this, asked](const QDBusMessage& reply) {
            // A change of owner heard since the question is newer than its answer.
            if (asked != ownerChanges_) return;
            if (!busshape::isReply(reply, "b")) {
                Log::info("pocket", "status icon service not known yet: " + reply.errorName().toStdString());
                // A busy bus answers late; one that is gone does not come back on this connection.
                if (bus_.isConnected()) askWatcherOwner();
                return;
            }
            setWatcherPresent(reply.arguments().front().toBool());
        },
        serviceCallTimeoutMs);
}

// Resets everything learned from the last watcher, whether one came or went. A call that changes
// nothing returns at once, so the first answer "absent" does not trigger the callback if no
// watcher was known.
void ForeignStatusNotifierItems::setWatcherPresent(bool present) {
    if (present == watcherPresent_) return;
    // Makes all answers and timers still under way stale: they carry the old number and return
    // without touching the state rebuilt below.
    ++generation_;
    watcherPresent_ = present;
    // A new watcher lists everything again.
    const bool hadItems = !items_.empty();
    // The match rules and ids are given up while the items still exist, since both need the item's
    // owner, service and path.
    for (const auto& [id, item] : items_) {
        hear(item, false);
        ids_.forget(item.service.toStdString() + item.path.toStdString());
    }
    stale_.clear();
    incoming_.clear();
    incomingSet_.clear();
    pump_->stop();
    // Must be reset by hand: the timer that would clear it sees an old generation and returns
    // first. Left true, it would block every later readWatcher().
    watcherReadScheduled_ = false;
    items_.clear();
    byKey_.clear();
    byName_.clear();
    byOwnerPath_.clear();
    reading_.clear();
    programReads_.clear();
    pending_.clear();
    ours_.clear();
    knownPaths_.clear();
    waitingEntries_.clear();
    waitingOrder_.clear();
    leftOut_ = false;
    readingWatcher_ = watcherAgain_ = false;
    watcherRetries_ = 0;
    // lastWatcherRead_ is not reset above, so the interval between two reads also holds from one
    // watcher to the next.
    if (present) readWatcher();
    if (onWatcherChanged) onWatcherChanged(present);
    // Observers are told of the emptied list only if something was in it; new items announce
    // themselves in admit().
    if (hadItems) changed();
}

// One read of the watcher's list at a time; registrations that come meanwhile read it once more.
void ForeignStatusNotifierItems::readWatcher() {
    // A running read may have been answered before the new registration, so it is not enough: the
    // flag makes its answer start another read.
    if (readingWatcher_) {
        watcherAgain_ = true;
        return;
    }
    if (watcherReadScheduled_) return;
    // However often it is announced, the list is read at most once a interval.
    const qint64 since = lastWatcherRead_ < 0 ? watcherReadIntervalMs : clock_.elapsed() - lastWatcherRead_;
    // Before the first read the elapsed time counts as a full interval, so that read starts at
    // once. Later calls that come too early share a single timer for the time that remains.
    if (since < watcherReadIntervalMs) {
        watcherReadScheduled_ = true;
        QTimer::singleShot(static_cast<int>(watcherReadIntervalMs - since), this, [this, generation = generation_] {
            if (generation != generation_) return;
            watcherReadScheduled_ = false;
            readWatcher();
        });
        return;
    }
    lastWatcherRead_ = clock_.elapsed();
    readingWatcher_ = true;
    watcherAgain_ = false;
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), watcherPath, propertiesInterface,
                                                  QStringLiteral("GetAll"));
    message << watcherInterface;
    const quint64 generation = generation_;
    callAsync(
        bus_, message, this,
        [this, generation](const QDBusMessage& reply) {
            // readingWatcher_ is left alone here: it was reset with the generation and may by now
            // belong to a newer read.
            if (generation != generation_) return;
            readingWatcher_ = false;
            if (busshape::isReply(reply, "a{sv}")) {
                const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().front());
                // The watcher's current list replaces what it said before.
                knownPaths_.clear();
                // These name and path pairs are stored before the items are taken below, because
                // takeEntry() can reach parseEntry() in the same call and a bare name needs its
                // path by then. If a name comes twice, its last path stays.
                if (const QVariant entries = busshape::valueOf(properties, "RegisteredSNIEntries", "a(ss)");
                    entries.isValid()) {
                    const QDBusArgument argument = entries.value<QDBusArgument>();
                    argument.beginArray();
                    while (!argument.atEnd() && knownPaths_.size() < knownPathLimit) {
                        QString name, path;
                        argument.beginStructure();
                        argument >> name >> path;
                        argument.endStructure();
                        knownPaths_[name.left(256).toStdString()] = path.left(1024).toStdString();
                    }
                    argument.endArray();
                }
                const QVariant listed = properties.value(QStringLiteral("RegisteredStatusNotifierItems"));
                if (busshape::holds(listed, "as")) {
                    // QtDBus may hand over a string array already converted or still as a raw
                    // argument; both forms are accepted.
                    const QStringList names = listed.userType() == QMetaType::QStringList
                                                  ? listed.toStringList()
                                                  : qdbus_cast<QStringList>(listed.value<QDBusArgument>());
                    // The list only adds. An item missing from it is not removed here; that
                    // happens on the unregistered signal or when its bus name goes.
                    for (qsizetype i = 0; i < names.size() && static_cast<std::size_t>(i) < watcherEntryLimit; ++i)
                        takeEntry(names[i]);
                } else if (listed.isValid()) {
                    dropped("the watcher's list", reply);
                }
            } else if (reply.type() == QDBusMessage::ReplyMessage) {
                dropped("the watcher's properties", reply);
            } else if ((busshape::noAnswer(reply) ||
                        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) &&
                       watcherRetries_ < readRetries && !watcherAgain_) {
                // A watcher that has just taken its name may not have put its object on the bus yet.
                QTimer::singleShot(250 << watcherRetries_++, this, [this, generation] {
                    if (generation == generation_) readWatcher();
                });
                // The waits double: 250 ms, 500, 1000 and so on, until readRetries is reached. If
                // a registration came meanwhile, this branch is not taken and the read below
                // starts instead.
                return;
            }
            // Any real reply, even one of the wrong shape, gives the next failure its full set of
            // retries.
            if (reply.type() == QDBusMessage::ReplyMessage) watcherRetries_ = 0;
            if (watcherAgain_) readWatcher();
        },
        serviceCallTimeoutMs);
}

// Handles both signals of the watcher, told apart by the member name. Registration adds an entry;
// otherwise the entry is withdrawn from wherever it stands.
void ForeignStatusNotifierItems::watcherSignal(const QDBusMessage& message) {
    if (!busshape::carries(message, "s")) {
        dropped("a watcher's " + message.member().left(64).toStdString(), message);
        return;
    }
    const QString entry = message.arguments().front().toString().left(2048);
    if (message.member() == QLatin1String("StatusNotifierItemRegistered")) {
        // Nothing is lost by ignoring this while no watcher is known: once it is,
        // setWatcherPresent() reads the whole list.
        if (!watcherPresent_) return;
        // A bare name's path is in the watcher's list of entries.
        if (entry.contains(u'/')) takeEntry(entry);
        else readWatcher();
        return;
    }
    // An entry can be in several stages when it is withdrawn: announced, waiting for a place,
    // being identified or listed. Each is cleared in turn, so it cannot come back from an earlier
    // stage.
    if (incomingSet_.erase(entry)) std::erase(incoming_, entry);
    forgetWaiting(entry);
    if (auto address = statusnotifier::parseEntry(entry.toStdString(), knownPaths_)) removeKey(keyOf(*address));
    // An entry without a path stands for the whole name, so all items under it go, even if the
    // path is not known.
    if (!entry.contains(u'/')) removeName(entry);
}

void ForeignStatusNotifierItems::ownerChanged(const QDBusMessage& message) {
    if (!busshape::carries(message, "sss")) {
        dropped("a change of owner", message);
        return;
    }
    // A name that only appears has an empty old owner and is ignored here; its items come through
    // the watcher. byName_ holds both the service and the unique name, so the loss of either
    // removes the item.
    const QList<QVariant> arguments = message.arguments();
    const QString name = arguments[0].toString(), oldOwner = arguments[1].toString();
    // An item's name that went, or passed to another program (which registers anew).
    if (!oldOwner.isEmpty() && byName_.contains(name)) removeName(name);
}

void ForeignStatusNotifierItems::itemSignal(const QDBusMessage& message) {
    // The sender of a signal is always a unique name such as ":1.42", even if the item registered
    // under a well-known one. That is why this map is keyed by owner and not by service.
    auto it = byOwnerPath_.find({message.service(), message.path()});
    if (it == byOwnerPath_.end()) return;
    // NewStatus carries the status; the others nothing.
    const bool status = message.member() == QLatin1String("NewStatus");
    // The status text itself is not used: any well-formed signal leads to a new read of all
    // properties.
    if (!busshape::carries(message, status ? "s" : "")) {
        dropped("an item's " + message.member().left(64).toStdString(), message);
        return;
    }
    markStale(it->second);
}

// A signal's read waits for its turn: the item's own interval, then the budget of all items.
void ForeignStatusNotifierItems::markStale(std::uint32_t id) {
    Reading& state = reading_[id];
    // Signals that come before the read merge into one, and the id stands in the queue once.
    if (state.stale) return;
    state.stale = true;
    stale_.push_back(id);
    // When the timer is idle the first turn runs at once, so a lone change does not wait 100 ms.
    // If it is already running, the item waits for the next turn.
    if (!pump_->isActive()) {
        pump_->start();
        pump();
    }
}

// Entries the watcher announces are taken a few at a time, in the order they came.
void ForeignStatusNotifierItems::takeEntry(const QString& entry) {
    // An entry already in line is not queued twice. The set and the queue hold the same entries
    // and are changed together.
    if (incomingSet_.contains(entry) || incomingSet_.size() >= watcherEntryLimit) return;
    incomingSet_.insert(entry);
    incoming_.push_back(entry);
    if (!pump_->isActive()) {
        pump_->start();
        pump();
    }
}

// One turn of both queues: new entries first, then items to be read again. The entry count is a
// whole-number division: at 50 entries a second it is 50 * 100 / 1000 = 5, and a rate below 10
// would give 0 and take none.
void ForeignStatusNotifierItems::pump() {
    for (int taken = 0; taken < entriesPerSecond * pumpIntervalMs / 1000 && !incoming_.empty(); ++taken) {
        const QString entry = incoming_.front();
        incoming_.pop_front();
        // Taken out of the set before addEntry(), so the same entry can be announced again from
        // here on.
        incomingSet_.erase(entry);
        addEntry(entry);
    }
    const qint64 now = clock_.elapsed();
    // A low rate would be rounded away: 5 reads a second give 500 / 1000 = 0, which max() lifts to
    // 1 so that the queue still moves.
    int budget = std::max(1, signalReadsPerSecond * pumpIntervalMs / 1000);
    // Each waiting item is looked at once per turn: those read too recently wait for the next.
    for (std::size_t looked = 0, waiting = stale_.size(); looked < waiting && budget > 0; ++looked) {
        const std::uint32_t id = stale_.front();
        stale_.pop_front();
        auto state = reading_.find(id);
        // Ids whose item has gone fall out of the queue here, at no cost to the budget. removeId()
        // relies on this, as it does not search stale_.
        if (state == reading_.end() || !state->second.stale || !find(id)) continue;
        if (state->second.lastSignalRead >= 0 && now - state->second.lastSignalRead < signalReadIntervalMs) {
            // Back to the end of the line and still marked stale. The loop is bounded by the
            // queue's length at its start, so the item is not looked at twice in one turn.
            stale_.push_back(id);
            continue;
        }
        // Cleared before the read starts, so a signal that arrives during the read marks the item
        // again.
        state->second.stale = false;
        state->second.lastSignalRead = now;
        --budget;
        ++signalReads_;
        readProperties(id);
    }
    // The timer runs only while something waits; markStale() and takeEntry() start it again.
    if (stale_.empty() && incoming_.empty()) pump_->stop();
}

// One match rule per listed item: the bus sends us only what the programs we list say.
void ForeignStatusNotifierItems::hear(const Item& item, bool on) {
    // The empty member name matches every signal of the interface. Disconnecting needs exactly the
    // arguments used to connect, so an item's owner and path must not change while it is heard.
    if (on) bus_.connect(item.owner, item.path, itemInterface, QString(), itemRelay_, SLOT(message(QDBusMessage)));
    else bus_.disconnect(item.owner, item.path, itemInterface, QString(), itemRelay_, SLOT(message(QDBusMessage)));
}

// Takes one entry towards the list: parses it, drops it if its address is already known, puts it
// in line if the list is full, or else asks the bus who owns it.
void ForeignStatusNotifierItems::addEntry(const QString& entry) {
    auto address = statusnotifier::parseEntry(entry.left(2048).toStdString(), knownPaths_);
    if (!address) {
        Log::info("pocket", "status item entry refused");
        return;
    }
    const std::string key = keyOf(*address);
    // The address is being identified, is one of our own, or is listed already: nothing more to do
    // in each case.
    if (pending_.contains(key) || ours_.contains(key) || byKey_.contains(key)) return;
    if (taken() >= itemLimit) {
        // Kept in line (bounded) for a place that comes free.
        if (waitingEntries_.empty() && !leftOut_)
            Log::notice("pocket", "more status items than " + std::to_string(itemLimit) + ": the rest wait for a place");
        if (!waitingEntries_.contains(entry) && waitingEntries_.size() < waitingLimit) {
            // The growing number gives the order of arrival. waitingEntries_ finds the number by
            // entry and waitingOrder_ the entry by number, so the first element of the latter has
            // waited longest.
            waitingEntries_[entry] = ++waitingCount_;
            waitingOrder_[waitingCount_] = entry;
        } else if (!waitingEntries_.contains(entry)) {
            // Stays set until the watcher changes, and keeps the notice above from being logged
            // again.
            leftOut_ = true;
        }
        return;
    }
    forgetWaiting(entry);
    // From here the address counts as under way: a repeated announcement stops at the check above,
    // and removeKey() can cancel it by erasing the key.
    pending_.insert(key);
    const QString service = QString::fromStdString(address->service);
    // A name that starts with a colon is already the unique one, so the question about its owner
    // is skipped.
    if (service.startsWith(u':')) {
        identify(*address, key, service);
        return;
    }
    // The unique name behind a well-known one is the one whose signals count.
    const quint64 generation = generation_;
    callAsync(
        bus_, busCall(QStringLiteral("GetNameOwner"), service), this,
        [this, generation, address = *address, key](const QDBusMessage& reply) {
            // A missing key means that the item was unregistered while the bus was being asked.
            if (generation != generation_ || !pending_.contains(key)) return;
            if (!busshape::isReply(reply, "s") || !reply.arguments().front().toString().startsWith(u':')) {
                pending_.erase(key);  // its name is gone
                placeFreed();
                return;
            }
            identify(address, key, reply.arguments().front().toString());
        },
        serviceCallTimeoutMs);
}

// The bus itself tells whose name it is; our own tray items are not listed.
void ForeignStatusNotifierItems::identify(const statusnotifier::ItemAddress& address, const std::string& key,
                                          const QString& owner) {
    const quint64 generation = generation_;
    callAsync(
        bus_, busCall(QStringLiteral("GetConnectionUnixProcessID"), owner), this,
        [this, generation, address, key, owner](const QDBusMessage& reply) {
            // Erasing ends the pending stage and tells whether the key was still there: 0 means it
            // was withdrawn meanwhile, and the answer is dropped.
            if (generation != generation_ || !pending_.erase(key)) return;
            if (!busshape::isReply(reply, "u")) {
                placeFreed();  // its name is gone
                return;
            }
            const qint64 pid = reply.arguments().front().toUInt();
            if (pid == ownPid_) {
                // Remembered so that a repeated announcement stops in addEntry() without asking
                // the bus again.
                ours_.insert(key);
                placeFreed();
                return;
            }
            admit(address, owner, pid);
        },
        serviceCallTimeoutMs);
}

// Enters the item into every index, then starts the first read. removeId() and setWatcherPresent()
// must undo each entry made here.
void ForeignStatusNotifierItems::admit(const statusnotifier::ItemAddress& address, const QString& owner, qint64 pid) {
    const std::string key = keyOf(address);
    const auto id = ids_.id(key);
    if (!id) return;
    Item item;
    item.id = *id;
    item.service = QString::fromStdString(address.service);
    item.path = QString::fromStdString(address.path);
    item.owner = owner;
    item.pid = pid;
    // What a panel names an item by when it gives no name of its own.
    if (pid > 0)
        if (auto process = ProcessTable::system()->info(static_cast<int>(pid)))
            item.program = QString::fromStdString(process->name).left(64);
    byKey_[key] = *id;
    // Filed under both names, as either may disappear first. If the item registered under its
    // unique name both lines hit the same set, which keeps the id once.
    byName_[item.service].insert(*id);
    byName_[owner].insert(*id);
    byOwnerPath_[{owner, item.path}] = *id;
    // Listening starts before the first read is sent, so a change made while that read is under
    // way is still heard. It also has to come before the item is moved into items_.
    hear(item, true);
    items_.emplace(*id, std::move(item));
    changed();
    // The item is already listed with its program name only; its pictures and titles follow with
    // this answer.
    readProperties(*id);
}

// Starts a read of all properties, or notes that one is due. An item is idle, queued behind others
// of its program, or running, and has at most one read under way.
void ForeignStatusNotifierItems::readProperties(std::uint32_t id) {
    Item* item = find(id);
    if (!item) return;
    Reading& state = reading_[id];
    if (state.running || state.queued) {
        // Only a running read needs a repeat, since its answer may predate the change. A queued
        // one has not been sent and will see the newest state anyway.
        state.again = state.running;  // read again once the running read ends
        return;
    }
    // A program answers one call after another: all its items asked at once would each wait
    // for the pictures of all the others and run out of time, again and again.
    ProgramReads& program = programReads_[item->owner];
    // Counted by unique owner, so items that one program registered under different names share
    // the same limit.
    if (program.running >= readsPerProgram) {
        state.queued = true;
        program.queued.push_back(id);
        return;
    }
    ++program.running;
    state.running = true;
    state.again = false;
    auto message = itemCall(*item, propertiesInterface, QStringLiteral("GetAll"));
    message << itemInterface;
    const auto taken = [this, id, owner = item->owner, generation = generation_](const QDBusMessage& reply) {
        // After a change of watcher the counts in programReads_ have started afresh, so this old
        // answer must not lower them.
        if (generation != generation_) return;
        // Done before the item is looked up: the program's slot has to be given back even if the
        // item has been removed, or those in line behind it would never be read.
        nextRead(owner);
        auto running = reading_.find(id);
        Item* item = find(id);
        if (running == reading_.end() || !item) return;
        running->second.running = false;
        bool again = running->second.again;
        if (busshape::isReply(reply, "a{sv}")) {
            // An answer makes the item eligible for the full number of retries again.
            running->second.retries = 0;
            if (takeProperties(*item, reply)) changed();
        } else if (busshape::noAnswer(reply) && running->second.retries < readRetries) {
            // A program busy starting up answers late: asked again a moment later.
            readLater(id);
        } else if (reply.type() == QDBusMessage::ReplyMessage) {
            dropped("an item's properties", reply);
        }
        // The changes signalled during the read are fetched now; running was cleared above, or
        // this call would only set the flag again.
        if (again) readProperties(id);
    };
    // A time-out also arrives as an error message in the same function, so the slot is returned in
    // that case too.
    callAsync(bus_, message, this, taken, readTimeoutMs);
}

// One read of `owner`'s ended: the next of its items waiting for a read starts.
void ForeignStatusNotifierItems::nextRead(const QString& owner) {
    auto program = programReads_.find(owner);
    if (program == programReads_.end()) return;
    --program->second.running;
    while (!program->second.queued.empty()) {
        const std::uint32_t next = program->second.queued.front();
        program->second.queued.pop_front();
        auto state = reading_.find(next);
        // Items removed while they waited are skipped, and the loop goes on to the next, so the
        // freed slot is not wasted on them.
        if (state == reading_.end() || !state->second.queued || !find(next)) continue;  // gone meanwhile
        // Has to be cleared first: readProperties() returns early for an item still marked as
        // queued.
        state->second.queued = false;
        readProperties(next);
        return;
    }
    // Reached only with an empty queue. The record goes once no read of this program is left
    // running, so the map does not grow with programs long gone.
    if (program->second.running <= 0) programReads_.erase(program);
}

void ForeignStatusNotifierItems::readLater(std::uint32_t id) {
    Reading& state = reading_[id];
    // One timer per item; a second failure before it fires adds neither a timer nor a retry.
    if (state.retryScheduled) return;
    state.retryScheduled = true;
    // Each wait is twice the last: 500 ms, 1000, 2000. The caller compares the count with
    // readRetries before it comes here.
    const int delayMs = 500 << state.retries++;
    const quint64 generation = generation_;
    QTimer::singleShot(delayMs, this, [this, id, generation] {
        if (generation != generation_) return;
        auto it = reading_.find(id);
        if (it == reading_.end()) return;
        // Cleared before the read, so that its failure can schedule the next retry.
        it->second.retryScheduled = false;
        readProperties(id);
    });
}

// Gives every item that has never answered a fresh set of retries. readProperties() does not alter
// items_ itself, as answers come later through the event loop, so it may be called inside this
// walk.
void ForeignStatusNotifierItems::readUnanswered() {
    for (const auto& [id, item] : items_) {
        if (item.answered) continue;
        Reading& state = reading_[id];
        state.retries = 0;
        // Items with a read running, in line or scheduled are on their way already and only have
        // their count reset.
        if (!state.running && !state.queued && !state.retryScheduled) readProperties(id);
    }
}

// Whether anything the pocket shows changed.
bool ForeignStatusNotifierItems::takeProperties(Item& item, const QDBusMessage& reply) {
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().front());
    // Kept for the comparison at the end. The reply describes the item in full, so a property that
    // is missing from it is cleared and does not keep its old value.
    const Item before = item;
    item.picture = pictureOf(properties.value(QStringLiteral("IconPixmap")), pictureSide_);
    item.attentionPicture = pictureOf(properties.value(QStringLiteral("AttentionIconPixmap")), pictureSide_);
    item.iconName = stringOf(properties, "IconName").left(256);
    item.iconThemePath = stringOf(properties, "IconThemePath").left(4096);
    // Only an absolute directory is kept; a relative one would depend on the working directory of
    // this program.
    if (!item.iconThemePath.startsWith(u'/')) item.iconThemePath.clear();
    item.title = stringOf(properties, "Title").left(4096);
    item.tooltipTitle = tooltipTitle(properties.value(QStringLiteral("ToolTip"))).left(4096);
    item.name = stringOf(properties, "Id").left(4096);
    item.itemIsMenu = busshape::valueOf(properties, "ItemIsMenu", "b").toBool();
    const QVariant menu = busshape::valueOf(properties, "Menu", "o");
    item.menuPath = menu.isValid() ? menu.value<QDBusObjectPath>().path() : QString();
    // Both a malformed path and the bare root "/" count as having no menu, which sends showMenu()
    // to contextMenu().
    if (!statusnotifier::isObjectPath(item.menuPath.toStdString()) || item.menuPath == QLatin1String("/"))
        item.menuPath.clear();
    item.answered = true;
    // The first answer always counts as a change, even if every field in it is empty. A new
    // property has to be added to this comparison, or a change in it alone would go unnoticed.
    const bool same = before.answered && before.title == item.title && before.tooltipTitle == item.tooltipTitle &&
                      before.name == item.name && before.iconName == item.iconName &&
                      before.iconThemePath == item.iconThemePath && before.itemIsMenu == item.itemIsMenu &&
                      before.menuPath == item.menuPath && before.picture == item.picture &&
                      before.attentionPicture == item.attentionPicture;
    // Raised only on a real change, so an equal revision means that what is shown is still
    // current.
    if (!same) ++item.revision;
    return !same;
}

void ForeignStatusNotifierItems::removeKey(const std::string& key) {
    // Erasing the pending key is what cancels an identification under way: its answer finds no key
    // and is dropped.
    pending_.erase(key);
    ours_.erase(key);
    if (auto it = byKey_.find(key); it != byKey_.end()) removeId(it->second);
}

// Takes an item out of every index that admit() filled. An unknown id is ignored, so a second
// removal does no harm.
void ForeignStatusNotifierItems::removeId(std::uint32_t id) {
    auto it = items_.find(id);
    if (it == items_.end()) return;
    // A reference into items_, so everything that needs the item comes before the erase further
    // down.
    const Item& item = it->second;
    const std::string key = item.service.toStdString() + item.path.toStdString();
    for (const QString& name : {item.service, item.owner}) {
        auto named = byName_.find(name);
        if (named == byName_.end()) continue;
        // Other items may share the name; its set is dropped only when the last of them has gone.
        named->second.erase(id);
        if (named->second.empty()) byName_.erase(named);
    }
    hear(item, false);
    byOwnerPath_.erase({item.owner, item.path});
    byKey_.erase(key);
    ids_.forget(key);
    reading_.erase(id);
    items_.erase(it);
    changed();
    // Comes last because it can call addEntry(), which must find the indexes already rid of this
    // item.
    placeFreed();
}

// Room again: the entry that waited longest takes it.
void ForeignStatusNotifierItems::placeFreed() {
    if (waitingOrder_.empty() || taken() >= itemLimit) return;
    const QString next = waitingOrder_.begin()->second;
    // Out of the line before it is added, as it would otherwise keep its old place. If its name
    // turns out to be gone, the answer calls placeFreed() again and the next in line gets its
    // turn.
    forgetWaiting(next);
    addEntry(next);
}

void ForeignStatusNotifierItems::forgetWaiting(const QString& entry) {
    auto it = waitingEntries_.find(entry);
    if (it == waitingEntries_.end()) return;
    // The two maps mirror each other and are always shortened together; the number has to be read
    // before its holder is erased.
    waitingOrder_.erase(it->second);
    waitingEntries_.erase(it);
}

void ForeignStatusNotifierItems::removeName(const QString& name) {
    auto named = byName_.find(name);
    if (named == byName_.end()) return;
    // A copy, because removeId() erases from this very set and removes it from the map once it is
    // empty.
    const std::set<std::uint32_t> ids = named->second;
    for (std::uint32_t id : ids) removeId(id);
}

// Null for an item that has gone. A caller that kept an id across a turn of the event loop has to
// expect that.
const ForeignStatusNotifierItems::Item* ForeignStatusNotifierItems::item(std::uint32_t id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
}

ForeignStatusNotifierItems::Item* ForeignStatusNotifierItems::find(std::uint32_t id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
}

// Told once per turn, however many items came, went or changed in it.
void ForeignStatusNotifierItems::changed() {
    if (notifyPending_) return;
    notifyPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the callback, so that a change made inside it is announced in a later
            // turn.
            notifyPending_ = false;
            if (onItemsChanged) onItemsChanged();
        },
        Qt::QueuedConnection);
}

// A right click, or any click on an item that is only a menu, opens the menu. Other clicks go to
// the program as Activate with the given position.
void ForeignStatusNotifierItems::press(std::uint32_t id, Button button, QPoint at) {
    const Item* item = find(id);
    if (!item) return;
    if (button == Button::right || item->itemIsMenu) {
        showMenu(id, at);
        return;
    }
    auto message = itemCall(*item, itemInterface, QStringLiteral("Activate"));
    message << at.x() << at.y();
    // An item without an Activate method answers UnknownMethod and gets its menu shown instead.
    // Other errors, a time-out included, are only logged, so a slow program does not get a menu
    // nobody asked for.
    callAsync(bus_, message, this, [this, id, at](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            showMenu(id, at);
        else if (reply.type() == QDBusMessage::ErrorMessage)
            Log::info("pocket", "status item did not take the click: " + reply.errorName().left(200).toStdString());
    });
}

// Two calls in a row, AboutToShow and then GetLayout, end in onMenu. With no menu path, or no
// usable layout, the program is asked to show a menu itself.
void ForeignStatusNotifierItems::showMenu(std::uint32_t id, QPoint at) {
    const Item* item = find(id);
    if (!item) return;
    if (item->menuPath.isEmpty()) {
        contextMenu(id, at);
        return;
    }
    // The program may fill its menu when told it is about to show; then the whole layout.
    auto about = QDBusMessage::createMethodCall(item->service, item->menuPath, menuInterface, QStringLiteral("AboutToShow"));
    // Entry 0 is the root of the menu.
    about << 0;
    // Kept for the whole exchange and passed to onMenu: the item may announce another menu
    // meanwhile, and entry ids have meaning only in the menu they came from.
    const QString path = item->menuPath;
    // The answer is not examined: a program that does not know AboutToShow may still give its
    // layout.
    callAsync(bus_, about, this, [this, id, at, path](const QDBusMessage&) {
        const Item* item = find(id);
        if (!item) return;
        auto layout = QDBusMessage::createMethodCall(item->service, path, menuInterface, QStringLiteral("GetLayout"));
        // From the root, to any depth (-1), with all properties (an empty list). The limits are
        // applied on our side in parseLayout().
        layout << 0 << -1 << QStringList();
        callAsync(
            bus_, layout, this,
            [this, id, at, path](const QDBusMessage& reply) {
                auto root = parseLayout(reply);
                if (!root) {
                    if (reply.type() == QDBusMessage::ReplyMessage) dropped("a menu's layout", reply);
                    contextMenu(id, at);
                    return;
                }
                if (onMenu) onMenu(id, path, *root, at);
            },
            menuTimeoutMs);
    });
}

// The last resort: the program draws its own menu at the given position, and nothing comes back
// but success or an error.
void ForeignStatusNotifierItems::contextMenu(std::uint32_t id, QPoint at) {
    const Item* item = find(id);
    if (!item) return;
    auto message = itemCall(*item, itemInterface, QStringLiteral("ContextMenu"));
    message << at.x() << at.y();
    callAsync(bus_, message, this, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            Log::info("pocket", "status item showed no menu: " + reply.errorName().left(200).toStdString());
    });
}

std::optional<DBusMenuEntry> ForeignStatusNotifierItems::parseLayout(const QDBusMessage& reply) {
    // The reply holds a layout revision, which is not used, and the root entry.
    if (!busshape::isReply(reply, "u(ia{sv}av)")) return std::nullopt;
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 2 || !busshape::holds(arguments[1], "(ia{sv}av)")) return std::nullopt;
    DBusMenuEntry root;
    // The root itself is not charged, so up to 500 entries below it are kept and the rest are left
    // out without failing the menu.
    int budget = menuEntryLimit;
    readMenuEntry(arguments[1].value<QDBusArgument>(), root, 0, budget);
    return root;
}

// Reports a chosen entry to the program. The path is the one onMenu handed out, not the item's
// present one, so the id is looked up in the menu the user saw.
void ForeignStatusNotifierItems::menuClicked(std::uint32_t id, const QString& menuPath, int entryId) {
    const Item* item = find(id);
    if (!item || menuPath.isEmpty()) return;
    auto message = QDBusMessage::createMethodCall(item->service, menuPath, menuInterface, QStringLiteral("Event"));
    // The arguments of Event in order: entry id, kind of event, a data value that a click does not
    // need, and the time in seconds as an unsigned 32-bit number. The data has to be wrapped in
    // QDBusVariant to travel as a variant and not as a plain integer.
    message << entryId << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
            << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    callAsync(bus_, message, this, [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            Log::info("pocket", "status item menu did not take the click: " + reply.errorName().left(200).toStdString());
    });
}

}  // namespace veviva

#include "ForeignStatusNotifierItems.moc"
