// The settings' change rules (each stores its field at once, then tells whoever mirrors
// it), and the island's choice of screen.
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/MonitorSettings.h"

#include <algorithm>

namespace veviva {

namespace {

// Calling an empty std::function throws, and these callbacks are optional.
void call(const std::function<void()>& callback) {
    if (callback) callback();
}

// Without a preferred id: the primary one when present, else the first; with one: only itself.
std::optional<std::string> resolveScreen(const std::optional<std::string>& preferredID,
                                         const std::vector<std::string>& availableIDs,
                                         const std::optional<std::string>& primaryID) {
    auto contains = [&](const std::string& id) {
        return std::find(availableIDs.begin(), availableIDs.end(), id) != availableIDs.end();
    };
    // A chosen screen that is missing gives no screen at all instead of another one. With screens
    // A and B and A as primary, no choice gives A, choosing B gives B, and choosing C gives none.
    if (preferredID) return contains(*preferredID) ? preferredID : std::nullopt;
    if (primaryID && contains(*primaryID)) return primaryID;
    if (!availableIDs.empty()) return availableIDs.front();
    return std::nullopt;
}

}  // namespace

// A rule runs when its field already holds the new value, which is why the lambdas read the field
// itself; the argument is the value before the change.
void CodexMonitorModel::installChangeRules() {
    namespace keys = MonitorKeys;
    // The rules keep a reference to this object, so it has to live as long as they can run.
    UserDefaults& store = *preferences_;
    // The callback is looked up when the change happens, not now, so it may be assigned after the
    // rules are installed.
    auto screenChanged = [this] { call(onIslandScreenChanged); };
    auto hotKeysChanged = [this] { call(onTaskHotKeysChanged); };

    island.storeChanges(store, {.enabledChanged =
                                    [this] {
                                        // While the app server isn't observed there is nothing to
                                        // update; start applies the presentation itself once it
                                        // begins to observe.
                                        if (appServer_->isObserving()) applyAppServerPresentation();
                                        if (onIslandVisibilityChanged) onIslandVisibilityChanged(island.enabled());
                                    },
                                .screenChanged =
                                    [this] {
                                        if (appServer_->isObserving()) applyAppServerPresentation();
                                        call(onIslandScreenChanged);
                                    },
                                .lookChanged = screenChanged});
    workMapEnabled.setChangeRule(
        [this, &store](const bool&) { monitorsettings::store(store, MonitorSetting::workMapEnabled, workMapEnabled()); });
    autoArchiveMinutes.setChangeRule([this, &store](const std::int64_t&) {
        monitorsettings::store(store, MonitorSetting::autoArchiveMinutes, autoArchiveMinutes());
        // The new limit decides which sessions are displayed, so the list is published again at
        // once without a new read. A value of 30 becomes 1800 seconds; anything below 1 turns the
        // limit off.
        publishActivityState();
    });
    // The callback plays the completed sound with the theme and volume now in effect, so the user
    // hears the setting.
    sound.storeChanges(store,
                       [this] { services_.sounds->play(AlertSound::Event::completed, sound.theme(), sound.volume()); });
    // The four shortcut rules share one order: store first, then announce, so that a listener
    // reading the preferences finds the new keys.
    nextTaskHotKey.setChangeRule([this, &store, hotKeysChanged](const std::optional<HotKey>&) {
        monitorsettings::storeHotKey(store, keys::nextTaskHotKey, nextTaskHotKey());
        hotKeysChanged();
    });
    newTaskHotKey.setChangeRule([this, &store, hotKeysChanged](const std::optional<HotKey>&) {
        monitorsettings::storeHotKey(store, keys::newTaskHotKey, newTaskHotKey());
        hotKeysChanged();
    });
    switcherHotKey.setChangeRule([this, &store, hotKeysChanged](const std::optional<HotKey>&) {
        monitorsettings::storeSwitcherHotKey(store, switcherHotKey());
        hotKeysChanged();
    });
    launchHotKeys.setChangeRule([this, &store, hotKeysChanged](const std::map<std::string, HotKey>&) {
        monitorsettings::storeLaunchHotKeys(store, launchHotKeys());
        hotKeysChanged();
    });

    // The request and unread maps have handlers of their own.
    pendingApprovals.setChangeRule([this](const std::map<std::string, PendingApproval>& previous) {
        hookRequests_->pendingApprovalsChanged(previous);
    });
    unreadIDs.setChangeRule([this](const std::set<std::string>& previous) {
        // Only a different set reaches its handler.
        if (previous != unreadIDs()) unreadIDsChanged(previous);
    });
}

// Returns nothing when there are no screens or the chosen one is disconnected.
std::optional<IslandDisplayOption> CodexMonitorModel::islandScreen() const {
    const auto screens = services_.screens->current();
    std::vector<std::string> ids;
    for (const auto& screen : screens) ids.push_back(screen.id);
    std::optional<std::string> preferred;
    // An empty id means that the user chose no particular screen.
    if (!island.screenID().empty()) preferred = island.screenID();
    std::optional<std::string> primary;
    // The first screen in the list is taken as the primary one.
    if (!ids.empty()) primary = ids.front();
    auto chosen = resolveScreen(preferred, ids, primary);
    if (!chosen) return std::nullopt;
    for (const auto& screen : screens)
        if (screen.id == *chosen) return screen;
    return std::nullopt;
}

std::optional<std::string> CodexMonitorModel::islandDisplayMessage() const {
    const auto& options = displays();
    const std::string& chosen = island.screenID();
    auto find = [&](const std::string& id) -> const IslandDisplayOption* {
        for (const auto& option : options)
            if (option.id == id) return &option;
        return nullptr;
    };
    // Comes first because without the chosen screen the island has no place to appear, and
    // mirroring no longer matters.
    if (!chosen.empty() && !find(chosen)) return std::string("所选屏幕已断开，灵动岛暂时隐藏；重新连接后会自动恢复。");
    std::string target = chosen;
    // Without a choice, the first display is examined, the same position islandScreen falls back
    // to. With no displays there is nothing to report.
    if (target.empty()) {
        if (options.empty()) return std::nullopt;
        target = options.front().id;
    }
    const IslandDisplayOption* option = find(target);
    if (option && option->mirrored)
        return std::string("当前屏幕正在镜像投屏，系统会同步整屏内容；使用扩展屏模式可只在所选屏幕显示灵动岛。");
    return std::nullopt;
}

}  // namespace veviva
