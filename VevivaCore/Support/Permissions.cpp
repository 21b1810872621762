/*
 * Maps each permission to its stored name, its settings page and the facility to ask, and turns
 * the system's differing answers into one PermissionState. A failed script is judged by its error
 * number, using the same status constant as the automation check. The resulting states feed the
 * setup count. Nothing here queries the system or keeps state.
 */
#include "VevivaCore/Support/Permissions.h"

#include "VevivaCore/Support/RawValues.h"

namespace veviva {

// A new kind needs a case in each switch here and an entry in `allCases`, which fromRawValue
// searches; without its case it would get the fallback after the switch.
std::string_view rawValue(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::accessibility: return "accessibility";
    case PermissionKind::automation: return "automation";
    case PermissionKind::screenRecording: return "screenRecording";
    case PermissionKind::loginItem: return "loginItem";
    }
    return "";
}

namespace PermissionKinds {

std::optional<PermissionKind> fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }

std::string settingsURL(PermissionKind kind) {
    const std::string prefix = "x-apple.systempreferences:";
    switch (kind) {
    case PermissionKind::accessibility: return prefix + "com.apple.preference.security?Privacy_Accessibility";
    case PermissionKind::automation: return prefix + "com.apple.preference.security?Privacy_Automation";
    case PermissionKind::screenRecording: return prefix + "com.apple.preference.security?Privacy_ScreenCapture";
    case PermissionKind::loginItem: return prefix + "com.apple.LoginItems-Settings.extension";
    }
    return prefix;
}

bool isOptional(PermissionKind kind) { return kind == PermissionKind::screenRecording || kind == PermissionKind::loginItem; }

PermissionFacility facility(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::accessibility: return PermissionFacility::accessibility;
    case PermissionKind::automation: return PermissionFacility::automation;
    case PermissionKind::screenRecording: return PermissionFacility::screenCapture;
    case PermissionKind::loginItem: return PermissionFacility::loginItem;
    }
    return PermissionFacility::accessibility;
}

}  // namespace PermissionKinds

namespace PermissionStates {

PermissionState fromAutomationStatus(std::int32_t status) {
    switch (status) {
    case automationstatus::granted: return PermissionState::granted;
    case automationstatus::wouldRequireConsent: return PermissionState::notDetermined;
    case automationstatus::notPermitted: return PermissionState::denied;
    default: return PermissionState::unknown;
    }
}

// A yes-or-no check cannot tell a refusal from a question never put, so `asked` decides what a no
// means.
PermissionState fromTrust(bool trusted, bool asked) {
    if (trusted) return PermissionState::granted;
    return asked ? PermissionState::denied : PermissionState::notDetermined;
}

PermissionState fromLoginItem(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::enabled: return PermissionState::granted;
    case LoginItemStatus::requiresApproval: return PermissionState::denied;
    // In both cases there is no registration the user could have turned down, so they count as not
    // asked yet.
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound: return PermissionState::notDetermined;
    }
    return PermissionState::unknown;
}

}  // namespace PermissionStates

namespace AppleScriptConsent {

bool isDenied(const std::optional<Json>& errorInfo) {
    if (!errorInfo || !errorInfo->is_object() || errorInfo->empty()) return false;
    auto it = errorInfo->find(std::string(errorNumberKey));
    // The type must be an integer: -1743 written as a string or a float does not count as a
    // refusal.
    if (it == errorInfo->end() || !it->is_number_integer()) return false;
    return it->get<std::int64_t>() == automationstatus::notPermitted;
}

Json errorInfo(const ScriptError& error) {
    Json info = Json::object();
    // Without a number the key is left out, so isDenied answers false for such an error.
    if (error.number) info[std::string(errorNumberKey)] = *error.number;
    info["NSAppleScriptErrorMessage"] = error.message;
    return info;
}

bool isDenied(const std::optional<ScriptError>& error) {
    if (!error) return false;
    // Goes through errorInfo so that both overloads apply one rule; the explicit optional<Json>
    // selects the overload above.
    return isDenied(std::optional<Json>(errorInfo(*error)));
}

}  // namespace AppleScriptConsent

SetupProgress SetupProgress::of(const std::vector<Item>& items) {
    SetupProgress progress;
    for (const Item& item : items) {
        const bool granted = item.state == PermissionState::granted;
        // Skipped items enter neither count, so `done` never exceeds `total`. With one required
        // step granted, another denied, one optional granted and one optional denied, the result
        // is 2 of 3. If everything is skipped it is 0 of 0, which counts as complete.
        if ((item.optional && !granted) || item.state == PermissionState::unavailable) continue;
        ++progress.total;
        if (granted) ++progress.done;
    }
    return progress;
}

}  // namespace veviva
