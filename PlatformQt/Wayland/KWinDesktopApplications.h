#pragma once
// The desktop's applications under KWin's Wayland session, where the X server does not see the
// Wayland windows: bringing an application forward is a small KWin script, loaded over D-Bus,
// that looks for a window of the process, activates it and calls us back with whether it found
// one. Everything else, and a raise KWin does not answer, comes from `inner`.
// Thread-safe: the terminal control asks from worker threads, which wait a moment for KWin's
// answer (taken on the main thread, which must run its event loop); on the main thread nothing
// waits for KWin: the raise is asked for and counted as done.
#include "Platform/Desktop/DesktopApplications.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace veviva {

class KWinScripts;

class KWinDesktopApplications final : public LayeredDesktopApplications,
                                      public std::enable_shared_from_this<KWinDesktopApplications> {
public:
    static constexpr const char* callbackPath = "/org/zadadizu/KWinRaise";
    // How long KWin may take to run the script and answer.
    static constexpr int answerTimeoutMs = 5000;

    // Made on the main thread; nothing when KWin is not on `bus` or our answer path is taken.
    // KWin's name is believed only from KWin itself (`believe`, as KWinScripts says).
    static std::shared_ptr<KWinDesktopApplications> open(std::shared_ptr<DesktopApplications> inner, QDBusConnection bus,
                                                         std::function<bool(qint64 pid)> believe = {});
    ~KWinDesktopApplications() override;

    bool activate(int pid) override;
    bool canActivate() const override;

    // The script that raises a window of `pid` and answers `token` to `answerTo`.
    static QString script(int pid, int token, const QString& answerTo);

private:
    explicit KWinDesktopApplications(std::shared_ptr<DesktopApplications> inner);
    // Whether KWin found and raised a window of the process; nothing when it did not answer.
    std::optional<bool> raiseThroughKWin(int pid);
    // Asks KWin to raise a window of the process and goes on; whether it could ask.
    bool raiseWithoutWaiting(int pid);
    void answered(int token, bool raised);

    std::unique_ptr<KWinScripts> scripts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::optional<bool>> waiting_;  // token → answer
    int nextToken_ = 0;
    QObject context_;  // KWin's replies are taken while it lives
};

}  // namespace veviva
