#include "PlatformQt/Wayland/SwayCardChords.h"

#include "Platform/Log.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"
#include "Platform/Wayland/SwayDesktopApplications.h"
#include "PlatformQt/X11/KeyTable.h"

#include <QLocalSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <xkbcommon/xkbcommon.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace veviva {

namespace {

constexpr std::uint32_t runCommand = 0;

// The guard: it keeps the last line it was told (the command that removes what is bound now)
// and runs it once its standard input ends, that is once our process is gone. Signals meant for
// our terminal's group do not end it.
constexpr const char* guardScript =
    "trap '' INT TERM HUP\n"
    "last=\n"
    "while IFS= read -r line; do last=$line; done\n"
    "[ -n \"$last\" ] && exec \"$1\" -s \"$2\" -- \"$last\" >/dev/null 2>&1\n";

// The key code sway's "bindcode" names for a stored key: the keycodes of sway's own default
// rules, which a layout leaves where they are.
std::optional<std::uint32_t> swayKeyCode(std::uint32_t macKeyCode) {
    const auto position = x11::keyPosition(macKeyCode);
    if (!position) return std::nullopt;
    static xkb_keymap* keymap = [] {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* made = context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        if (context) xkb_context_unref(context);
        return made;
    }();
    if (!keymap) return std::nullopt;
    const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, position->xkbName);
    if (code == XKB_KEYCODE_INVALID) return std::nullopt;
    return code;
}

// The process at the other end of sway's socket.
std::optional<int> peerPid(qintptr socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (socket < 0 || ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid <= 0)
        return std::nullopt;
    return credentials.pid;
}

}  // namespace

std::shared_ptr<SwayCardChords> SwayCardChords::open(const QString& socket) {
    struct stat info {};
    if (socket.isEmpty() || ::stat(socket.toLocal8Bit().constData(), &info) != 0 || !S_ISSOCK(info.st_mode)) return nullptr;
    std::shared_ptr<SwayCardChords> chords(new SwayCardChords(socket));
    if (!chords->connectBoth()) return nullptr;
    Log::info("hotkeys", "card chords through sway's bindings");
    return chords;
}

SwayCardChords::SwayCardChords(const QString& socket) : socket_(socket) {}

SwayCardChords::~SwayCardChords() {
    // What is still bound goes now; the guard, whose input ends with us, removes it as well.
    if (!applied_.empty() && commands_ && commands_->state() == QLocalSocket::ConnectedState) {
        const std::string message = swayipc::frame(runCommand, unbindCommand(applied_));
        commands_->write(message.data(), static_cast<qint64>(message.size()));
        commands_->flush();
    }
    if (guardSocket_ >= 0) ::close(guardSocket_);
}

bool SwayCardChords::connectBoth() {
    commands_ = new QLocalSocket(&context_);
    events_ = new QLocalSocket(&context_);
    deadline_ = new QTimer(&context_);
    deadline_->setSingleShot(true);
    QObject::connect(deadline_, &QTimer::timeout, &context_, [this] {
        Log::notice("hotkeys", "sway did not answer in time");
        // sway answers every question in order: the answers still owed are passed over when
        // they come, so none is taken for a later question's.
        owedLate_ += pending_.size();
        failPending();
    });
    QObject::connect(commands_, &QLocalSocket::readyRead, &context_, [this] { readReplies(); });
    QObject::connect(commands_, &QLocalSocket::disconnected, &context_, [this] {
        owedLate_ = 0;
        failPending();
        applied_.clear();
    });
    QObject::connect(events_, &QLocalSocket::readyRead, &context_, [this] { readEvents(); });
    commands_->connectToServer(socket_);
    events_->connectToServer(socket_);
    if (commands_->state() == QLocalSocket::UnconnectedState || events_->state() == QLocalSocket::UnconnectedState)
        return false;
    const std::string subscription = swayipc::frame(swayipc::subscribe, R"(["binding","workspace"])");
    events_->write(subscription.data(), static_cast<qint64>(subscription.size()));
    readConfig();
    return true;
}

std::unique_ptr<desktop::HotKeyRegistrar> SwayCardChords::makeRegistrar() {
    return std::make_unique<Registrar>(shared_from_this());
}

std::set<std::string> SwayCardChords::bound() const { return applied_; }

