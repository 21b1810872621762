#include "VevivaCore/Support/Permissions.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(PermissionKind, CasesRawValuesSettingsPagesAndOptionality) {
    struct Row {
        PermissionKind kind;
        const char* raw;
        bool optional;
        const char* anchor;
    };
    const Row rows[] = {
        {PermissionKind::accessibility, "accessibility", false, "com.apple.preference.security?Privacy_Accessibility"},
        {PermissionKind::automation, "automation", false, "com.apple.preference.security?Privacy_Automation"},
        {PermissionKind::screenRecording, "screenRecording", true, "com.apple.preference.security?Privacy_ScreenCapture"},
        {PermissionKind::loginItem, "loginItem", true, "com.apple.LoginItems-Settings.extension"},
    };
    ASSERT_EQ(PermissionKinds::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(PermissionKinds::allCases[i], row.kind) << "declaration order";
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(PermissionKinds::fromRawValue(row.raw), row.kind);
        EXPECT_EQ(PermissionKinds::isOptional(row.kind), row.optional) << row.raw;
        EXPECT_EQ(PermissionKinds::settingsURL(row.kind), std::string("x-apple.systempreferences:") + row.anchor);
    }
    EXPECT_EQ(PermissionKinds::fromRawValue("Accessibility"), std::nullopt) << "case-sensitive";
    EXPECT_EQ(PermissionKinds::fromRawValue("screenrecording"), std::nullopt);
    EXPECT_EQ(PermissionKinds::fromRawValue(""), std::nullopt);
}

TEST(PermissionState, SystemAnswersMapOntoStates) {
    const std::pair<std::int32_t, PermissionState> automation[] = {
        {0, PermissionState::granted},    {-1744, PermissionState::notDetermined}, {-1743, PermissionState::denied},
        {-600, PermissionState::unknown}, {1, PermissionState::unknown},           {-1745, PermissionState::unknown},
    };
    for (const auto& [status, state] : automation)
        EXPECT_EQ(PermissionStates::fromAutomationStatus(status), state) << status;

    EXPECT_EQ(PermissionStates::fromTrust(true, true), PermissionState::granted);
    EXPECT_EQ(PermissionStates::fromTrust(true, false), PermissionState::granted);
    EXPECT_EQ(PermissionStates::fromTrust(false, false), PermissionState::notDetermined);
    EXPECT_EQ(PermissionStates::fromTrust(false, true), PermissionState::denied);

    EXPECT_EQ(PermissionStates::fromLoginItem(LoginItemStatus::enabled), PermissionState::granted);
    EXPECT_EQ(PermissionStates::fromLoginItem(LoginItemStatus::requiresApproval), PermissionState::denied);
    EXPECT_EQ(PermissionStates::fromLoginItem(LoginItemStatus::notRegistered), PermissionState::notDetermined);
    EXPECT_EQ(PermissionStates::fromLoginItem(LoginItemStatus::notFound), PermissionState::notDetermined);
}

TEST(AppleScriptConsent, OnlyAnIntegerMinus1743IsARefusal) {
    const std::pair<std::optional<Json>, bool> cases[] = {
        {std::nullopt, false},
        {Json::object(), false},
        {Json{{"NSAppleScriptErrorMessage", "not allowed"}}, false},
        {Json{{"NSAppleScriptErrorNumber", "-1743"}}, false},
        {Json{{"NSAppleScriptErrorNumber", -1743.5}}, false},
        {Json{{"NSAppleScriptErrorNumber", -600}}, false},
        {Json{{"NSAppleScriptErrorNumber", -1743}}, true},
        {Json{{"NSAppleScriptErrorNumber", -1743}, {"NSAppleScriptErrorMessage", "x"}}, true},
        {Json::array({-1743}), false},
    };
    for (const auto& [info, denied] : cases)
        EXPECT_EQ(AppleScriptConsent::isDenied(info), denied) << (info ? info->dump() : "none");

    // What the script runner reports goes through the same rule.
    EXPECT_FALSE(AppleScriptConsent::isDenied(std::optional<ScriptError>()));
    EXPECT_FALSE(AppleScriptConsent::isDenied(std::optional<ScriptError>(ScriptError{std::nullopt, "-1743"})));
    EXPECT_FALSE(AppleScriptConsent::isDenied(std::optional<ScriptError>(ScriptError{-1728, "no such tab"})));
    EXPECT_TRUE(AppleScriptConsent::isDenied(std::optional<ScriptError>(ScriptError{-1743, "not authorised"})));
}

TEST(SetupProgress, RequiredStepsAlwaysCountOptionalOnesOnlyOnceGranted) {
    using S = PermissionState;
    struct Case {
        std::vector<SetupProgress::Item> items;
        SetupProgress expected;
        bool complete;
        double fraction;
    };
    const Case cases[] = {
        {{}, {0, 0}, true, 1.0},
        {{{false, S::granted}, {false, S::denied}, {true, S::granted}, {true, S::notDetermined}}, {2, 3}, false, 2.0 / 3},
        {{{true, S::denied}}, {0, 0}, true, 1.0},
        {{{false, S::unknown}, {false, S::notDetermined}}, {0, 2}, false, 0.0},
        {{{false, S::granted}, {true, S::granted}}, {2, 2}, true, 1.0},
    };
    for (const Case& c : cases) {
        const auto progress = SetupProgress::of(c.items);
        EXPECT_EQ(progress, c.expected);
        EXPECT_EQ(progress.isComplete(), c.complete);
        EXPECT_DOUBLE_EQ(progress.fraction(), c.fraction);
    }
}

TEST(PermissionState, OnLinuxWhatNeedsNoGrantReadsGranted) {
    LinuxSystemPermissions system;
    auto state = [&](PermissionKind kind) {
        switch (kind) {
        case PermissionKind::accessibility: return PermissionStates::fromTrust(system.isAccessibilityTrusted(), false);
        case PermissionKind::automation:
            return PermissionStates::fromAutomationStatus(system.automationStatus("com.googlecode.iterm2", false));
        case PermissionKind::screenRecording: return PermissionStates::fromTrust(system.isScreenCaptureAllowed(), false);
        case PermissionKind::loginItem: return PermissionStates::fromLoginItem(system.loginItemStatus());
        }
        return PermissionState::unknown;
    };
    for (PermissionKind kind :
         {PermissionKind::accessibility, PermissionKind::automation, PermissionKind::screenRecording}) {
        EXPECT_TRUE(system.isAvailable(PermissionKinds::facility(kind))) << rawValue(kind);
        EXPECT_EQ(state(kind), PermissionState::granted) << rawValue(kind);
    }
    // The login item waits for its writer: missing, and (being optional) it never holds back the setup.
    EXPECT_FALSE(system.isAvailable(PermissionKinds::facility(PermissionKind::loginItem)));
    EXPECT_EQ(state(PermissionKind::loginItem), PermissionState::notDetermined);
    std::vector<SetupProgress::Item> items;
    for (PermissionKind kind : PermissionKinds::allCases) items.push_back({PermissionKinds::isOptional(kind), state(kind)});
    EXPECT_EQ(SetupProgress::of(items), (SetupProgress{3, 3})) << "screen capture, optional, counts once granted";
    EXPECT_TRUE(SetupProgress::of(items).isComplete());
}
