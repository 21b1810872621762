/*
 * Remembers which window the compositor gives its keys to, and later focuses that window again
 * unless the user has gone elsewhere. open() picks sway or KWin. The sway half sends IPC requests
 * from pool threads and queues the results to the main thread; the KWin half writes small scripts,
 * has KWin run them and gets their answers as D-Bus calls into answered(). Both number their
 * questions, so an answer to a replaced question changes nothing. The usual order is remember(),
 * for sway stepAside() and watchFocus() while the keyboard is held, then handBack().
 */
#include "PlatformQt/Wayland/CompositorKeyboard.h"

#include "Platform/Log.h"
#include "Platform/Wayland/SwayDesktopApplications.h"
#include "PlatformQt/Bus/BusShapes.h"
#include "PlatformQt/Wayland/KWinScripts.h"

#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <cstdlib>

namespace veviva {

namespace {

// The scripts name this interface in callDBus() and open() registers the callback under it, so
// both must use the same constant or no answer arrives.
const QString keyboardAnswerInterface = QStringLiteral("org.zadadizu.KWinKeyboard");

}  // namespace

std::unique_ptr<CompositorKeyboard> CompositorKeyboard::open(QDBusConnection bus) {
    // An empty variable counts as unset. Only its text is looked at here: whether sway answers on
    // that socket shows with the first request.
    if (const char* sway = std::getenv("SWAYSOCK"); sway && *sway)
        return std::make_unique<SwayKeyboard>(QString::fromLocal8Bit(sway));
    return KWinKeyboard::open(std::move(bus));
}

// ---- sway ----

SwayKeyboard::SwayKeyboard(QString socket) : socket_(std::move(socket)) {}

// Drops the watch's socket and timer while the members their handlers use still exist.
SwayKeyboard::~SwayKeyboard() { stopWatching(); }

// With `id` 7 and `aside` 3, a tree focused on 7, on 3 or on nothing gives "[con_id=7] focus"; one
// focused on 9 gives no command.
std::optional<std::string> SwayKeyboard::handBackCommand(long long id, const std::string& tree,
                                                         std::optional<long long> aside) {
    // Another container focused: the user went there, and the keyboard stays with it.
    const auto focused = swayipc::focusedNode(tree);
    // An empty `aside` compares unequal to any id, so when focus was never moved aside only `id`
    // itself passes.
    if (focused && focused->id != id && focused->id != aside) return std::nullopt;
    return "[con_id=" + std::to_string(id) + "] focus";
}

// Window and workspace events also report changes such as a new title; only "focus" tells that the
// user went somewhere.
bool SwayKeyboard::focusMoved(std::uint32_t type, const std::string& payload) {
    return (type == swayipc::windowEvent || type == swayipc::workspaceEvent) && swayipc::eventChange(payload) == "focus";
}

// swayipc::request() holds up its thread until sway answers or 2000 / 1000.0 = 2.0 seconds are
// over, so it runs on a pool thread with its own copy of the socket path.
void SwayKeyboard::askTree(std::function<void(std::optional<std::string>)> answered) {
    QPointer<QObject> context(&context_);
    const std::string socket = socket_.toStdString();
    QThreadPool::globalInstance()->start([context, socket, answered = std::move(answered)]() mutable {
        auto tree = swayipc::request(socket, swayipc::getTree, "", answerTimeoutMs / 1000.0);
        if (!context) return;
        // Queued to the thread of `context_`, so `answered` can use the members without a lock; a
        // call still queued when `context_` is destroyed is dropped by Qt.
        QMetaObject::invokeMethod(
            context.data(), [answered = std::move(answered), tree = std::move(tree)] { answered(tree); },
            Qt::QueuedConnection);
    });
}

void SwayKeyboard::remember(std::function<void()> then) {
    const int asking = ++asking_;
    // Forgotten before sway is asked: if no tree comes, nothing stays remembered and handBack()
    // has no outdated container to focus.
    remembered_.reset();
    aside_.reset();
    askTree([this, asking, then = std::move(then)](std::optional<std::string> tree) {
        // A newer remember(), stepAside() or handBack() has raised the number since: this answer
        // neither sets `remembered_` nor calls `then`.
        if (asking != asking_) return;
        if (const auto focused = tree ? swayipc::focusedNode(*tree) : std::nullopt) remembered_ = focused->id;
        // Called without a tree too, so a silent sway delays the caller but does not stop it.
        then();
    });
}

// Moves sway's focus to the parent of the remembered container and notes in `aside_` where it
// landed, which handBackCommand() later accepts as not being the user's doing. With container 7
// inside 3, "focus parent" makes `aside` 3.
void SwayKeyboard::stepAside(std::function<void()> then) {
    if (!remembered_) {
        then();
        return;
    }
    // Shares its counter with remember(), so whichever of the two was asked last makes the other's
    // waiting answer stale.
    const int asking = ++asking_;
    const long long id = *remembered_;
    QPointer<QObject> context(&context_);
    const std::string socket = socket_.toStdString();
    // Up to three requests follow one another here, each with its own time limit; they stay in one
    // worker step so that little can happen between check and command.
    QThreadPool::globalInstance()->start([this, context, socket, id, asking, then = std::move(then)]() mutable {
        // Only while that container still has sway's focus: the user may have gone elsewhere.
        std::optional<long long> aside;
        const auto before = swayipc::request(socket, swayipc::getTree, "", answerTimeoutMs / 1000.0);
        const auto focused = before ? swayipc::focusedNode(*before) : std::nullopt;
        if (focused && focused->id == id) {
            const auto reply = swayipc::request(
                socket, swayipc::runCommand, "[con_id=" + std::to_string(id) + "] focus parent", answerTimeoutMs / 1000.0);
            // The reply to the command tells only whether it worked, so the tree is read again to
            // learn which node has the focus now.
            const auto after = reply && swayipc::succeeded(*reply)
                                   ? swayipc::request(socket, swayipc::getTree, "", answerTimeoutMs / 1000.0)
                                   : std::nullopt;
            // The same id again means that the focus did not move; `aside` then stays empty.
            if (const auto moved = after ? swayipc::focusedNode(*after) : std::nullopt; moved && moved->id != id)
                aside = moved->id;
        }
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(),
            [this, asking, id, aside, then = std::move(then)] {
                if (asking != asking_) {
                    // Handed back meanwhile, before sway's focus was known to be aside.
                    if (aside) giveBack(id, aside);
                    return;
                }
                // Set before `then` runs, so that a handBack() called from there already knows
                // where the focus was put.
                aside_ = aside;
                if (!aside) Log::info("island", "sway's focus stays on the window the keyboard goes back to");
                then();
            },
            Qt::QueuedConnection);
    });
}

