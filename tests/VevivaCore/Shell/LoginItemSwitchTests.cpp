/*
 * Runs LoginItemSwitch against a simulated login item. Each row sets a starting status and
 * scripted outcomes, flips the switch once and compares the switch position, error text and
 * approval flag; a switch without an item comes last.
 */
#include "Platform/System/LoginItem.h"
#include "VevivaCore/Shell/LoginItemSwitch.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;

TEST(LoginItemSwitch, OutcomesFollowWhatTheItemReports) {
    using S = LoginItemStatus;
    struct Case {
        const char* name;
        S before;
        bool turnOn;
        // The status a successful registration leads to. With a registrationError it does not take
        // effect, so the row that fails with 没有权限 stays off although enabled stands here.
        S afterRegistration;
        std::optional<std::string> registrationError, unregistrationError;
        bool on;
        std::optional<std::string> error;
        bool approval;
    };
    const std::vector<Case> cases{
        {"off → on", S::notRegistered, true, S::enabled, {}, {}, true, {}, false},
        {"on → off", S::enabled, false, S::enabled, {}, {}, false, {}, false},
        {"not found → on fails",
         S::notFound,
         true,
         S::enabled,
         "没有权限",
         {},
         false,
         "无法开启登录时启动：没有权限",
         false},
        {"on → off fails", S::enabled, false, S::enabled, {}, "只读", true, "无法关闭登录时启动：只读", false},
        {"switched off by the desktop", S::notRegistered, true, S::requiresApproval, {}, {}, true, {}, true},
    };
    for (const auto& c : cases) {
        auto item = std::make_shared<SimulatedLoginItem>();
        item->setStatus(c.before);
        item->setRegistrationOutcome(c.afterRegistration, c.registrationError);
        item->setUnregistrationError(c.unregistrationError);
        LoginItemSwitch login(item);
        // requiresApproval counts as on: the item is registered and merely waits for the user's
        // consent.
        EXPECT_EQ(login.isOn(), c.before == S::enabled || c.before == S::requiresApproval) << c.name;
        login.set(c.turnOn);
        EXPECT_EQ(login.isOn(), c.on) << c.name;
        EXPECT_EQ(login.error(), c.error) << c.name;
        EXPECT_EQ(login.needsApproval(), c.approval) << c.name;
        // The status shown is read back from the item.
        EXPECT_EQ(login.status(), item->status()) << c.name;
    }
    LoginItemSwitch none(nullptr);
    EXPECT_FALSE(none.isAvailable());
    EXPECT_FALSE(none.isOn());
    // Without an item the request is ignored, and no error is reported either.
    none.set(true);
    EXPECT_EQ(none.error(), std::nullopt);
}
