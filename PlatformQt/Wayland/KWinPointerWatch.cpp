#include "PlatformQt/Wayland/KWinPointerWatch.h"

#include "Platform/Log.h"
#include "PlatformQt/Bus/BusShapes.h"
#include "PlatformQt/Wayland/KWinScripts.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>

namespace veviva {

namespace {

const QString pointerAnswerInterface = QStringLiteral("org.zadadizu.KWinPointer");

}  // namespace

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

std::unique_ptr<KWinPointerWatch> KWinPointerWatch::open(QDBusConnection bus, std::function<bool(qint64 pid)> believe) {
    static int watches = 0;
    std::unique_ptr<KWinPointerWatch> watch(new KWinPointerWatch);
    KWinPointerWatch* raw = watch.get();
    watch->scripts_ = KWinScripts::open(
        std::move(bus), "zadadizu-kwin-pointer-XXXXXX",
        {.path = QStringLiteral("/org/zadadizu/KWinPointer/%1").arg(++watches),
         .interface = pointerAnswerInterface,
         .member = QStringLiteral("left"),
         .take =
             [raw](const QList<QVariant>& arguments) {
                 // The script's number; anything else is not an answer.
                 if (arguments.size() == 1 && (busshape::holds(arguments[0], "i") || busshape::holds(arguments[0], "d")))
                     raw->answered(arguments[0].toInt());
                 else Log::info("island", "an answer of another shape from KWin dropped");
             }},
        std::move(believe));
    if (!watch->scripts_) return nullptr;
    watch->scripts_->onOwnerChanged = [raw] {
        if (raw->left_ && raw->loaded_.isEmpty() && !raw->loading_ && raw->scripts_->kwinRunning()) raw->load();
    };
    Log::info("island", "the pointer leaving a panel is watched through KWin's scripting");
    return watch;
}

KWinPointerWatch::~KWinPointerWatch() { unload(); }

bool KWinPointerWatch::kwinBelieved() const { return scripts_->kwinRunning(); }

void KWinPointerWatch::watch(const QRect& area, std::function<void()> left) {
    left_ = std::move(left);
    area_ = area;
    ++token_;
    // While the window grows its area changes at every frame: the newest is loaded once the
    // script being loaded has started, the ones between never are.
    if (!loading_) load();
}

void KWinPointerWatch::load() {
    unload();  // it watches an older area, whose answer no longer counts
    const int token = token_;
    const QString file = scripts_->file(QStringLiteral("pointer-%1.js").arg(token));
    if (!scripts_->write(file, script(area_, token, scripts_->answerTo(), scripts_->answerPath()))) {
        Log::notice("island", "the pointer script could not be written");
        QFile::remove(file);
        return;
    }
    const QString plugin = KWinScripts::pluginName(QStringLiteral("pointer"), token);
    loaded_ = plugin;
    loadedFile_ = file;
    loadedToken_ = token;
    loading_ = true;
    auto* loading =
        new QDBusPendingCallWatcher(scripts_->callAsync(QStringLiteral("loadScript"), {file, plugin}), &context_);
    QObject::connect(
        loading, &QDBusPendingCallWatcher::finished, &context_, [this, plugin, token](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            if (!busshape::isReply(reply, "i") || reply.arguments().front().toInt() < 0) {
                Log::notice("island",
                            "KWin did not load the pointer script: " + reply.errorMessage().left(200).toStdString());
                if (loaded_ == plugin) {
                    QFile::remove(loadedFile_);
                    loaded_.clear();
                    loadedFile_.clear();
                    loadedToken_ = 0;
                }
                loadedOrFailed(token);
                return;
            }
            // KWin reads the file on a thread of its own after start() has answered: the file
            // stays until the script is unloaded.
            auto* starting = new QDBusPendingCallWatcher(scripts_->callAsync(QStringLiteral("start")), &context_);
            QObject::connect(starting, &QDBusPendingCallWatcher::finished, &context_,
                             [this, token](QDBusPendingCallWatcher* started) {
                                 started->deleteLater();
                                 loadedOrFailed(token);
                             });
        });
}

void KWinPointerWatch::loadedOrFailed(int token) {
    loading_ = false;
    // An area asked for while this one loaded (a failed one is not asked for again).
    if (left_ && token != token_) load();
}

void KWinPointerWatch::stop() {
    left_ = nullptr;
    unload();
}

void KWinPointerWatch::unload() {
    if (loaded_.isEmpty()) return;
    scripts_->callAsync(QStringLiteral("unloadScript"), {loaded_});
    QFile::remove(loadedFile_);
    loaded_.clear();
    loadedFile_.clear();
    loadedToken_ = 0;
}

void KWinPointerWatch::answered(int token) {
    // Only KWin's calls reach here, and only the script watching the newest area counts: an
    // older one answers for a smaller area the pointer may not have left.
    if (token != loadedToken_ || token != token_ || !left_) return;
    auto left = std::move(left_);
    left_ = nullptr;
    unload();
    left();
}

}  // namespace veviva
