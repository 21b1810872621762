#pragma once
// Running our own small scripts inside KWin: each is written to a private folder (mode 0700),
// loaded and started through KWin's scripting interface on D-Bus, and calls us back at our own
// object path. Only calls from KWin's own bus name are passed on. The owner unloads what it loaded.
// The folder and answer path live as long as this; callbacks arrive on the bus's thread (main).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QList>
#include <QString>
#include <QVariant>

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

    // Nothing when KWin is not on `bus`, the folder cannot be made or the answer path is taken.
    // `folderName` ends in XXXXXX; the folder is made under XDG_RUNTIME_DIR (else /tmp).
    static std::unique_ptr<KWinScripts> open(QDBusConnection bus, const std::string& folderName, Answers answers);
    ~KWinScripts();
    KWinScripts(const KWinScripts&) = delete;
    KWinScripts& operator=(const KWinScripts&) = delete;

    bool kwinRunning() const;
    // Takes KWin's bus name as the only one believed, when none is known yet. Thread-safe.
    void knowKWin();
    QString answerTo() const { return bus_.baseService(); }
    const QString& answerPath() const { return answers_.path; }
    // A plugin name of our own for one script, e.g. "zadadizu-raise-<pid>-<token>".
    static QString pluginName(const QString& kind, int token);

    // The file `name` in our folder, and writing `text` there.
    QString file(const QString& name) const;
    bool write(const QString& file, const QString& text) const;

    // loadScript(file, plugin), start(), unloadScript(plugin) on KWin's scripting interface.
    QDBusMessage call(const QString& method, const QList<QVariant>& arguments = {});
    QDBusPendingCall callAsync(const QString& method, const QList<QVariant>& arguments = {});

private:
    class Callback;
    KWinScripts(QDBusConnection bus, const std::string& folderName, Answers answers);
    void called(const QDBusMessage& message);

    QDBusConnection bus_;
    Answers answers_;
    std::unique_ptr<QDBusVirtualObject> callback_;
    QString folder_;
    std::mutex mutex_;
    QString kwinOwner_;
};

}  // namespace veviva
