/*
 * Puts one tray item on the session bus as a virtual object and keeps it registered with the
 * status-notifier watcher. The constructor exports the object, takes a bus name and starts
 * refresh(), whose two asynchronous calls register the item and then ask whether a panel is there;
 * the answer ends in setShown(), which tells the owner. The calls and the retry timer carry the
 * generation_ they began with, so answers about an earlier watcher are dropped. Panels read the
 * icon and tooltip held by the exported object, which the setters replace before they signal the
 * change. Clicks travel the other way, from handleMessage() through a queued call to the owner's
 * handlers.
 */
#include "PlatformQt/StatusNotifier/OwnStatusNotifierItem.h"

#include "Platform/Log.h"
#include "PlatformQt/Bus/BusShapes.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace veviva {

namespace sni {

// One picture of IconPixmap: ARGB32 in network byte order.
struct Pixmap {
    // bytes holds width * height * 4 bytes, row after row without gaps.
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// The value of the ToolTip property. Only title and text are ever filled in here; the icon name
// and pixmaps go out empty.
struct ToolTip {
    QString iconName;
    QList<Pixmap> pixmaps;
    QString title;
    QString text;
};

// Writes the structure (iiay). Field order and types must stay in step with the signature that
// introspect() announces.
QDBusArgument& operator<<(QDBusArgument& argument, const Pixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both directions, so the reading operator has to exist although the
// item only sends pixmaps.
const QDBusArgument& operator>>(const QDBusArgument& argument, Pixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

// Writes (sa(iiay)ss); the list in the middle goes through the Pixmap operator above.
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

}  // namespace sni

}  // namespace veviva

// The macro has to stand outside every namespace and after the full type, hence the break in the
// namespace here.
Q_DECLARE_METATYPE(veviva::sni::Pixmap)
Q_DECLARE_METATYPE(veviva::sni::ToolTip)

namespace veviva {

namespace {

const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Makes a square, big-endian copy of the picture. A 20x10 image becomes 20x20 with left 0 and top
// 5, and 20 * 20 * 4 = 1600 bytes.
sni::Pixmap pixmapOf(const QImage& image) {
    // From here on each pixel is one quint32 of the form 0xAARRGGBB, which the row copies below
    // rely on.
    const QImage picture = image.convertToFormat(QImage::Format_ARGB32);
    // Some panels (swaybar) take only square pictures: a wider or taller one is centred on a
    // clear square, its pixels as they are.
    QImage argb(QSize(1, 1) * std::max(picture.width(), picture.height()), QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory; without this the margins round a picture that is
    // not square would show garbage.
    argb.fill(0);
    // An odd difference rounds down: 22 wide by 17 high gives top = 2, so 2 clear rows above and 3
    // below.
    const int left = (argb.width() - picture.width()) / 2, top = (argb.height() - picture.height()) / 2;
    for (int y = 0; y < picture.height(); ++y)
        std::copy_n(reinterpret_cast<const quint32*>(picture.constScanLine(y)), picture.width(),
                    reinterpret_cast<quint32*>(argb.scanLine(top + y)) + left);
    sni::Pixmap pixmap{argb.width(), argb.height(), QByteArray()};
    // Widened before multiplying, so the size is not computed in int.
    pixmap.bytes.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        // The bytes go out as A, R, G, B whatever the byte order of the machine.
        for (int x = 0; x < argb.width(); ++x) *out++ = qToBigEndian<quint32>(line[x]);
    }
    return pixmap;
}

// Runs `done` with the reply (an error message when none came in time) on the main thread once
// it comes, unless `context` is gone by then: the program never waits for the watcher.
void call(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
          std::function<void(const QDBusMessage&)> done) {
    // As a child of `context` the watcher dies with it, and `done` is then never called.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, OwnStatusNotifierItem::watcherAnswerMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        // Deleted later, not at once: this runs inside the watcher's own signal, and its reply is
        // still read on the next line.
        watcher->deleteLater();
        done(watcher->reply());
    });
}

}  // namespace

// The item's object on the bus: its properties and the panel's calls.
class OwnStatusNotifierItem::Exported final : public QDBusVirtualObject {
public:
    // The reference to the owner stays valid because the owner holds this object in a unique_ptr.
    Exported(OwnStatusNotifierItem& owner, const QString& id, const QString& title)
        : owner_(owner), id_(id), title_(title) {}

