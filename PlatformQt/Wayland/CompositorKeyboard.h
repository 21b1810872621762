#pragma once
// The keyboard given back through the Wayland compositor itself. Under a Wayland compositor the
// window that had the keyboard before the island took it may be a Wayland one, which X cannot
// name: the compositor's own interface tells which window had it and gives it back there (KWin's
// scripting over D-Bus, sway's IPC socket). Main thread only; every call to the compositor is
// asynchronous and has a time limit, and an answer that comes too late is passed over.
#include "Platform/Wayland/SwayBindings.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLocalSocket;
class QTimer;

namespace veviva {

class KWinScripts;

class CompositorKeyboard {
public:
    virtual ~CompositorKeyboard() = default;
    // How long the compositor may take to say which window has the keyboard before the island
    // takes it all the same (its answer still counts when it comes later).
    static constexpr int rememberTimeoutMs = 1000;

    // sway's IPC on $SWAYSOCK, else KWin's scripting on a KDE session (KWin believed only from
    // KWin itself); nothing where neither runs.
    static std::unique_ptr<CompositorKeyboard> open(QDBusConnection bus);

    // Learns which window has the keyboard now, then calls `then` (at once when that is known
    // already, else once the compositor answered or its time ran out). A later remember()
    // replaces one still waiting, whose `then` is never called.
    virtual void remember(std::function<void()> then) = 0;
    // Gives the keyboard back to the window remembered last, unless the compositor says another
    // window has it now (the user went there meanwhile). Forgets it. `done`, when given, is called
    // once the compositor did so or kept the keyboard where it is (at once where it gives no
    // answer, else at the latest after `handBackTimeoutMs`).
    static constexpr int handBackTimeoutMs = 1000;
    virtual void handBack(std::function<void()> done = {}) = 0;
    // Whether a window is remembered (and not handed back yet).
    virtual bool remembers() const = 0;
    // Whether the compositor gives the keyboard only to windows it manages (then the panel is
    // managed while it holds the keyboard), and asking it to activate our X window `id` then,
    // leaving it at `x`, `y` on the screen.
    virtual bool keyboardOnlyForManagedWindows() const { return false; }
    virtual void activateX11Window(std::uint32_t, int, int) {}
    // Asks the compositor whether our X window `id` is its active window, the one its keys go
    // to; `answer` gets it (not called when the compositor does not answer).
    virtual void askActive(std::uint32_t, std::function<void(bool)>) {}
    // Whether the compositor gives the keyboard to an unmanaged X window only as one maps (then
    // the panel grabs the X keyboard while a window of one pixel maps).
    virtual bool keyboardOnlyAsUnmanagedWindowsMap() const { return false; }
    // Before such a window takes the keyboard: moves the compositor's focus off the remembered
    // window, so that a click on it is a change of focus the compositor acts on, then calls
    // `then` (also when the compositor did not answer).
    virtual void stepAside(std::function<void()> then) { then(); }
    // While the panel holds the keyboard that way: `wentElsewhere` once the compositor focuses
    // any window or workspace (the user went there; nothing is handed back then). Stops with
    // handBack() or stopWatching().
    virtual void watchFocus(std::function<void()>) {}
    virtual void stopWatching() {}
};

// Under sway: the focused container's id from get_tree; given back by "[con_id=N] focus" while
// sway still counts that container as focused, focuses the node it was moved to (its parent) or
// focuses nothing. (sway 1.7 gives an unmanaged X window the keyboard only as it maps, and puts
// back any X focus a program sets itself. The window it maps over keeps sway's focus, so a click
// on it would change nothing: sway's focus goes to its parent first.)
class SwayKeyboard final : public CompositorKeyboard {
public:
    static constexpr int answerTimeoutMs = 2000;
    explicit SwayKeyboard(QString socket);
    ~SwayKeyboard() override;
    void remember(std::function<void()> then) override;
    void handBack(std::function<void()> done = {}) override;
    bool remembers() const override { return remembered_.has_value(); }
    bool keyboardOnlyAsUnmanagedWindowsMap() const override { return true; }
    void stepAside(std::function<void()> then) override;
    void watchFocus(std::function<void()> wentElsewhere) override;
    void stopWatching() override;
    // The command that gives the keyboard back to container `id`, when the tree says it may:
    // `id` itself, `aside` (where sway's focus was moved while the island held the keyboard) or
    // nothing is focused.
    static std::optional<std::string> handBackCommand(long long id, const std::string& tree,
                                                      std::optional<long long> aside = std::nullopt);
    // Whether an event on the watch means the user focused something.
    static bool focusMoved(std::uint32_t type, const std::string& payload);

private:
    // Asks sway for its tree on a worker thread; `answered` gets it on the main thread (nothing
    // when sway did not answer in time).
    void askTree(std::function<void(std::optional<std::string>)> answered);
    void readEvents();
    // Focuses container `id` again, on a worker thread, unless the tree forbids it.
    void giveBack(long long id, std::optional<long long> aside);

