/*
 * Reports once when the pointer leaves a rectangle, using a script in KWin that follows the
 * cursor. watch replaces the running script, then chains loadScript and start without blocking the
 * caller. The script's call comes back through KWinScripts to answered, which compares its token
 * with token_, unloads the script and runs the stored callback. stop drops that callback without
 * running it.
 */
#include "PlatformQt/KWinPointerWatch.h"

#include "Platform/Log.h"
#include "PlatformQt/KWinScripts.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>

namespace veviva {

namespace {

const QString pointerAnswerInterface = QStringLiteral("org.zadadizu.KWinPointer");

}  // namespace

// The left and top edges count as inside, the right and bottom ones as outside: with x 100 and
// width 50, a pointer at 149 is in and one at 150 has left. The closing check() reports a pointer
// that is outside from the start, and it must follow connect because check disconnects itself.
// Disconnecting before callDBus keeps later moves from reporting again.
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
    static int watches = 0;
    std::unique_ptr<KWinPointerWatch> watch(new KWinPointerWatch);
    KWinPointerWatch* raw = watch.get();
    // An object path can be registered once on a connection, so the counter gives every watch its
    // own: the first ends in /1, the next in /2.
    watch->scripts_ = KWinScripts::open(std::move(bus), "zadadizu-kwin-pointer-XXXXXX",
                                        {.path = QStringLiteral("/org/zadadizu/KWinPointer/%1").arg(++watches),
                                         .interface = pointerAnswerInterface,
                                         .member = QStringLiteral("left"),
                                         .take = [raw](const QList<QVariant>& arguments) {
                                             if (arguments.size() == 1) raw->answered(arguments[0].toInt());
                                         }});
    if (!watch->scripts_) return nullptr;
    watch->scripts_->knowKWin();
    Log::info("island", "the pointer leaving a panel is watched through KWin's scripting");
    return watch;
}

KWinPointerWatch::~KWinPointerWatch() { unload(); }

void KWinPointerWatch::watch(const QRect& area, std::function<void()> left) {
    // Ends the previous watch; its callback is replaced below without being run.
    unload();
    left_ = std::move(left);
    // A new number makes a late answer from an earlier script recognizable as stale.
    const int token = ++token_;
    const QString file = scripts_->file(QStringLiteral("pointer-%1.js").arg(token));
    if (!scripts_->write(file, script(area, token, scripts_->answerTo(), scripts_->answerPath()))) return;
    loaded_ = KWinScripts::pluginName(QStringLiteral("pointer"), token);
    // context_ is both the parent of the watcher and the receiver of its signal, so once context_
    // is destroyed the lambda and its captured this are no longer reached.
    auto* loading = new QDBusPendingCallWatcher(scripts_->callAsync(QStringLiteral("loadScript"), {file, loaded_}), &context_);
    QObject::connect(loading, &QDBusPendingCallWatcher::finished, &context_, [this, file](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<int> reply = *call;
        // A reply that does not hold an int counts as an error here too, and a negative number
        // means KWin refused the script.
        if (reply.isError() || reply.value() < 0) {
            Log::notice("island", "KWin did not load the pointer script: " + reply.error().message().toStdString());
            QFile::remove(file);
            return;
        }
        // KWin reads the file as the script starts.
        auto* starting = new QDBusPendingCallWatcher(scripts_->callAsync(QStringLiteral("start")), &context_);
        QObject::connect(starting, &QDBusPendingCallWatcher::finished, &context_, [file](QDBusPendingCallWatcher* started) {
            started->deleteLater();
            QFile::remove(file);
        });
    });
}

void KWinPointerWatch::stop() {
    // Cleared first, so an answer already on its way finds no callback and is ignored.
    left_ = nullptr;
    unload();
}

void KWinPointerWatch::unload() {
    if (loaded_.isEmpty()) return;
    scripts_->callAsync(QStringLiteral("unloadScript"), {loaded_});
    loaded_.clear();
}

void KWinPointerWatch::answered(int token) {
    // Only KWin's calls reach here, and only the watch that runs now counts.
    if (token != token_ || !left_) return;
    // Moved out before the call, so the callback may itself call watch or stop without destroying
    // the function that is running, and a repeated answer does nothing.
    auto left = std::move(left_);
    left_ = nullptr;
    unload();
    left();
}

}  // namespace veviva