    // Read afresh by each property request, so a change here is seen at the next Get or GetAll.
    QList<sni::Pixmap> icon;
    sni::ToolTip tip;

    // Qt does not derive this text for a virtual object: a type changed here must change in
    // properties() and the marshalling operators as well.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierItem\">"
            "<property name=\"Category\" type=\"s\" access=\"read\"/>"
            "<property name=\"Id\" type=\"s\" access=\"read\"/>"
            "<property name=\"Title\" type=\"s\" access=\"read\"/>"
            "<property name=\"Status\" type=\"s\" access=\"read\"/>"
            "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
            "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
            "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
            "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
            "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
            "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/><arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
            "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
            "<signal name=\"NewOverlayIcon\"/><signal name=\"NewToolTip\"/>"
            "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
            "</interface>");
    }

    // Both Get and GetAll answer from this map. The C++ type in each variant decides the type on
    // the bus, so the empty pixmap lists still have to be QList<sni::Pixmap> to go out as a(iiay).
    QVariantMap properties() const {
        return {{QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
                {QStringLiteral("Id"), id_},
                {QStringLiteral("Title"), title_},
                {QStringLiteral("Status"), QStringLiteral("Active")},
                {QStringLiteral("WindowId"), 0},
                {QStringLiteral("IconName"), QString()},
                {QStringLiteral("IconPixmap"), QVariant::fromValue(icon)},
                {QStringLiteral("OverlayIconName"), QString()},
                {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(QList<sni::Pixmap>())},
                {QStringLiteral("AttentionIconName"), QString()},
                {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(QList<sni::Pixmap>())},
                {QStringLiteral("AttentionMovieName"), QString()},
                {QStringLiteral("ToolTip"), QVariant::fromValue(tip)},
                // A left click activates; the menu comes with ContextMenu, as no Menu is exported.
                {QStringLiteral("ItemIsMenu"), false}};
    }

    // Returning true means a reply was sent here; on false Qt answers the caller with an error
    // itself.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> arguments = message.arguments();
        if (message.interface() == propertiesInterface) {
            // value() gives an invalid variant for a missing argument, which becomes an empty
            // string, so a call with too few arguments cannot read past the list.
            const QString wanted = arguments.value(0).toString();
            if (!wanted.isEmpty() && wanted != itemInterface) {
                connection.send(message.createErrorReply(QDBusError::UnknownInterface, wanted));
                return true;
            }
            const QVariantMap all = properties();
            if (message.member() == QLatin1String("GetAll")) {
                connection.send(message.createReply(QVariant::fromValue(all)));
            } else if (message.member() == QLatin1String("Get") && all.contains(arguments.value(1).toString())) {
                // Get must return a variant. Without the QDBusVariant wrapper, Status would go out
                // as the bare string "Active" with signature s, not v.
                connection.send(
                    message.createReply(QVariant::fromValue(QDBusVariant(all.value(arguments.value(1).toString())))));
            } else if (message.member() == QLatin1String("Set")) {
                connection.send(message.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("read only")));
            } else {
                // Reached by a Get for a name not in the map and by any other member of the
                // properties interface.
                connection.send(message.createErrorReply(QDBusError::UnknownProperty, arguments.value(1).toString()));
            }
            return true;
        }
        // D-Bus lets a caller leave the interface out; such a call is matched by its member name
        // alone.
        if (!message.interface().isEmpty() && message.interface() != itemInterface) return false;
        const QString member = message.member();
        // Points at the owner's member and does not copy the function, so the handler used is the
        // one set when the queued call runs.
        std::function<void(QPoint)> OwnStatusNotifierItem::*handler = nullptr;
        if (member == QLatin1String("ContextMenu")) handler = &OwnStatusNotifierItem::onContextMenu;
        else if (member == QLatin1String("Activate")) handler = &OwnStatusNotifierItem::onActivate;
        else if (member == QLatin1String("SecondaryActivate")) handler = &OwnStatusNotifierItem::onSecondaryActivate;
        else if (member != QLatin1String("Scroll")) return false;
        // Answered before any handler runs, so the panel does not wait while a menu is open.
        connection.send(message.createReply());
        // Scroll has no handler and ends here. The signature test guarantees the two integers read
        // below; a click with other arguments is answered but not acted on.
        if (!handler || message.signature() != QLatin1String("ii")) return true;
        const QPoint at(arguments[0].toInt(), arguments[1].toInt());
        Log::info("tray", member.toStdString() + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()));
        // After the reply has gone, on the item's own thread.
        QMetaObject::invokeMethod(
            &owner_,
            [owner = &owner_, handler, at] {
                // Queued with the owner as context, so the call is discarded if the owner is
                // destroyed first.
                if (owner->*handler) (owner->*handler)(at);
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    OwnStatusNotifierItem& owner_;
    QString id_, title_;
};

OwnStatusNotifierItem::OwnStatusNotifierItem(QDBusConnection bus, const QString& id, const QString& title,
                                             const std::vector<QImage>& icon, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), exported_(std::make_unique<Exported>(*this, id, title)) {
    // The types must be known to QtDBus before the object is exported, since a panel may read the
    // properties from then on.
    qDBusRegisterMetaType<sni::Pixmap>();
    qDBusRegisterMetaType<QList<sni::Pixmap>>();
    qDBusRegisterMetaType<sni::ToolTip>();
    // service_ is still empty, so this only stores the pictures and sends no NewIcon.
    setIcon(icon);
    if (!bus_.isConnected()) {
        // No callback can be set yet, so the owner learns of this outcome from settled() and
        // shown() after construction.
        settled_ = true;
        return;
    }
    // A name of our own per item: Qt's tray items of this process number theirs from 1.
    static int items = 0;
    // The first item of process 4321 is called org.kde.StatusNotifierItem-4321-z1, the next one
    // ends in z2.
    const QString name =
        QStringLiteral("org.kde.StatusNotifierItem-%1-z%2").arg(QCoreApplication::applicationPid()).arg(++items);
    // The object goes first, so whoever sees the name appear finds the item behind it.
    if (!bus_.registerVirtualObject(QString::fromLatin1(itemPath), exported_.get()) || !bus_.registerService(name)) {
        Log::info("tray", "the tray item could not go on the session bus: " + bus_.lastError().message().toStdString());
        bus_.unregisterObject(QString::fromLatin1(itemPath));
        settled_ = true;
        return;
    }
    // Set only once object and name are both on the bus; an empty service_ makes emitSignal() and
    // the destructor do nothing.
    service_ = name;
    watcher_ =
        new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                // Bumped before refresh() so that the new calls carry the new number and pending
                // ones no longer match.
                ++generation_;
                retries_ = 0;
                if (owner.isEmpty()) setShown(false);
                else refresh();
            });
    // A panel that comes or goes while the watcher stays. Bus signals reach only slots by
    // name: a timer's start() takes them, and its timeout asks again.
    auto* hosts = new QTimer(this);
    // start() on a running timer restarts it, so several host signals arriving together lead to a
    // single refresh().
    hosts->setSingleShot(true);
    hosts->setInterval(0);
    connect(hosts, &QTimer::timeout, this, [this] { refresh(); });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus_.connect(QString::fromLatin1(watcherService), watcherPath, watcherInterface, QLatin1String(signal), hosts,
                     SLOT(start()));
    refresh();
    // Where no answer came in a moment, the icon goes into the XEmbed tray meanwhile; an
    // answer that comes later still moves it onto the panel.
    QTimer::singleShot(startAnswerMs, this, [this] {
        if (!settled_) setShown(false);
    });
}

