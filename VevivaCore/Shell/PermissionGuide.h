#pragma once
// The small guide panel beside the system's settings window while the user switches a
// permission on: where it goes (beside the settings window, else a corner), how it follows
// that window while it opens, the success card once the permission is granted, and when
// it closes by itself. At most one guide is open. Also the onboarding window's interface
// cues (HomeSound). Main thread only; the panel itself is the view's.
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Geometry.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Monitor/SoundSettings.h"
#include "VevivaCore/Support/Permissions.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

class PermissionCenter;

// What the guide card shows for one permission.
class GuideModel {
public:
    GuideModel(PermissionKind kind, std::optional<std::string> terminal) : kind_(kind), terminal_(std::move(terminal)) {}

    PermissionKind kind() const { return kind_; }
    const std::optional<std::string>& terminal() const { return terminal_; }
    // Set once the permission is granted; never back.
    Published<bool> done{false};

    std::string instruction() const;
    std::string breadcrumb() const;
    // The hint beside the draggable icon; nothing where the card has no icon.
    std::optional<std::string> dragHint() const;
    static Size panelSize(PermissionKind kind);

private:
    PermissionKind kind_;
    std::optional<std::string> terminal_;
};

// The guide's window as the guide drives it.
class GuidePanel {
public:
    virtual ~GuidePanel() = default;
    // In desktop coordinates (origin top left, y down).
    virtual Rect frame() const = 0;
    virtual void setOrigin(Point origin) = 0;
    // Shown without taking the keyboard or activating the program, fading in over 0.25 s.
    virtual void fadeIn() = 0;
    // Fades out over 0.2 s, then goes away (the view keeps itself alive until then).
    virtual void fadeOutAndClose() = 0;
};

struct GuideScreen {
    Rect frame;
    Rect visibleFrame;  // without panels and docks
    bool operator==(const GuideScreen&) const = default;
};

// Where the system's settings application shows.
struct GuideDesktop {
    // The frame of its window, when one is on screen and wider than 200 points.
    std::function<std::optional<Rect>()> settingsWindow;
    // How many of its processes run.
    std::function<int()> settingsRunning;
    // The screens, the primary one first.
    std::function<std::vector<GuideScreen>()> screens;
    // The index of the screen with the keyboard focus, when known.
    std::function<std::optional<std::size_t>()> mainScreen;
};

class PermissionGuide {
public:
    static constexpr double followInterval = 0.5;
    static constexpr double followSeconds = 4.0;
    static constexpr double startupGraceSeconds = 8.0;
    static constexpr double successCloseDelay = 1.6;
    static constexpr double gap = 14;
    static constexpr double cornerInset = 24;

    using PanelFactory =
        std::function<std::unique_ptr<GuidePanel>(std::shared_ptr<GuideModel> model, std::function<void()> close)>;

    PermissionGuide(PermissionCenter& center, std::shared_ptr<MainQueue> queue, std::shared_ptr<Clock> clock,
                    GuideDesktop desktop, PanelFactory makePanel);
    ~PermissionGuide();
    PermissionGuide(const PermissionGuide&) = delete;
    PermissionGuide& operator=(const PermissionGuide&) = delete;

    // Replaces an open guide.
    void show(PermissionKind kind, std::optional<std::string> terminal);
    // Fades the open guide out; nothing when none is open.
    void close();

    bool isOpen() const { return panel_ != nullptr; }
    GuidePanel* panel() const { return panel_.get(); }
    const std::shared_ptr<GuideModel>& model() const { return model_; }

    // The panel's origin beside the settings window `settings` (or in the fallback corner);
    // nothing without a screen.
    static std::optional<Point> placement(Size panel, const std::optional<Rect>& settings,
                                          const std::vector<GuideScreen>& screens, std::optional<std::size_t> mainScreen);

private:
    void place();
    void follow(std::uint64_t generation);
    void succeed(std::uint64_t generation);

    PermissionCenter& center_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Clock> clock_;
    GuideDesktop desktop_;
    PanelFactory makePanel_;

    std::unique_ptr<GuidePanel> panel_;
    std::shared_ptr<GuideModel> model_;
    Subscription watch_;
    RepeatingTimer follow_;
    std::uint64_t generation_ = 0;
    Date start_{};
    bool seen_ = false;
    Lifetime alive_;
};

// The onboarding window's interface cues, at the alert volume unless they are muted.
namespace HomeSound {

enum class Cue { open, tap, granted, denied, finished, close };

inline constexpr const char* mutedKey = "homeSoundsMuted";
inline constexpr const char* volumeKey = SoundSetting::volume.key;
inline constexpr double defaultVolume = SoundSetting::volume.defaultValue;

// One cue's sound: an event sound in the zezurizu theme, or an interface sound by name
// ("expand", "collapse", "approve", "deny").
struct Sound {
    std::optional<AlertSound::Event> event;
    std::string interfaceSound;
    bool operator==(const Sound&) const = default;
};
Sound sound(Cue cue);
// Nothing while the cues are muted.
std::optional<double> volume(const UserDefaults& defaults);

class Player {
public:
    virtual ~Player() = default;
    virtual void playEvent(AlertSound::Event event, AlertSound::Theme theme, double volume) = 0;
    virtual void playInterface(std::string_view sound, double volume) = 0;
};
void play(Cue cue, const UserDefaults& defaults, Player& player);

}  // namespace HomeSound

}  // namespace veviva
