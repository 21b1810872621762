/*
 * Brings a process's window to the front by having KWin run a script that looks for the process id
 * and activates the window found. activate() chooses the way: on the main thread the raise is only
 * asked for and reported as done, on other threads the caller waits for KWin's answer. Both ways
 * number their scripts from `nextToken_`, and answered() uses the number to find a waiting caller
 * in `waiting_`, guarded by `mutex_`. Where KWin gives no answer or is not running, the wrapped
 * `inner_` tries instead.
 */
#include "PlatformQt/Wayland/KWinDesktopApplications.h"

#include "Platform/Log.h"
#include "PlatformQt/Bus/BusShapes.h"
#include "PlatformQt/Wayland/KWinScripts.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace veviva {

namespace {

// Must be the same in the script's callDBus() and in the callback open() registers, or the answers
// reach nobody.
const QString raiseAnswerInterface = QStringLiteral("org.zadadizu.KWinRaise");

}  // namespace

// Takes the first window of process `pid` that is not deleted and, where KWin tells, is a normal
// one, so panels and dialogs are passed over. It is unminimized before it is activated. The script
// answers in either case, with false when it found none, so a waiting caller need not run into its
// time limit.
QString KWinDesktopApplications::script(int pid, int token, const QString& answerTo) {
    // Only our own numbers and our own bus name go into the script. KWin 6 names windows
    // windowList/activeWindow, KWin 5 clientList/activeClient.
    return QStringLiteral(
               "var wanted = %1;\n"
               "var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
               "var found = null;\n"
               "for (var i = 0; i < windows.length; ++i) {\n"
               "    var w = windows[i];\n"
               "    if (w.pid === wanted && !w.deleted && (w.normalWindow === undefined || w.normalWindow)) { found = w; break; }\n"
               "}\n"
               "if (found) {\n"
               "    if (found.minimized) found.minimized = false;\n"
               "    if (workspace.windowList) workspace.activeWindow = found; else workspace.activeClient = found;\n"
               "}\n"
               "callDBus(\"%3\", \"%4\", \"%5\", \"raised\", %2, found !== null);\n")
        .arg(pid)
        .arg(token)
        .arg(answerTo, QString::fromLatin1(callbackPath), raiseAnswerInterface);
}

std::shared_ptr<KWinDesktopApplications> KWinDesktopApplications::open(std::shared_ptr<DesktopApplications> inner,
                                                                       QDBusConnection bus,
                                                                       std::function<bool(qint64 pid)> believe) {
    // `inner` is the way out when KWin fails, and activate() calls it unchecked, so there is no
    // object without it.
    if (!inner) return nullptr;
    std::shared_ptr<KWinDesktopApplications> applications(new KWinDesktopApplications(std::move(inner)));
    // A plain pointer is enough for the callback: `scripts_`, which calls it, belongs to the same
    // object, and a shared one would keep the object alive for good.
    KWinDesktopApplications* raw = applications.get();
    applications->scripts_ = KWinScripts::open(
        std::move(bus), "zadadizu-kwin-XXXXXX",
        {.path = QString::fromLatin1(callbackPath),
         .interface = raiseAnswerInterface,
         .member = QStringLiteral("raised"),
         .take =
             [raw](const QList<QVariant>& arguments) {
                 // The script's number and whether it found a window; anything else is not an answer.
                 if (arguments.size() != 2 || !(busshape::holds(arguments[0], "i") || busshape::holds(arguments[0], "d")) ||
                     !busshape::holds(arguments[1], "b")) {
                     Log::info("jump", "an answer of another shape from KWin dropped");
                     return;
                 }
                 raw->answered(arguments[0].toInt(), arguments[1].toBool());
             }},
        std::move(believe));
    if (!applications->scripts_) return nullptr;
    Log::info("jump", "windows are raised through KWin's scripting");
    return applications;
}

KWinDesktopApplications::KWinDesktopApplications(std::shared_ptr<DesktopApplications> inner)
    : LayeredDesktopApplications(std::move(inner)) {}

KWinDesktopApplications::~KWinDesktopApplications() = default;

bool KWinDesktopApplications::canActivate() const { return scripts_->kwinRunning(); }

// On the main thread true means that KWin was asked, not that a window came up. With no
// QCoreApplication there is no main thread to protect and the waiting way is taken.
bool KWinDesktopApplications::activate(int pid) {
    // Zero and negative numbers name no single process.
    if (pid <= 0) return false;
    // The main thread never waits for KWin: the raise is asked for and its answer only logged.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        if (raiseWithoutWaiting(pid)) return true;
        return inner_->activate(pid);
    }
    const auto raised = raiseThroughKWin(pid);
    // False is an answer as well: KWin looked and found no window, so `inner_` is tried only when
    // there was no answer.
    if (raised) return *raised;
    // KWin did not answer: X11's way may still raise an Xwayland window.
    return inner_->activate(pid);
}