    QString socket_;
    QObject context_;
    std::optional<long long> remembered_;
    std::optional<long long> aside_;
    int asking_ = 0;  // the number of the newest remember() or stepAside()
    // The watch: a connection of its own, subscribed to window and workspace events.
    std::unique_ptr<QLocalSocket> events_;
    swayipc::FrameReader eventFrames_;
    QTimer* subscribing_ = nullptr;  // the subscription's time limit
    bool subscribed_ = false;
    std::function<void()> wentElsewhere_;
};

// Under KWin: the active window's internal id, reported by a small script; given back by a
// script that activates that window while the active one is still it, an X window (Xwayland's
// keyboard, which the island held) or none.
class KWinKeyboard final : public CompositorKeyboard {
public:
    static constexpr const char* callbackPath = "/org/zadadizu/KWinKeyboard";
    static std::unique_ptr<KWinKeyboard> open(QDBusConnection bus, std::function<bool(qint64 pid)> believe = {});
    ~KWinKeyboard() override;
    void remember(std::function<void()> then) override;
    void handBack(std::function<void()> done = {}) override;
    bool remembers() const override { return !remembered_.isEmpty(); }
    bool keyboardOnlyForManagedWindows() const override;
    void activateX11Window(std::uint32_t id, int x, int y) override;
    void askActive(std::uint32_t id, std::function<void(bool)> answer) override;

    // The script that activates the X window `id` once KWin manages it, keeping it at `x`, `y`.
    static QString activateScript(std::uint32_t id, int x, int y);
    // The script that tells the active window's id, answering `token` to `answerTo`.
    static QString rememberScript(int token, const QString& answerTo);
    // The script that tells whether the X window `id` is the active one, answering `token`
    // ("ours" or "other") to `answerTo`.
    static QString activeScript(std::uint32_t id, int token, const QString& answerTo);
    // The script that gives the keyboard back to the window of id `window`, a KWin internal id
    // ("{…}", checked before it is written into the script), then answers `token` ("back") to
    // `answerTo` as askActive()'s questions are answered.
    static std::optional<QString> handBackScript(const QString& window, int token, const QString& answerTo);
    static bool isWindowId(const QString& id);

private:
    KWinKeyboard() = default;
    void answered(int token, const QString& window);
    void activeAnswered(int token, bool ours);
    // Loads and starts `text` as a script of its own, unloaded a while later.
    void run(const QString& kind, const QString& text);

    QObject context_;
    std::unique_ptr<KWinScripts> scripts_;
    QString remembered_;
    int token_ = 0;  // the newest remember()
    std::function<void()> then_;
    // askActive()'s questions and handBack()'s by their numbers (negative on the bus, apart from
    // remember()'s).
    int asked_ = 0;
    std::map<int, std::function<void(bool)>> activeAnswers_;
};

}  // namespace veviva