// Opens a second connection for events, apart from the requests. The subscription is confirmed by
// a reply on that same connection, and the timer ends the watch when none comes.
void SwayKeyboard::watchFocus(std::function<void()> wentElsewhere) {
    stopWatching();
    // Stored after stopWatching(), which clears the callback of the watch before.
    wentElsewhere_ = std::move(wentElsewhere);
    // A new reader for the new connection: half a message left from the last one would spoil the
    // first frame.
    eventFrames_ = swayipc::FrameReader{};
    events_ = std::make_unique<QLocalSocket>();
    subscribing_ = new QTimer(&context_);
    subscribing_->setSingleShot(true);
    QObject::connect(subscribing_, &QTimer::timeout, &context_, [this] {
        Log::notice("island", "sway did not answer the focus watch: a click elsewhere leaves the keyboard with the island");
        stopWatching();
    });
    QObject::connect(events_.get(), &QLocalSocket::readyRead, &context_, [this] { readEvents(); });
    events_->connectToServer(socket_);
    // A connection that fails at once ends the watch here without calling `wentElsewhere`.
    if (events_->state() == QLocalSocket::UnconnectedState) {
        stopWatching();
        return;
    }
    const std::string subscription = swayipc::frame(swayipc::subscribe, R"(["window","workspace"])");
    events_->write(subscription.data(), static_cast<qint64>(subscription.size()));
    subscribing_->start(answerTimeoutMs);
}

