#pragma once
// The rules of the island's root view: what the compact strip says to assistive
// technology, when the completion flash plays and in which colour, the alarm's shake, the
// springs between the forms, and when the attention glow flares.
#include "VevivaCore/Kit/Rgb.h"
#include "VevivaCore/Kit/Spring.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <array>
#include <optional>
#include <string>

namespace veviva::IslandRootRules {

struct CompactCounts {
    bool readError = false;
    int attentionCount = 0;
    int runningCount = 0;
    int unreadCount = 0;
    std::optional<CodingSession> latestActivity;
};
std::string compactAccessibilityLabel(const CompactCounts& counts);

// Changes whenever the latest activity moves to another session, status or time.
std::optional<std::string> flashKey(const std::optional<CodingSession>& latestActivity);
// The flash ring's colour, or nothing when the activity does not flash.
std::optional<Rgb> flashColour(const std::optional<CodingSession>& latestActivity, bool reduceMotion);

inline constexpr std::array<double, 7> shakeSteps{10, -10, 8, -8, 5, -5, 0};
inline constexpr double shakeStepSeconds = 0.05;

Spring formSpring(bool expanding);
// The look of the two forms' layers `elapsed` seconds into a change of form towards
// `expanded`: the strip fades out and sinks 6 points within 0.12 s (and comes back the same
// way); the expanded content shows whole and in place from the first frame of opening (the
// outline uncovers it as it grows), and fades out rising 10 points within 0.1 s on closing.
// With reduce motion both switch at once and never move.
struct LayerLook {
    double opacity = 1;
    double offset = 0;  // points, downwards
    bool operator==(const LayerLook&) const = default;
};
LayerLook compactLayer(bool expanded, double elapsed, bool reduceMotion);
LayerLook expandedLayer(bool expanded, double elapsed, bool reduceMotion);
// When both layers have come to rest after a change of form.
double layerSeconds(bool expanded);
// Whether the status symbols and chips of a layer may animate (their pulses): the strip's while
// compact, the open island's only once it has settled open (0.3 s after the change of form).
// `settled`: the form the island came to rest on, nothing while a change is under way.
bool compactCanAnimate(bool expanded, std::optional<bool> settled);
bool expandedCanAnimate(bool expanded, std::optional<bool> settled);
// The design's ease-out timing curve, (0, 0) to (1, 1) through (0.58, 1).
double easeOut(double progress);
// The content height report: only a positive height that moved by more than half a point.
bool reportsContentHeight(double measured, double stored);

// The attention glow's flares: a rise of the alarm counter flares once, but a new glow
// that meets a counter already above 1 does not replay an old alarm.
class GlowFlares {
public:
    bool take(long long burst);
    long long flared() const { return flared_; }

private:
    long long flared_ = 0;
};
// Breathing opacity between 0.3 and 1, 1.1 s each way, at `seconds` after it began.
double breathOpacity(double seconds);
// The breath is drawn in opacity steps no larger than its largest change between two frames
// at 60 a second (0.7 in 35 steps): a frame comes only when the step changes, so its slow
// turns take few frames. The opacity as drawn at `seconds`, and when (after `seconds`) the
// next step shows.
inline constexpr double breathStep = 0.02;
double breathLevel(double seconds);
double breathNextChange(double seconds);
// The breath's step at `seconds` (0 at its faintest) and the opacity a step draws.
int breathStepAt(double seconds);
double breathStepLevel(int step);
// The flare's line width and glow radius at `seconds` into its 1.1 s.
struct FlareFrame {
    double lineWidth = 1.5;
    double glowRadius = 6;
    bool operator==(const FlareFrame&) const = default;
};
FlareFrame flareAt(double seconds);

}  // namespace veviva::IslandRootRules
