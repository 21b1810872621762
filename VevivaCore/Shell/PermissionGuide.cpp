/*
 * Writes the card's texts, places the panel and runs one guide from opening to closing. show()
 * builds the model and panel, then listens to two sources: a repeating timer that calls follow(),
 * and the center's granted announcements that lead to succeed(). Both can end in close(), which
 * undoes what show() set up. show() and close() raise a shared generation number, so a callback
 * left from an earlier guide finds a mismatch and does nothing. The HomeSound functions keep no
 * state: they turn a cue and the stored defaults into at most one player call.
 */
#include "VevivaCore/Shell/PermissionGuide.h"

#include "VevivaCore/Shell/PermissionCenter.h"

#include <algorithm>
#include <chrono>

namespace veviva {

// MARK: - The card's texts

std::string GuideModel::instruction() const {
    switch (kind_) {
    case PermissionKind::accessibility:
    case PermissionKind::screenRecording: return "在列表里找到 Zadadizu，打开右边的开关。";
    case PermissionKind::automation: return "展开 Zadadizu，打开「" + terminal_.value_or("iTerm2") + "」的开关。";
    case PermissionKind::loginItem: return "在「允许在后台」里打开 Zadadizu 的开关。";
    }
    return {};
}

std::string GuideModel::breadcrumb() const {
    switch (kind_) {
    case PermissionKind::accessibility: return "桌面设置 › 隐私与安全性 › 辅助功能";
    case PermissionKind::automation: return "桌面设置 › 隐私与安全性 › 自动化";
    case PermissionKind::screenRecording: return "桌面设置 › 隐私与安全性 › 录屏与系统录音";
    case PermissionKind::loginItem: return "桌面设置 › 通用 › 登录项与扩展";
    }
    return {};
}

std::optional<std::string> GuideModel::dragHint() const {
    if (kind_ == PermissionKind::accessibility) return "没有 Zadadizu？把图标拖进列表。开着却不生效？删掉再拖进来。";
    if (kind_ == PermissionKind::screenRecording) return "没有 Zadadizu？把图标拖进列表。打开后点「退出并重新打开」。";
    return std::nullopt;
}

// The two tall kinds are the ones for which dragHint() returns text, so both conditions must
// change together.
Size GuideModel::panelSize(PermissionKind kind) {
    const bool tall = kind == PermissionKind::accessibility || kind == PermissionKind::screenRecording;
    return {340, tall ? 262.0 : 232.0};
}

// MARK: - Placement

namespace {

double overlap(const Rect& a, const Rect& b) {
    double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    // Both signs are tested because rectangles apart on both axes give two negative sides: -10 by
    // -20 would otherwise count as an area of 200.
    return width > 0 && height > 0 ? width * height : 0;
}

}  // namespace

// Tries the right of the settings window, then its left, then the corner. With a visible area from
// x 0 to 1440 and a panel 340 wide, a window ending at 1000 puts the panel at 1014. A window from
// 500 to 1200 would need 1554 on the right, so the panel goes left, to 146.
std::optional<Point> PermissionGuide::placement(Size panel, const std::optional<Rect>& settings,
                                                const std::vector<GuideScreen>& screens,
                                                std::optional<std::size_t> mainScreen) {
    if (screens.empty()) return std::nullopt;
    std::size_t chosen = 0;
    if (settings) {
        // The strict comparison keeps the earlier screen on a tie, and the first one when the
        // window overlaps none.
        for (std::size_t i = 1; i < screens.size(); ++i)
            if (overlap(screens[i].frame, *settings) > overlap(screens[chosen].frame, *settings)) chosen = i;
    } else if (mainScreen && *mainScreen < screens.size()) {
        chosen = *mainScreen;
    }
    const Rect& visible = screens[chosen].visibleFrame;
    const Point corner{visible.maxX() - panel.width - cornerInset, visible.maxY() - panel.height - cornerInset};
    if (!settings) return corner;
    // Level with the settings window's top, inside the visible frame.
    double y = std::max(visible.minY(), settings->minY());
    if (y + panel.height > visible.maxY()) y = visible.maxY() - panel.height;
    double right = settings->maxX() + gap;
    if (right + panel.width <= visible.maxX()) return Point{right, y};
    double left = settings->minX() - gap - panel.width;
    if (visible.minX() <= left) return Point{left, y};
    return corner;
}

// MARK: - The guide

PermissionGuide::PermissionGuide(PermissionCenter& center, std::shared_ptr<MainQueue> queue, std::shared_ptr<Clock> clock,
                                 GuideDesktop desktop, PanelFactory makePanel)
    : center_(center),
      queue_(std::move(queue)),
      clock_(clock ? std::move(clock) : Clock::system()),
      desktop_(std::move(desktop)),
      makePanel_(std::move(makePanel)) {}

PermissionGuide::~PermissionGuide() {
    // Ended first, so that callbacks still queued no longer touch this object. close() still uses
    // center_, which therefore has to outlive the guide.
    alive_.end();
    close();
}

// A desktop function that is not set counts as no window, no screens or no main screen; without
// screens the panel stays where it is.
void PermissionGuide::place() {
    if (!panel_) return;
    auto settings = desktop_.settingsWindow ? desktop_.settingsWindow() : std::nullopt;
    auto screens = desktop_.screens ? desktop_.screens() : std::vector<GuideScreen>{};
    auto main = desktop_.mainScreen ? desktop_.mainScreen() : std::nullopt;
    if (auto origin = placement(panel_->frame().size(), settings, screens, main)) panel_->setOrigin(*origin);
}

void PermissionGuide::show(PermissionKind kind, std::optional<std::string> terminal) {
    close();
    if (!makePanel_) return;
    auto model = std::make_shared<GuideModel>(kind, std::move(terminal));
    // Taken after close() has raised the number, so the callbacks below carry the value that stays
    // current until the next close().
    const std::uint64_t generation = ++generation_;
    auto alive = alive_.watch();
    auto panel = makePanel_(model, [this, alive] {
        if (alive) close();
    });
    if (!panel) return;
    panel_ = std::move(panel);
    model_ = model;
    place();
    panel_->fadeIn();
    // Paired with the watch(false) in close(). The returns above come before it, so a missing
    // panel leaves the center's count balanced.
    center_.watch(true);
    start_ = clock_->now();
    seen_ = false;
    follow_.start(*queue_, followInterval, [this, alive, generation] {
        if (alive) follow(generation);
    });
    watch_ = center_.granted.changes([this, alive, kind, generation](const std::optional<PermissionKind>& granted) {
        if (alive && granted == kind) succeed(generation);
    });
}

void PermissionGuide::follow(std::uint64_t generation) {
    if (!panel_ || generation != generation_) return;
    const double elapsed = std::chrono::duration<double>(clock_->now() - start_).count();
    // The settings window opens and moves during the first seconds; later the panel stays
    // where it is, also where the user dragged it.
    if (elapsed < followSeconds) place();
    const int running = desktop_.settingsRunning ? desktop_.settingsRunning() : 0;
    seen_ = seen_ || running > 0;
    if (running > 0) return;
    // After success the delayed close in succeed() ends the guide, even if the settings
    // application quits sooner.
    if (model_->done()) return;
    // With no process seen yet, a tick at 5 s keeps waiting and one at 8.5 s closes. Once one has
    // been seen, the first tick without any closes at once.
    if (!seen_ && elapsed <= startupGraceSeconds) return;
    // The settings application quit, or never came up.
    if (center_.pending() == model_->kind()) {
        center_.pending.set(std::nullopt);
        center_.notice.set(std::nullopt);
    }
    close();
}

void PermissionGuide::succeed(std::uint64_t generation) {
    if (!model_ || generation != generation_) return;
    model_->done.set(true);
    auto alive = alive_.watch();
    // Leaves the success card up for 1.6 s; the generation check spares a guide opened in the
    // meantime.
    queue_->postAfter(successCloseDelay, [this, alive, generation] {
        if (alive && panel_ && generation == generation_) close();
    });
}

void PermissionGuide::close() {
    if (!panel_) return;
    // Moving the panel out first empties panel_, so a nested close() returns at the check above.
    auto panel = std::move(panel_);
    panel_.reset();
    model_.reset();
    watch_.reset();
    follow_.stop();
    ++generation_;
    center_.watch(false);
    panel->fadeOutAndClose();
}

// MARK: - Interface cues

namespace HomeSound {

Sound sound(Cue cue) {
    switch (cue) {
    case Cue::open: return {AlertSound::Event::sessionStart, {}};
    case Cue::tap: return {std::nullopt, "expand"};
    case Cue::granted: return {std::nullopt, "approve"};
    case Cue::denied: return {std::nullopt, "deny"};
    case Cue::finished: return {AlertSound::Event::completed, {}};
    case Cue::close: return {std::nullopt, "collapse"};
    }
    return {};
}

// An absent muted key counts as not muted. A stored volume of 0 is still a value, so play() calls
// the player with it.
std::optional<double> volume(const UserDefaults& defaults) {
    if (defaults.boolValue(mutedKey).value_or(false)) return std::nullopt;
    return defaults.doubleValue(volumeKey).value_or(defaultVolume);
}

void play(Cue cue, const UserDefaults& defaults, Player& player) {
    auto level = volume(defaults);
    if (!level) return;
    Sound chosen = sound(cue);
    // Always the zezurizu theme, whatever the user chose for session alerts.
    if (chosen.event) player.playEvent(*chosen.event, AlertSound::Theme::zezurizu, *level);
    else player.playInterface(chosen.interfaceSound, *level);
}

}  // namespace HomeSound

}  // namespace veviva
