#pragma once
// The compact island's glance: a left and a right box beside the notch (or the middle of
// the strip), filled from the glance in the detailed or the clean style.
#include "VevivaCore/Island/CompactGlanceRules.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace veviva {

class ProviderIconSource;
class StatusSymbol;
class UserDefaults;

class CompactGlanceView : public QWidget {
public:
    CompactGlanceView(std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);

    // Rebuilds the boxes when the glance, the style or the notch changed.
    void setGlance(const IslandGlance& glance, IslandCompactStyle style, double notchWidth, Date now);
    // The island's nudge and alarm counters: each rise bounces the strip's waiting symbols
    // (once for a nudge, three times for an alarm).
    void setAttention(long long nudge, long long alarm);
    // The agents' icons and the focus session's host badge; kept, not owned.
    void setIconSource(ProviderIconSource* icons) { icons_ = icons; }
    const IslandGlance& glance() const { return glance_; }
    QWidget* leftBox() const { return left_; }
    QWidget* rightBox() const { return right_; }

private:
    QWidget* buildBox(const CompactGlanceRules::Box& box, bool left);
    QWidget* counter(const CompactGlanceRules::Counter& c, QWidget* parent);

    std::shared_ptr<UserDefaults> defaults_;
    IslandGlance glance_;
    IslandCompactStyle style_ = IslandCompactStyle::detailed;
    double notchWidth_ = 0;
    Date now_{};
    bool built_ = false;
    ProviderIconSource* icons_ = nullptr;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    long long nudge_ = 0;
    long long alarm_ = 0;
    // The counters' symbols; a rebuild gives each to the new counter of its status, so a
    // bounce under way goes on.
    std::vector<StatusSymbol*> symbols_;
    std::vector<StatusSymbol*> spare_;
};

}  // namespace veviva
