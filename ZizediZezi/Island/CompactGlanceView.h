#pragma once
// The compact island's glance: a left and a right box beside the notch (or the middle of
// the strip), filled from the glance in the detailed or the clean style.
#include "VevivaCore/Island/CompactGlanceRules.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace veviva {

class ProviderIconSource;
class RunText;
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
    // Whether the strip's status symbols may pulse (the root view's rule for its layers).
    void setCanAnimate(bool canAnimate);
    bool canAnimate() const { return canAnimate_; }
    // The agents' icons and the focus session's host badge; kept, not owned.
    void setIconSource(ProviderIconSource* icons) { icons_ = icons; }
    const IslandGlance& glance() const { return glance_; }
    QWidget* leftBox() const { return left_; }
    QWidget* rightBox() const { return right_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildBox(const CompactGlanceRules::Box& box, bool left);
    // The focus title and detail in the room the strip leaves them.
    void fitFocus();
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
    RunText* focusTitle_ = nullptr;
    RunText* focusDetail_ = nullptr;
    long long nudge_ = 0;
    long long alarm_ = 0;
    bool canAnimate_ = true;
    // The counters' symbols; a rebuild gives each to the new counter of its status, so a
    // bounce under way goes on.
    std::vector<StatusSymbol*> symbols_;
    std::vector<StatusSymbol*> spare_;
};

}  // namespace veviva
