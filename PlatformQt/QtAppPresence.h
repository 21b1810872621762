#pragma once
// The program's presence in the task bar and window switcher on X11: the skip-taskbar
// state (PlatformQt/X11/X11TaskbarState.h) on every ordinary window of ours (not on panels,
// tool windows, menus or tooltips, which never show there). Written into a window's
// state before each show, and asked of the window manager for windows already shown.
#include "Platform/Desktop/AppPresence.h"

#include <QObject>

#include <cstdint>

class QWidget;

namespace veviva {

class QtAppPresence final : public QObject, public desktop::AppPresence {
public:
    // Call on the main thread once the application object exists.
    QtAppPresence();
    ~QtAppPresence() override;

    bool isAvailable() const override;
    ActivationPolicy policy() const override { return policy_; }
    void setPolicy(ActivationPolicy policy) override;

    // Whether the policy decides this window's place in the task bar.
    static bool isGoverned(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool skips() const { return policy_ != ActivationPolicy::regular; }
    void prepareBeforeShow(QWidget* window);
    void applyToShown(QWidget* window);

    ActivationPolicy policy_ = ActivationPolicy::accessory;
};

}  // namespace veviva
