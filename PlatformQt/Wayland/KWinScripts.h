#pragma once
// Running our own small scripts inside KWin: each is written to a private folder (mode 0700),
// loaded and started through KWin's scripting interface on D-Bus, and calls us back at our own
// object path. The owner unloads what it loaded. The folder and answer path live as long as this;
// callbacks arrive on the bus's thread (main).
// Any program on the session bus can take KWin's name: it is believed only on a KDE session and
// only while its owner is KWin itself (the desktop's kwin_wayland or kwin_x11), asked of the bus
// without waiting whenever the name changes hands. Calls go to that owner alone, and only its
// calls back are passed on.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QList>
#include <QString>
#include <QVariant>

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QDBusVirtualObject;

namespace veviva {

class KWinScripts {
public:
    static constexpr const char* service = "org.kde.KWin";
    // How long a blocking call to KWin's scripting may take.
    static constexpr int callTimeoutMs = 3000;

    struct Answers {
        QString path;       // our object KWin calls back
        QString interface;  // and the one call taken there
        QString member;
        std::function<void(const QList<QVariant>& arguments)> take;
    };

    // Whether the process `pid` may hold KWin's name.
    using Believe = std::function<bool(qint64 pid)>;

    // Nothing off a KDE session, when KWin is not on `bus`, the folder cannot be made or the
    // answer path is taken. `folderName` ends in XXXXXX; the folder is made under
    // XDG_RUNTIME_DIR (else /tmp). `believe`: by default `isKWinProcess`.
    static std::unique_ptr<KWinScripts> open(QDBusConnection bus, const std::string& folderName, Answers answers,
                                             Believe believe = {});
    ~KWinScripts();
    KWinScripts(const KWinScripts&) = delete;
    KWinScripts& operator=(const KWinScripts&) = delete;

    // Whether the session is KDE's: XDG_CURRENT_DESKTOP names it.
    static bool kdeSession();
    // Whether the process runs the desktop's KWin: its executable is kwin_wayland or kwin_x11, a
    // file only the system can replace; where its executable cannot be looked at (KWin runs
    // with raised privileges), its name says KWin and it holds privileges no program of the
    // user's own has.
    static bool isKWinProcess(qint64 pid);

    // Whether KWin's name has an owner that is believed. Thread-safe.
    bool kwinRunning() const;
    // The believed owner's unique name, empty while there is none. Thread-safe.
    QString kwinOwner() const;
    // Called on the main thread whenever the believed owner changes.
    std::function<void()> onOwnerChanged;
    QString answerTo() const { return bus_.baseService(); }
    const QString& answerPath() const { return answers_.path; }
    // A plugin name of our own for one script, e.g. "zadadizu-raise-<pid>-<token>".
    static QString pluginName(const QString& kind, int token);

    // The file `name` in our folder, and writing `text` there.
    QString file(const QString& name) const;
    bool write(const QString& file, const QString& text) const;

    // loadScript(file, plugin), start(), unloadScript(plugin) on KWin's scripting interface, at
    // the believed owner, within `callTimeoutMs`; an error at once while none is believed.
    // `call` waits: never on the main thread, where it answers an error at once.
    QDBusMessage call(const QString& method, const QList<QVariant>& arguments = {});
    QDBusPendingCall callAsync(const QString& method, const QList<QVariant>& arguments = {});

private:
    class Callback;
    KWinScripts(QDBusConnection bus, const std::string& folderName, Answers answers, Believe believe);
    void called(const QDBusMessage& message);
    // Asks the bus who owns KWin's name and whether that is KWin.
    void checkOwner();
    void setOwner(const QString& owner);

    QDBusConnection bus_;
    Answers answers_;
    Believe believe_;
    std::unique_ptr<QDBusVirtualObject> callback_;
    QString folder_;
    QObject context_;  // the owner's watch and its answers end with us
    quint64 ownerChecks_ = 0;
    mutable std::mutex mutex_;
    QString kwinOwner_;
};

}  // namespace veviva
