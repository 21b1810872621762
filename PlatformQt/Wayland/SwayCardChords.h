#pragma once
// The island's card chords under sway, which offers no global-shortcut portal and gives
// Xwayland no key while a Wayland window has the keyboard: each chord is a binding made over
// sway's IPC socket only while a card offers it, and sway reports each press of it to us on a
// connection of our own (its binding events). A chord the user's own configuration binds is
// never taken over. Every binding of ours goes when none is wanted, when sway loads its
// configuration again (then they are made anew), and when the program ends however it ends: a
// small guard process of ours (sh and swaymsg), started with the first binding, holds one end
// of a socket pair and removes what is still bound once that end closes, which the kernel does
// when our process is gone, killed or not.
// Main thread only; every call to sway is asynchronous, with a time limit.
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Wayland/SwayBindings.h"
#include "PlatformQt/Wayland/ServiceRegistrar.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLocalSocket;
class QTimer;

namespace veviva {

class SwayCardChords final : public desktop::HotKeyService, public std::enable_shared_from_this<SwayCardChords> {
public:
    // How long sway may take to answer one request.
    static constexpr int answerTimeoutMs = 5000;

    // Nothing when `socket` (normally $SWAYSOCK) cannot be reached.
    static std::shared_ptr<SwayCardChords> open(const QString& socket);
    ~SwayCardChords() override;

    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override;
    bool heardOnlyInOurWindows() const override { return false; }

    // The combinations bound in sway now, as we asked for them ("Ctrl+y").
    std::set<std::string> bound() const;
    // Called whenever sway answered a change of the bindings (tests wait for it).
    void setOnApplied(std::function<void()> onApplied) { onApplied_ = std::move(onApplied); }
    // The guard process's id, once it runs (tests end it).
    int guardPid() const { return guardPid_; }

private:
    using Registrar = ServiceRegistrar<SwayCardChords>;
    friend Registrar;
    struct Binding {
        Registrar* owner = nullptr;
        std::uint32_t registrationID = 0;
        std::string command;                         // what sway runs, and reports back in its event
        std::optional<std::string> codeCombination;  // the same keys as a "bindcode" binds them
    };
    struct Pending {
        std::function<void(std::optional<std::string>)> reply;
    };

    explicit SwayCardChords(const QString& socket);
    bool connectBoth();
    desktop::HotKeyRegistration bind(Registrar* owner, std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers);
    void unbind(Registrar* owner, std::optional<std::uint32_t> id);
    // Whether the user's configuration binds the combination, by key name or by key code.
    bool userBinds(const std::string& combo, const std::optional<std::string>& codeCombo) const;
    void scheduleApply();
    void apply();
    void readConfig();
    void request(std::uint32_t type, const std::string& payload, std::function<void(std::optional<std::string>)> reply);
    void readReplies();
    void readEvents();
    void failPending();
    void event(std::uint32_t type, const std::string& payload);
    // The command that removes `combos` ("unbindsym …" joined by ";").
    static std::string unbindCommand(const std::set<std::string>& combos);
    void tellGuard();
    void startGuard();

    QString socket_;
    QObject context_;
    QLocalSocket* commands_ = nullptr;
    QLocalSocket* events_ = nullptr;
    QTimer* deadline_ = nullptr;
    swayipc::FrameReader replies_, eventFrames_;
    std::deque<Pending> pending_;
    std::map<std::string, Binding> wanted_;                  // by combination
    std::set<std::string> applied_;                          // bound in sway, as far as we know
    std::optional<std::set<std::string>> userCombinations_;  // normalized; nothing until read
    std::function<void()> onApplied_;
    bool applyScheduled_ = false;
    int configTries_ = 0;       // reads of the configuration that got no answer in a row
    std::size_t owedLate_ = 0;  // answers to questions given up on, still to come
    int nextCommand_ = 0;
    int guardPid_ = -1;
    int guardSocket_ = -1;
};

}  // namespace veviva