// May be called at any time, also twice or from the handlers of the very socket and timer it
// drops: each pointer is cleared, and deletion waits for the event loop.
void SwayKeyboard::stopWatching() {
    wentElsewhere_ = nullptr;
    subscribed_ = false;
    if (subscribing_) {
        subscribing_->stop();
        subscribing_->deleteLater();
        subscribing_ = nullptr;
    }
    if (events_) {
        // Cuts the signals before abort(), so that closing the socket calls no handler of ours.
        events_->disconnect();
        events_->abort();
        events_.release()->deleteLater();  // it may be the sender of the signal handled now
    }
}

void SwayKeyboard::readEvents() {
    if (!events_) return;
    const QByteArray data = events_->readAll();
    eventFrames_.append(data.constData(), static_cast<std::size_t>(data.size()));
    // One read may bring several messages or only part of one; next() gives the whole ones and the
    // rest waits for more data.
    while (auto message = eventFrames_.next()) {
        if (message->type == swayipc::subscribe) {
            if (subscribing_) subscribing_->stop();
            // The reply to the subscription comes as a message of type `subscribe` and decides
            // whether the events after it count.
            subscribed_ = swayipc::succeeded(message->payload);
            if (!subscribed_) {
                Log::notice("island", "sway refused the focus watch");
                stopWatching();
                return;
            }
            continue;
        }
        if (!subscribed_ || !focusMoved(message->type, message->payload)) continue;
        // The user chose another window (or this one, anew): it keeps the keyboard.
        auto wentElsewhere = std::move(wentElsewhere_);
        remembered_.reset();
        aside_.reset();
        // A stepAside() still under way becomes stale with this, so it can no longer set `aside_`
        // for a container just forgotten.
        ++asking_;
        // The callback was moved out first because this clears `wentElsewhere_`.
        stopWatching();
        // Runs last, when the state is already reset, so the callback may start a new remember()
        // or watchFocus() without having it undone here.
        if (wentElsewhere) wentElsewhere();
        // Leaves the loop at once: the callback may have replaced `eventFrames_` with the reader
        // of a new watch.
        return;
    }
    if (eventFrames_.broken()) {
        Log::notice("island", "sway's focus events could not be read");
        stopWatching();
    }
}

void SwayKeyboard::handBack(std::function<void()> done) {
    // Stopped before the command is sent, or the focus event our own hand-back causes would be
    // taken for the user's choice.
    stopWatching();
    // Nothing of ours waits on sway's answer.
    if (done) done();
    if (!remembered_) return;
    // Emptied as it is read, so a second handBack() finds nothing and sends no command.
    const long long id = std::exchange(remembered_, std::nullopt).value();
    ++asking_;  // a remember() or stepAside() still waiting no longer counts
    giveBack(id, std::exchange(aside_, std::nullopt));
}

// The worker captures only copies and not `this`, so the hand-back still goes through when the
// SwayKeyboard is destroyed right after asking for it.
void SwayKeyboard::giveBack(long long id, std::optional<long long> aside) {
    const std::string socket = socket_.toStdString();
    // The check and the command go in one worker step, so nothing waits between them.
    QThreadPool::globalInstance()->start([socket, id, aside] {
        const auto tree = swayipc::request(socket, swayipc::getTree, "", answerTimeoutMs / 1000.0);
        // Without a tree it is unknown where the user is, so the focus is left alone.
        if (!tree) return;
        if (const auto command = handBackCommand(id, *tree, aside))
            if (!swayipc::request(socket, swayipc::runCommand, *command, answerTimeoutMs / 1000.0))
                Log::notice("island", "sway did not answer the keyboard's hand-back");
    });
}

// ---- KWin ----

