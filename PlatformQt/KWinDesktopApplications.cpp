/*
 * Raises a process's window by running a short script inside KWin, and turns to the wrapped
 * implementation when KWin gives no answer. activate hands the process to raiseThroughKWin, which
 * files a token in waiting_, loads and starts the script, and waits. The script calls back over
 * D-Bus, and answered stores the result under that token. mutex_ guards the tokens, and changed_
 * wakes a caller waiting off the main thread.
 */
#include "PlatformQt/KWinDesktopApplications.h"

#include "Platform/Log.h"
#include "PlatformQt/KWinScripts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <chrono>

namespace veviva {

namespace {

const QString raiseAnswerInterface = QStringLiteral("org.zadadizu.KWinRaise");

}  // namespace

// The first normal, undeleted window of the process is taken, and it is unminimized before it is
// made active. The script answers even when it found nothing, so the caller need not sit out the
// timeout. For pid 4321 and token 7 it begins with "var wanted = 4321;" and sends back 7 with true
// or false. The three texts are filled in by one arg call, so a percent sign in one of them cannot
// be taken for a later place marker.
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
                                                                       QDBusConnection bus) {
    if (!inner) return nullptr;
    std::shared_ptr<KWinDesktopApplications> applications(new KWinDesktopApplications(std::move(inner)));
    // The object holds scripts_, and scripts_ holds the function below; a shared pointer captured
    // there would keep both alive for good.
    KWinDesktopApplications* raw = applications.get();
    applications->scripts_ = KWinScripts::open(
        std::move(bus), "zadadizu-kwin-XXXXXX",
        {.path = QString::fromLatin1(callbackPath),
         .interface = raiseAnswerInterface,
         .member = QStringLiteral("raised"),
         .take = [raw](const QList<QVariant>& arguments) {
             // Token first, then whether a window was found: the order in which script() passes
             // them to callDBus.
             if (arguments.size() == 2) raw->answered(arguments[0].toInt(), arguments[1].toBool());
         }});
    if (!applications->scripts_) return nullptr;
    Log::info("jump", "windows are raised through KWin's scripting");
    return applications;
}

KWinDesktopApplications::KWinDesktopApplications(std::shared_ptr<DesktopApplications> inner)
    : LayeredDesktopApplications(std::move(inner)) {}

KWinDesktopApplications::~KWinDesktopApplications() = default;

bool KWinDesktopApplications::canActivate() const { return scripts_->kwinRunning(); }

bool KWinDesktopApplications::activate(int pid) {
    if (pid <= 0) return false;
    const auto raised = raiseThroughKWin(pid);
    // A false from KWin is final, as it looked and found no window; just an empty answer goes on
    // to the inner way.
    if (raised) return *raised;
    // KWin did not answer: X11's way may still raise an Xwayland window.
    return inner_->activate(pid);
}

std::optional<bool> KWinDesktopApplications::raiseThroughKWin(int pid) {
    int token = 0;
    {
        std::lock_guard lock(mutex_);
        token = ++nextToken_;
        // The empty entry is filed before the script is loaded, so an answer that comes before the
        // wait begins still finds its token.
        waiting_[token] = std::nullopt;
    }
    // Needed before the script starts, because KWinScripts drops callbacks as long as KWin's bus
    // name is unknown.
    scripts_->knowKWin();
    const QString file = scripts_->file(QStringLiteral("raise-%1.js").arg(token));
    scripts_->write(file, script(pid, token, scripts_->answerTo()));
    const QString name = KWinScripts::pluginName(QStringLiteral("raise"), token);
    auto call = [&](const QString& method, const QList<QVariant>& arguments) { return scripts_->call(method, arguments); };
    std::optional<bool> answer;
    const QDBusMessage loaded = call(QStringLiteral("loadScript"), {file, name});
    // loadScript replies with the script's number; a negative one means it was not loaded.
    if (loaded.type() == QDBusMessage::ReplyMessage && !loaded.arguments().isEmpty() && loaded.arguments().front().toInt() >= 0) {
        call(QStringLiteral("start"), {});
        auto done = [&] {
            std::lock_guard lock(mutex_);
            return waiting_[token].has_value();
        };
        // The main thread must not sleep on changed_, since the answer is delivered by its own
        // event loop. Other work, even another activate, may run inside processEvents; separate
        // tokens keep the answers apart.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            // The answer arrives through this thread's event loop.
            QElapsedTimer waited;
            waited.start();
            while (!done() && waited.elapsed() < answerTimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } else {
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping, so an answer that is already there ends the
            // wait at once.
            changed_.wait_for(lock, std::chrono::milliseconds(answerTimeoutMs), [&] { return waiting_[token].has_value(); });
        }
        call(QStringLiteral("unloadScript"), {name});
    } else {
        Log::notice("jump", "KWin did not load the raise script: " + loaded.errorMessage().toStdString());
    }
    {
        // Reading and erasing under one lock settles the result: an answer comes in before this
        // and counts, or after it and is ignored.
        std::lock_guard lock(mutex_);
        answer = waiting_[token];
        waiting_.erase(token);
    }
    QFile::remove(file);
    if (!answer) Log::notice("jump", "KWin did not answer the raise script");
    else if (!*answer) Log::notice("jump", "KWin found no window of process " + std::to_string(pid));
    return answer;
}

void KWinDesktopApplications::answered(int token, bool raised) {
    // Only KWin's calls reach here: anyone else on the bus could claim a raise that did not happen.
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(token);
    // The raise has timed out and its token is gone, so there is nobody left to tell.
    if (it == waiting_.end()) return;
    it->second = raised;
    changed_.notify_all();
}

}  // namespace veviva
