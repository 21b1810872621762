#include "PlatformQt/KWinDesktopApplications.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace veviva {

namespace {

const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString raiseAnswerInterface = QStringLiteral("org.zadadizu.KWinRaise");
constexpr int scriptingCallTimeoutMs = 3000;

QString pluginName(int token) { return QStringLiteral("zadadizu-raise-%1-%2").arg(::getpid()).arg(token); }

}  // namespace

// Takes the script's call back on the main thread.
class KWinDesktopApplications::Answers final : public QDBusVirtualObject {
public:
    explicit Answers(KWinDesktopApplications* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != raiseAnswerInterface || message.member() != QLatin1String("raised")) return false;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() == 2) owner_->answered(message.service(), arguments[0].toInt(), arguments[1].toBool());
        connection.send(message.createReply());
        return true;
    }

private:
    KWinDesktopApplications* owner_;
};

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
    if (!inner || !bus.isConnected() || !bus.interface()) return nullptr;
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(service)).value()) return nullptr;
    std::shared_ptr<KWinDesktopApplications> applications(new KWinDesktopApplications(std::move(inner), bus));
    if (applications->scripts_.empty() ||
        !bus.registerVirtualObject(QString::fromLatin1(callbackPath), applications->answers_.get()))
        return nullptr;
    Log::info("jump", "windows are raised through KWin's scripting");
    return applications;
}

KWinDesktopApplications::KWinDesktopApplications(std::shared_ptr<DesktopApplications> inner, QDBusConnection bus)
    : LayeredDesktopApplications(std::move(inner)), bus_(std::move(bus)), answers_(std::make_unique<Answers>(this)) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/zadadizu-kwin-XXXXXX";
    if (::mkdtemp(folder.data())) scripts_ = folder;  // mode 0700
}

KWinDesktopApplications::~KWinDesktopApplications() {
    bus_.unregisterObject(QString::fromLatin1(callbackPath));
    std::error_code ignored;
    if (!scripts_.empty()) std::filesystem::remove_all(scripts_, ignored);
}

bool KWinDesktopApplications::canActivate() const {
    return bus_.interface() && bus_.interface()->isServiceRegistered(QString::fromLatin1(service)).value();
}

bool KWinDesktopApplications::activate(int pid) {
    if (pid <= 0) return false;
    const auto raised = raiseThroughKWin(pid);
    if (raised) return *raised;
    // KWin did not answer: X11's way may still raise an Xwayland window.
    return inner_->activate(pid);
}

std::optional<bool> KWinDesktopApplications::raiseThroughKWin(int pid) {
    int token = 0;
    {
        std::lock_guard lock(mutex_);
        token = ++nextToken_;
        waiting_[token] = std::nullopt;
        if (kwinOwner_.isEmpty() && bus_.interface())
            kwinOwner_ = bus_.interface()->serviceOwner(QString::fromLatin1(service)).value();
    }
    const std::filesystem::path file = scripts_ / ("raise-" + std::to_string(token) + ".js");
    {
        std::ofstream out(file, std::ios::trunc);
        out << script(pid, token, bus_.baseService()).toStdString();
    }
    const QString name = pluginName(token);
    auto call = [&](const QString& method, const QList<QVariant>& arguments) {
        auto message = QDBusMessage::createMethodCall(QString::fromLatin1(service), scriptingPath, scriptingInterface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, scriptingCallTimeoutMs);
    };
    std::optional<bool> answer;
    const QDBusMessage loaded = call(QStringLiteral("loadScript"), {QString::fromStdString(file.string()), name});
    if (loaded.type() == QDBusMessage::ReplyMessage && !loaded.arguments().isEmpty() && loaded.arguments().front().toInt() >= 0) {
        call(QStringLiteral("start"), {});
        auto done = [&] {
            std::lock_guard lock(mutex_);
            return waiting_[token].has_value();
        };
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            // The answer arrives through this thread's event loop.
            QElapsedTimer waited;
            waited.start();
            while (!done() && waited.elapsed() < answerTimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } else {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(answerTimeoutMs), [&] { return waiting_[token].has_value(); });
        }
        call(QStringLiteral("unloadScript"), {name});
    } else {
        Log::notice("jump", "KWin did not load the raise script: " + loaded.errorMessage().toStdString());
    }
    {
        std::lock_guard lock(mutex_);
        answer = waiting_[token];
        waiting_.erase(token);
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!answer) Log::notice("jump", "KWin did not answer the raise script");
    else if (!*answer) Log::notice("jump", "KWin found no window of process " + std::to_string(pid));
    return answer;
}

void KWinDesktopApplications::answered(const QString& sender, int token, bool raised) {
    std::lock_guard lock(mutex_);
    // Only KWin answers: anyone else on the bus could claim a raise that did not happen.
    if (sender != kwinOwner_) return;
    auto it = waiting_.find(token);
    if (it == waiting_.end()) return;
    it->second = raised;
    changed_.notify_all();
}

}  // namespace veviva
