/*
 * Keeps a published state for each permission and leads the user through granting it. A reading is
 * gathered by take, on the calling thread or on the executor, and then published by apply, which
 * also notices new grants. Most requests mark a kind as pending and open a settings page; a later
 * announced reading finds the grant and ends the wait. While there are watchers, a timer repeats
 * the reading in the background. The asked flags and the last definite automation answers are kept
 * in the user defaults, so they survive a restart.
 */
#include "VevivaCore/Shell/PermissionCenter.h"

#include "VevivaCore/Shell/LoginItemSwitch.h"
#include "VevivaCore/Terminals/TerminalJumpPlan.h"

#include <algorithm>

namespace veviva {

namespace {

constexpr const char* ghosttyID = "com.mitchellh.ghostty";

}  // namespace

// The order matters: primaryTerminal falls back to the first installed entry.
const std::vector<PermissionCenter::Terminal>& PermissionCenter::terminals() {
    static const std::vector<Terminal> list{
        {std::string(TerminalJumpPlan::iTermBundleID), "iTerm2"},
        {std::string(TerminalJumpPlan::terminalBundleID), "终端"},
        {ghosttyID, "Ghostty"},
    };
    return list;
}

PermissionCenter::PermissionCenter(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Real values are in place before anyone looks, and nothing is announced.
    refresh(false);
}

// Timer ticks and queued closures check this lifetime before they touch the center, so those that
// arrive later do nothing.
PermissionCenter::~PermissionCenter() { alive_.end(); }

std::string PermissionCenter::notRunningNotice(const std::string& terminalName) {
    return "没能打开" + terminalName + "，系统只能在它运行时询问。先手动打开" + terminalName + "，再点一次。";
}

std::vector<PermissionCenter::Terminal> PermissionCenter::installedTerminals() const {
    std::vector<Terminal> installed;
    // Without an isInstalled function no terminal counts as installed.
    for (const Terminal& terminal : terminals())
        if (deps_.isInstalled && deps_.isInstalled(terminal.id)) installed.push_back(terminal);
    return installed;
}

std::vector<std::string> PermissionCenter::installedIDs() const {
    std::vector<std::string> ids;
    for (const Terminal& terminal : installedTerminals()) ids.push_back(terminal.id);
    return ids;
}

// The preferred terminal wins only if it is installed. When Terminal is preferred but only iTerm2
// and Ghostty are present, the answer is iTerm2, the first in the list.
std::optional<PermissionCenter::Terminal> PermissionCenter::primaryTerminal() const {
    auto installed = installedTerminals();
    if (installed.empty()) return std::nullopt;
    const bool iTerm = deps_.usesITerm && deps_.usesITerm();
    const std::string preferred(iTerm ? TerminalJumpPlan::iTermBundleID : TerminalJumpPlan::terminalBundleID);
    for (const Terminal& terminal : installed)
        if (terminal.id == preferred) return terminal;
    return installed.front();
}

PermissionState PermissionCenter::state(PermissionKind kind) const {
    switch (kind) {
    case PermissionKind::accessibility: return accessibility();
    case PermissionKind::screenRecording: return screenRecording();
    case PermissionKind::loginItem: return loginItem();
    case PermissionKind::automation: {
        // Once the desktop's offers are known, the list of terminals it can drive decides alone,
        // and the answers stored per terminal are not consulted.
        if (offers()) return offers()->terminals.empty() ? PermissionState::unavailable : PermissionState::granted;
        auto primary = primaryTerminal();
        // With no listed terminal installed there is nothing to ask for, so this does not show as
        // an open permission.
        if (!primary) return PermissionState::granted;
        auto it = automation().find(primary->id);
        return it == automation().end() ? PermissionState::unknown : it->second;
    }
    }
    return PermissionState::unknown;
}

// MARK: - Reading

PermissionCenter::Reading PermissionCenter::take(SystemPermissions& system, const std::vector<std::string>& terminals,
                                                 const desktop::DesktopAbilities* abilities,
                                                 const std::function<std::vector<std::string>()>& drivenTerminals) {
    // Works from its arguments alone, so refreshInBackground can run it away from the center's own
    // state.
    Reading reading;
    // Without abilities the offers stay empty, which apply treats as a desktop that offers
    // everything.
    if (abilities)
        reading.offers = DesktopOffers{abilities->hasStatusIconService(), abilities->canRaiseOtherWindows(),
                                       drivenTerminals ? drivenTerminals() : std::vector<std::string>{}};
    reading.loginItem = PermissionStates::fromLoginItem(system.loginItemStatus());
    reading.accessibility = system.isAccessibilityTrusted();
    reading.screenRecording = system.isScreenCaptureAllowed();
    // Passes false where requestAutomation passes true: a routine reading must not make the system
    // ask the user.
    for (const std::string& id : terminals)
        reading.automation[id] = PermissionStates::fromAutomationStatus(system.automationStatus(id, false));
    return reading;
}

void PermissionCenter::apply(const Reading& reading, bool announce) {
    // state() reads the published values, so the old ones have to be collected before the first
    // set below.
    std::map<PermissionKind, PermissionState> before;
    for (PermissionKind kind : PermissionKinds::allCases) before[kind] = state(kind);

    offers.set(reading.offers);
    // What this desktop does not offer is nobody's to grant.
    const bool raises = !reading.offers || reading.offers->raisesWindows;
    const bool lists = !reading.offers || reading.offers->statusIcons;
    // The reading is a bare yes or no, so the stored asked flag goes with it into the resulting
    // state.
    accessibility.set(raises ? PermissionStates::fromTrust(reading.accessibility, asked(PermissionKind::accessibility))
                             : PermissionState::unavailable);
    screenRecording.set(lists ? PermissionStates::fromTrust(reading.screenRecording, asked(PermissionKind::screenRecording))
                              : PermissionState::unavailable);
    loginItem.set(reading.loginItem);

    // An answer that cannot be read never replaces a known state; after a restart the last
    // definite state comes back from the user defaults.
    std::map<std::string, PermissionState> map;
    // The map is built afresh, so a terminal that was removed drops out. One installed after a
    // background reading began has no answer in it and takes its current or remembered state.
    for (const Terminal& terminal : installedTerminals()) {
        auto read = reading.automation.find(terminal.id);
        if (read != reading.automation.end() && read->second != PermissionState::unknown) {
            map[terminal.id] = read->second;
            remember(read->second, terminal.id);
        } else if (auto current = automation().find(terminal.id); current != automation().end()) {
            map[terminal.id] = current->second;
        } else {
            map[terminal.id] = remembered(terminal.id);
        }
    }
    automation.set(std::move(map));

    // The states above are published either way; announce governs only the pending mark and the
    // granted event.
    if (!announce) return;
    for (PermissionKind kind : PermissionKinds::allCases) {
        if (before[kind] == PermissionState::granted || state(kind) != PermissionState::granted) continue;
        // The desktop's ability found after start (KWin's scripting answering) is nobody's grant:
        // the welcome window the user minimised stays so, and no cue plays.
        if (before[kind] == PermissionState::unavailable) continue;
        // Only the wait for this very kind ends; a screen recording grant leaves a pending
        // accessibility request alone.
        if (pending() == kind) pending.set(std::nullopt);
        // This serves as an event: a kind that was withdrawn and granted again carries the same
        // value as last time, hence forceSet.
        granted.forceSet(kind);
    }
}

void PermissionCenter::refresh(bool announce) {
    apply(take(*deps_.system, installedIDs(), deps_.abilities.get(), deps_.drivenTerminals), announce);
}

void PermissionCenter::refreshInBackground() {
    // One background reading at a time, so timer ticks do not pile up behind a slow one.
    if (reading_) return;
    reading_ = true;
    auto ids = installedIDs();
    auto alive = alive_.watch();
    auto system = deps_.system;
    auto queue = deps_.queue;
    // The task holds its own shares of the system, the queue and the abilities. The center itself
    // is touched only in the posted closure, after the lifetime check.
    deps_.executor->run([this, alive, system, queue, ids, abilities = deps_.abilities, driven = deps_.drivenTerminals] {
        Reading reading = take(*system, ids, abilities.get(), driven);
        queue->post([this, alive, reading] {
            if (!alive) return;
            reading_ = false;
            apply(reading, true);
        });
    });
}

void PermissionCenter::watch(bool on) {
    // Counts watchers, so each watch(true) needs its watch(false). After two on and one off the
    // count is 1 and reading goes on; a surplus off stays at 0.
    watchers_ = std::max(0, watchers_ + (on ? 1 : -1));
    timer_.stop();
    if (watchers_ < 1) return;
    // Runs on every call that leaves a watcher, so the states are fresh at once and the interval
    // starts anew.
    refresh(true);
    auto alive = alive_.watch();
    timer_.start(*deps_.queue, watchInterval, [this, alive] {
        if (alive) refreshInBackground();
    });
}

// MARK: - Flags

bool PermissionCenter::asked(PermissionKind kind) const {
    if (deps_.defaults->boolValue(askedPrefix + std::string(rawValue(kind))).value_or(false)) return true;
    // Accessibility counts as asked under either of two keys, though markAsked writes only the
    // first.
    return kind == PermissionKind::accessibility && deps_.defaults->boolValue(accessibilityAskedKey).value_or(false);
}

void PermissionCenter::markAsked(PermissionKind kind) {
    deps_.defaults->set(askedPrefix + std::string(rawValue(kind)), true);
}

PermissionState PermissionCenter::remembered(const std::string& id) const {
    // These words must match the ones remember writes; a missing or different word gives unknown.
    auto word = deps_.defaults->stringValue(automationPrefix + id);
    if (word == "granted") return PermissionState::granted;
    if (word == "denied") return PermissionState::denied;
    if (word == "notDetermined") return PermissionState::notDetermined;
    return PermissionState::unknown;
}

// Any state other than granted or denied is stored as notDetermined. The caller must therefore
// keep unknown out, or it would come back as a definite state.
void PermissionCenter::remember(PermissionState state, const std::string& id) {
    const char* word = state == PermissionState::granted  ? "granted"
                       : state == PermissionState::denied ? "denied"
                                                          : "notDetermined";
    const std::string key = automationPrefix + id;
    // Called for each definite answer of each reading, so the defaults are written only when the
    // word changes.
    if (deps_.defaults->stringValue(key) != word) deps_.defaults->set(key, word);
}

// MARK: - Requests

// The settings page, and the guide beside it only when the page could be opened (a system
// without such a page gets no guide that points at one).
void PermissionCenter::openPage(PermissionKind kind, std::optional<std::string> terminal) {
    bool opened = kind == PermissionKind::loginItem ? deps_.system->openLoginItemsSettings()
                                                    : deps_.system->openSettings(PermissionKinds::settingsURL(kind));
    if (opened && deps_.showGuide) deps_.showGuide(kind, std::move(terminal));
}

void PermissionCenter::request(PermissionKind kind) {
    notice.set(std::nullopt);
    switch (kind) {
    case PermissionKind::accessibility:
        pending.set(PermissionKind::accessibility);
        // The system prompt is raised once, and the flag in the defaults keeps that across
        // restarts. Later presses only open the settings page.
        if (!asked(PermissionKind::accessibility)) {
            markAsked(PermissionKind::accessibility);
            deps_.system->promptAccessibility();
        }
        openPage(PermissionKind::accessibility, std::nullopt);
        return;
    case PermissionKind::automation:
        if (auto primary = primaryTerminal()) requestAutomation(*primary);
        return;
    case PermissionKind::screenRecording:
        pending.set(PermissionKind::screenRecording);
        // Set on every press, not just the first one that raises the system prompt.
        screenRecordingAskedThisRun.set(true);
        if (!asked(PermissionKind::screenRecording)) {
            markAsked(PermissionKind::screenRecording);
            deps_.system->requestScreenCapture();
        }
        openPage(PermissionKind::screenRecording, std::nullopt);
        return;
    // The login item is registered right here, and the reading taken afterwards decides the
    // outcome, not the result of the call.
    case PermissionKind::loginItem: {
        loginItemError.set(std::nullopt);
        std::optional<std::string> error;
        if (!deps_.system->isAvailable(PermissionFacility::loginItem))
            error = deps_.system->unavailableText(PermissionFacility::loginItem).value_or(LoginItemSwitch::unavailableText);
        else if ((error = deps_.system->registerLoginItem()) && deps_.log) deps_.log("Zadadizu login item: " + *error);
        refresh(true);
        // If the item reads as granted, an error from the registration is not shown.
        if (loginItem() == PermissionState::granted) return;
        // A wait only where a settings page can be opened for the user; otherwise the reason.
        const bool opened = deps_.system->openLoginItemsSettings();
        if (opened) {
            pending.set(PermissionKind::loginItem);
            if (deps_.showGuide) deps_.showGuide(PermissionKind::loginItem, std::nullopt);
        }
        // The registration's own error takes precedence over the missing page. With no error and
        // an opened page only the pending mark is set, and no text appears.
        if (error) loginItemError.set(LoginItemSwitch::failureText(true, *error));
        else if (!opened) loginItemError.set(LoginItemSwitch::failureText(true, "桌面没有登录项的设置页面。"));
        return;
    }
    }
}

void PermissionCenter::requestAutomation(const Terminal& terminal) {
    deps_.defaults->set(automationExplainedKey, true);
    notice.set(std::nullopt);
    // A known refusal goes straight to the settings page, without starting the terminal or asking
    // the system again.
    if (auto it = automation().find(terminal.id); it != automation().end() && it->second == PermissionState::denied) {
        pending.set(PermissionKind::automation);
        openPage(PermissionKind::automation, terminal.name);
        return;
    }
    pending.set(PermissionKind::automation);
    auto alive = alive_.watch();
    // The system can ask only while the terminal runs, so the check waits for the launch to finish
    // or give up.
    launchHidden(terminal.id, [this, alive, terminal] {
        if (!alive) return;
        // The check may block while the system asks the user: off the main thread.
        auto system = deps_.system;
        auto queue = deps_.queue;
        deps_.executor->run([this, alive, system, queue, terminal] {
            std::int32_t status = system->automationStatus(terminal.id, true);
            queue->post([this, alive, terminal, status] {
                if (alive) finishAutomationRequest(terminal, status);
            });
        });
    });
}

void PermissionCenter::finishAutomationRequest(const Terminal& terminal, std::int32_t status) {
    if (deps_.activate) deps_.activate();
    // Both results end the wait without a notice; the refresh at the end reads the actual state.
    if (status == automationstatus::granted || status == automationstatus::wouldRequireConsent) {
        if (pending() == PermissionKind::automation) pending.set(std::nullopt);
    } else if (status == automationstatus::notPermitted) {
        // The pending mark stays here, since the user can still grant access on the page and a
        // later reading will then clear it.
        openPage(PermissionKind::automation, terminal.name);
    } else {
        // Every other status is treated as a terminal that is not running, and the notice asks the
        // user to open it by hand.
        if (pending() == PermissionKind::automation) pending.set(std::nullopt);
        notice.set(notRunningNotice(terminal.name));
    }
    refresh(true);
}

void PermissionCenter::launchHidden(const std::string& id, std::function<void()> done) {
    // Calls done at once when the terminal already runs or cannot be started from here, so the
    // caller gets its turn on this path too.
    if ((deps_.isRunning && deps_.isRunning(id)) || !deps_.openHidden || !deps_.isInstalled || !deps_.isInstalled(id)) {
        done();
        return;
    }
    deps_.openHidden(id);
    waitUntilRunning(id, launchChecks, std::move(done));
}

void PermissionCenter::waitUntilRunning(const std::string& id, int checksLeft, std::function<void()> done) {
    // Running out of checks also calls done, so the request ends with a status instead of hanging.
    // With 2 checks left it looks now and after one interval, then gives up after the second.
    if (checksLeft <= 0 || (deps_.isRunning && deps_.isRunning(id))) {
        done();
        return;
    }
    auto alive = alive_.watch();
    deps_.queue->postAfter(launchCheckInterval, [this, alive, id, checksLeft, done = std::move(done)]() mutable {
        // Each round hands done on to the next. If the center has gone meanwhile, the chain ends
        // and done is not called.
        if (alive) waitUntilRunning(id, checksLeft - 1, std::move(done));
    });
}

void PermissionCenter::relaunch() {
    // Written before the relaunch, because the new instance may start, and this one end, before
    // the call returns.
    deps_.defaults->set(reopenAfterRelaunchKey, true);
    relaunchError.set(std::nullopt);
    if (!deps_.relaunchProcess) return;
    try {
        deps_.relaunchProcess();
    } catch (const std::exception& error) {
        // This instance stays, and says so on the card the user pressed.
        deps_.defaults->remove(reopenAfterRelaunchKey);
        if (deps_.log) deps_.log(std::string("could not start the program again: ") + error.what());
        relaunchError.set(std::string("无法重新打开 Zadadizu：") + error.what());
    }
}

}  // namespace veviva
