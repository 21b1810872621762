#pragma once
// Under KWin's Wayland session an X window is not told when the pointer leaves it for a Wayland
// window. While the pointer is over one of our windows, a small KWin script, loaded over D-Bus,
// watches the cursor and calls us back once it is outside the window's rectangle; nothing runs
// while the pointer is elsewhere. Main thread only.
#include <QDBusConnection>
#include <QObject>
#include <QRect>

#include <functional>
#include <memory>

namespace veviva {

class KWinScripts;

class KWinPointerWatch {
public:
    // Nothing off a KDE session, when KWin is not on `bus` or the answer path is taken. KWin's
    // name is believed only from KWin itself (`believe`, as KWinScripts says).
    static std::unique_ptr<KWinPointerWatch> open(QDBusConnection bus, std::function<bool(qint64 pid)> believe = {});
    // Whether KWin's name has an owner that is believed (a watch asked for meanwhile starts then).
    bool kwinBelieved() const;
    ~KWinPointerWatch();
    KWinPointerWatch(const KWinPointerWatch&) = delete;
    KWinPointerWatch& operator=(const KWinPointerWatch&) = delete;

    // Watches until the cursor is outside `area` (screen coordinates), then calls `left` once.
    // A new watch replaces the one before. One script is loaded at a time: areas given while
    // one loads are taken as one, the newest, once it has started.
    void watch(const QRect& area, std::function<void()> left);
    void stop();

    // The script that watches `area` and answers `token` to `answerTo` at `path`.
    static QString script(const QRect& area, int token, const QString& answerTo, const QString& path);

private:
    KWinPointerWatch() = default;
    void answered(int token);
    void load();
    void loadedOrFailed(int token);
    void unload();

    QObject context_;                       // KWin's replies are taken while it lives
    std::unique_ptr<KWinScripts> scripts_;  // answered at our own object, one for each panel
    QRect area_;                            // the newest area asked for
    int token_ = 0;                         // and its number
    bool loading_ = false;                  // a loadScript or start call is out
    QString loaded_;                        // the plugin name of the script loaded last
    QString loadedFile_;                    // its file, kept until it is unloaded
    int loadedToken_ = 0;                   // the number of the area it watches
    std::function<void()> left_;
};

}  // namespace veviva