bool KWinKeyboard::isWindowId(const QString& id) {
    // Braces around 8-4-4-4-12 hexadecimal digits, matched from start to end. The id is written
    // into a quoted string of a script, and this pattern lets no quote or backslash through. An
    // empty id fails as well.
    static const QRegularExpression uuid(
        QStringLiteral("^\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\}$"));
    return uuid.match(id).hasMatch();
}

// arg() fills the lowest number left: the token goes to %1, then the three texts go to %2, %3 and
// %4 in one step. Without an active window the script answers an empty id, which answered() does
// not remember but which still lets the waiting `then` run.
QString KWinKeyboard::rememberScript(int token, const QString& answerTo) {
    // KWin 6 names it activeWindow, KWin 5 activeClient. Only our own numbers and bus name go in.
    return QStringLiteral(
               "var w = workspace.windowList ? workspace.activeWindow : workspace.activeClient;\n"
               "callDBus(\"%2\", \"%3\", \"%4\", \"active\", %1, w ? String(w.internalId) : \"\");\n")
        .arg(token)
        .arg(answerTo, QString::fromLatin1(callbackPath), keyboardAnswerInterface);
}

// The token goes out negated: question 5 is answered as -5, which answered() tells apart from a
// remember() number and turns back into 5.
QString KWinKeyboard::activeScript(std::uint32_t id, int token, const QString& answerTo) {
    return QStringLiteral(
               "var w = workspace.windowList ? workspace.activeWindow : workspace.activeClient;\n"
               "callDBus(\"%3\", \"%4\", \"%5\", \"active\", %2, w && w.windowId === %1 ? \"ours\" : \"other\");\n")
        .arg(id)
        .arg(-token)
        .arg(answerTo, QString::fromLatin1(callbackPath), keyboardAnswerInterface);
}

std::optional<QString> KWinKeyboard::handBackScript(const QString& window, int token, const QString& answerTo) {
    // The only case without a script; handBack() then calls `done` itself, as no answer will come.
    if (!isWindowId(window)) return std::nullopt;
    // The island held the keyboard through Xwayland, so the active window is still the one
    // remembered, an X window KWin activated for Xwayland's sake, or none; any other is one the
    // user went to meanwhile, and keeps the keyboard.
    return QStringLiteral(
               "var wanted = \"%1\";\n"
               "var active = workspace.windowList ? workspace.activeWindow : workspace.activeClient;\n"
               "if (!active || String(active.internalId) === wanted || (active.windowId !== undefined && active.windowId !== 0)) {\n"
               "    var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
               "    for (var i = 0; i < windows.length; ++i) {\n"
               "        var w = windows[i];\n"
               "        if (String(w.internalId) !== wanted || w.deleted) continue;\n"
               "        if (workspace.windowList) workspace.activeWindow = w; else workspace.activeClient = w;\n"
               "        break;\n"
               "    }\n"
               "}\n"
               "callDBus(\"%3\", \"%4\", \"%5\", \"active\", %2, \"back\");\n")
        .arg(window)
        .arg(-token)
        .arg(answerTo, QString::fromLatin1(callbackPath), keyboardAnswerInterface);
}

// Tries the windows KWin already manages; if none has this id, it waits for added ones and
// disconnects once the right one came. The position is written only when it differs, and width and
// height are kept. The script sends no answer.
QString KWinKeyboard::activateScript(std::uint32_t id, int x, int y) {
    // KWin 6 names them windowList/activeWindow/windowAdded, KWin 5 clientList/activeClient/clientAdded.
    return QStringLiteral(
               "var wanted = %1;\n"
               "function take(w) {\n"
               "    if (!w || w.windowId !== wanted) return false;\n"
               "    var g = w.frameGeometry;\n"
               "    if (g.x !== %2 || g.y !== %3) w.frameGeometry = {x: %2, y: %3, width: g.width, height: g.height};\n"
               "    if (workspace.windowList) workspace.activeWindow = w; else workspace.activeClient = w;\n"
               "    return true;\n"
               "}\n"
               "var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
               "var found = false;\n"
               "for (var i = 0; i < windows.length && !found; ++i) found = take(windows[i]);\n"
               "if (!found) {\n"
               "    var added = workspace.windowAdded ? workspace.windowAdded : workspace.clientAdded;\n"
               "    var once = function(w) { if (take(w)) added.disconnect(once); };\n"
               "    added.connect(once);\n"
               "}\n")
        .arg(id)
        .arg(x)
        .arg(y);
}