OwnStatusNotifierItem::~OwnStatusNotifierItem() {
    if (service_.isEmpty()) return;
    bus_.unregisterService(service_);
    bus_.unregisterObject(QString::fromLatin1(itemPath));
}

// A successful registration does not say whether a panel is there, so the host property is asked
// for only after that reply. Running it again for the same watcher is normal: each host signal
// does so.
void OwnStatusNotifierItem::refresh() {
    auto registration = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), watcherPath, watcherInterface,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    registration << service_;
    const quint64 generation = generation_;
    call(bus_, registration, this, [this, generation](const QDBusMessage& reply) {
        if (generation != generation_) return;
        if (busshape::noAnswer(reply)) {
            askAgainLater(generation);
            return;
        }
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // No watcher (yet): the owner watch asks again when one comes.
            setShown(false);
            return;
        }
        auto ask = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), watcherPath, propertiesInterface,
                                                  QStringLiteral("Get"));
        ask << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
        call(bus_, ask, this, [this, generation](const QDBusMessage& answer) {
            if (generation != generation_) return;
            if (busshape::noAnswer(answer)) {
                askAgainLater(generation);
                return;
            }
            retries_ = 0;
            // Stays false on an error reply or a value of the wrong type, which leaves the icon in
            // the XEmbed tray.
            bool host = false;
            if (busshape::isReply(answer, "v")) {
                // The reply's v is unpacked first, then the value inside is checked to be a
                // boolean of its own.
                const QVariant registered = answer.arguments().front().value<QDBusVariant>().variant();
                if (busshape::holds(registered, "b")) host = registered.toBool();
                else busshape::dropped("tray", "the watcher's host property", answer);
            } else if (answer.type() == QDBusMessage::ReplyMessage) {
                busshape::dropped("tray", "the watcher's host property", answer);
            }
            setShown(host);
        });
    });
}

