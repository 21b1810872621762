#pragma once
// The vocabulary of the system permissions the program asks for: which exist and in
// which order, where the system's settings show each, which may be skipped, the states
// one can be in and how the system's answers map onto them, how a failed script is
// told to be a refused automation permission, and the progress of the setup steps.
// Pure values and rules; the system itself is asked through SystemPermissions.
#include "Platform/Process/ScriptRunner.h"
#include "Platform/System/SystemPermissions.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

enum class PermissionKind { accessibility, automation, screenRecording, loginItem };

namespace PermissionKinds {
// Also the order in which permissions are compared and announced.
inline constexpr std::array<PermissionKind, 4> allCases{PermissionKind::accessibility, PermissionKind::automation,
                                                        PermissionKind::screenRecording, PermissionKind::loginItem};
// Exact, case-sensitive match of the raw value.
std::optional<PermissionKind> fromRawValue(std::string_view raw);
// The page of the system's settings that shows the permission.
std::string settingsURL(PermissionKind kind);
// Optional permissions never hold back the end of the setup.
bool isOptional(PermissionKind kind);
// What the system is asked about for the permission.
PermissionFacility facility(PermissionKind kind);
}  // namespace PermissionKinds

std::string_view rawValue(PermissionKind kind);

enum class PermissionState {
    granted,
    notDetermined,  // not asked yet, or (automation) the system would have to ask
    denied,         // asked and not in force; for the login item: waiting for the user's approval
    unknown,        // cannot be read
    unavailable,    // this desktop does not offer it: nothing to grant, nothing counted
};

namespace PermissionStates {
inline constexpr std::array<PermissionState, 5> allCases{PermissionState::granted, PermissionState::notDetermined,
                                                         PermissionState::denied, PermissionState::unknown,
                                                         PermissionState::unavailable};
// The status of an automation check: 0 granted, -1744 not determined, -1743 denied, else unknown.
PermissionState fromAutomationStatus(std::int32_t status);
// For checks that only answer yes or no; `asked`: the program already showed the
// system's prompt for it once.
PermissionState fromTrust(bool trusted, bool asked);
PermissionState fromLoginItem(LoginItemStatus status);
}  // namespace PermissionStates

namespace AppleScriptConsent {
inline constexpr std::string_view errorNumberKey = "NSAppleScriptErrorNumber";
// The error information of a failed script says the user refused this program the
// control of the target: present, not empty, and its error number an integer -1743.
bool isDenied(const std::optional<Json>& errorInfo);
bool isDenied(const std::optional<ScriptError>& error);
// A script error as error information (number and message).
Json errorInfo(const ScriptError& error);
}  // namespace AppleScriptConsent

struct SetupProgress {
    int done = 0;
    int total = 0;

    struct Item {
        bool optional = false;
        PermissionState state = PermissionState::unknown;
    };
    // A required step always counts; an optional one only once it is granted; one this
    // desktop does not offer never.
    static SetupProgress of(const std::vector<Item>& items);

    bool isComplete() const { return done >= total; }
    // 1 when there is nothing to do.
    double fraction() const { return total == 0 ? 1.0 : static_cast<double>(done) / total; }
    bool operator==(const SetupProgress&) const = default;
};

}  // namespace veviva
