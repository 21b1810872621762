#pragma once
// Our own tray item on the session bus, as a StatusNotifierItem. Qt's tray item forgets the
// place a panel gives with ContextMenu(x, y) and Activate(x, y), so under Xwayland its menu
// opened wherever the X server last saw the pointer; this one hands the place on. It registers
// with the session's StatusNotifierWatcher, again whenever a watcher takes the name or did not
// answer in time, and is
// `shown` while the watcher took it and a panel (a StatusNotifierHost) is registered there.
// It exports no Menu: every panel then asks for ContextMenu(x, y), and the program draws its
// own menu there.
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QDBusMessage;
class QDBusServiceWatcher;

namespace veviva {

class OwnStatusNotifierItem final : public QObject {
public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    // How long the icon waits for the watcher's first answer before it takes the XEmbed tray.
    static constexpr int startAnswerMs = 1000;
    // How long the watcher may take to answer at all.
    static constexpr int watcherAnswerMs = 10000;

    // `id`: the item's Id (a name without spaces); `title`: its Title, for people; `icon`: its
    // picture at its sizes, there before the panel first reads it (a panel may miss a NewIcon
    // sent while it is still setting the item up).
    OwnStatusNotifierItem(QDBusConnection bus, const QString& id, const QString& title, const std::vector<QImage>& icon,
                          QObject* parent = nullptr);
    ~OwnStatusNotifierItem() override;

    // The bus name the item is registered under, empty when the bus took none.
    const QString& service() const { return service_; }
    bool shown() const { return shown_; }
    // Whether it knows yet whether a panel shows it (the watcher answered, or took too long).
    bool settled() const { return settled_; }

    // The picture at its sizes (IconPixmap, NewIcon when it changes).
    void setIcon(const std::vector<QImage>& sizes);
    // The tooltip's title and text (ToolTip, NewToolTip when it changes).
    void setToolTip(const QString& title, const QString& text);

    // When a panel starts or stops showing it, and once when it first knows.
    std::function<void(bool shown)> onShownChanged;
    // The panel's click, with the place it gives (screen coordinates).
    std::function<void(QPoint at)> onContextMenu;
    std::function<void(QPoint at)> onActivate;
    std::function<void(QPoint at)> onSecondaryActivate;

    class Exported;

private:
    // Registers with the watcher and asks whether a panel is there.
    void refresh();
    // The watcher did not answer in time: asked again a moment later.
    void askAgainLater(quint64 generation);
    void setShown(bool shown);
    void emitSignal(const char* name);

    QDBusConnection bus_;
    QString service_;
    bool shown_ = false;
    bool settled_ = false;
    quint64 generation_ = 0;  // bumped whenever the watcher changes, so late answers are dropped
    int retries_ = 0;         // asks in a row the watcher did not answer
    QDBusServiceWatcher* watcher_ = nullptr;
    std::unique_ptr<Exported> exported_;
};

}  // namespace veviva