desktop::HotKeyRegistration SwayCardChords::bind(Registrar* owner, std::uint32_t id, std::uint32_t keyCode,
                                                 std::uint32_t modifiers) {
    using Status = desktop::HotKeyRegistration::Status;
    const auto position = x11::keyPosition(keyCode);
    const auto combo = position ? swayipc::combination(position->keysym, modifiers) : std::nullopt;
    if (!combo) return {Status::unsupportedKey, 0};
    const auto code = swayKeyCode(keyCode);
    const auto codeCombo = code ? swayipc::codeCombination(*code, modifiers) : std::nullopt;
    if (userBinds(*combo, codeCombo)) return {Status::taken, 0};
    if (auto it = wanted_.find(*combo); it != wanted_.end()) {
        if (it->second.owner == owner && it->second.registrationID == id) return {Status::registered, 0};
        return {Status::taken, 0};
    }
    // A registration id names one chord: a new chord for it replaces the old.
    std::erase_if(wanted_,
                  [&](const auto& entry) { return entry.second.owner == owner && entry.second.registrationID == id; });
    // The command names this process and the combination: sway's event for it is ours alone.
    wanted_[*combo] = {owner, id, "nop zadadizu " + std::to_string(::getpid()) + " " + *combo, codeCombo};
    scheduleApply();
    return {Status::registered, 0};
}

void SwayCardChords::unbind(Registrar* owner, std::optional<std::uint32_t> id) {
    const auto removed = std::erase_if(wanted_, [&](const auto& entry) {
        return entry.second.owner == owner && (!id || entry.second.registrationID == *id);
    });
    if (removed) scheduleApply();
}

// A card's chords change together: one request to sway for them.
void SwayCardChords::scheduleApply() {
    if (applyScheduled_) return;
    applyScheduled_ = true;
    QTimer::singleShot(0, &context_, [this] {
        applyScheduled_ = false;
        apply();
    });
}

bool SwayCardChords::userBinds(const std::string& combo, const std::optional<std::string>& codeCombo) const {
    if (!userCombinations_) return false;
    return userCombinations_->count(swayipc::normalized(combo)) > 0 ||
           (codeCombo && userCombinations_->count(swayipc::normalized(*codeCombo)) > 0);
}

std::string SwayCardChords::unbindCommand(const std::set<std::string>& combos) {
    std::string command;
    for (const auto& combo : combos) command += (command.empty() ? "" : ";") + std::string("unbindsym --no-repeat ") + combo;
    return command;
}

void SwayCardChords::apply() {
    // Nothing is bound before the user's own bindings are known.
    if (!userCombinations_ || commands_->state() != QLocalSocket::ConnectedState) return;
    std::set<std::string> gone, added;
    for (const auto& combo : applied_)
        if (!wanted_.count(combo)) gone.insert(combo);
    std::string command = unbindCommand(gone);
    for (const auto& [combo, binding] : wanted_) {
        if (applied_.count(combo) || userBinds(combo, binding.codeCombination)) continue;
        command += std::string(command.empty() ? "" : ";") + "bindsym --no-repeat " + combo + " " + binding.command;
        added.insert(combo);
    }
    if (command.empty()) return;
    for (const auto& combo : gone) applied_.erase(combo);
    applied_.insert(added.begin(), added.end());
    if (!added.empty() && guardPid_ < 0) startGuard();
    tellGuard();
    request(runCommand, command, [this, added](std::optional<std::string> reply) {
        if (!reply || !swayipc::succeeded(*reply)) {
            Log::notice("hotkeys", "sway refused a change of the card chords: " + reply.value_or("(no answer)"));
            // Whatever sway did not bind is not ours to remove later.
            if (!reply)
                for (const auto& combo : added) applied_.erase(combo);
            tellGuard();
        }
        std::string held;
        for (const auto& combo : applied_) held += " " + combo;
        Log::info("hotkeys", "sway holds the card chords:" + (held.empty() ? std::string(" none") : held));
        if (onApplied_) onApplied_();
    });
}