bool KWinKeyboard::keyboardOnlyForManagedWindows() const { return scripts_->kwinRunning(); }

void KWinKeyboard::activateX11Window(std::uint32_t id, int x, int y) {
    if (scripts_->kwinRunning()) run(QStringLiteral("keyboard-take"), activateScript(id, x, y));
}

std::unique_ptr<KWinKeyboard> KWinKeyboard::open(QDBusConnection bus, std::function<bool(qint64 pid)> believe) {
    std::unique_ptr<KWinKeyboard> keyboard(new KWinKeyboard);
    // The callback holds a plain pointer because the KWinScripts that calls it belongs to this
    // same object.
    KWinKeyboard* raw = keyboard.get();
    keyboard->scripts_ = KWinScripts::open(
        std::move(bus), "zadadizu-kwin-keyboard-XXXXXX",
        {.path = QString::fromLatin1(callbackPath),
         .interface = keyboardAnswerInterface,
         .member = QStringLiteral("active"),
         .take =
             [raw](const QList<QVariant>& arguments) {
                 // The script's number and a window's id; anything else is not an answer.
                 if (arguments.size() == 2 && (busshape::holds(arguments[0], "i") || busshape::holds(arguments[0], "d")) &&
                     busshape::holds(arguments[1], "s"))
                     raw->answered(arguments[0].toInt(), arguments[1].toString());
                 else Log::info("island", "an answer of another shape from KWin dropped");
             }},
        std::move(believe));
    // Without scripting there is no keyboard to offer; the half-built object goes, and
    // CompositorKeyboard::open() passes the null on.
    if (!keyboard->scripts_) return nullptr;
    Log::info("island", "the keyboard goes back through KWin's scripting");
    return keyboard;
}

KWinKeyboard::~KWinKeyboard() = default;

// Two things can release `then`: KWin's answer or the timer. Whichever comes first empties
// `then_`, so the other finds nothing to call.
void KWinKeyboard::remember(std::function<void()> then) {
    remembered_.clear();
    const int token = ++token_;
    if (!scripts_->kwinRunning()) {
        // A `then` still waiting from an earlier remember() is dropped here as well, since its
        // question has been replaced.
        then_ = nullptr;
        then();
        return;
    }
    then_ = std::move(then);
    run(QStringLiteral("keyboard"), rememberScript(token, scripts_->answerTo()));
    // KWin that does not answer in time: the island takes the keyboard all the same, and
    // KWin's later answer still names the window to give it back to.
    QTimer::singleShot(rememberTimeoutMs, &context_, [this, token] {
        if (token != token_ || !then_) return;
        // Moved out before the call, so that `then` may itself call remember() and set `then_`
        // anew.
        auto then = std::move(then_);
        then_ = nullptr;
        then();
    });
}

// Several questions may be open at once, each under its own number. Without a running KWin
// `answer` is dropped uncalled.
void KWinKeyboard::askActive(std::uint32_t id, std::function<void(bool)> answer) {
    if (!scripts_->kwinRunning()) return;
    const int token = ++asked_;
    activeAnswers_[token] = std::move(answer);
    run(QStringLiteral("keyboard-ask"), activeScript(id, token, scripts_->answerTo()));
}

// A number answered before is no longer in the map, so handBack()'s timer does nothing after a
// real answer, and a late answer does nothing after the timer.
void KWinKeyboard::activeAnswered(int token, bool ours) {
    const auto found = activeAnswers_.find(token);
    if (found == activeAnswers_.end()) return;
    auto answer = std::move(found->second);
    // Erased before the call, because `answer` may ask again and change the map.
    activeAnswers_.erase(found);
    answer(ours);
}

