/*
 * Runs two implementations of the same permission queries through call sequences: the Linux one,
 * which reports accessibility, automation and screen capture as granted, and a scripted one, whose
 * answers are set by the test and whose requests are recorded. Both hand login item calls to a
 * separate object, plugged in through setLoginItem on Linux and reached through loginItem() in the
 * scripted one. Each expectation builds on the state left by the calls before it, so the order of
 * lines matters.
 */
#include "Platform/System/SystemPermissions.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(LinuxSystemPermissions, WhatNeedsNoGrantReadsGrantedAndTheLoginItemNeedsItsWriter) {
    LinuxSystemPermissions permissions;
    for (auto facility :
         {PermissionFacility::accessibility, PermissionFacility::automation, PermissionFacility::screenCapture}) {
        EXPECT_TRUE(permissions.isAvailable(facility));
        EXPECT_EQ(permissions.unavailableText(facility), std::nullopt);
    }
    EXPECT_TRUE(permissions.isAccessibilityTrusted());
    EXPECT_TRUE(permissions.isScreenCaptureAllowed());
    // The second argument says whether the user may be asked; on Linux both values give the same
    // answer, for any terminal named here.
    EXPECT_EQ(permissions.automationStatus("com.googlecode.iterm2", false), automationstatus::granted);
    EXPECT_EQ(permissions.automationStatus("com.apple.Terminal", true), automationstatus::granted);
    EXPECT_FALSE(permissions.openSettings("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
    EXPECT_FALSE(permissions.openLoginItemsSettings());

    // No autostart writer plugged in: the login item says it is missing and registering fails with that.
    EXPECT_FALSE(permissions.isAvailable(PermissionFacility::loginItem));
    EXPECT_EQ(permissions.unavailableText(PermissionFacility::loginItem), LinuxSystemPermissions::loginItemUnavailableText);
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::notFound);
    // A returned text is the failure and nullopt is success, so the missing writer shows up as the
    // same text unavailableText gives.
    EXPECT_EQ(permissions.registerLoginItem(), LinuxSystemPermissions::loginItemUnavailableText);

    // Shared, because the test goes on scripting the item after handing it over and the
    // permissions must see those changes.
    auto item = std::make_shared<SimulatedLoginItem>();
    permissions.setLoginItem(item);
    EXPECT_TRUE(permissions.isAvailable(PermissionFacility::loginItem));
    EXPECT_EQ(permissions.unavailableText(PermissionFacility::loginItem), std::nullopt);
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::notRegistered);
    EXPECT_EQ(permissions.registerLoginItem(), std::nullopt);
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::enabled);
    // The error text decides the result: registering fails with it even though the status scripted
    // beside it is enabled.
    item->setRegistrationOutcome(LoginItemStatus::enabled, "无法写入自启动文件");
    EXPECT_EQ(permissions.registerLoginItem(), "无法写入自启动文件");
    // Two, since the failed attempt counts as well; the attempt made before setLoginItem had no
    // item to reach.
    EXPECT_EQ(item->registrationCount(), 2);
}

TEST(SimulatedSystemPermissions, AnswersAsScriptedAndRecordsRequests) {
    SimulatedSystemPermissions permissions;
    EXPECT_FALSE(permissions.isAccessibilityTrusted());
    permissions.setAccessibilityAfterPrompt(true);
    permissions.promptAccessibility();
    EXPECT_TRUE(permissions.isAccessibilityTrusted());
    EXPECT_EQ(permissions.accessibilityPrompts(), 1);

    permissions.requestScreenCapture();
    EXPECT_FALSE(permissions.isScreenCaptureAllowed()) << "no answer scripted: unchanged";
    EXPECT_EQ(permissions.screenCaptureRequests(), 1);

    // A terminal that is not running, one that would ask, and the user's answer staying.
    EXPECT_EQ(permissions.automationStatus("com.googlecode.iterm2", false), automationstatus::processNotFound);
    // The first status answers a check that may not ask, the second is what asking leads to. So
    // false gives wouldRequireConsent, true gives notPermitted, and a later false still gives
    // notPermitted.
    permissions.setAutomationStatus("com.apple.Terminal", automationstatus::wouldRequireConsent,
                                    automationstatus::notPermitted);
    EXPECT_EQ(permissions.automationStatus("com.apple.Terminal", false), automationstatus::wouldRequireConsent);
    EXPECT_EQ(permissions.automationStatus("com.apple.Terminal", true), automationstatus::notPermitted);
    EXPECT_EQ(permissions.automationStatus("com.apple.Terminal", false), automationstatus::notPermitted);
    EXPECT_EQ(permissions.automationChecks(),
              (std::vector<SimulatedSystemPermissions::AutomationCheck>{{"com.googlecode.iterm2", false},
                                                                        {"com.apple.Terminal", false},
                                                                        {"com.apple.Terminal", true},
                                                                        {"com.apple.Terminal", false}}));

    // Registering can succeed without the item being enabled: nullopt comes back, yet the status
    // waits for approval.
    permissions.loginItem().setRegistrationOutcome(LoginItemStatus::requiresApproval);
    EXPECT_EQ(permissions.registerLoginItem(), std::nullopt);
    EXPECT_EQ(permissions.loginItemStatus(), LoginItemStatus::requiresApproval);

    permissions.setAvailable(PermissionFacility::screenCapture, false, "没有屏幕录制");
    EXPECT_FALSE(permissions.isAvailable(PermissionFacility::screenCapture));
    EXPECT_EQ(permissions.unavailableText(PermissionFacility::screenCapture), "没有屏幕录制");
    EXPECT_TRUE(permissions.openSettings("x-apple.systempreferences:a"));
    EXPECT_TRUE(permissions.openLoginItemsSettings());
    // Both ways of opening settings share one list, in call order; the login items pane is noted
    // as a plain word.
    EXPECT_EQ(permissions.openedSettings(), (std::vector<std::string>{"x-apple.systempreferences:a", "loginItems"}));
}
