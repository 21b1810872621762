#pragma once
// How the program presents itself: as an ordinary application whose windows are in the
// task bar and the window switcher, or as an accessory (a tray program) whose windows are
// not. The island and other panels never are, whatever the policy.
#include "Platform/Desktop/DesktopApplications.h"

#include <vector>

namespace veviva::desktop {

class AppPresence {
public:
    virtual ~AppPresence() = default;
    // False where the window system offers no way to keep windows out of the task bar.
    virtual bool isAvailable() const = 0;
    virtual ActivationPolicy policy() const = 0;
    // Applies to every window of the program but its panels, also to those shown later.
    virtual void setPolicy(ActivationPolicy policy) = 0;
};

class SimulatedAppPresence final : public AppPresence {
public:
    bool isAvailable() const override { return true; }
    ActivationPolicy policy() const override { return policy_; }
    void setPolicy(ActivationPolicy policy) override {
        policy_ = policy;
        changes_.push_back(policy);
    }
    // Every policy set, in order (also one equal to the current one).
    const std::vector<ActivationPolicy>& changes() const { return changes_; }

private:
    ActivationPolicy policy_ = ActivationPolicy::accessory;
    std::vector<ActivationPolicy> changes_;
};

}  // namespace veviva::desktop