void OwnStatusNotifierItem::askAgainLater(quint64 generation) {
    // A watcher on a busy machine may answer after the call's limit, or lose the call: the
    // icon is not on the panel meanwhile (the XEmbed tray holds it), and it asks again, at
    // longer and longer intervals, as long as that watcher keeps its name.
    if (!settled_ || shown_) setShown(false);
    // Waits 1000, 2000, 4000, 8000 and then 16000 ms each time; the cap also keeps the shift in
    // range.
    const int delayMs = 1000 << std::min(retries_++, 4);
    Log::info("tray", "the status-notifier watcher did not answer: asking again in " + std::to_string(delayMs) + " ms");
    QTimer::singleShot(delayMs, this, [this, generation] {
        // If the watcher changed during the wait, the owner watch has already dealt with it and
        // this retry is dropped.
        if (generation == generation_) refresh();
    });
}

// Reports changes only, except that the first call always gets through: shown_ starts false, so a
// first "not shown" would otherwise never reach the owner.
void OwnStatusNotifierItem::setShown(bool shown) {
    const bool first = !settled_;
    settled_ = true;
    if (shown == shown_ && !first) return;
    shown_ = shown;
    if (!first || shown) Log::info("tray", shown ? "the panel shows the tray item" : "no panel shows the tray item");
    if (onShownChanged) onShownChanged(shown);
}

// These signals carry no value; the panel reads the property again, so the new value must be
// stored before this is called.
void OwnStatusNotifierItem::emitSignal(const char* name) {
    if (service_.isEmpty()) return;
    bus_.send(QDBusMessage::createSignal(QString::fromLatin1(itemPath), itemInterface, QLatin1String(name)));
}

// Null images are skipped. NewIcon is sent at each call, even for the same pictures.
void OwnStatusNotifierItem::setIcon(const std::vector<QImage>& sizes) {
    QList<sni::Pixmap> pixmaps;
    for (const QImage& image : sizes)
        if (!image.isNull()) pixmaps.push_back(pixmapOf(image));
    exported_->icon = std::move(pixmaps);
    emitSignal("NewIcon");
}

void OwnStatusNotifierItem::setToolTip(const QString& title, const QString& text) {
    if (exported_->tip.title == title && exported_->tip.text == text) return;
    exported_->tip.title = title;
    exported_->tip.text = text;
    emitSignal("NewToolTip");
}

}  // namespace veviva