// The sign chooses the receiver: -5 with "ours" answers question 5 with true, and "other" or
// handBack()'s "back" with false; a positive number answers remember().
void KWinKeyboard::answered(int token, const QString& window) {
    if (token < 0) {
        activeAnswered(-token, window == QStringLiteral("ours"));
        return;
    }
    // Only KWin's calls reach here, and only the newest question's answer counts, also when
    // it comes after the island took the keyboard (until the island lets go).
    if (token != token_) return;
    if (isWindowId(window)) remembered_ = window;
    // Empty when the time limit already let the caller go on; the window's id above was still
    // worth keeping.
    if (!then_) return;
    auto then = std::move(then_);
    then_ = nullptr;
    then();
}

void KWinKeyboard::handBack(std::function<void()> done) {
    const QString window = std::exchange(remembered_, QString());
    // An answer to remember() still on its way would otherwise fill `remembered_` again after the
    // hand-back.
    ++token_;
    then_ = nullptr;
    const int token = ++asked_;
    // No script when nothing is remembered, KWin is not running or the id has the wrong form;
    // `done` is then called at once.
    const auto script =
        window.isEmpty() || !scripts_->kwinRunning() ? std::nullopt : handBackScript(window, token, scripts_->answerTo());
    if (!script) {
        if (done) done();
        return;
    }
    // Entered before the script runs, so that the answer finds it. The bool is ignored: `done`
    // only learns that the matter is settled.
    activeAnswers_[token] = [done = std::move(done)](bool) {
        if (done) done();
    };
    run(QStringLiteral("keyboard-back"), *script);
    // KWin that does not answer: whoever waits goes on all the same.
    QTimer::singleShot(handBackTimeoutMs, &context_, [this, token] { activeAnswered(token, false); });
}

// Goes step by step without waiting: write the file, load it, start it, and unload and delete it
// 5000 ms later. A failed write or load removes the file and ends there.
void KWinKeyboard::run(const QString& kind, const QString& text) {
    // Counts the scripts of all KWinKeyboard objects in the process, so that no two share a plugin
    // name.
    static int runs = 0;
    const int number = ++runs;
    const QString file = scripts_->file(QStringLiteral("%1-%2.js").arg(kind).arg(number));
    if (!scripts_->write(file, text)) {
        QFile::remove(file);
        return;
    }
    const QString plugin = KWinScripts::pluginName(kind, number);
    // `context_` is both parent and receiver, so the watchers and their callbacks end with this
    // object.
    auto* loading =
        new QDBusPendingCallWatcher(scripts_->callAsync(QStringLiteral("loadScript"), {file, plugin}), &context_);
    QObject::connect(
        loading, &QDBusPendingCallWatcher::finished, &context_, [this, file, plugin](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage loaded = call->reply();
            // loadScript answers with the script's number; a negative one means that KWin did not
            // take it.
            if (!busshape::isReply(loaded, "i") || loaded.arguments().front().toInt() < 0) {
                Log::notice("island",
                            "KWin did not load the keyboard script: " + loaded.errorMessage().left(200).toStdString());
                QFile::remove(file);
                return;
            }
            auto* starting = new QDBusPendingCallWatcher(scripts_->callAsync(QStringLiteral("start")), &context_);
            QObject::connect(starting, &QDBusPendingCallWatcher::finished, &context_,
                             [this, file, plugin](QDBusPendingCallWatcher* started) {
                                 started->deleteLater();
                                 // KWin reads the file on a thread of its own after start() answered: it goes a moment
                                 // later.
                                 QTimer::singleShot(5000, &context_, [this, file, plugin] {
                                     scripts_->callAsync(QStringLiteral("unloadScript"), {plugin});
                                     QFile::remove(file);
                                 });
                             });
        });
}

}  // namespace veviva
