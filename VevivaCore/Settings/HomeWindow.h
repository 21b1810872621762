#pragma once
// The owner of the onboarding window: makes it on the first show at the height the screen
// allows, brings it forward (the program is an ordinary application while it shows),
// keeps exactly one watch on the permission centre while it is open however often it is
// shown, and answers every grant: the grant cue, the complete cue a moment later when the
// setup is now complete, and the window brought back to the front after the user was away
// in the settings. Half a second after it closed (unless shown or minimized again), the
// window goes with all it held; the next show makes it again. No widget here: the window itself is a Surface the application
// makes. Main thread only.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Settings/HomeSteps.h"
#include "VevivaCore/Shell/PermissionGuide.h"
#include "VevivaCore/Shell/ShellNeighbours.h"

#include <functional>
#include <memory>
#include <optional>

namespace veviva {

class CodexMonitorModel;
class PermissionCenter;

class HomeWindow final : public ShellHomeWindow {
public:
    static constexpr double width = 660;
    static constexpr double completeCueDelay = 0.45;
    static constexpr double reshowDelay = 1.2;
    static constexpr double releaseDelay = 0.5;

    // The window as the owner drives it.
    class Surface {
    public:
        virtual ~Surface() = default;
        virtual bool isVisible() const = 0;
        virtual bool isMiniaturized() const = 0;
        // A new view (fresh entrance, no celebration yet, the muted switch read again).
        virtual void setFreshContent() = 0;
        virtual void deminiaturize() = 0;
        // The program becomes an ordinary application, activates and puts the window in front.
        virtual void bringForward() = 0;
        virtual void close() = 0;
    };

    struct Dependencies {
        CodexMonitorModel* monitor = nullptr;      // required
        PermissionCenter* permissions = nullptr;   // required
        std::shared_ptr<MainQueue> queue;          // required
        std::function<void(HomeSound::Cue)> play;  // the onboarding's cues
        // The usable height of the screen the window opens on; none without a screen.
        std::function<std::optional<double>()> visibleScreenHeight;
        // Makes the window (width × height), whose Escape and close button call the owner.
        std::function<std::unique_ptr<Surface>(double width, double height)> makeWindow;
        std::function<void(std::optional<MainPane>)> openSettings;
        std::function<void()> quit;
        std::function<void(bool)> recording;
        // Another of the program's windows has the keyboard: a grant made there (the settings'
        // login switch) leaves that window in front.
        std::function<bool()> otherWindowActive;
    };

    explicit HomeWindow(Dependencies dependencies);
    ~HomeWindow() override;
    HomeWindow(const HomeWindow&) = delete;
    HomeWindow& operator=(const HomeWindow&) = delete;

    // 660 wide; the visible height less 24, kept between 560 and 820; 820 without a screen.
    static double windowHeight(std::optional<double> visibleHeight);

    void show(bool sound) override;
    // The close action of the view, Escape and Ctrl+.: the close cue, then the window
    // closes; nothing while it is not visible.
    void close();
    // The window is closing (by any way): the watch ends, and the window goes a moment later.
    void windowWillClose();

    Surface* window() const { return window_.get(); }
    bool watching() const { return watching_; }
    const Dependencies& dependencies() const { return d_; }

private:
    void granted();

    Dependencies d_;
    std::unique_ptr<Surface> window_;
    bool watching_ = false;
    Subscription grants_;
    Lifetime alive_;
};

}  // namespace veviva
