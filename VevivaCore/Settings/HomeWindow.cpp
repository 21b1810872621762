/*
 * Drives the onboarding window's life: show creates or revives it and starts the permission watch,
 * and windowWillClose ends the watch and schedules the release. Grants arrive through a
 * subscription and lead to cues and a delayed return to the front. Delayed work holds a lifetime
 * token, checked before it touches the object.
 */
#include "VevivaCore/Settings/HomeWindow.h"

#include "Platform/Log.h"
#include "Platform/Process/ProcessMemory.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Shell/PermissionCenter.h"

#include <algorithm>

namespace veviva {

HomeWindow::HomeWindow(Dependencies dependencies) : d_(std::move(dependencies)) {
    auto alive = alive_.watch();
    grants_ = d_.permissions->granted.changes([this, alive](const std::optional<PermissionKind>& kind) {
        if (alive && kind) granted();
    });
}

HomeWindow::~HomeWindow() {
    // Ends the lifetime first, so callbacks still queued find it over and do nothing.
    alive_.end();
    if (watching_) d_.permissions->watch(false);
}

double HomeWindow::windowHeight(std::optional<double> visibleHeight) {
    if (!visibleHeight) return 820;
    // A visible height of 700 gives 676, 900 gives 820 and 500 gives 560.
    return std::max(560.0, std::min(820.0, *visibleHeight - 24));
}

void HomeWindow::show(bool sound) {
    if (!window_ && d_.makeWindow) {
        const double height = windowHeight(d_.visibleScreenHeight ? d_.visibleScreenHeight() : std::nullopt);
        window_ = d_.makeWindow(width, height);
    }
    if (!window_) return;
    // Read before the window is changed, since the open cue below depends on how it was found.
    const bool hidden = !window_->isVisible() || window_->isMiniaturized();
    if (!window_->isVisible()) window_->setFreshContent();
    if (window_->isMiniaturized()) window_->deminiaturize();
    window_->bringForward();
    if (!watching_) {
        watching_ = true;
        d_.permissions->watch(true);
    }
    if (sound && hidden && d_.play) d_.play(HomeSound::Cue::open);
}

void HomeWindow::close() {
    if (!window_ || !window_->isVisible()) return;
    if (d_.play) d_.play(HomeSound::Cue::close);
    window_->close();
}

void HomeWindow::windowWillClose() {
    auto alive = alive_.watch();
    d_.queue->postAfter(releaseDelay, [this, alive] {
        // Checked again after the delay, because a show in between must keep its window.
        if (!alive || !window_ || window_->isVisible() || window_->isMiniaturized()) return;
        window_.reset();
        processmemory::returnFreed();
    });
    if (!watching_) return;
    watching_ = false;
    d_.permissions->watch(false);
}

void HomeWindow::granted() {
    if (d_.play) d_.play(HomeSound::Cue::granted);
    auto alive = alive_.watch();
    // Completion is judged at the moment of the grant; only the cue waits.
    if (HomeSteps::progress(HomeSteps::current(*d_.permissions, *d_.monitor)).isComplete())
        d_.queue->postAfter(completeCueDelay, [this, alive] {
            if (alive && d_.play) d_.play(HomeSound::Cue::finished);
        });
    if (window_ && window_->isVisible())
        d_.queue->postAfter(reshowDelay, [this, alive] {
            if (!alive) return;
            if (d_.otherWindowActive && d_.otherWindowActive()) {
                Log::notice("home", "a grant leaves the window behind the one in front");
                return;
            }
            show(false);
        });
}

}  // namespace veviva
