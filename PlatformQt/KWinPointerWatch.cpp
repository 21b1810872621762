#include "PlatformQt/KWinPointerWatch.h"

#include "Platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace veviva {

namespace {

const QString watchedKWin = QStringLiteral("org.kde.KWin");
const QString watchScriptingPath = QStringLiteral("/Scripting");
const QString watchScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString pointerAnswerInterface = QStringLiteral("org.zadadizu.KWinPointer");

QDBusMessage scripting(const QString& method, const QList<QVariant>& arguments = {}) {
    auto message = QDBusMessage::createMethodCall(watchedKWin, watchScriptingPath, watchScriptingInterface, method);
    message.setArguments(arguments);
    return message;
}

}  // namespace

// Takes the script's call back on the main thread.
class KWinPointerWatch::Answers final : public QDBusVirtualObject {
public:
    explicit Answers(KWinPointerWatch* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != pointerAnswerInterface || message.member() != QLatin1String("left")) return false;
        connection.send(message.createReply());
        if (message.arguments().size() == 1) owner_->answered(message.service(), message.arguments()[0].toInt());
        return true;
    }

private:
    KWinPointerWatch* owner_;
};

QString KWinPointerWatch::script(const QRect& area, int token, const QString& answerTo, const QString& path) {
    // Only our own numbers and our own bus name go into the script.
    return QStringLiteral(
               "var area = {x: %1, y: %2, right: %3, bottom: %4};\n"
               "function check() {\n"
               "    var p = workspace.cursorPos;\n"
               "    if (p.x >= area.x && p.y >= area.y && p.x < area.right && p.y < area.bottom) return;\n"
               "    workspace.cursorPosChanged.disconnect(check);\n"
               "    callDBus(\"%6\", \"%7\", \"%8\", \"left\", %5);\n"
               "}\n"
               "workspace.cursorPosChanged.connect(check);\n"
               "check();\n")
        .arg(area.x())
        .arg(area.y())
        .arg(area.x() + area.width())
        .arg(area.y() + area.height())
        .arg(token)
        .arg(answerTo, path, pointerAnswerInterface);
}

std::unique_ptr<KWinPointerWatch> KWinPointerWatch::open(QDBusConnection bus) {
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watchedKWin).value()) return nullptr;
    std::unique_ptr<KWinPointerWatch> watch(new KWinPointerWatch(bus));
    if (watch->folder_.isEmpty() || !bus.registerVirtualObject(watch->path_, watch->answers_.get()))
        return nullptr;
    watch->kwinOwner_ = bus.interface()->serviceOwner(watchedKWin).value();
    Log::info("island", "the pointer leaving a panel is watched through KWin's scripting");
    return watch;
}

KWinPointerWatch::KWinPointerWatch(QDBusConnection bus) : bus_(std::move(bus)), answers_(std::make_unique<Answers>(this)) {
    static int watches = 0;
    path_ = QStringLiteral("/org/zadadizu/KWinPointer/%1").arg(++watches);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    QByteArray folder = QByteArray(runtime && *runtime ? runtime : "/tmp") + "/zadadizu-kwin-pointer-XXXXXX";
    if (::mkdtemp(folder.data())) folder_ = QString::fromLocal8Bit(folder);  // mode 0700
}

KWinPointerWatch::~KWinPointerWatch() {
    unload();
    bus_.unregisterObject(path_);
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
}

void KWinPointerWatch::watch(const QRect& area, std::function<void()> left) {
    unload();
    left_ = std::move(left);
    const int token = ++token_;
    const QString file = folder_ + QStringLiteral("/pointer-%1.js").arg(token);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    out.write(script(area, token, bus_.baseService(), path_).toUtf8());
    out.close();
    loaded_ = QStringLiteral("zadadizu-pointer-%1-%2").arg(::getpid()).arg(token);
    auto* loading = new QDBusPendingCallWatcher(bus_.asyncCall(scripting(QStringLiteral("loadScript"), {file, loaded_})), &context_);
    QObject::connect(loading, &QDBusPendingCallWatcher::finished, &context_, [this, file](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<int> reply = *call;
        if (reply.isError() || reply.value() < 0) {
            Log::notice("island", "KWin did not load the pointer script: " + reply.error().message().toStdString());
            QFile::remove(file);
            return;
        }
        // KWin reads the file as the script starts.
        auto* starting = new QDBusPendingCallWatcher(bus_.asyncCall(scripting(QStringLiteral("start"))), &context_);
        QObject::connect(starting, &QDBusPendingCallWatcher::finished, &context_, [file](QDBusPendingCallWatcher* started) {
            started->deleteLater();
            QFile::remove(file);
        });
    });
}

void KWinPointerWatch::stop() {
    left_ = nullptr;
    unload();
}

void KWinPointerWatch::unload() {
    if (loaded_.isEmpty()) return;
    bus_.asyncCall(scripting(QStringLiteral("unloadScript"), {loaded_}));
    loaded_.clear();
}

void KWinPointerWatch::answered(const QString& sender, int token) {
    // Only KWin answers, and only for the watch that runs now.
    if (sender != kwinOwner_ || token != token_ || !left_) return;
    auto left = std::move(left_);
    left_ = nullptr;
    unload();
    left();
}

}  // namespace veviva
