/*
 * Carries scripts to KWin and their answers back. open checks that KWin is on the bus, makes the
 * folder and registers the callback object; the owner then writes a file and sends loadScript and
 * start. KWin's call enters at Callback::handleMessage and passes to called, which compares the
 * sender with kwinOwner_ before handing the arguments to answers_.take. knowKWin has to run before
 * the first answer, or that answer is dropped.
 */
#include "PlatformQt/KWinScripts.h"

#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace veviva {

namespace {

const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");

QDBusMessage scripting(const QString& method, const QList<QVariant>& arguments) {
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(KWinScripts::service), scriptingPath, scriptingInterface, method);
    message.setArguments(arguments);
    return message;
}

}  // namespace

// Takes one interface and member pair and returns false for other calls, which leaves them to Qt
// to refuse. The reply goes out before the work, so the caller does not wait for it; the sender is
// checked later, in called.
class KWinScripts::Callback final : public QDBusVirtualObject {
public:
    explicit Callback(KWinScripts* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != owner_->answers_.interface || message.member() != owner_->answers_.member) return false;
        connection.send(message.createReply());
        owner_->called(message);
        return true;
    }

private:
    KWinScripts* owner_;
};

std::unique_ptr<KWinScripts> KWinScripts::open(QDBusConnection bus, const std::string& folderName, Answers answers) {
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(QString::fromLatin1(service)).value())
        return nullptr;
    std::unique_ptr<KWinScripts> scripts(new KWinScripts(bus, folderName, std::move(answers)));
    if (scripts->folder_.isEmpty() || !bus.registerVirtualObject(scripts->answers_.path, scripts->callback_.get()))
        return nullptr;
    return scripts;
}

KWinScripts::KWinScripts(QDBusConnection bus, const std::string& folderName, Answers answers)
    : bus_(std::move(bus)), answers_(std::move(answers)), callback_(std::make_unique<Callback>(this)) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR counts as unset. mkdtemp replaces the six X's in place, which is
    // why it gets a string of our own; if it fails, folder_ stays empty and open gives up.
    std::string folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/" + folderName;
    if (::mkdtemp(folder.data())) folder_ = QString::fromStdString(folder);  // mode 0700
}

KWinScripts::~KWinScripts() {
    bus_.unregisterObject(answers_.path);
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
}

bool KWinScripts::kwinRunning() const {
    return bus_.interface() && bus_.interface()->isServiceRegistered(QString::fromLatin1(service)).value();
}

void KWinScripts::knowKWin() {
    std::lock_guard lock(mutex_);
    // The first owner found is kept. A failed lookup leaves the name empty, so a later call asks
    // again.
    if (kwinOwner_.isEmpty() && bus_.interface())
        kwinOwner_ = bus_.interface()->serviceOwner(QString::fromLatin1(service)).value();
}

void KWinScripts::called(const QDBusMessage& message) {
    {
        std::lock_guard lock(mutex_);
        // Only KWin calls back: anyone else on the bus could claim what did not happen.
        if (kwinOwner_.isEmpty() || message.service() != kwinOwner_) return;
    }
    if (answers_.take) answers_.take(message.arguments());
}

QString KWinScripts::pluginName(const QString& kind, int token) {
    // The process number keeps two running instances apart inside KWin, as in
    // "zadadizu-raise-4321-7".
    return QStringLiteral("zadadizu-%1-%2-%3").arg(kind).arg(::getpid()).arg(token);
}

QString KWinScripts::file(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

bool KWinScripts::write(const QString& file, const QString& text) const {
    // Leaving the function closes the file and flushes it, so the text is on disk before
    // loadScript names it.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return out.write(text.toUtf8()) >= 0;
}

QDBusMessage KWinScripts::call(const QString& method, const QList<QVariant>& arguments) {
    // Block waits without running the event loop, so no callback is handled on this thread in the
    // meantime.
    return bus_.call(scripting(method, arguments), QDBus::Block, callTimeoutMs);
}

QDBusPendingCall KWinScripts::callAsync(const QString& method, const QList<QVariant>& arguments) {
    return bus_.asyncCall(scripting(method, arguments));
}

}  // namespace veviva