// Holds up the calling thread through load, start and answer. Empty means that KWin is not running
// or did not answer; false means that it found no window.
std::optional<bool> KWinDesktopApplications::raiseThroughKWin(int pid) {
    if (!scripts_->kwinRunning()) return std::nullopt;
    int token = 0;
    {
        std::lock_guard lock(mutex_);
        token = ++nextToken_;
        // The empty entry marks a caller that waits. It is made before the script starts, or a
        // quick answer would find no entry and only be logged.
        waiting_[token] = std::nullopt;
    }
    const QString file = scripts_->file(QStringLiteral("raise-%1.js").arg(token));
    scripts_->write(file, script(pid, token, scripts_->answerTo()));
    const QString name = KWinScripts::pluginName(QStringLiteral("raise"), token);
    auto call = [&](const QString& method, const QList<QVariant>& arguments) { return scripts_->call(method, arguments); };
    std::optional<bool> answer;
    const QDBusMessage loaded = call(QStringLiteral("loadScript"), {file, name});
    if (busshape::isReply(loaded, "i") && loaded.arguments().front().toInt() >= 0) {
        call(QStringLiteral("start"), {});
        std::unique_lock lock(mutex_);
        // The condition is checked before the first wait, so an answer that came while start() was
        // still being called is not missed.
        changed_.wait_for(lock, std::chrono::milliseconds(answerTimeoutMs), [&] { return waiting_[token].has_value(); });
        // Released before the next call to KWin, so that answered() is not kept from the mutex
        // meanwhile.
        lock.unlock();
        call(QStringLiteral("unloadScript"), {name});
    } else {
        Log::notice("jump", "KWin did not load the raise script: " + loaded.errorMessage().left(200).toStdString());
    }
    {
        std::lock_guard lock(mutex_);
        // Read and erased under one lock: an answer either gets in before this or finds no entry
        // and is only logged.
        answer = waiting_[token];
        waiting_.erase(token);
    }
    QFile::remove(file);
    if (!answer) Log::notice("jump", "KWin did not answer the raise script");
    else if (!*answer) Log::notice("jump", "KWin found no window of process " + std::to_string(pid));
    return answer;
}

// Makes no entry in `waiting_`, which is how answered() knows that the result is only for the log.
// False is returned only while nothing has been asked of KWin, so activate() can still turn to
// `inner_`.
bool KWinDesktopApplications::raiseWithoutWaiting(int pid) {
    if (!scripts_->kwinRunning()) return false;
    int token = 0;
    {
        std::lock_guard lock(mutex_);
        token = ++nextToken_;
    }
    const QString file = scripts_->file(QStringLiteral("raise-%1.js").arg(token));
    if (!scripts_->write(file, script(pid, token, scripts_->answerTo()))) return false;
    const QString name = KWinScripts::pluginName(QStringLiteral("raise"), token);
    // The callbacks hold the object weakly: a raise under way does not keep it alive, and each
    // step first checks that it still exists.
    std::weak_ptr<KWinDesktopApplications> weak = weak_from_this();
    auto* loading = new QDBusPendingCallWatcher(scripts_->callAsync(QStringLiteral("loadScript"), {file, name}), &context_);
    QObject::connect(loading, &QDBusPendingCallWatcher::finished, &context_, [weak, loading, file, name] {
        loading->deleteLater();
        auto self = weak.lock();
        if (!self) return;
        const QDBusMessage loaded = loading->reply();
        // A load that fails is only logged and its file removed; activate() has long returned
        // true, so `inner_` is not tried any more.
        if (!busshape::isReply(loaded, "i") || loaded.arguments().front().toInt() < 0) {
            Log::notice("jump", "KWin did not load the raise script: " + loaded.errorMessage().left(200).toStdString());
            QFile::remove(file);
            return;
        }
        // Started only after loadScript answered, since the script must be loaded before it can
        // run.
        auto* starting = new QDBusPendingCallWatcher(self->scripts_->callAsync(QStringLiteral("start")), &self->context_);
        QObject::connect(starting, &QDBusPendingCallWatcher::finished, &self->context_, [weak, starting, file, name] {
            starting->deleteLater();
            auto self = weak.lock();
            if (!self) return;
            // KWin reads the file on a thread of its own after start() answered: it goes a moment later.
            QTimer::singleShot(answerTimeoutMs, &self->context_, [weak, file, name] {
                // Unloaded by name, so other scripts still running in KWin are left alone.
                if (auto self = weak.lock()) self->scripts_->callAsync(QStringLiteral("unloadScript"), {name});
                QFile::remove(file);
            });
        });
    });
    return true;
}

void KWinDesktopApplications::answered(int token, bool raised) {
    // Only KWin's calls reach here: anyone else on the bus could claim a raise that did not happen.
    std::lock_guard lock(mutex_);
    // No entry means a raise from the main thread, or a caller whose time ran out and who took its
    // entry away.
    auto it = waiting_.find(token);
    if (it == waiting_.end()) {
        Log::info("jump", raised ? "KWin raised the window" : "KWin found no window to raise");
        return;
    }
    it->second = raised;
    // Several threads may wait for different numbers on this one condition; waking a single one
    // could wake the wrong one and leave the right one asleep.
    changed_.notify_all();
}

}  // namespace veviva