void SwayCardChords::readConfig() {
    request(swayipc::getConfig, "", [this](std::optional<std::string> reply) {
        const auto text = reply ? swayipc::configText(*reply) : std::nullopt;
        if (!text) {
            // A loaded sway may answer late: nothing is bound while the user's own bindings are
            // unknown, or a chord of theirs could be taken over; the question is asked again.
            Log::notice("hotkeys", "sway's configuration could not be read: its own bindings are not known yet");
            if (configTries_ < 6) {
                ++configTries_;
                QTimer::singleShot(500 * configTries_, &context_, [this] { readConfig(); });
            }
            return;
        }
        configTries_ = 0;
        // The main file's text as sway read it, and the files it includes as they are now.
        const auto pid = peerPid(commands_->socketDescriptor());
        userCombinations_ =
            swayipc::configuredCombinations(*text, pid ? swayipc::configPlaceOf(*pid) : swayipc::ConfigPlace{});
        // A chord the user binds is dropped, never taken over.
        std::erase_if(wanted_, [&](const auto& entry) { return userBinds(entry.first, entry.second.codeCombination); });
        apply();
    });
}

void SwayCardChords::request(std::uint32_t type, const std::string& payload,
                             std::function<void(std::optional<std::string>)> reply) {
    if (commands_->state() != QLocalSocket::ConnectedState) {
        reply(std::nullopt);
        return;
    }
    const std::string message = swayipc::frame(type, payload);
    commands_->write(message.data(), static_cast<qint64>(message.size()));
    pending_.push_back({std::move(reply)});
    if (!deadline_->isActive()) deadline_->start(answerTimeoutMs);
}

void SwayCardChords::readReplies() {
    const QByteArray data = commands_->readAll();
    replies_.append(data.constData(), static_cast<std::size_t>(data.size()));
    while (auto message = replies_.next()) {
        if (owedLate_ > 0) {
            --owedLate_;
            continue;
        }
        if (pending_.empty()) continue;
        auto done = std::move(pending_.front().reply);
        pending_.pop_front();
        if (pending_.empty()) deadline_->stop();
        else deadline_->start(answerTimeoutMs);
        done(std::move(message->payload));
    }
    if (replies_.broken()) {
        Log::notice("hotkeys", "sway's answers could not be read");
        commands_->abort();
    }
}

void SwayCardChords::failPending() {
    deadline_->stop();
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& entry : waiting) entry.reply(std::nullopt);
}

void SwayCardChords::readEvents() {
    const QByteArray data = events_->readAll();
    eventFrames_.append(data.constData(), static_cast<std::size_t>(data.size()));
    while (auto message = eventFrames_.next()) event(message->type, message->payload);
    if (eventFrames_.broken()) {
        Log::notice("hotkeys", "sway's events could not be read");
        events_->abort();
    }
}

void SwayCardChords::event(std::uint32_t type, const std::string& payload) {
    if (type == swayipc::bindingEvent) {
        const auto command = swayipc::ranCommand(payload);
        if (!command) return;
        for (const auto& [combo, binding] : wanted_)
            if (binding.command == *command && applied_.count(combo)) {
                // A copy: the press may change the chords.
                Registrar* owner = binding.owner;
                const std::uint32_t id = binding.registrationID;
                // sway reports the press of a binding that does not repeat; the release follows.
                owner->deliver(id, true);
                owner->deliver(id, false);
                return;
            }
    } else if (type == swayipc::workspaceEvent && swayipc::isReload(payload)) {
        // A configuration loaded again has none of our bindings, and may bind keys of its own.
        applied_.clear();
        tellGuard();
        userCombinations_.reset();
        readConfig();
    }
}

void SwayCardChords::startGuard() {
    const char* path = std::getenv("PATH");
    const auto swaymsg =
        searchpath::firstExecutable(searchpath::inFolders(searchpath::entries(path ? path : "/usr/bin:/bin"), "swaymsg"));
    if (!swaymsg) {
        Log::notice("hotkeys", "no swaymsg: card chords left bound by a killed program stay until sway reloads");
        guardPid_ = 0;
        return;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    try {
        guardPid_ = ChildProcess::spawn(
            {.executable = "/bin/sh",
             .arguments = {"sh", "-c", guardScript, "zadadizu-sway-guard", swaymsg->string(), socket_.toStdString()},
             .standardInput = ends[1],
             .newSession = true});
        ChildProcess::reapInBackground(guardPid_);
        guardSocket_ = ends[0];
    } catch (const std::exception& error) {
        Log::error("hotkeys", std::string("the guard of sway's bindings did not start: ") + error.what());
        guardPid_ = 0;
        ::close(ends[0]);
    }
    ::close(ends[1]);
}

void SwayCardChords::tellGuard() {
    if (guardSocket_ < 0) return;
    const std::string line = unbindCommand(applied_) + "\n";
    ::send(guardSocket_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace veviva
