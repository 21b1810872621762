/*
 * Runs small scripts inside KWin over the session bus and passes their calls back to the user of
 * the class. open() checks the session and the name, makes the folder, registers the answer object
 * and asks who owns KWin's name. Until that is answered kwinOwner_ is empty: call() and
 * callAsync() give errors and called() drops what arrives. setOwner() alone writes kwinOwner_,
 * under the mutex, because call() is meant for worker threads. A script goes through file(),
 * write(), loadScript, start and at last unloadScript.
 */
#include "PlatformQt/Wayland/KWinScripts.h"

#include "Platform/Log.h"
#include "PlatformQt/Bus/BusOwners.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <unistd.h>

namespace veviva {

namespace {

const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");

QDBusMessage scripting(const QString& to, const QString& method, const QList<QVariant>& arguments) {
    auto message = QDBusMessage::createMethodCall(to, scriptingPath, scriptingInterface, method);
    message.setArguments(arguments);
    return message;
}

// Without an application object there is no main thread to protect, so the answer is false.
bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// Takes calls at the answer path as raw messages, so no exported slots are needed. It borrows
// `owner_`, which owns it through callback_ and unregisters the path before either goes.
class KWinScripts::Callback final : public QDBusVirtualObject {
public:
    explicit Callback(KWinScripts* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False tells Qt that the message was not handled here.
        if (message.interface() != owner_->answers_.interface || message.member() != owner_->answers_.member) return false;
        // The reply goes out whoever called and before `take` runs, so the caller does not wait
        // for our work; called() then decides whether the answer counts.
        connection.send(message.createReply());
        owner_->called(message);
        return true;
    }

private:
    KWinScripts* owner_;
};

bool KWinScripts::kdeSession() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return false;
    // The variable is a list: "ubuntu:KDE" splits into "ubuntu" and "KDE", and the second matches.
    // Whole entries are compared, not parts of them.
    for (const QString& desktop : QString::fromLocal8Bit(desktops).split(u':'))
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool KWinScripts::isKWinProcess(qint64 pid) { return busowners::runsSystemProgram(pid, {"kwin_wayland", "kwin_x11"}); }

std::unique_ptr<KWinScripts> KWinScripts::open(QDBusConnection bus, const std::string& folderName, Answers answers,
                                               Believe believe) {
    // The order matters: interface() is null on a bus that is not connected, so it is tested
    // before it is used.
    if (!kdeSession() || !bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QString::fromLatin1(service)).value())
        return nullptr;
    std::unique_ptr<KWinScripts> scripts(new KWinScripts(bus, folderName, std::move(answers), std::move(believe)));
    if (scripts->folder_.isEmpty() || !bus.registerVirtualObject(scripts->answers_.path, scripts->callback_.get()))
        return nullptr;
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(service), bus, QDBusServiceWatcher::WatchForOwnerChange,
                                            &scripts->context_);
    KWinScripts* raw = scripts.get();
    // The raw pointer cannot outlive the object: the connection ends with context_, which is a
    // member.
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, &scripts->context_, [raw] { raw->checkOwner(); });
    // onOwnerChanged cannot be set yet, and setting an empty owner over an empty one is silent, so
    // this first check disturbs nobody.
    scripts->checkOwner();
    return scripts;
}

KWinScripts::KWinScripts(QDBusConnection bus, const std::string& folderName, Answers answers, Believe believe)
    : bus_(std::move(bus)),
      answers_(std::move(answers)),
      believe_(believe ? std::move(believe) : Believe(&KWinScripts::isKWinProcess)),
      callback_(std::make_unique<Callback>(this)) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/" + folderName;
    // mkdtemp writes the real name over the six X's in place, so `folder` is right only after the
    // call. On failure folder_ stays empty, which is how open() learns of it.
    if (::mkdtemp(folder.data())) folder_ = QString::fromStdString(folder);  // mode 0700
}

// The path is given up first, so that no call reaches callback_ while the members are torn down.
KWinScripts::~KWinScripts() {
    bus_.unregisterObject(answers_.path);
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
}

void KWinScripts::checkOwner() {
    // Not believed until the new owner is known to be KWin.
    setOwner(QString());
    // Numbers the question, as the name may change hands again before the answer. With checks 4
    // and 5 both out, the answer to 4 finds ownerChecks_ at 5 and is dropped.
    const quint64 check = ++ownerChecks_;
    busowners::ownerOf(
        bus_, QString::fromLatin1(service), &context_, believe_,
        [this, check](const QString& owner, qint64 pid) {
            if (check != ownerChecks_) return;
            if (owner.isEmpty() && pid > 0)
                Log::notice("kwin",
                            "KWin's name is held by process " + std::to_string(pid) + ", which is not KWin: not believed");
            setOwner(owner);
        },
        callTimeoutMs);
}

void KWinScripts::setOwner(const QString& owner) {
    {
        std::lock_guard lock(mutex_);
        if (kwinOwner_ == owner) return;
        kwinOwner_ = owner;
    }
    // Called after the lock is released: a listener that asks kwinRunning() takes the same mutex
    // and would otherwise deadlock.
    if (onOwnerChanged) onOwnerChanged();
}

bool KWinScripts::kwinRunning() const { return !kwinOwner().isEmpty(); }

QString KWinScripts::kwinOwner() const {
    std::lock_guard lock(mutex_);
    return kwinOwner_;
}

void KWinScripts::called(const QDBusMessage& message) {
    // Only KWin calls back: anyone else on the bus could claim what did not happen.
    const QString owner = kwinOwner();
    // service() of an incoming message is the sender's unique name, so it is compared with a
    // unique name, not with "org.kde.KWin".
    if (owner.isEmpty() || message.service() != owner) return;
    if (answers_.take) answers_.take(message.arguments());
}

QString KWinScripts::pluginName(const QString& kind, int token) {
    return QStringLiteral("zadadizu-%1-%2-%3").arg(kind).arg(::getpid()).arg(token);
}

QString KWinScripts::file(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

bool KWinScripts::write(const QString& file, const QString& text) const {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return out.write(text.toUtf8()) >= 0;
}

QDBusMessage KWinScripts::call(const QString& method, const QList<QVariant>& arguments) {
    // Copied once, so the check and the call speak of the same owner even if the name changes
    // hands in between.
    const QString owner = kwinOwner();
    if (owner.isEmpty())
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                         QStringLiteral("no KWin believed"));
    // The main thread never waits for another program.
    if (onMainThread())
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                         QStringLiteral("not waited for here"));
    return bus_.call(scripting(owner, method, arguments), QDBus::Block, callTimeoutMs);
}

QDBusPendingCall KWinScripts::callAsync(const QString& method, const QList<QVariant>& arguments) {
    const QString owner = kwinOwner();
    // The failed call is already finished, yet a watcher made on it still emits `finished` from
    // the event loop, so callers treat it like any other failure.
    if (owner.isEmpty())
        return QDBusPendingCall::fromError(QDBusError(QDBusError::ServiceUnknown, QStringLiteral("no KWin believed")));
    return bus_.asyncCall(scripting(owner, method, arguments), callTimeoutMs);
}

}  // namespace veviva
